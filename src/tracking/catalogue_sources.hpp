// The two buttons that download orbital elements, one per source, each usable once every two hours
// (the time of the last attempt is kept in the profile), followed by a spinner while a download
// runs. The download itself runs on a worker: the frame never waits on the network.
//
//   tracking::show_catalogue_sources(ctx, app.tracking, app.profile, endpoints);  // in the panel
//   tracking::update_tracking(app.tracking, app.profile);  // takes the worker's answer
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/result.hpp"
#include "platform/http.hpp"
#include "profile/station.hpp"
#include "ui/gui.hpp"
#include "tracking/tracking.hpp"

namespace tracking {

inline constexpr std::int64_t kFetchIntervalSeconds = 7200;
inline constexpr std::string_view kSourcesTooltip = "CelesTrak OMM/JSON • un téléchargement par source toutes les 2 h";
inline constexpr std::string_view kDownloadingStatus = "Téléchargement CelesTrak…";

// Whether source 0 or 1 may start at `now` (Unix seconds): no download runs and the last attempt is
// at least 7200 s old (one in the future keeps it closed until 7200 s after it).
bool source_ready(const TrackingState& state, const station::Station& profile, int source, std::int64_t now);

// Starts `run` on a detached thread; the error text when no thread could start.
core::Status spawn_download_worker(std::function<void()> run);

// A click on source 0 or 1: the rule tested again with the state's current time; when it holds, the
// attempt's time is stored, the state is downloading and a worker runs download_catalogue, then asks
// for a frame. True when a download started.
bool start_download(TrackingState& state, station::Station& profile, int source,
                    const http::ServiceEndpoints& endpoints, const ui::RepaintHandle& repaint);

// The buttons side by side, the spinner after them while `downloading`. GUI thread.
void show_catalogue_sources(ui::GuiContext& ctx, TrackingState& state, station::Station& profile,
                            const http::ServiceEndpoints& endpoints);

}  // namespace tracking
