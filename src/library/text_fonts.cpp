/*
 * Maps each text font to a loaded face. The Windows fonts are searched for by file name and parsed
 * into one table, built at the first need and then only read; the monospace face is a separate
 * static. font_for and font_available consult the same table, so a Windows font reported as
 * available is also the one drawn.
 */
#include "library/text_fonts.hpp"

#include <string>
#include <vector>

#include "assets/assets.hpp"
#include "core/file.hpp"
#include "platform/paths.hpp"

namespace sstv_composer {

namespace {

// Indexed by the TextFont value, so the order must follow the enum; an empty name means there is
// no file to look for.
constexpr std::array<std::string_view, 6> kFiles{"", "", "impact.ttf", "ariblk.ttf", "seguibl.ttf", "comicbd.ttf"};
constexpr unsigned kSearchDepth = 3;

std::size_t index_of(records::TextFont font) { return static_cast<std::size_t>(font); }

}  // namespace

std::string_view windows_font_file(records::TextFont font) {
  const std::size_t i = index_of(font);
  return i < kFiles.size() ? kFiles[i] : std::string_view();
}

std::optional<image::FontFace> load_windows_font(records::TextFont font,
                                                 std::span<const std::filesystem::path> folders) {
  const std::string_view file = windows_font_file(font);
  if (file.empty()) return std::nullopt;
  const std::string_view names[] = {file};
  for (const std::filesystem::path& folder : folders) {
    const auto path = paths::find_file_recursive(folder, names, kSearchDepth);
    if (!path) continue;
    auto bytes = core::read_file(*path);
    if (!bytes) return std::nullopt;
    auto face = image::FontFace::parse_owned(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
    if (!face) return std::nullopt;
    return std::move(*face);
  }
  return std::nullopt;
}

const TextFontTable& text_font_table() {
  static const TextFontTable table = [] {
    TextFontTable t;
    const std::vector<std::filesystem::path> folders = paths::fonts_folder();
    for (std::size_t i = 0; i < t.size(); ++i) {
      const auto font = static_cast<records::TextFont>(i);
      if (!windows_font_file(font).empty()) t[i] = load_windows_font(font, folders);
    }
    return t;
  }();
  return table;
}

bool font_available(records::TextFont font) {
  // Answered before the table is touched, so asking about these two never starts the folder
  // search.
  if (font == records::TextFont::Sans || font == records::TextFont::Mono) return true;
  const std::size_t i = index_of(font);
  return i < text_font_table().size() && text_font_table()[i].has_value();
}

}  // namespace sstv_composer

namespace sstv_cliparts {

const image::FontFace& monospace_font() {
  // The embedded bytes live as long as the program and always parse.
  static const image::FontFace font = [] {
    auto parsed = image::FontFace::parse(assets::font_mono());
    return parsed ? std::move(*parsed) : image::FontFace();
  }();
  return font;
}

// The result refers either to the caller's default_font or to a static face, so it must not be
// kept longer than default_font lives. A value outside the table also gives default_font.
const image::Font& font_for(records::TextFont font, const image::Font& default_font) {
  if (font == records::TextFont::Sans) return default_font;
  if (font == records::TextFont::Mono) return monospace_font();
  const std::size_t i = static_cast<std::size_t>(font);
  const auto& table = sstv_composer::text_font_table();
  if (i < table.size() && table[i]) return *table[i];
  return default_font;
}

}  // namespace sstv_cliparts
