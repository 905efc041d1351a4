/*
 * Fetches orbital elements for the weather satellites and predicts their passes over an observer.
 * The download path sends one request and returns the body only after check_elements_answer has
 * parsed it and found a wanted satellite. The pass path parses such a text again, predicts
 * satellite by satellite and merges the passes by time. Both worker bodies run through caught, so
 * an exception becomes an error result and the send after it is still reached.
 */
#include "weather/meteo_orbits.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "core/thread.hpp"
#include "tracking/catalogue.hpp"
#include "tracking/element_download.hpp"
#include "tracking/orbit.hpp"

namespace meteo {

namespace {

// What a worker sends when its body threw.
std::string internal_error(const char* what) {
  return what ? fmt::format("erreur interne ({})", what) : std::string("erreur interne");
}

// The body's own return type is the result type here, so it must be one that core::fail converts
// to. The handler for bad_alloc comes first because std::exception is its base, and it formats no
// exception text.
template <class Body>
auto caught(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return core::fail(std::string("mémoire insuffisante"));
  } catch (const std::exception& e) {
    return core::fail(internal_error(e.what()));
  } catch (...) {
    return core::fail(internal_error(nullptr));
  }
}

// The age is signed: an epoch 36 hours ago gives 1.5, one 36 hours ahead gives -1.5. Fractions of
// a second are cut off before the division.
double age_days(const orbit::CatalogueSatellite& satellite, core::TimePoint now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - satellite.elements.epoch).count();
  return static_cast<double>(seconds) / 86400.0;
}

}  // namespace

// ---- Element download -----------------------------------------------------------------------------

bool download_allowed(std::int64_t last_fetch, std::int64_t now) {
  // A clock set back gives a negative difference, which refuses; the unsigned difference of two
  // ordered values cannot overflow, whatever the stored time.
  if (now < last_fetch) return false;
  // With a last fetch at 1000, 8199 is refused and 8200 allowed, since a difference of exactly
  // 7200 is enough.
  return static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(last_fetch) >=
         static_cast<std::uint64_t>(kFetchInterval);
}

core::Result<std::string> check_elements_answer(const http::Response& response) {
  if (auto status = http::check_status(response); !status) return core::fail(status.error());
  // Must come before the parsing: a body cut short would otherwise be reported as a malformed
  // catalogue instead of one that is too large.
  if (response.truncated) return core::fail(std::string(kBodyTooLarge));
  auto text = tracking::answer_text(response);
  if (!text) return core::fail(text.error());
  const auto catalogue = tracking::parse_catalogue(*text);
  if (!catalogue) return core::fail(catalogue.error());
  // One of the two satellites is enough. The parsed catalogue serves only for this check; the
  // caller gets the text itself, which compute_passes parses anew.
  const bool meteor = std::ranges::any_of(*catalogue, [](const orbit::CatalogueSatellite& s) {
    return std::ranges::any_of(kMeteorSatellites,
                               [&](const MeteorSatellite& m) { return m.norad == s.elements.norad_id; });
  });
  if (!meteor) return core::fail(std::string(kMeteorMissing));
  return std::move(*text);
}

core::Result<std::string> fetch_weather_elements(const http::ServiceEndpoints& endpoints,
                                                 std::chrono::milliseconds timeout) {
  http::Request request;
  request.url = fmt::format("{}{}?{}", endpoints.elements, kElementPath, kElementQuery);
  request.headers = {{"User-Agent", std::string(kUserAgent)}};
  request.timeout = timeout;
  // A redirect answer is therefore not followed but comes back as the response, and check_status
  // judges it like any other.
  request.follow_redirects = false;
  request.max_body = kDownloadBodyLimit;
  auto response = http::send(request, endpoints);
  if (!response) return core::fail(response.error());
  return check_elements_answer(*response);
}

void orbit_download_thread(core::Sender<DownloadAnswer> sender, http::ServiceEndpoints endpoints,
                           std::chrono::milliseconds timeout) {
  DownloadAnswer answer = caught([&]() -> DownloadAnswer { return fetch_weather_elements(endpoints, timeout); });
  (void)sender.send(std::move(answer));
}

// ---- Passes ----------------------------------------------------------------------------------------

core::Result<std::vector<MeteoPass>> compute_passes(std::string_view elements, double min_elevation, float latitude,
                                                    float longitude, core::TimePoint now) {
  const auto catalogue = tracking::parse_catalogue(elements);
  if (!catalogue) return core::fail(catalogue.error());
  std::vector<MeteoPass> passes;
  // Going through the wanted satellites rather than the catalogue fixes the order that the stable
  // sort relies on. If the catalogue holds a number twice, its first entry is used.
  for (const MeteorSatellite& meteor : kMeteorSatellites) {
    const auto entry = std::ranges::find_if(
        *catalogue, [&](const orbit::CatalogueSatellite& s) { return s.elements.norad_id == meteor.norad; });
    if (entry == catalogue->end()) continue;
    // The absolute value refuses elements too far ahead as well as too old: -15 days is skipped
    // like 15, while exactly 14 is accepted.
    if (std::abs(age_days(*entry, now)) > kMaxElementAgeDays) continue;
    const auto predicted = orbit::predict_passes(*entry, now, latitude, longitude, min_elevation);
    // One satellite's failure must not cost the other's passes. If neither gives any, the result
    // is an empty list, not an error.
    if (!predicted) continue;
    for (const auto& p : *predicted) passes.push_back(MeteoPass{std::string(meteor.name), p});
  }
  // The list is still grouped by satellite here, so it needs sorting to interleave the two. The
  // empty braces choose the default ascending order.
  std::ranges::stable_sort(passes, {}, [](const MeteoPass& p) { return p.pass.aos; });
  return passes;
}

void pass_worker(core::Sender<MeteoPassResult> sender, std::string elements, std::string key, double min_elevation,
                 float latitude, float longitude) {
  // The start time is read when the worker runs, not when it was requested. The key takes no part
  // in the computation and goes back unchanged, so that the receiver can match the result to its
  // request, even after an error.
  auto result = caught([&]() -> core::Result<std::vector<MeteoPass>> {
    return compute_passes(elements, min_elevation, latitude, longitude, core::now());
  });
  (void)sender.send(MeteoPassResult{std::move(key), std::move(result)});
}

void start_pass_worker(core::Sender<MeteoPassResult> sender, std::string elements, std::string key,
                       double min_elevation, float latitude, float longitude) {
  // The sender travels with the job; when no thread can be had it is dropped with it, and the poll
  // sees the channel closed without an answer.
  (void)core::spawn_detached([sender = std::move(sender), elements = std::move(elements), key = std::move(key),
                              min_elevation, latitude, longitude]() mutable {
    // The closure owns its strings because start_pass_worker may return before this runs;
    // references to its parameters would then dangle.
    pass_worker(std::move(sender), std::move(elements), std::move(key), min_elevation, latitude, longitude);
  });
}

// The text has no year, so it is for display and not for sorting; compute_passes orders by the
// instants themselves.
std::string format_local_time(core::TimePoint instant) {
  return core::format_time(core::to_local(instant), "%d/%m %H:%M");
}

}  // namespace meteo
