/*
 * Builds the atlas of the interface fonts and rewrites label text to match it. For each role
 * build_fonts loads a main font, merges the symbol font into it and reserves rectangles for the
 * pictographs; FreeType draws into these once the atlas is packed. ui_text maps pictographs to the
 * private-use code points under which those glyphs are registered, so both sides must share the
 * same constants.
 */
#include "ui/fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>
#include <vector>

#include "assets/assets.hpp"
#include "core/text.hpp"

namespace ui {

namespace {

// The pointers belong to the atlas. A rebuild clears it and replaces them only at its end, so a
// font pointer must not be kept across a rebuild.
FontSet g_fonts;

// Latin, Greek, punctuation, symbols the texts use; the symbol font fills what DejaVu lacks.
const ImWchar kTextRanges[] = {0x0020, 0x024F, 0x0300, 0x036F, 0x0370, 0x03FF, 0x1D00, 0x1DBF, 0x2000, 0x214F, 0x2190,
                               0x23FF, 0x25A0, 0x27BF, 0x2980, 0x29FF, 0x2B00, 0x2B2F, 0xFFFD, 0xFFFD, 0};
// Inclusive first and last pairs, ended by 0. The atlas keeps the pointer until it is built, hence
// the static storage.
const ImWchar kSymbolRanges[] = {0x2000, 0x214F, 0x2190, 0x23FF, 0x25A0, 0x27BF, 0x2980, 0x29FF, 0x2B00, 0x2B2F, 0};
// Large sizes (headings, word mark): text and the common signs only.
const ImWchar kHeadingRanges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x2000, 0x206F, 0x2190, 0x21FF,
                                  0x2600, 0x27BF, 0x29C9, 0x29C9, 0xFFFD, 0xFFFD, 0};
const ImWchar kHeadingSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2600, 0x27BF, 0x29C9, 0x29C9, 0};

// The pictographs the interface texts use (and a few close relatives), drawn from the symbol font.
constexpr char32_t kPictographs[] = {
    0x1F3A4, 0x1F3A7, 0x1F3A8, 0x1F3B5, 0x1F3E0, 0x1F464, 0x1F4BE, 0x1F4C1, 0x1F4C2, 0x1F4C4, 0x1F4CB, 0x1F4CC,
    0x1F4CD, 0x1F4DC, 0x1F4DD, 0x1F4E1, 0x1F4E4, 0x1F4E5, 0x1F4E6, 0x1F4E7, 0x1F4E8, 0x1F4E9, 0x1F4F6, 0x1F4F7,
    0x1F4FB, 0x1F504, 0x1F50A, 0x1F507, 0x1F50D, 0x1F512, 0x1F513, 0x1F514, 0x1F5BC, 0x1F5D1, 0x1F6F0,
};

// One pictograph at one role's size, kept from the reservation of its rectangle until it is drawn
// after packing.
struct Pictograph {
  int rect = -1;  // custom rectangle in the atlas
  FT_UInt glyph = 0;
  int pixel_size = 0;
};

// ImGui takes a mutable pointer; FontDataOwnedByAtlas = false at the callers keeps it from freeing
// these bytes.
void* font_data(std::span<const std::uint8_t> bytes) { return const_cast<std::uint8_t*>(bytes.data()); }

// Ascent ImGui gives a font of `size` pixels (it scales by ascent − descent).
float imgui_ascent(FT_Face face, float size) {
  // The descender is negative, so the subtraction gives the full height: 1900 and -500 at size 16
  // give 12.67, rounded to 13.
  return std::round(static_cast<float>(face->ascender) * size / static_cast<float>(face->ascender - face->descender));
}

}  // namespace

