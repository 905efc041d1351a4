#include "tracking/element_download.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "core/text.hpp"
#include "tracking/catalogue.hpp"

namespace tracking {

namespace {

namespace json = core::json;

// The whole text as one JSON array; the reader's fault text otherwise.
core::Result<std::vector<json::Value>> read_array(std::string_view text) {
  json::Reader r(text);
  if (auto open = r.open_array(); !open) return core::fail(open.error());
  std::vector<json::Value> items;
  json::Elements state;
  while (true) {
    auto more = r.next_element(state);
    if (!more) return core::fail(more.error());
    if (!*more) break;
    auto v = json::read_value(r);
    if (!v) return core::fail(v.error());
    items.push_back(std::move(*v));
  }
  if (auto c = r.close_array(); !c) return core::fail(c.error());
  if (auto f = r.finish(); !f) return core::fail(f.error());
  return items;
}

// The value of an element's NORAD_CAT_ID (its last occurrence, as a key-value map keeps it); null
// for an element without one, or that is no object.
json::Value norad_key(const json::Value& element) {
  if (element.kind == json::Kind::Object)
    for (std::size_t i = element.keys.size(); i-- > 0;)
      if (element.keys[i] == "NORAD_CAT_ID") return element.items[i];
  return json::Value{};
}

// Present only as the JSON integer itself: a number written as a string does not count.
bool holds_satellite(std::string_view text, std::uint64_t norad) {
  const auto items = read_array(text);
  if (!items) return false;
  for (const auto& e : *items) {
    if (e.kind != json::Kind::Object) continue;
    const auto key = norad_key(e);
    if (key.kind == json::Kind::Number && key.number.kind == json::NumberClass::Unsigned && key.number.u == norad)
      return true;
  }
  return false;
}

std::string too_large() { return "Catalogue trop volumineux (2 Mo maximum)"; }

// The first byte that is not part of well-formed UTF-8, counted from 0.
std::optional<std::size_t> invalid_utf8_at(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    if (!core::next_code_point(text, pos)) return at;
  }
  return std::nullopt;
}

}  // namespace

std::string group_query() { return "GROUP=amateur&FORMAT=JSON"; }

std::string satellite_query(std::uint64_t norad) { return fmt::format("CATNR={}&FORMAT=JSON", norad); }

core::Result<std::string> answer_text(const http::Response& response) {
  if (auto status = http::check_status(response); !status) return core::fail(status.error());
  if (response.status != 200) return core::fail(fmt::format("HTTP {}", response.status));
  if (const auto bad = invalid_utf8_at(response.body))
    return core::fail(fmt::format("réponse illisible : UTF-8 invalide à l'octet {}", *bad));
  return response.body;
}

core::Result<std::string> http_get_text(const std::string& url, const http::ServiceEndpoints& endpoints) {
  http::Request request;
  request.url = url;
  request.headers = {{"User-Agent", std::string(kUserAgent)}};
  request.timeout = kFetchTimeout;
  request.follow_redirects = false;
  request.max_body = kFetchBodyLimit;
  auto response = http::send(request, endpoints);
  if (!response) return core::fail(response.error());
  return answer_text(*response);
}

core::Result<std::string> build_catalogue_text(int source, const QueryFetch& fetch) {
  std::string text = "[]";
  if (source == 1) {
    auto group = fetch(group_query());
    if (!group) return core::fail(group.error());
    text = std::move(*group);
    // A body cut at the limit is refused as too large here, before any merge could hide it.
    if (text.size() > kCatalogueMaxBytes) return core::fail(too_large());
  }
  for (const auto& builtin : kBuiltinSatellites) {
    if (holds_satellite(text, builtin.norad)) continue;
    auto fetched = fetch(satellite_query(builtin.norad));
    if (!fetched) continue;  // a failed fetch leaves the text as it was
    auto current = read_array(text);
    if (!current) return core::fail(current.error());
    // The service answers 200 with a plain text for a number it does not hold: skipped like a
    // failed fetch, as is an answer cut at the size limit.
    auto extra = read_array(*fetched);
    if (!extra) continue;
    for (auto& e : *extra) {
      const auto key = norad_key(e);
      bool known = false;
      for (const auto& c : *current) known = known || norad_key(c) == key;
      if (!known) current->push_back(std::move(e));
    }
    json::Writer w(json::Style::Compact);
    w.begin_array();
    for (const auto& c : *current) json::write_value(w, c);
    w.end_array();
    text = w.take();
  }
  if (auto checked = parse_catalogue(text); !checked) return core::fail(checked.error());
  return text;
}

core::Result<std::string> fetch_catalogue(int source, const http::ServiceEndpoints& endpoints) {
  const std::string base = endpoints.elements + std::string(kElementPath) + "?";
  return build_catalogue_text(source, [&](const std::string& query) { return http_get_text(base + query, endpoints); });
}

void download_catalogue(int source, core::Sender<TrackingMessage> sender, const http::ServiceEndpoints& endpoints) {
  sender.send(TrackingMessage{TrackingMessage::Catalogue{fetch_catalogue(source, endpoints)}});
}

}  // namespace tracking
