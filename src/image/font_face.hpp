// A parsed TrueType font (a FreeType face over bytes that outlive it), the form in which the
// composer keeps its text fonts.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "core/result.hpp"

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace image {

class FontFace {
 public:
  FontFace() = default;
  FontFace(FontFace&&) noexcept = default;
  // The old face is closed before the old library that owns it.
  FontFace& operator=(FontFace&& other) noexcept {
    face_.reset();
    library_ = std::move(other.library_);
    face_ = std::move(other.face_);
    return *this;
  }
  // Parses `bytes`, which must stay alive and unchanged as long as the face (embedded fonts do).
  static core::Result<FontFace> parse(std::span<const std::uint8_t> bytes);

  bool loaded() const { return face_ != nullptr; }
  FT_FaceRec_* face() const { return face_.get(); }
  // The FreeType instance that owns the face (outline rendering needs it).
  FT_LibraryRec_* library() const { return library_.get(); }
  // "DejaVu Sans" and the like; empty when not loaded.
  std::string family_name() const;
  std::size_t glyph_count() const;

 private:
  struct LibraryCloser {
    void operator()(FT_LibraryRec_* library) const;
  };
  struct FaceCloser {
    void operator()(FT_FaceRec_* face) const;
  };
  // The face is declared last so that it is closed before its library.
  std::unique_ptr<FT_LibraryRec_, LibraryCloser> library_;
  std::unique_ptr<FT_FaceRec_, FaceCloser> face_;
};

// The window's own proportional font (the embedded DejaVu Sans), parsed.
FontFace default_font();

}  // namespace image
