// Orbital elements from the element service: two sources (the built-in SSTV satellites alone, or
// the whole amateur-radio group with the built-ins added when it lacks them), fetched on a worker
// and checked with the catalogue reader before the text is handed on.
//
//   (void)core::spawn_detached([=] { tracking::download_catalogue(1, state.sender, endpoints); });
//   // one TrackingMessage::Catalogue arrives: the text, or the one error text of the download
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "platform/http.hpp"
#include "tracking/tracking.hpp"

namespace tracking {

struct BuiltinSatellite {
  std::string_view name;
  std::uint64_t norad = 0;
  std::uint64_t frequency_hz = 0;  // the armed-satellite picker's default receive frequency
};
inline constexpr std::array<BuiltinSatellite, 2> kBuiltinSatellites = {{
    {"ISS (ARISS)", 25544, 437'550'000},
    {"SAKHACUBE-CHOLBON", 67290, 437'350'000},
}};

// Source labels by index, which are the button texts.
inline constexpr std::array<std::string_view, 2> kCatalogueSources = {"Satellites SSTV (ISS, SakhaCube)",
                                                                      "Satellites radioamateurs"};

inline constexpr std::string_view kElementPath = "/NORAD/elements/gp.php";
inline constexpr std::string_view kUserAgent = "Quelmar/0.3";
inline constexpr std::chrono::milliseconds kFetchTimeout{std::chrono::seconds(20)};
// One byte past the catalogue limit, so that a longer body is refused as too large.
inline constexpr std::size_t kFetchBodyLimit = 2'000'001;

std::string group_query();                         // "GROUP=amateur&FORMAT=JSON"
std::string satellite_query(std::uint64_t norad);  // "CATNR=25544&FORMAT=JSON"

// What a fetch gives for the service's answer: the body of a 200 as UTF-8 text; "HTTP {}" for
// another status below 400; the client's status text from 400 on.
core::Result<std::string> answer_text(const http::Response& response);

// One GET of the element service's query (User-Agent "Quelmar/0.3", 20 s for everything, no
// redirect, the body cut past 2,000,001 bytes). Blocking.
core::Result<std::string> http_get_text(const std::string& url, const http::ServiceEndpoints& endpoints);

// The catalogue text of source 0 or 1 from a fetch of one query (group_query or satellite_query):
// the merge of the built-ins and the check with the catalogue reader; pure but for `fetch`.
using QueryFetch = std::function<core::Result<std::string>(const std::string& query)>;
core::Result<std::string> build_catalogue_text(int source, const QueryFetch& fetch);

// build_catalogue_text over http_get_text on the endpoints' element service.
core::Result<std::string> fetch_catalogue(int source, const http::ServiceEndpoints& endpoints);

// The worker's body: fetches source 0 or 1, sends exactly one Catalogue message and ends. A failed
// send is ignored (the state may be gone).
void download_catalogue(int source, core::Sender<TrackingMessage> sender, const http::ServiceEndpoints& endpoints);

}  // namespace tracking