std::string ui_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    auto cp = core::next_code_point(text, pos);
    if (!cp) {
      // Unreadable bytes are copied unchanged; pos has already moved past them.
      out.append(text.substr(start, pos - start));
      continue;
    }
    if (*cp == 0xFE0F) continue;
    if (*cp >= kPictographFirst && *cp <= kPictographLast) {
      // U+1F4E1 becomes U+E1E1. That takes three UTF-8 bytes instead of four, so the text never
      // outgrows the reserved size.
      core::append_utf8(out, kPictographPrivateBase + (*cp - kPictographFirst));
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

FontSet build_fonts(ImFontAtlas& atlas, float zoom) {
  atlas.Clear();
  FT_Library ft = nullptr;
  FT_Face symbols = nullptr;
  FT_Face sans = nullptr;
  FT_Init_FreeType(&ft);
  const auto sym_bytes = assets::font_symbols();
  const auto sans_bytes = assets::font_sans();
  if (ft) {
    FT_New_Memory_Face(ft, sym_bytes.data(), static_cast<FT_Long>(sym_bytes.size()), 0, &symbols);
    FT_New_Memory_Face(ft, sans_bytes.data(), static_cast<FT_Long>(sans_bytes.size()), 0, &sans);
  }

  std::vector<Pictograph> pictographs;
  const auto add = [&](std::span<const std::uint8_t> main_font, float points, bool heading) {
    const float px = points * zoom;
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;
    cfg.OversampleH = 2;
    cfg.OversampleV = 1;
    ImFont* font = atlas.AddFontFromMemoryTTF(font_data(main_font), static_cast<int>(main_font.size()), px, &cfg,
                                              heading ? kHeadingRanges : kTextRanges);
    ImFontConfig merge;
    merge.FontDataOwnedByAtlas = false;
    // Merging adds to the font added just before, so this call must directly follow the main
    // font's.
    merge.MergeMode = true;
    merge.OversampleH = 1;
    merge.OversampleV = 1;
    atlas.AddFontFromMemoryTTF(font_data(sym_bytes), static_cast<int>(sym_bytes.size()), px, &merge,
                               heading ? kHeadingSymbolRanges : kSymbolRanges);
    // At zoom 1.5 a 16-point role is rasterised at 24 pixels and drawn at 1/1.5, which is 16
    // points again.
    font->Scale = 1.0f / zoom;
    // Pictographs as custom glyphs, rasterised below once the atlas is packed.
    if (symbols && sans) {
      // px spans ascender to descender, whereas FreeType expects the em size: with 2048 units per
      // em and a span of 2400, 24 pixels give an em of 20.
      const int em_px = static_cast<int>(
          std::lround(px * symbols->units_per_EM / static_cast<float>(symbols->ascender - symbols->descender)));
      FT_Set_Pixel_Sizes(symbols, 0, static_cast<FT_UInt>(std::max(em_px, 1)));
      const float ascent = imgui_ascent(sans, px);
      for (const char32_t cp : kPictographs) {
        const FT_UInt glyph = FT_Get_Char_Index(symbols, cp);
        if (!glyph || FT_Load_Glyph(symbols, glyph, FT_LOAD_DEFAULT) != 0) continue;
        const auto& m = symbols->glyph->metrics;
        // Metrics are in 1/64 pixel: a width of 1000 rounds up to 16, and 2 more leave a one-pixel
        // border on each side.
        const int w = static_cast<int>((m.width + 63) / 64) + 2;
        const int h = static_cast<int>((m.height + 63) / 64) + 2;
        const float advance = static_cast<float>(m.horiAdvance) / 64.0f;
        const float left = static_cast<float>(m.horiBearingX) / 64.0f - 1;
        // Offset from the top of the line down to the rectangle, border included: ascent 13 and a
        // bearing of 11 pixels give 1.
        const float top = ascent - static_cast<float>(m.horiBearingY) / 64.0f - 1;
        const auto id = static_cast<ImWchar>(kPictographPrivateBase + (cp - kPictographFirst));
        const int rect = atlas.AddCustomRectFontGlyph(font, id, w, h, advance, ImVec2(left, top));
        pictographs.push_back({rect, glyph, std::max(em_px, 1)});
      }
    }
    return font;
  };

  FontSet set;
  set.body = add(sans_bytes, 16, false);
  set.small = add(sans_bytes, 13, false);
  set.heading = add(sans_bytes, 20, true);
  set.title = add(sans_bytes, 26, true);
  set.mono = add(assets::font_mono(), 14, false);
  // Packing fixes where each rectangle lies, so every role must be added before this and the
  // pictographs drawn after it.
  atlas.Build();

  unsigned char* pixels = nullptr;
  int tex_w = 0, tex_h = 0;
  // pixels points into the atlas's own buffer, so the writes below land in the texture later made
  // from it.
  atlas.GetTexDataAsAlpha8(&pixels, &tex_w, &tex_h);
  int current_size = 0;
  for (const auto& p : pictographs) {
    // Entries are grouped by role, so the face is resized only where the size changes.
    if (p.pixel_size != current_size) {
      FT_Set_Pixel_Sizes(symbols, 0, static_cast<FT_UInt>(p.pixel_size));
      current_size = p.pixel_size;
    }
    if (FT_Load_Glyph(symbols, p.glyph, FT_LOAD_RENDER) != 0) continue;
    const FT_Bitmap& bm = symbols->glyph->bitmap;
    const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(p.rect);
    // The + 1 skips the border, and the bounds crop a larger bitmap so that it cannot spill into
    // neighbouring glyphs.
    for (unsigned y = 0; y < bm.rows && y + 1 < r->Height; ++y) {
      for (unsigned x = 0; x < bm.width && x + 1 < r->Width; ++x) {
        // Monochrome bitmaps hold eight pixels a byte, leftmost in the highest bit: x = 10 reads
        // bit 5 of byte 1, widened to 0 or 255.
        const unsigned char v = bm.pixel_mode == FT_PIXEL_MODE_MONO
                                    ? ((bm.buffer[y * bm.pitch + x / 8] >> (7 - x % 8)) & 1) * 255
                                    : bm.buffer[y * bm.pitch + x];
        pixels[(r->Y + 1 + y) * tex_w + r->X + 1 + x] = v;
      }
    }
  }
  // Faces go before the library, which would otherwise release them itself.
  if (symbols) FT_Done_Face(symbols);
  if (sans) FT_Done_Face(sans);
  if (ft) FT_Done_FreeType(ft);
  g_fonts = set;
  return set;
}

const FontSet& fonts() { return g_fonts; }

}  // namespace ui
