// The orbital catalogue: the satellites whose orbits the station knows, read from a pasted,
// downloaded or stored text (a JSON array of OMM records, one OMM record, or two-line element sets).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "tracking/orbit.hpp"

namespace tracking {

// The longest catalogue text, in bytes.
inline constexpr std::size_t kCatalogueMaxBytes = 2'000'000;

// The satellites in text order, the first set of each NORAD number kept; or the one text that
// says why nothing was taken: the size (2,000,000 bytes at most, counted before any cleaning),
// "OMM invalide : {}", "TLE incomplet : deux lignes orbitales sont nécessaires", the count of sets
// (1 to 1000, duplicates included), or the element reader's or propagator's English text as given.
core::Result<std::vector<orbit::CatalogueSatellite>> parse_catalogue(std::string_view text);

}  // namespace tracking
