/*
 * Starts catalogue downloads on a detached thread, one at a time and spaced apart for each of two
 * sources. The fetch times live in the profile, the `downloading` flag in the tracking state.
 */
#include "tracking/catalogue_sources.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/thread.hpp"
#include "tracking/element_download.hpp"

namespace tracking {

namespace {

std::int64_t unix_now(const TrackingState& state) { return core::unix_seconds(state.clock.now_utc()); }

}  // namespace

bool source_ready(const TrackingState& state, const station::Station& profile, int source, std::int64_t now) {
  if (state.downloading || source < 0 || source > 1) return false;
  // now - last >= 7200, written so that no stored value can overflow it.
  return profile.orbit_fetch[static_cast<std::size_t>(source)] <= now - kFetchIntervalSeconds;
}

core::Status spawn_download_worker(std::function<void()> run) { return core::spawn_detached(std::move(run)); }

bool start_download(TrackingState& state, station::Station& profile, int source,
                    const http::ServiceEndpoints& endpoints, std::function<void()> sent) {
  const std::int64_t now = unix_now(state);
  if (!source_ready(state, profile, source, now)) return false;
  // Stamped before the thread starts, so a failed attempt also counts towards the waiting time.
  profile.orbit_fetch[static_cast<std::size_t>(source)] = now;
  state.downloading = true;
  state.status = std::string(kDownloadingStatus);
  // The worker gets its own copies of the sender and endpoints and touches neither state nor
  // profile. `sent` runs on that thread, after download_catalogue returns.
  auto started = spawn_download_worker([source, sender = state.sender, endpoints, sent = std::move(sent)]() mutable {
    download_catalogue(source, std::move(sender), endpoints);
    if (sent) sent();
  });
  if (!started) {
    // Without a worker the flag must be cleared here, or source_ready would keep refusing.
    state.downloading = false;
    state.status = fmt::format("Téléchargement échoué : {}. Catalogue précédent conservé.", started.error());
  }
  return started.has_value();
}

}  // namespace tracking
