// The two sources of orbital elements, each usable once every two hours (the time of the last attempt
// is kept in the profile): the rule, and the start of a download on a worker, so that the frame never
// waits on the network. The buttons that call it are in catalogue_sources_panel.hpp.
//
//   if (tracking::start_download(app.tracking, app.profile, source, endpoints, wake)) ...  // a click
//   tracking::update_tracking(app.tracking, app.profile);  // takes the worker's answer
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/result.hpp"
#include "platform/http.hpp"
#include "profile/station.hpp"
#include "tracking/tracking.hpp"

namespace tracking {

inline constexpr std::int64_t kFetchIntervalSeconds = 7200;
inline constexpr std::string_view kDownloadingStatus = "Téléchargement CelesTrak…";

// Whether source 0 or 1 may start at `now` (Unix seconds): no download runs and the last attempt is
// at least 7200 s old (one in the future keeps it closed until 7200 s after it).
bool source_ready(const TrackingState& state, const station::Station& profile, int source, std::int64_t now);

// Starts `run` on a detached thread; the error text when no thread could start.
core::Status spawn_download_worker(std::function<void()> run);

// A click on source 0 or 1: the rule tested again with the state's current time; when it holds, the
// attempt's time is stored, the state is downloading and a worker runs download_catalogue, then calls
// `sent` (on the worker; may be empty). True when a download started.
bool start_download(TrackingState& state, station::Station& profile, int source,
                    const http::ServiceEndpoints& endpoints, std::function<void()> sent);

}  // namespace tracking
