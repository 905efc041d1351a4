/*
 * Turns a catalogue text into satellites, all or nothing: one unreadable set rejects the whole
 * text. The first character after cleaning chooses the reader, JSON for a bracket or brace and
 * element lines otherwise. Both give the same element sets, which are then turned into satellites
 * and freed of duplicates.
 */
#include "tracking/catalogue.hpp"

#include <cstddef>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "tracking/omm.hpp"
#include "tracking/tle.hpp"

namespace tracking {

namespace {

constexpr std::size_t kMaxSets = 1000;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

core::Result<std::vector<elements::OrbitalElements>> read_element_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = core::trim(text.substr(0, end));  // also drops the carriage return of a CR LF end
    // Blank lines are dropped here, so the pairing below can count on adjacent entries.
    if (!line.empty()) lines.push_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  std::vector<elements::OrbitalElements> sets;
  std::size_t i = 0;
  while (i < lines.size()) {
    std::optional<std::string_view> name;
    // A line that does not begin with "1 " is taken as the name of the set that follows, so named
    // and unnamed sets can be mixed.
    if (!lines[i].starts_with("1 ")) {
      std::string_view n = lines[i];
      while (n.starts_with("0 ")) n.remove_prefix(2);
      name = n;
      ++i;
    }
    // Also reached when a name is the last line and has moved `i` to the end.
    if (i + 1 >= lines.size()) return core::fail("TLE incomplet : deux lignes orbitales sont nécessaires");
    auto set = tle::read(name, lines[i], lines[i + 1]);
    if (!set) return core::fail(set.error());
    sets.push_back(std::move(*set));
    i += 2;
  }
  return sets;
}

}  // namespace

core::Result<std::vector<orbit::CatalogueSatellite>> parse_catalogue(std::string_view text) {
  if (text.size() > kCatalogueMaxBytes) return core::fail("Catalogue trop volumineux (2 Mo maximum)");
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  text = core::trim(text);

  core::Result<std::vector<elements::OrbitalElements>> sets;
  if (text.starts_with('[') || text.starts_with('{')) {
    sets = omm::read(text);
    if (!sets) return core::fail(fmt::format("OMM invalide : {}", sets.error()));
  } else {
    sets = read_element_lines(text);
    if (!sets) return core::fail(sets.error());
  }
  if (sets->empty() || sets->size() > kMaxSets) return core::fail("Le catalogue doit contenir 1 à 1000 satellites");

  std::vector<orbit::CatalogueSatellite> catalogue;
  for (auto& set : *sets) {
    auto satellite = orbit::satellite_from_elements(std::move(set));
    if (!satellite) return core::fail(satellite.error());
    bool known = false;
    // Compares with every satellite kept so far, which the limit of 1000 sets keeps affordable.
    for (const auto& s : catalogue) known = known || s.elements.norad_id == satellite->elements.norad_id;
    if (!known) catalogue.push_back(std::move(*satellite));
  }
  return catalogue;
}

}  // namespace tracking
