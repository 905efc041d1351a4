// The shared style controls of texts and banners: the letters' look, the fill as one colour or a
// gradient from named presets, the alignment, the font, and the one-click poster style. Each panel
// function edits its record in place and returns whether it changed in this frame.
//
//   if (sstv_text_style::show_text_style(layer.style)) changed = true;
//   sstv_text_style::apply_poster_style(layer.style, layer.color, layer.font);  // "Style affiche"
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/banner.hpp"
#include "records/text_layer.hpp"

namespace sstv_text_style {

using records::Color;

struct FillPreset {
  std::string_view name;
  std::span<const Color> colors;
};

namespace detail {
inline constexpr Color kTricolore[] = {{0, 85, 164}, {255, 255, 255}, {239, 65, 53}};
inline constexpr Color kRainbow[] = {{228, 3, 3},  {255, 140, 0}, {255, 237, 0},
                                     {0, 160, 60}, {0, 90, 255},  {140, 20, 170}};
inline constexpr Color kGold[] = {{255, 250, 160}, {255, 214, 0}, {205, 120, 0}};
inline constexpr Color kFire[] = {{255, 230, 80}, {255, 120, 0}, {200, 20, 0}};
inline constexpr Color kSunset[] = {{255, 94, 58}, {255, 149, 0}, {255, 214, 90}};
inline constexpr Color kOcean[] = {{0, 30, 90}, {0, 120, 200}, {0, 215, 230}};
inline constexpr Color kNeon[] = {{255, 0, 200}, {130, 0, 255}, {0, 220, 255}};
inline constexpr Color kSilver[] = {{255, 255, 255}, {180, 190, 205}, {110, 120, 135}};
}  // namespace detail

// The named fills, in the order of the preset list.
inline constexpr std::array<FillPreset, 8> kFillPresets{{{"Tricolore", detail::kTricolore},
                                                         {"Arc-en-ciel", detail::kRainbow},
                                                         {"Or", detail::kGold},
                                                         {"Feu", detail::kFire},
                                                         {"Coucher de soleil", detail::kSunset},
                                                         {"Océan", detail::kOcean},
                                                         {"Néon", detail::kNeon},
                                                         {"Argent", detail::kSilver}}};

inline constexpr std::array<std::string_view, 3> kAlignLabels{"Gauche", "Centré", "Droite"};
inline constexpr std::string_view kFontAbsent = "Police absente de ce PC";
inline constexpr Color kPosterYellow{255, 230, 0};
// A list of colours holds two to six colours when it is a gradient.
inline constexpr std::size_t kMaxFillColors = 6;
// Text fields hold at most this many Unicode scalar values.
inline constexpr std::size_t kMaxTextChars = 240;
// The width of the font combo, in points.
inline constexpr float kFontComboWidth = 160;

// The preset whose colours equal the list exactly; else "Uni" below two colours, "Personnalisé"
// otherwise.
std::string_view fill_name(std::span<const Color> colors);

// Bold, yellow letters with a black outline and shadow, no fill, in the first present of Impact,
// Arial Black and Segoe UI Black (the font stays when none is); builds the font table.
void apply_poster_style(records::TextStyle& style, Color& text_color, records::TextFont& font);

// The first `max_chars` scalar values of valid UTF-8 text, never cutting a sequence.
std::string_view clip_chars(std::string_view text, std::size_t max_chars);

// ---- Panels (the current ImGui window) ---------------------------------------------------------

bool show_text_style(records::TextStyle& style);
bool show_fill_row(std::string_view label, std::vector<Color>& colors, Color start);
void show_fill_choice(std::string_view label, std::vector<Color>& colors, Color start);
void show_style_presets(std::vector<Color>& colors);
bool show_align_choice(records::TextAlign& align);
// Entries of absent fonts are disabled; opening the list builds the font table.
bool show_font_combo(records::TextFont& font);

// A one-line field on `text` of `width` points holding at most kMaxTextChars scalar values;
// `focus` gives it keyboard focus. True when the text changed.
bool text_field(std::string_view id, std::string& text, float width, bool focus = false);

}  // namespace sstv_text_style
