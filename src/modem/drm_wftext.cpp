/*
 * Turns a line of text into audio that draws it on a waterfall. draw picks a font size, rasterises
 * the glyphs through FreeType into a coverage grid and thresholds it into lit and unlit cells.
 * render then reads that grid line by line as time and column by column as frequency, with one
 * sine per lit column, and brings the sum to a fixed RMS. Grid cells are stored line after line,
 * kRows to a line, and both functions index them that way.
 */
#include "modem/drm_wftext.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/text.hpp"
#include "image/font_face.hpp"

namespace drm_wftext {

namespace {

// Compared with glyph coverage from 0 to 1, so a cell lights when somewhat less than half of it is
// inked.
constexpr double kThreshold = 0.45;
constexpr double kSlotSeconds = 0.09;
constexpr double kFadeSeconds = 0.004;
constexpr double kLevel = 0.2;
constexpr double kLimit = 0.95;

// FreeType returns index 0 for a character the font lacks, so its missing-glyph shape is drawn and
// takes up width.
FT_UInt glyph_of(FT_Face face, char32_t c) { return FT_Get_Char_Index(face, c); }

// Unscaled advance, in font units.
double advance(FT_Face face, FT_UInt glyph) {
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return 0.0;
  return static_cast<double>(face->glyph->advance.x);
}

// Draws the glyph scaled by k with its origin at (pen, baseline), keeping the larger coverage.
void draw_glyph(FT_Library library, FT_Face face, FT_UInt glyph, double k, double pen, double baseline,
                std::vector<double>& values, std::size_t lines) {
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return;
  // A space has no points: nothing is drawn, and draw still moves the pen by its advance.
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_points == 0) return;
  FT_Outline outline;
  if (FT_Outline_New(library, static_cast<FT_UInt>(face->glyph->outline.n_points), face->glyph->outline.n_contours,
                     &outline) != 0)
    return;
  // The transforms below work in place, so they are applied to a private copy and not to the
  // outline held by the face.
  FT_Outline_Copy(&face->glyph->outline, &outline);
  // Font units to 26.6 pixels, y still upwards, origin at the pen on the baseline.
  const FT_Matrix scale{static_cast<FT_Fixed>(std::lround(k * 64.0 * 65536.0)), 0, 0,
                        static_cast<FT_Fixed>(std::lround(k * 64.0 * 65536.0))};
  FT_Outline_Transform(&outline, &scale);
  FT_Outline_Translate(&outline, static_cast<FT_Pos>(std::lround(pen * 64.0)),
                       static_cast<FT_Pos>(std::lround(-baseline * 64.0)));
  // Now y = −(bitmap line): the box in pixels, left and top rounded down, right and bottom up.
  FT_BBox box;
  FT_Outline_Get_CBox(&outline, &box);
  const long left = static_cast<long>(std::floor(box.xMin / 64.0)),
             right = static_cast<long>(std::ceil(box.xMax / 64.0));
  const long top = static_cast<long>(std::floor(-box.yMax / 64.0)),
             bottom = static_cast<long>(std::ceil(-box.yMin / 64.0));
  if (right > left && bottom > top) {
    const unsigned w = static_cast<unsigned>(right - left), h = static_cast<unsigned>(bottom - top);
    std::vector<unsigned char> cover(std::size_t{w} * h, 0);
    // Moves the lower left corner of the box to (0, 0), where the rasteriser expects the bitmap to
    // begin. The lowest y is −bottom, hence the shift by +bottom; 64 units make one pixel.
    FT_Outline_Translate(&outline, -left * 64, (bottom) * 64);
    FT_Bitmap bitmap{};
    bitmap.rows = h;
    bitmap.width = w;
    bitmap.pitch = static_cast<int>(w);
    bitmap.buffer = cover.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    if (FT_Outline_Get_Bitmap(library, &outline, &bitmap) == 0) {
      // The bitmap's first row is its top (FreeType's positive pitch: top row first).
      for (unsigned r = 0; r < h; ++r) {
        const long line = top + static_cast<long>(r);
        // Parts outside the grid are dropped. The test is done on signed values, before the
        // conversion to an unsigned index.
        if (line < 0 || line >= static_cast<long>(lines)) continue;
        for (unsigned c = 0; c < w; ++c) {
          const long x = left + static_cast<long>(c);
          if (x < 0 || x >= static_cast<long>(kRows)) continue;
          double& v = values[static_cast<std::size_t>(line) * kRows + static_cast<std::size_t>(x)];
          // Taking the maximum keeps touching glyphs from adding their coverage in a shared cell.
          v = std::max(v, cover[std::size_t{r} * w + c] / 255.0);
        }
      }
    }
  }
  FT_Outline_Done(library, &outline);
}

}  // namespace

double row_frequency(std::size_t row) {
  return kLowHz + static_cast<double>(row) * (kHighHz - kLowHz) / static_cast<double>(kRows - 1);
}

