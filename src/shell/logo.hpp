// The program's logo: the embedded PNG decoded, or the drawn logo when that fails.
#pragma once

#include <cstdint>
#include <span>

#include "shell/logo_art.hpp"

namespace quelmar::main {

// The embedded logo as RGBA (256 × 256); never fails.
RgbaImage load_logo();
// Decodes PNG bytes to 8-bit RGBA, or falls back to the drawn logo at 64 × 64 with stripes.
RgbaImage load_logo_from(std::span<const std::uint8_t> png);

}  // namespace quelmar::main
