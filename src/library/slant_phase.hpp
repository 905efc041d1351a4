// The slant and phase correction of a received picture: every row is shifted sideways by the phase
// plus its share of the slant, with wrap-around and linear interpolation between columns.
//
//   auto straight = sstv_library::apply_slant_phase(p.width, p.height, phase, slant, p);
#pragma once

#include <cstddef>

#include "image/picture.hpp"

namespace sstv_library {

// Output pixel (x, y) reads source row y at u = x − (y × slant ÷ max(H − 1, 1) + phase), wrapped into
// [0, W); row 0 moves by the phase, the last row by the phase plus the slant. `width` and `height`
// are the source's own; a source smaller than they say gives black where it has no pixel.
sstv::RgbPicture apply_slant_phase(std::size_t width, std::size_t height, float phase, float slant,
                                   const sstv::RgbPicture& source);

}  // namespace sstv_library
