// The two buttons that download orbital elements, one per source, each enabled while its source may
// start (catalogue_sources.hpp), followed by a spinner while a download runs.
//
//   tracking::show_catalogue_sources(ctx, app.tracking, app.profile, endpoints);  // in the panel
//   tracking::update_tracking(app.tracking, app.profile);  // takes the worker's answer
#pragma once

#include <string_view>

#include "platform/http.hpp"
#include "profile/station.hpp"
#include "tracking/catalogue_sources.hpp"
#include "tracking/tracking.hpp"
#include "ui/gui.hpp"

namespace tracking {

inline constexpr std::string_view kSourcesTooltip = "CelesTrak OMM/JSON • un téléchargement par source toutes les 2 h";

// start_download with a frame asked from `repaint` once the worker has sent its answer.
bool start_download(TrackingState& state, station::Station& profile, int source,
                    const http::ServiceEndpoints& endpoints, const ui::RepaintHandle& repaint);

// The buttons side by side, the spinner after them while `downloading`. GUI thread.
void show_catalogue_sources(ui::GuiContext& ctx, TrackingState& state, station::Station& profile,
                            const http::ServiceEndpoints& endpoints);

}  // namespace tracking
