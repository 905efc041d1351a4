/*
 * Builds a template's picture in layers, each drawn over the ones before. The calling thread first
 * draws the shaded background, photo and frames over the whole canvas; banners, cliparts and text
 * layers follow, split into row bands on several threads when the canvas is large. The threads
 * share the canvas without a lock because each is given its own rows, so a drawing step added to
 * draw_overlays must respect its row span. Positions are fractions of the canvas, while text sizes
 * and border widths are given for a canvas 320 pixels wide and scaled by W / 320.
 */
#include "composer/template_render.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "composer/sstv_cliparts.hpp"
#include "core/text.hpp"
#include "image/pixel_math.hpp"
#include "image/text_draw.hpp"
#include "library/styled_text.hpp"
#include "library/template_variables.hpp"
#include "library/text_fonts.hpp"

namespace sstv_composer {

namespace {

using image::RgbPicture;
using image::round_half_away;

// A template number held to lo..hi; NaN counts as lo.
float clampf(float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

// U(round(v)) of the drawing rules.
std::uint32_t pixels(float v) { return image::saturate<std::uint32_t>(round_half_away(v)); }

// U(v) in 64-bit floats.
std::uint32_t pixels64(double v) {
  // Written as a negation so that NaN gives 0 as well. Together with the next test it leaves only
  // values that fit, since casting a float outside the target's range is undefined.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Copies `source` onto `target` with its top-left corner at (x, y); what falls outside is dropped.
void paste(RgbPicture& target, const RgbPicture& source, std::int64_t x, std::int64_t y) {
  // Signed 64-bit values let x and y be negative without wrapping in the sums below.
  const std::int64_t tw = static_cast<std::int64_t>(target.width), th = static_cast<std::int64_t>(target.height);
  const std::int64_t sw = static_cast<std::int64_t>(source.width), sh = static_cast<std::int64_t>(source.height);
  // With x = -10, a source 50 wide and a target 100 wide, columns 0 to 39 are written, starting
  // from source column 10.
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), x1 = std::min(x + sw, tw);
  const std::int64_t y0 = std::max<std::int64_t>(y, 0), y1 = std::min(y + sh, th);
  // Must come before the run length, where a negative difference would turn into a huge unsigned
  // count.
  if (x0 >= x1 || y0 >= y1) return;
  const auto run = static_cast<std::size_t>(x1 - x0) * 3;
  for (std::int64_t row = y0; row < y1; ++row)
    std::copy_n(source.pixel(static_cast<std::size_t>(x0 - x), static_cast<std::size_t>(row - y)), run,
                target.pixel(static_cast<std::size_t>(x0), static_cast<std::size_t>(row)));
}

// A frame's or banner's box: corner at the fraction clamped to 0..0.98, sides of at least one
// pixel from the fraction clamped to 0.02..1, cut at the canvas's edges.
struct Box {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
};

Box element_box(float x, float y, float width, float height, std::uint32_t W, std::uint32_t H) {
  const auto fw = static_cast<float>(W), fh = static_cast<float>(H);
  Box b;
  b.x = pixels(clampf(x, 0, 0.98f) * fw);
  b.y = pixels(clampf(y, 0, 0.98f) * fh);
  // The subtraction cannot wrap, as the corner is at most 0.98 of the side. On a canvas 320 wide,
  // x = 0.9 and width = 0.5 give a corner at 288 and a width of 160 cut to 32. The drawing loops
  // rely on this cut and do no bounds check of their own.
  b.w = std::min(std::max<std::uint32_t>(1, pixels(clampf(width, 0.02f, 1) * fw)), W - b.x);
  b.h = std::min(std::max<std::uint32_t>(1, pixels(clampf(height, 0.02f, 1) * fh)), H - b.y);
  return b;
}

// A frame whose picture id is not in the map is treated like one without an id: it gets the
// correspondent's picture. That may be null, which draw_frames takes as the request for a
// placeholder. The result is borrowed from the map or the caller.
const RgbPicture* frame_picture(const records::PictureFrame& frame, const RgbPicture* correspondent,
                                const FramePictures& frame_pictures) {
  if (frame.picture && !frame_pictures.empty()) {
    if (auto it = frame_pictures.find(*frame.picture); it != frame_pictures.end()) return &it->second;
  }
  return correspondent;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> canvas_size(const records::Template& tmpl) {
  return {std::clamp(tmpl.width, kMinWidth, kMaxWidth), std::clamp(tmpl.height, kMinHeight, kMaxHeight)};
}

RgbPicture shaded_background(std::uint32_t width, std::uint32_t height, records::Color color) {
  RgbPicture canvas;
  canvas.width = width;
  canvas.height = height;
  canvas.rgb.resize(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Falls from 1.0 on the top row towards 0.55 at the bottom. At height 240, row 120 has the
    // factor 0.775, so a channel of 100 becomes 77.
    const float f = (1.0f - static_cast<float>(y) / static_cast<float>(height)) * 0.45f + 0.55f;
    std::uint8_t c[3];
    for (int k = 0; k < 3; ++k)
      c[k] = static_cast<std::uint8_t>(std::clamp(static_cast<float>(color[k]) * f, 0.0f, 255.0f));
    std::uint8_t* row = canvas.rgb.data() + std::size_t{y} * width * 3;
    for (std::uint32_t x = 0; x < width; ++x, row += 3) std::copy_n(c, 3, row);
  }
  return canvas;
}

RgbPicture crop_picture(const RgbPicture& picture, std::size_t x, std::size_t y, std::size_t width,
                        std::size_t height) {
  // The corner is limited first so that the two subtractions cannot wrap. In a picture 100 wide, x
  // = 90 with width 30 leaves 10 columns, and a corner beyond the edge leaves none.
  x = std::min(x, picture.width);
  y = std::min(y, picture.height);
  width = std::min(width, picture.width - x);
  height = std::min(height, picture.height - y);
  RgbPicture out;
  out.width = width;
  out.height = height;
  out.rgb.resize(width * height * 3);
  for (std::size_t row = 0; row < height; ++row)
    std::copy_n(picture.pixel(x, y + row), width * 3, out.rgb.data() + row * width * 3);
  return out;
}

void draw_fitted_picture(RgbPicture& target, const RgbPicture& source, records::ImageFit fit) {
  const std::size_t sw = source.width, sh = source.height, tw = target.width, th = target.height;
  if (sw == 0 || sh == 0) return;
  RgbPicture fitted;
  if (fit == records::ImageFit::Stretch) {
    fitted = image::resize_triangle(source, tw, th);
  } else {
    const double rw = static_cast<double>(tw) / static_cast<double>(sw);
    const double rh = static_cast<double>(th) / static_cast<double>(sh);
    if (fit == records::ImageFit::Contain) {
      // The smaller ratio makes both sides fit. A 640 × 240 source in a 320 × 240 target has
      // ratios 0.5 and 1, so it becomes 320 × 120 and leaves 60 rows free above and below.
      const double r = rh < rw ? rh : rw;
      const std::size_t w = std::max<std::uint32_t>(1, pixels64(std::round(r * static_cast<double>(sw))));
      const std::size_t h = std::max<std::uint32_t>(1, pixels64(std::round(r * static_cast<double>(sh))));
      fitted = image::resize_triangle(source, w, h);
    } else {
      // Cover finds the largest part of the source with the target's proportions, then scales that
      // part. For 640 × 240 into 320 × 240, cw is 320 and ch is 480, cut to the 240 rows there
      // are; x0 = 160 then takes the middle columns.
      std::size_t cw =
          pixels64(std::round(static_cast<double>(sh) * static_cast<double>(tw) / static_cast<double>(th)));
      std::size_t ch =
          pixels64(std::round(static_cast<double>(sw) * static_cast<double>(th) / static_cast<double>(tw)));
      cw = std::min(std::max<std::size_t>(cw, 1), sw);
      ch = std::min(std::max<std::size_t>(ch, 1), sh);
      const std::size_t x0 = std::min(sw, (sw - cw) / 2), y0 = std::min(sh, (sh - ch) / 2);
      fitted =
          image::resize_triangle(crop_picture(source, x0, y0, std::min(sw - x0, cw), std::min(sh - y0, ch)), tw, th);
    }
  }
  // Stretch and Cover already have the target's size and get offset 0; only Contain is really
  // centred here.
  const auto offset = [](std::size_t t, std::size_t r) {
    return (static_cast<std::int64_t>(t) - static_cast<std::int64_t>(r)) / 2;
  };
  paste(target, fitted, offset(tw, fitted.width), offset(th, fitted.height));
}

RgbPicture placeholder_pattern(std::size_t width, std::size_t height) {
  RgbPicture out;
  out.width = width;
  out.height = height;
  out.rgb.resize(width * height * 3);
  std::uint8_t* p = out.rgb.data();
  for (std::size_t y = 0; y < height; ++y) {
    // Unsigned 32-bit products wrap in a defined way, so the pattern is repeatable. Positions
    // count from the corner of the inner box, so the noise moves along with its frame.
    const std::uint32_t hy = static_cast<std::uint32_t>(y) * 19349663u;
    for (std::size_t x = 0; x < width; ++x, p += 3) {
      const std::uint32_t h = ((static_cast<std::uint32_t>(x) * 73856093u) ^ hy) * 2654435761u;
      // The lowest byte of h is left out because the low bits of a product depend only on the low
      // bits of its factors and so vary less.
      p[0] = static_cast<std::uint8_t>(h >> 8);
      p[1] = static_cast<std::uint8_t>(h >> 16);
      p[2] = static_cast<std::uint8_t>(h >> 24);
    }
  }
  return out;
}

void draw_frames(RgbPicture& canvas, const records::Template& tmpl, const RgbPicture* correspondent,
                 const FramePictures& frame_pictures) {
  const auto W = static_cast<std::uint32_t>(canvas.width), H = static_cast<std::uint32_t>(canvas.height);
  const std::size_t n = std::min(tmpl.frames.size(), kMaxFrames);
  for (std::size_t i = 0; i < n; ++i) {
    const records::PictureFrame& frame = tmpl.frames[i];
    if (frame.empty) continue;
    const Box box = element_box(frame.x, frame.y, frame.width, frame.height, W, H);
    // Keeps a border from using up the box, so the inner sizes below cannot wrap. A 40 × 10 box
    // allows at most (10 - 2) / 2 = 4, leaving 32 × 2 inside. Boxes less than 4 pixels on their
    // short side get no border.
    const std::uint32_t limit = (std::max<std::int64_t>(std::int64_t{std::min(box.w, box.h)} - 2, 0)) / 2;
    const std::uint32_t b = std::min(pixels(clampf(frame.border_width, 0, 12) * static_cast<float>(W) / 320.0f), limit);
    // The whole box is filled with the border colour; the inner picture pasted later leaves just
    // the edge visible.
    for (std::uint32_t row = box.y; row < box.y + box.h; ++row) {
      std::uint8_t* p = canvas.pixel(box.x, row);
      for (std::uint32_t x = 0; x < box.w; ++x, p += 3) std::copy_n(frame.border.data(), 3, p);
    }
    const std::size_t iw = box.w - 2 * b, ih = box.h - 2 * b;
    RgbPicture inner;
    if (const RgbPicture* picture = frame_picture(frame, correspondent, frame_pictures)) {
      // The black fill is what shows beside a Contain picture, and everywhere if the picture has a
      // zero side.
      inner = RgbPicture::filled(iw, ih, 0, 0, 0);
      draw_fitted_picture(inner, *picture, frame.fit);
    } else {
      inner = placeholder_pattern(iw, ih);
    }
    paste(canvas, inner, box.x + b, box.y + b);
  }
}

std::string banner_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t kept = 0, pos = 0;
  // The limit counts decoded characters, not bytes, and dropped control characters do not use it
  // up. Whole byte ranges are copied, so the cut cannot split a UTF-8 sequence.
  while (pos < text.size() && kept < kMaxBannerChars) {
    const std::size_t start = pos;
    const std::optional<char32_t> cp = core::next_code_point(text, pos);
    // A malformed byte stays as it is (the drawing shows it as U+FFFD); it is not a control character.
    if (cp && (*cp <= 31 || (*cp >= 127 && *cp <= 159))) continue;
    out.append(text.substr(start, pos - start));
    ++kept;
  }
  return out;
}

namespace {

// Draws the banners over the canvas rows [rows.first, rows.end) only, each of them as the whole
// drawing does: the box's other rows are neither read nor written.
void draw_banner_rows(RgbPicture& canvas, const records::Template& tmpl, const records::Contact& variables,
                      const image::Font& default_font, core::TimePoint utc_now, image::RowSpan rows) {
  const auto W = static_cast<std::uint32_t>(canvas.width), H = static_cast<std::uint32_t>(canvas.height);
  const std::size_t n = std::min(tmpl.banners.size(), kMaxBanners);
  for (std::size_t index = 0; index < n; ++index) {
    const records::Banner& banner = tmpl.banners[index];
    const image::Font& font = sstv_cliparts::font_for(banner.font, default_font);
    const Box box = element_box(banner.x, banner.y, banner.width, banner.height, W, H);
    // The box's rows inside the band, from the box's top.
    const std::int64_t j0 = std::max<std::int64_t>(rows.first, box.y) - box.y;
    // For a box at y = 50 with height 40 and a band of rows 60 to 120, j0 is 10 and j1 is 40.
    const std::int64_t j1 = std::min<std::int64_t>(rows.end, std::int64_t{box.y} + box.h) - box.y;
    if (j0 >= j1) continue;
    // The copy has the full height of the box even when the band covers a part of it. Gradient and
    // text positions are thus measured from the same origin in every band and meet without a seam.
    RgbPicture region = RgbPicture::filled(box.w, box.h, 0, 0, 0);
    for (auto j = static_cast<std::size_t>(j0); j < static_cast<std::size_t>(j1); ++j)
      std::copy_n(canvas.pixel(box.x, box.y + j), std::size_t{box.w} * 3, region.pixel(0, j));

    const float a = clampf(banner.opacity, 0, 1);
    // A gradient needs at least two stops; with fewer, the banner's plain colour is used.
    const bool gradient = banner.gradient.size() >= 2;
    // The colour depends on the column only (or the row only, vertical): one lookup per line.
    const auto span_i = static_cast<float>(std::max<std::uint32_t>(box.w - 1, 1));
    // Dividing by the side minus one puts the last line exactly at 1. The minimum of 1 avoids a
    // division by zero for a box one pixel wide or high.
    const auto span_j = static_cast<float>(std::max<std::uint32_t>(box.h - 1, 1));
    // Prefilled with the plain colour, so the blending loop is the same with and without a
    // gradient.
    std::vector<image::Rgb> colours(banner.vertical ? box.h : box.w, banner.color);
    if (gradient) {
      for (std::size_t k = 0; k < colours.size(); ++k)
        colours[k] =
            image::gradient_color_at(banner.gradient, static_cast<float>(k) / (banner.vertical ? span_j : span_i));
    }
    for (auto j = static_cast<std::uint32_t>(j0); j < static_cast<std::uint32_t>(j1); ++j) {
      std::uint8_t* p = region.pixel(0, j);
      for (std::uint32_t i = 0; i < box.w; ++i, p += 3) {
        const image::Rgb& g = colours[banner.vertical ? j : i];
        // Ordinary alpha blending: a banner channel of 200 over a canvas channel of 100 at opacity
        // 0.25 gives 50 + 75 = 125.
        for (int k = 0; k < 3; ++k)
          p[k] = image::channel_value(static_cast<float>(g[k]) * a + static_cast<float>(p[k]) * (1 - a));
      }
    }

    // Variables are replaced before the cleaning, so control characters and excess length coming
    // from a contact's values are caught too.
    const std::string text = banner_text(substitute_variables(variables, banner.text, utc_now));
    const auto bw = static_cast<float>(box.w), bh = static_cast<float>(box.h);
    // The text may take at most three quarters of the box height: size 20 on a canvas 640 wide
    // asks for 40, but a box 40 high limits it to 30.
    float s = std::min(clampf(banner.size, 8, 80) * static_cast<float>(W) / 320.0f, 0.75f * bh);
    const float m = std::clamp(0.025f * bw, 1.0f, 8.0f);
    const float w1 = sstv_text_style::measure_text_width(font, text, s);
    // Shrinks text that is too wide in proportion: 400 pixels of text in 300 free ones scales s by
    // 0.75. Text that already fits is not enlarged.
    if (w1 > bw - 2 * m) s *= std::min(std::max(bw - 2 * m, 1.0f) / w1, 1.0f);
    // Measured again because the alignment needs the width at the final size.
    const float w2 = sstv_text_style::measure_text_width(font, text, s);
    float tx = m;
    // The lower bound of 0 here and for Right makes text that is still too wide start at the left
    // edge of the box.
    if (banner.align == records::TextAlign::Center) tx = std::max((bw - w2) / 2, 0.0f);
    if (banner.align == records::TextAlign::Right) tx = std::max(bw - m - w2, 0.0f);
    const float ty = std::max((bh - s) / 2, 0.0f);
    // Drawing into the copy instead of the canvas cuts text and its effects at the edges of the
    // box.
    sstv_text_style::draw_styled_text(region, font, text, tx, ty, s, banner.text_color, banner.style,
                                      image::RowSpan{j0, j1});
    for (auto j = static_cast<std::size_t>(j0); j < static_cast<std::size_t>(j1); ++j)
      std::copy_n(region.pixel(0, j), std::size_t{box.w} * 3, canvas.pixel(box.x, box.y + j));
  }
}

// Steps 5 to 7 (banners, cliparts, text layers) over the canvas rows of `rows`.
void draw_overlays(RgbPicture& canvas, const records::Template& tmpl, const records::Contact& variables,
                   const image::Font& default_font, core::TimePoint utc_now, image::RowSpan rows) {
  // The order decides what covers what: cliparts lie over banners, and text layers over both.
  draw_banner_rows(canvas, tmpl, variables, default_font, utc_now, rows);
  sstv_cliparts::draw_cliparts(canvas, tmpl.cliparts, rows);
  const auto fw = static_cast<float>(canvas.width), fh = static_cast<float>(canvas.height);
  for (const records::TextLayer& layer : std::span(tmpl.layers).first(std::min(tmpl.layers.size(), kMaxLayers))) {
    const image::Font& font = sstv_cliparts::font_for(layer.font, default_font);
    const std::string text = substitute_variables(variables, layer.text, utc_now);
    // Unlike a banner's text, a layer has no box, so its size is not reduced to fit.
    const float size = clampf(layer.size, 8, 80) * fw / 320.0f;
    sstv_text_style::draw_styled_text(canvas, font, text, clampf(layer.x, 0, 1) * fw, clampf(layer.y, 0, 1) * fh, size,
                                      layer.color, layer.style, rows);
  }
}

// Large pictures are drawn in bands: below this many pixels a thread costs more than it saves.
constexpr std::size_t kBandedPixels = 200'000;
constexpr std::size_t kMaxBands = 4;

std::size_t band_count(std::size_t width, std::size_t height) {
  if (width * height < kBandedPixels) return 1;
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound. A 320 ×
  // 240 canvas has 76 800 pixels and stays in one band, while 800 × 616 has 492 800 and may use
  // four. Direct callers of render_template_in_bands are not held to kMaxBands.
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxBands);
}

}  // namespace

void draw_banners(RgbPicture& canvas, const records::Template& tmpl, const records::Contact& variables,
                  const image::Font& default_font, core::TimePoint utc_now) {
  draw_banner_rows(canvas, tmpl, variables, default_font, utc_now, image::RowSpan{});
}

RgbPicture render_template_in_bands(const records::Template& tmpl, const records::Contact& variables,
                                    const image::Font& default_font, const RgbPicture* background,
                                    const RgbPicture* correspondent, const FramePictures& frame_pictures,
                                    core::TimePoint utc_now, std::size_t bands) {
  const auto [W, H] = canvas_size(tmpl);
  RgbPicture canvas = shaded_background(W, H, tmpl.color);
  if (background) draw_fitted_picture(canvas, *background, tmpl.background_fit);
  draw_frames(canvas, tmpl, correspondent, frame_pictures);
  // No more bands than rows, so every band has at least one row.
  bands = std::clamp<std::size_t>(bands, 1, H);
  if (bands == 1) {
    draw_overlays(canvas, tmpl, variables, default_font, utc_now, image::RowSpan{});
    return canvas;
  }
  // Decoded and scaled once here, so that no two bands decode the same clipart.
  sstv_cliparts::prepare_cliparts(tmpl.cliparts, W, H);
  // Multiplying before dividing makes each band end where the next begins, without gap or overlap.
  // For 616 rows and 3 bands the limits are 0, 205, 410 and 616.
  const auto band = [&](std::size_t b) {
    return image::RowSpan{static_cast<std::int64_t>(H * b / bands), static_cast<std::int64_t>(H * (b + 1) / bands)};
  };
  {
    // The jthread destructors join at the end of this scope, before the canvas is returned, and
    // also if drawing band 0 throws. The workers hold references to locals and parameters, so they
    // must not outlive it.
    std::vector<std::jthread> workers;
    // Declared outside the try so that the handler knows which band failed to start: b advances
    // only after a thread has been created.
    std::size_t b = 1;
    try {
      // The row span is captured by value, since b keeps changing while the threads run.
      for (; b < bands; ++b)
        workers.emplace_back(
            [&, rows = band(b)] { draw_overlays(canvas, tmpl, variables, default_font, utc_now, rows); });
    } catch (const std::system_error&) {
      // No thread to be had: the remaining bands are drawn here.
      for (; b < bands; ++b) draw_overlays(canvas, tmpl, variables, default_font, utc_now, band(b));
    }
    draw_overlays(canvas, tmpl, variables, default_font, utc_now, band(0));
  }  // joined
  return canvas;
}

RgbPicture render_template(const records::Template& tmpl, const records::Contact& variables,
                           const image::Font& default_font, const RgbPicture* background,
                           const RgbPicture* correspondent, const FramePictures& frame_pictures,
                           core::TimePoint utc_now) {
  // The band count uses the clamped size, which is the one actually drawn, not the sizes stored in
  // the template.
  const auto [W, H] = canvas_size(tmpl);
  return render_template_in_bands(tmpl, variables, default_font, background, correspondent, frame_pictures, utc_now,
                                  band_count(W, H));
}

RgbPicture render_template(const records::Template& tmpl, const records::Contact& variables,
                           const image::Font& default_font, const RgbPicture* background,
                           const RgbPicture* correspondent, const FramePictures& frame_pictures) {
  // The clock is read once here and passed down, so all layers and bands show the same time.
  return render_template(tmpl, variables, default_font, background, correspondent, frame_pictures, core::now());
}

records::PictureFrame mosaic_cell_frame(std::size_t index, std::size_t cols, std::size_t rows,
                                        std::span<const std::string> picture_ids) {
  // Zero columns or rows count as one, which keeps the divisions below defined.
  cols = std::max<std::size_t>(cols, 1);
  rows = std::max<std::size_t>(rows, 1);
  records::PictureFrame frame;
  if (index < picture_ids.size()) frame.picture = picture_ids[index];
  // Cells are numbered row by row: index 5 of a 3 × 3 mosaic is in column 2 of row 1, so x is 2/3
  // and y is 1/3. An index of cols × rows or more gives a y of at least 1, which element_box later
  // pulls back to 0.98.
  frame.x = static_cast<float>(index % cols) / static_cast<float>(cols);
  frame.y = static_cast<float>(index / cols) / static_cast<float>(rows);
  frame.width = 1.0f / static_cast<float>(cols);
  frame.height = 1.0f / static_cast<float>(rows);
  frame.border_width = 1.5f;
  frame.border = {255, 255, 255};
  frame.fit = records::ImageFit::Cover;
  frame.empty = index >= picture_ids.size();
  return frame;
}

}  // namespace sstv_composer
