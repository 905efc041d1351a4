// Fonts for drawing text into pictures: what the text drawing reads of a font (`Font`: metrics,
// glyphs, kerning and outlines in font units) and the parsed TrueType font behind it (`FontFace`).
//
//   auto face = image::FontFace::parse_owned(std::move(bytes));  // face 0 of a font file
//   if (face) { const image::Font& font = *face; … font.outline(font.glyph_index(U'é')) … }
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace image {

// A glyph outline in font units, y up, as the font stores it: closed contours of lines and
// quadratic or cubic curves, each contour opened by a move.
struct GlyphOutline {
  enum class Op : std::uint8_t { Move, Line, Quad, Cubic };
  struct Point {
    float x = 0;
    float y = 0;
    bool operator==(const Point&) const = default;
  };
  struct Command {
    Op op = Op::Move;
    Point p[3];  // the end point last: p[0] for Move and Line, p[1] for Quad, p[2] for Cubic
  };
  std::vector<Command> commands;
  // The box of every point, control points included, so the outline lies inside it.
  Point min;
  Point max;

  bool empty() const { return commands.empty(); }
  void move_to(Point p);
  void line_to(Point p);
  void quad_to(Point c, Point p);
  void cubic_to(Point c1, Point c2, Point p);
};

// What drawing text needs of a font, in font units. Implementations are safe to use from several
// threads at once.
class Font {
 public:
  virtual ~Font() = default;
  // Above the baseline (positive) and below it (negative).
  virtual float ascent() const = 0;
  virtual float descent() const = 0;
  // The glyph of a character, 0 (the missing glyph) when the font has none.
  virtual std::uint32_t glyph_index(char32_t c) const = 0;
  virtual float advance(std::uint32_t glyph) const = 0;
  // The kerning between two glyphs drawn in this order (added to the pen between them).
  virtual float kerning(std::uint32_t left, std::uint32_t right) const = 0;
  // Null for a glyph without an outline (a space).
  virtual std::shared_ptr<const GlyphOutline> outline(std::uint32_t glyph) const = 0;
};

class FontFace final : public Font {
 public:
  FontFace();
  ~FontFace() override;
  FontFace(FontFace&&) noexcept;
  FontFace& operator=(FontFace&& other) noexcept;
  // Parses face 0 of `bytes`, which must stay alive and unchanged as long as the face (embedded
  // fonts do).
  static core::Result<FontFace> parse(std::span<const std::uint8_t> bytes);
  // The same over bytes the face keeps (a file read at run time). A face that has no outlines or
  // whose ascent is not above its descent cannot be drawn with and is refused.
  static core::Result<FontFace> parse_owned(std::vector<std::uint8_t> bytes);

  bool loaded() const;
  // The FreeType face and the instance that owns it, for callers that render with FreeType
  // themselves; not guarded, so such a caller keeps the face to one thread.
  FT_FaceRec_* face() const;
  FT_LibraryRec_* library() const;
  // "DejaVu Sans" and the like; empty when not loaded.
  std::string family_name() const;
  std::size_t glyph_count() const;

  float ascent() const override;
  float descent() const override;
  std::uint32_t glyph_index(char32_t c) const override;
  float advance(std::uint32_t glyph) const override;
  float kerning(std::uint32_t left, std::uint32_t right) const override;
  std::shared_ptr<const GlyphOutline> outline(std::uint32_t glyph) const override;

 private:
  struct State;
  static core::Result<FontFace> open(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t> owned);
  std::unique_ptr<State> state_;
};

// The window's own proportional font (the embedded DejaVu Sans), parsed.
FontFace default_font();

}  // namespace image
