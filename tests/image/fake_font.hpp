// A font of rectangles with round metrics, so that drawing tests can name exact pixels. Its em
// (ascent − descent) is 1250 units: at size 25 one unit is 0.02 pixel and the baseline lies 20
// pixels below y.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <utility>

#include "image/font_face.hpp"

namespace image_test {

class FakeFont final : public image::Font {
 public:
  // Glyphs: 'A' a 500-unit square on the baseline, 'B' a 500-unit wide bar from the descender line
  // to the ascender line, ' ' no outline, anything else the missing glyph (a 250-unit square).
  static constexpr std::uint32_t kMissing = 0, kA = 1, kB = 2, kSpace = 3;

  FakeFont() {
    outlines_[kA] = rect(0, 0, 500, 500);
    outlines_[kB] = rect(0, -250, 500, 1000);
    outlines_[kMissing] = rect(0, 0, 250, 250);
  }

  float ascent() const override { return 1000; }
  float descent() const override { return -250; }
  std::uint32_t glyph_index(char32_t c) const override {
    return c == U'A' ? kA : c == U'B' ? kB : c == U' ' ? kSpace : kMissing;
  }
  float advance(std::uint32_t glyph) const override {
    return glyph == kA || glyph == kB ? 600.0f : glyph == kSpace ? 250.0f : 300.0f;
  }
  float kerning(std::uint32_t left, std::uint32_t right) const override {
    auto it = kerning_.find({left, right});
    return it == kerning_.end() ? 0.0f : it->second;
  }
  std::shared_ptr<const image::GlyphOutline> outline(std::uint32_t glyph) const override {
    ++outline_requests;
    auto it = outlines_.find(glyph);
    return it == outlines_.end() ? nullptr : it->second;
  }

  void set_kerning(std::uint32_t left, std::uint32_t right, float units) { kerning_[{left, right}] = units; }
  // Every glyph drawn asks for its outline once.
  mutable std::atomic<int> outline_requests{0};

  // A rectangle, counter-clockwise when `reverse` (a hole inside a clockwise one).
  static std::shared_ptr<image::GlyphOutline> rect(float x0, float y0, float x1, float y1, bool reverse = false) {
    auto o = std::make_shared<image::GlyphOutline>();
    add_rect(*o, x0, y0, x1, y1, reverse);
    return o;
  }
  static void add_rect(image::GlyphOutline& o, float x0, float y0, float x1, float y1, bool reverse = false) {
    o.move_to({x0, y0});
    if (reverse) {
      o.line_to({x1, y0});
      o.line_to({x1, y1});
      o.line_to({x0, y1});
    } else {
      o.line_to({x0, y1});
      o.line_to({x1, y1});
      o.line_to({x1, y0});
    }
    o.line_to({x0, y0});
  }

 private:
  std::map<std::uint32_t, std::shared_ptr<const image::GlyphOutline>> outlines_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, float> kerning_;
};

}  // namespace image_test
