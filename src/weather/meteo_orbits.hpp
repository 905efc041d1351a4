// The weather workshop's orbits, without a window: the Meteor-M element download (one GET of the
// element service's weather group, checked with the catalogue reader before it may replace the
// profile's text), its two-hour gate, the pass computation over the stored elements and the local
// times of the pass table. The workers catch everything and always send their one answer.
//
//   if (meteo::download_allowed(profile.meteo_fetch, now_s)) ... start orbit_download_thread
//   auto passes = meteo::compute_passes(profile.meteo_orbital_data, 10.0, 48.85f, 2.29f, core::now());
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "platform/http.hpp"
#include "weather/meteo.hpp"

namespace meteo {

struct MeteorSatellite {
  std::uint64_t norad = 0;
  std::string_view name;
};
// The satellites looked for, in the order of the pass list.
inline constexpr std::array<MeteorSatellite, 2> kMeteorSatellites{{{57166, "Meteor-M2 3"}, {59051, "Meteor-M2 4"}}};

inline constexpr std::string_view kElementPath = "/NORAD/elements/gp.php";
inline constexpr std::string_view kElementQuery = "GROUP=weather&FORMAT=JSON";
inline constexpr std::string_view kUserAgent = "Quelmar/0.24";
inline constexpr std::chrono::milliseconds kDownloadTimeout{std::chrono::seconds(20)};
// One byte past the catalogue reader's limit, so that a longer body is refused as too large.
inline constexpr std::size_t kDownloadBodyLimit = 2'000'001;
// Seconds between two download requests.
inline constexpr std::int64_t kFetchInterval = 7200;
// Elements older or newer than this are not used.
inline constexpr double kMaxElementAgeDays = 14.0;

inline constexpr std::string_view kFetchedRecently = "Orbites déjà téléchargées il y a moins de 2 h.";
inline constexpr std::string_view kMeteorMissing = "Meteor-M2 3 / M2 4 absents du catalogue CelesTrak";
inline constexpr std::string_view kBodyTooLarge = "réponse trop volumineuse (2 Mo maximum)";

// ---- Element download -----------------------------------------------------------------------------

// Whether a request may start at `now` (Unix seconds) after the last one at `last_fetch`: the signed
// difference is at least kFetchInterval, so a clock set back refuses until last_fetch + 7200.
bool download_allowed(std::int64_t last_fetch, std::int64_t now);

// The answer's check: a 200 with a body the catalogue reader takes and that holds 57166 or 59051
// gives the body unchanged; anything else the one error text.
core::Result<std::string> check_elements_answer(const http::Response& response);

// One GET of "{endpoints.elements}/NORAD/elements/gp.php?GROUP=weather&FORMAT=JSON" with the
// User-Agent "Quelmar/0.24", no redirect, the body cut past kDownloadBodyLimit, then the check.
// Blocking.
core::Result<std::string> fetch_weather_elements(const http::ServiceEndpoints& endpoints,
                                                 std::chrono::milliseconds timeout = kDownloadTimeout);

// The download job's body: one request, one message (dropped when nobody listens any more).
void orbit_download_thread(core::Sender<DownloadAnswer> sender, http::ServiceEndpoints endpoints,
                           std::chrono::milliseconds timeout = kDownloadTimeout);

// ---- Passes ----------------------------------------------------------------------------------------

// The passes of both satellites over the observer in the 48 h from `now`, sorted by AOS (equal AOS
// keep the satellites' order); a satellite missing, with elements more than 14 days from `now`, or
// whose prediction fails gives none. Fails only with the catalogue reader's text.
core::Result<std::vector<MeteoPass>> compute_passes(std::string_view elements, double min_elevation, float latitude,
                                                    float longitude, core::TimePoint now);

// The pass job's body: compute_passes from the present time, then one MeteoPassResult with the key.
void pass_worker(core::Sender<MeteoPassResult> sender, std::string elements, std::string key, double min_elevation,
                 float latitude, float longitude);

// pass_worker on a thread of its own; the workshop's default PassLauncher.
void start_pass_worker(core::Sender<MeteoPassResult> sender, std::string elements, std::string key,
                       double min_elevation, float latitude, float longitude);

// The instant in the computer's time zone, "%d/%m %H:%M".
std::string format_local_time(core::TimePoint instant);

}  // namespace meteo