Bitmap draw(std::string_view text) {
  Bitmap out;
  const std::u32string chars = core::decode_utf8(core::trim(text));
  if (chars.empty()) return out;
  const image::FontFace font = image::default_font();
  if (!font.loaded()) return out;  // the embedded font always opens
  FT_Face face = font.face();
  const double asc = face->ascender, desc = face->descender;  // descender is negative
  const double em = asc - desc;

  std::vector<FT_UInt> glyphs;
  std::vector<double> advances;
  double w30 = 0.0;
  for (char32_t c : chars) {
    glyphs.push_back(glyph_of(face, c));
    advances.push_back(advance(face, glyphs.back()));
    w30 += advances.back() * 30.0 / em;
  }
  // w30 is the text width at 30 pixels, and 5580 / 30 = 186 is the width aimed at in columns. A
  // w30 of 372 gives p = 15 and exactly 186 columns; a w30 of 100 would give 55.8 and is held at
  // 30. Below 8 the size stops shrinking, so a very long text becomes wider than 186.
  const double p = std::clamp(5580.0 / std::max(w30, 1.0), 8.0, 30.0);
  const double k = p / em;
  // k·asc − k·desc is p up to rounding; the guard keeps a whole size from gaining a line.
  const std::size_t height = static_cast<std::size_t>(std::ceil(k * asc - k * desc - 1e-9));
  // One spare line above and one below; the + 1.0 in the baseline accounts for the upper one.
  out.lines = height + 2;
  out.pixel_size = p;

  double width = 0.0;
  for (double a : advances) width += a * k;
  // Centres the text, but starts no further left than column 1, so an overlong text loses its end
  // and not its beginning.
  out.x0 = std::max((static_cast<double>(kRows) - width) / 2.0, 1.0);
  const double baseline = k * asc + 1.0;

  std::vector<double> values(out.lines * kRows, 0.0);
  double pen = out.x0;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    draw_glyph(font.library(), face, glyphs[i], k, pen, baseline, values, out.lines);
    pen += advances[i] * k;
  }
  out.lit.resize(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out.lit[i] = values[i] > kThreshold ? 1 : 0;
  return out;
}

std::vector<float> render(std::string_view text, std::uint32_t rate) {
  const Bitmap bitmap = draw(text);
  if (bitmap.lines == 0 || rate == 0) return {};
  // At 48 kHz a slot is 4320 samples and a fade 192.
  const std::size_t slot = static_cast<std::size_t>(std::floor(kSlotSeconds * rate));
  const std::size_t fade = static_cast<std::size_t>(std::floor(kFadeSeconds * rate));

  // Unlit, bottom line … top line, unlit.
  std::vector<const std::uint8_t*> order;
  static const std::vector<std::uint8_t> dark(kRows, 0);
  order.push_back(dark.data());
  // The top line sounds last, so the text stands upright where newer rows appear above older ones.
  for (std::size_t line = bitmap.lines; line-- > 0;) order.push_back(bitmap.lit.data() + line * kRows);
  order.push_back(dark.data());

  double omega[kRows], step[kRows], phase[kRows];
  for (std::size_t i = 0; i < kRows; ++i) {
    omega[i] = 2.0 * std::numbers::pi * row_frequency(i) / rate;
    step[i] = omega[i] * static_cast<double>(slot);
    // Phases that grow with the square of the row keep the sines from peaking together, which
    // lowers the crest of the sum.
    phase[i] = -std::numbers::pi * static_cast<double>(i * i) / static_cast<double>(kRows);
  }
  std::vector<double> ramp(slot, 1.0);
  // Raised cosine from 0 towards 1: at 48 kHz ramp[96] is 0.5, and from 192 on the value stays 1.
  for (std::size_t u = 0; u < std::min(fade, slot); ++u)
    ramp[u] = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(u) / static_cast<double>(fade));

  // Each slot covers a pair of neighbouring entries, so a 32-line bitmap has 34 entries and 33
  // slots, or 2.97 s.
  std::vector<double> samples((order.size() - 1) * slot, 0.0);
  for (std::size_t pair = 0; pair + 1 < order.size(); ++pair) {
    const std::uint8_t* a = order[pair];
    const std::uint8_t* b = order[pair + 1];
    double* out = samples.data() + pair * slot;
    for (std::size_t i = 0; i < kRows; ++i) {
      if (a[i] || b[i]) {
        for (std::size_t u = 0; u < slot; ++u) {
          // A column lit in both lines sounds on without a dip; otherwise it fades out or in at
          // the start of the slot, which avoids clicks.
          const double weight = a[i] && b[i] ? 1.0 : a[i] ? 1.0 - ramp[u] : ramp[u];
          out[u] += weight * std::sin(omega[i] * static_cast<double>(u) + phase[i]);
        }
      }
      // Advanced for unlit columns too, so every sine continues at the right phase in the next
      // slot; the modulo keeps the argument small.
      phase[i] = std::fmod(phase[i] + step[i], 2.0 * std::numbers::pi);
    }
  }

  double power = 0.0;
  for (double s : samples) power += s * s;
  // The floor covers a bitmap with no lit cell, which then renders as silence.
  const double rms = std::max(std::sqrt(power / static_cast<double>(samples.size())), 1e-9);
  std::vector<float> result(samples.size());
  for (std::size_t n = 0; n < samples.size(); ++n)
    result[n] = static_cast<float>(std::clamp(kLevel * samples[n] / rms, -kLimit, kLimit));
  return result;
}

}  // namespace drm_wftext
