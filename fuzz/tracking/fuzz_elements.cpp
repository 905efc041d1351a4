// Element text never crashes the TLE and OMM readers or the catalogue reader, and whatever they
// accept prepares, propagates and gives look angles without crashing or hanging. The first byte
// picks the form: raw text (JSON or element lines), edits of a valid pair of element lines, or
// edits of a valid OMM record, each also read whole as a catalogue; or the element service's answers
// (the group and the two built-ins) through the download's reading and merging.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tracking/catalogue.hpp"
#include "tracking/element_download.hpp"
#include "tracking/omm.hpp"
#include "tracking/orbit.hpp"
#include "tracking/sgp4.hpp"
#include "tracking/tle.hpp"

namespace {

const std::string kLine1 = "1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927";
const std::string kLine2 = "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537";
const std::string kRecord =
    R"({"OBJECT_NAME":"MOLNIYA 1-36","OBJECT_ID":"1977-021A","EPOCH":"2006-06-25T13:28:40.058400",)"
    R"("MEAN_MOTION":"2.00813614","ECCENTRICITY":0.7069051,"INCLINATION":64.5968,"RA_OF_ASC_NODE":349.3786,)"
    R"("ARG_OF_PERICENTER":270.0229,"MEAN_ANOMALY":16.332,"EPHEMERIS_TYPE":0,"CLASSIFICATION_TYPE":"U",)"
    R"("NORAD_CAT_ID":9880,"ELEMENT_SET_NO":981,"REV_AT_EPOCH":11238,"BSTAR":0.0001,)"
    R"("MEAN_MOTION_DOT":4.21e-06,"MEAN_MOTION_DDOT":"0"})";

void check(bool ok) {
  if (!ok) std::abort();
}

void exercise(const elements::OrbitalElements& e) {
  for (auto gravity : {sgp4::Gravity::Wgs72, sgp4::Gravity::Wgs84}) {
    const auto p = sgp4::prepare(e, gravity);
    if (!p) {
      check(!p.error().empty());
      continue;
    }
    for (double t : {0.0, 1440.0, -1440.0, 1.0e5}) {
      const auto s = sgp4::propagate(*p, t);
      check(s || !s.error().empty());
    }
    const auto m = sgp4::minutes_since_epoch(*p, core::TimePoint{});
    check(m || !m.error().empty());
  }
}

void read_tle(std::optional<std::string_view> name, std::string_view l1, std::string_view l2) {
  const auto e = tle::read(name, l1, l2);
  if (!e) {
    check(e.error().starts_with("TLE parse error: "));
    return;
  }
  check(e->eccentricity >= 0.0 && e->eccentricity < 1.0);
  check(e->norad_id <= 339999);
  exercise(*e);
}

void read_omm(std::string_view text) {
  const auto records = omm::read(text);
  if (!records) return;
  for (const auto& e : *records) exercise(e);
}

void read_catalogue(std::string_view text) {
  const auto catalogue = tracking::parse_catalogue(text);
  if (!catalogue) {
    check(!catalogue.error().empty());
    return;
  }
  check(!catalogue->empty() && catalogue->size() <= 1000);
  for (std::size_t i = 0; i < catalogue->size(); ++i) {
    const auto& s = (*catalogue)[i];
    for (std::size_t j = 0; j < i; ++j) check((*catalogue)[j].elements.norad_id != s.elements.norad_id);
    const auto label = orbit::satellite_label(s);
    check(s.elements.object_name ? label == *s.elements.object_name : label.starts_with("NORAD "));
    for (auto hours : {0, 30}) {
      const auto a = orbit::look_angles(s, s.elements.epoch + std::chrono::hours(hours), 48.85, 2.35);
      // The state was finite, so is everything seen from a finite observer.
      check(a ? a->azimuth >= 0.0 && a->azimuth < 360.0 && std::isfinite(a->range) : !a.error().empty());
    }
  }
}

void read_raw(std::string_view text) {
  read_catalogue(text);
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && (text[first] == '[' || text[first] == '{')) {
    read_omm(text);
    return;
  }
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) read_tle(std::nullopt, lines[i], lines[i + 1]);
  if (lines.size() >= 3) read_tle(lines[0], lines[1], lines[2]);
}

// Up to three answers split at 0x1E: the group, the ISS, SakhaCube; the byte before each picks
// its status and whether the body starts with a valid record. Whatever the download makes of them is a catalogue the
// reader accepts.
void read_answers(std::string_view rest) {
  std::vector<http::Response> answers;
  while (answers.size() < 3 && !rest.empty()) {
    const auto end = rest.find('\x1e');
    std::string_view part = rest.substr(0, end);
    http::Response r;
    r.status = 200;
    if (!part.empty()) {
      const auto pick = static_cast<std::uint8_t>(part[0]);
      constexpr long kStatuses[] = {200, 200, 200, 200, 204, 301, 404, 503};
      r.status = kStatuses[pick % 8];
      if (pick & 0x80) r.body = "[" + kRecord;  // an array begun with one valid record
      part.remove_prefix(1);
    }
    r.body += part;
    answers.push_back(std::move(r));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  const auto fetch = [&](const std::string& query) -> core::Result<std::string> {
    std::size_t i = query == tracking::group_query() ? 0 : query == tracking::satellite_query(25544) ? 1 : 2;
    if (i >= answers.size()) return core::fail("no answer");
    return tracking::answer_text(answers[i]);
  };
  for (int source : {0, 1}) {
    const auto text = tracking::build_catalogue_text(source, fetch);
    if (!text) {
      check(!text.error().empty());
      continue;
    }
    check(text->size() <= tracking::kCatalogueMaxBytes);
    const auto catalogue = tracking::parse_catalogue(*text);
    check(catalogue && !catalogue->empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: read_raw(rest); break;
    case 3: read_answers(rest); break;
    case 1: {
      // Pairs of (place, byte): the place's top bit picks the line, the rest the column; column 69
      // drops the line's last character.
      std::string l1 = kLine1, l2 = kLine2;
      for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
        const auto place = static_cast<std::uint8_t>(rest[i]);
        std::string& line = place & 0x80 ? l2 : l1;
        const std::size_t column = (place & 0x7f) % 70;
        if (column < line.size())
          line[column] = rest[i + 1];
        else if (!line.empty())
          line.pop_back();
      }
      read_tle("NAME", l1, l2);
      read_catalogue("0 NAME\r\n" + l1 + "\r\n" + l2 + "\n\n" + l1 + "\n" + l2);
      break;
    }
    case 2: {
      // Triples of (offset high, offset low, byte): overwrite, or insert when the byte is odd.
      std::string text = kRecord;
      for (std::size_t i = 0; i + 2 < rest.size(); i += 3) {
        const std::size_t at =
            ((static_cast<std::uint8_t>(rest[i]) << 8) | static_cast<std::uint8_t>(rest[i + 1])) % (text.size() + 1);
        const char c = rest[i + 2];
        if (at == text.size() || (c & 1))
          text.insert(at, 1, c);
        else
          text[at] = c;
      }
      read_omm(text);
      read_catalogue("\xEF\xBB\xBF[" + text + "]");
      break;
    }
  }
  return 0;
}
