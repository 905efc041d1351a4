/*
 * Loads a font through FreeType and serves its metrics, glyph indexes, kerning and outlines in
 * font units. open builds a heap-allocated State holding the library, the face and the caches; the
 * accessors go through it and return zero or null when it is absent. A glyph is loaded on first
 * request: FreeType walks its outline, the on_ callbacks replay it into a GlyphOutline, and the
 * result is cached. Advance and outline queries share that cache under one mutex.
 */
#include "image/font_face.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "assets/assets.hpp"

namespace image {

void GlyphOutline::move_to(Point p) {
  // Starting the box at the first point keeps the default (0, 0) from being counted as part of the
  // glyph.
  if (commands.empty()) min = max = p;
  commands.push_back({Op::Move, {p, {}, {}}});
  min = {std::min(min.x, p.x), std::min(min.y, p.y)};
  max = {std::max(max.x, p.x), std::max(max.y, p.y)};
}

void GlyphOutline::line_to(Point p) {
  // With no contour open there is no point to draw from, so the end point becomes a move, as in
  // the two curve methods. A non-empty command list thus starts with a Move when built through
  // these methods.
  if (commands.empty()) return move_to(p);
  commands.push_back({Op::Line, {p, {}, {}}});
  min = {std::min(min.x, p.x), std::min(min.y, p.y)};
  max = {std::max(max.x, p.x), std::max(max.y, p.y)};
}

void GlyphOutline::quad_to(Point c, Point p) {
  if (commands.empty()) return move_to(p);
  commands.push_back({Op::Quad, {c, p, {}}});
  for (Point q : {c, p}) {
    min = {std::min(min.x, q.x), std::min(min.y, q.y)};
    max = {std::max(max.x, q.x), std::max(max.y, q.y)};
  }
}

void GlyphOutline::cubic_to(Point c1, Point c2, Point p) {
  if (commands.empty()) return move_to(p);
  commands.push_back({Op::Cubic, {c1, c2, p}});
  for (Point q : {c1, c2, p}) {
    min = {std::min(min.x, q.x), std::min(min.y, q.y)};
    max = {std::max(max.x, q.x), std::max(max.y, q.y)};
  }
}

namespace {

struct LibraryCloser {
  void operator()(FT_LibraryRec_* library) const { FT_Done_FreeType(library); }
};
struct FaceCloser {
  void operator()(FT_FaceRec_* face) const { FT_Done_Face(face); }
};

// The default values double as the answer for a glyph that failed to load: no advance and a null
// outline.
struct GlyphData {
  float advance = 0;
  std::shared_ptr<const GlyphOutline> outline;
};

GlyphOutline::Point point(const FT_Vector* v) { return {static_cast<float>(v->x), static_cast<float>(v->y)}; }

// This and the next three callbacks return 0 because any other value makes FT_Outline_Decompose
// stop with an error.
int on_move(const FT_Vector* to, void* user) {
  static_cast<GlyphOutline*>(user)->move_to(point(to));
  return 0;
}
int on_line(const FT_Vector* to, void* user) {
  static_cast<GlyphOutline*>(user)->line_to(point(to));
  return 0;
}
int on_conic(const FT_Vector* control, const FT_Vector* to, void* user) {
  static_cast<GlyphOutline*>(user)->quad_to(point(control), point(to));
  return 0;
}
int on_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  static_cast<GlyphOutline*>(user)->cubic_to(point(c1), point(c2), point(to));
  return 0;
}

}  // namespace

struct FontFace::State {
  // FreeType reads a memory face from the caller's buffer without copying it. Being declared
  // first, these bytes are destroyed last, after the face.
  std::vector<std::uint8_t> owned;  // the bytes of a file, when the face keeps them
  // The face is declared after its library so that it is closed first.
  std::unique_ptr<FT_LibraryRec_, LibraryCloser> library;
  std::unique_ptr<FT_FaceRec_, FaceCloser> face;
  float ascent = 0;
  float descent = 0;
  // FreeType faces are not safe across threads: every call below holds the lock, and what was
  // read once (glyph indexes, advances, decomposed outlines) is kept.
  std::mutex lock;
  std::unordered_map<char32_t, std::uint32_t> glyphs;
  std::unordered_map<std::uint32_t, GlyphData> data;

