// A short text written into the receivers' waterfall: the text is drawn as a bitmap 190 pixels
// wide (DejaVu Sans, embedded), each column a tone from 300 to 2600 Hz and each line a 90 ms
// slot, sent bottom line first so that a waterfall scrolling down shows it upright.
//
//   std::vector<float> audio = drm_wftext::render("Q1AAA", 48000);  // empty for a blank text
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace drm_wftext {

inline constexpr std::size_t kRows = 190;
inline constexpr double kLowHz = 300.0;
inline constexpr double kHighHz = 2600.0;

// Frequency of tone row i (row 0 at the left edge of the text).
double row_frequency(std::size_t row);

// Bitmap of the text: `lines` × kRows lit flags, line 0 at the top. Empty for a blank text.
struct Bitmap {
  std::size_t lines = 0;
  double pixel_size = 0.0;  // the font size the text was drawn at
  double x0 = 0.0;          // pen position of the first character
  std::vector<std::uint8_t> lit;
  bool at(std::size_t line, std::size_t row) const { return lit[line * kRows + row] != 0; }
};
Bitmap draw(std::string_view text);

// The audio at `rate` samples per second: (lines + 1) slots of ⌊0.09·rate⌋ samples.
std::vector<float> render(std::string_view text, std::uint32_t rate);

}  // namespace drm_wftext
