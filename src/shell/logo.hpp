// The program's logo: the embedded PNG decoded, or the drawn logo when that fails.
#pragma once

#include <cstdint>
#include <span>

#include "assets/logo_art.hpp"

namespace quelmar::main {

// The embedded logo as RGBA (256 × 256); never fails.
assets::RgbaImage load_logo();
// Decodes PNG bytes to 8-bit RGBA, or falls back to the drawn logo at 64 × 64 with stripes.
assets::RgbaImage load_logo_from(std::span<const std::uint8_t> png);

}  // namespace quelmar::main
