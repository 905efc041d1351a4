// JPEG 2000 files made in the tests with OpenJPEG's encoder: lossless, one tile, 8-bit components.
#pragma once

#include <cstdint>
#include <vector>

#include <openjpeg.h>

namespace test_j2k {

struct Component {
  std::vector<std::uint8_t> samples;  // width × height
  bool alpha = false;
};

// A JP2 file (`jp2` true) or a bare codestream; empty when the encoder fails. `precinct` > 0
// sets precincts of that many samples a side at every resolution.
std::vector<std::uint8_t> encode(std::uint32_t width, std::uint32_t height, const std::vector<Component>& comps,
                                 OPJ_COLOR_SPACE space, bool jp2, int precinct = 0);

}  // namespace test_j2k
