#include "image/font_face.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fmt/format.h>

#include "assets/assets.hpp"

namespace image {

void FontFace::LibraryCloser::operator()(FT_LibraryRec_* library) const { FT_Done_FreeType(library); }
void FontFace::FaceCloser::operator()(FT_FaceRec_* face) const { FT_Done_Face(face); }

core::Result<FontFace> FontFace::parse(std::span<const std::uint8_t> bytes) {
  FontFace font;
  FT_Library library = nullptr;
  if (const FT_Error err = FT_Init_FreeType(&library); err != 0)
    return core::fail(fmt::format("Police : FreeType indisponible (erreur {})", err));
  font.library_.reset(library);
  FT_Face face = nullptr;
  if (const FT_Error err = FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face);
      err != 0)
    return core::fail(fmt::format("Police illisible (erreur FreeType {})", err));
  font.face_.reset(face);
  return font;
}

std::string FontFace::family_name() const {
  return face_ && face_->family_name ? std::string(face_->family_name) : std::string();
}

std::size_t FontFace::glyph_count() const { return face_ ? static_cast<std::size_t>(face_->num_glyphs) : 0; }

FontFace default_font() {
  auto font = FontFace::parse(assets::font_sans());
  return font ? std::move(*font) : FontFace();
}

}  // namespace image