  // The caller must hold lock. References into the map survive later insertions, so returning one
  // is sound, but callers copy what they need before unlocking.
  const GlyphData& glyph(std::uint32_t index) {
    auto [it, fresh] = data.try_emplace(index);
    // An entry exists from the first attempt on, so a failed load is remembered too and not tried
    // again.
    if (!fresh) return it->second;
    GlyphData& d = it->second;
    // Unscaled, unhinted: the outline and advance in font units, as the font stores them.
    if (FT_Load_Glyph(face.get(), index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return d;
    // The slot belongs to the face and the next load overwrites it, hence the copying of advance
    // and outline.
    const FT_GlyphSlot slot = face->glyph;
    d.advance = static_cast<float>(slot->metrics.horiAdvance);
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return d;
    // The two zeros are shift and delta, so coordinates pass through unchanged.
    static const FT_Outline_Funcs funcs{on_move, on_line, on_conic, on_cubic, 0, 0};
    auto outline = std::make_shared<GlyphOutline>();
    // The outline is attached only after a complete walk; a partial one is discarded while the
    // advance is kept.
    if (FT_Outline_Decompose(&slot->outline, &funcs, outline.get()) != 0 || outline->empty()) return d;
    d.outline = std::move(outline);
    return d;
  }
};

FontFace::FontFace() = default;
FontFace::~FontFace() = default;
FontFace::FontFace(FontFace&&) noexcept = default;
FontFace& FontFace::operator=(FontFace&& other) noexcept {
  // The source is left without a State, so it then reports itself as not loaded.
  state_ = std::move(other.state_);
  return *this;
}

core::Result<FontFace> FontFace::open(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t> owned) {
  FontFace font;
  // On the heap the State keeps its address when the FontFace moves, and a mutex could not be
  // moved anyway.
  font.state_ = std::make_unique<State>();
  State& s = *font.state_;
  s.owned = std::move(owned);
  // Non-empty owned bytes take precedence, and the view is taken after the move so that it refers
  // to the vector the State keeps.
  if (!s.owned.empty()) bytes = s.owned;
  FT_Library library = nullptr;
  if (const FT_Error err = FT_Init_FreeType(&library); err != 0)
    return core::fail(fmt::format("Police : FreeType indisponible (erreur {})", err));
  // Ownership passes over at once so that the failure return below also releases the library.
  s.library.reset(library);
  FT_Face face = nullptr;
  if (const FT_Error err = FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face);
      err != 0)
    return core::fail(fmt::format("Police illisible (erreur FreeType {})", err));
  s.face.reset(face);
  s.ascent = static_cast<float>(face->ascender);
  s.descent = static_cast<float>(face->descender);
  return font;
}

core::Result<FontFace> FontFace::parse(std::span<const std::uint8_t> bytes) { return open(bytes, {}); }

core::Result<FontFace> FontFace::parse_owned(std::vector<std::uint8_t> bytes) {
  // open takes an empty vector to mean that the bytes are borrowed, so this case is settled
  // beforehand.
  if (bytes.empty()) return core::fail("Police illisible (fichier vide)");
  auto font = open({}, std::move(bytes));
  if (!font) return font;
  const State& s = *font->state_;
  if (!FT_IS_SCALABLE(s.face.get())) return core::fail("Police sans contours de glyphes");
  if (!(s.ascent > s.descent)) return core::fail("Police sans hauteur de ligne");
  return font;
}

bool FontFace::loaded() const { return state_ && state_->face; }
FT_FaceRec_* FontFace::face() const { return state_ ? state_->face.get() : nullptr; }
FT_LibraryRec_* FontFace::library() const { return state_ ? state_->library.get() : nullptr; }

std::string FontFace::family_name() const {
  const FT_Face f = face();
  return f && f->family_name ? std::string(f->family_name) : std::string();
}

std::size_t FontFace::glyph_count() const {
  const FT_Face f = face();
  return f ? static_cast<std::size_t>(f->num_glyphs) : 0;
}

float FontFace::ascent() const { return loaded() ? state_->ascent : 0.0f; }
float FontFace::descent() const { return loaded() ? state_->descent : 0.0f; }

std::uint32_t FontFace::glyph_index(char32_t c) const {
  if (!loaded()) return 0;
  std::lock_guard guard(state_->lock);
  // The 0 is a placeholder that the lookup replaces. Characters the font lacks keep 0 and are
  // cached like the others.
  auto [it, fresh] = state_->glyphs.try_emplace(c, 0);
  if (fresh) it->second = FT_Get_Char_Index(state_->face.get(), c);
  return it->second;
}

float FontFace::advance(std::uint32_t glyph) const {
  if (!loaded()) return 0.0f;
  std::lock_guard guard(state_->lock);
  return state_->glyph(glyph).advance;
}

float FontFace::kerning(std::uint32_t left, std::uint32_t right) const {
  if (!loaded()) return 0.0f;
  std::lock_guard guard(state_->lock);
  const FT_Face f = state_->face.get();
  if (!FT_HAS_KERNING(f)) return 0.0f;
  // The legacy 'kern' table, unscaled (font units); kerning kept only in GPOS is not read.
  FT_Vector k{};
  // A failed lookup counts as no kerning, so the caller's pen position is simply not adjusted.
  if (FT_Get_Kerning(f, left, right, FT_KERNING_UNSCALED, &k) != 0) return 0.0f;
  return static_cast<float>(k.x);
}

std::shared_ptr<const GlyphOutline> FontFace::outline(std::uint32_t glyph) const {
  if (!loaded()) return nullptr;
  std::lock_guard guard(state_->lock);
  // The returned pointer shares ownership, so the outline stays valid after the lock is released
  // and even after the font is destroyed.
  return state_->glyph(glyph).outline;
}

FontFace default_font() {
  // parse borrows the embedded bytes without copying them. If it fails, the caller gets an
  // unloaded face, which yields zero metrics and null outlines.
  auto font = FontFace::parse(assets::font_sans());
  return font ? std::move(*font) : FontFace();
}

}  // namespace image
