// Banner of a composition: a coloured band with one line of text, `Banner`, placed by `TextAlign`.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/text_layer.hpp"

namespace records {

// The values 0, 1 and 2 index kTextAlignNames, so Center finds the name at position 1. A new
// enumerator needs its name at the same position.
enum class TextAlign { Left, Center, Right };
inline constexpr std::array<std::string_view, 3> kTextAlignNames{"Left", "Center", "Right"};

// The member values given here are also the starting point of read_banner_map, which fills a fresh
// Banner.
struct Banner {
  TextStyle style;
  TextAlign align = TextAlign::Center;
  TextFont font = TextFont::Sans;
  std::string text;
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  Color color{0, 0, 0};
  Color text_color{0, 0, 0};
  float opacity = 0.0f;
  float size = 0.0f;
  std::vector<Color> gradient;
  bool vertical = false;
  // Compares every member, floats by exact value, so a banner holding a NaN is not equal even to
  // itself.
  bool operator==(const Banner&) const = default;
};

std::optional<TextAlign> text_align_from_name(std::string_view name);
std::string_view text_align_name(TextAlign align);
core::Result<TextAlign> read_text_align(Reader& r);
core::Result<TextAlign> text_align_from_json_string(Reader& r);
core::Result<TextAlign> text_align_from_json_object(Reader& r);
// One member: the key, then the variant name as a string.
void write_text_align(TextAlign align, Writer& w);
void write_text_align_field(Writer& w, std::string_view key, TextAlign align);
// Same call as the plain form: whether the text is pretty depends on the style the Writer was
// built with.
inline void write_text_align_field_pretty(Writer& w, std::string_view key, TextAlign align) {
  write_text_align_field(w, key, align);
}

core::Result<Banner> read_banner_map(Reader& r);
void write_banner_json(const Banner& banner, Writer& w);
inline void write_banner_json_pretty(const Banner& banner, Writer& w) { write_banner_json(banner, w); }

}  // namespace records
