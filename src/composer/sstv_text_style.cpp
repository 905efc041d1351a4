/*
 * Draws the style controls shared by texts and banners and edits the caller's record in place.
 * show_text_style ends with show_fill_row, which wraps show_fill_choice and finds changes by
 * comparing the colour list before and after; that in turn opens show_style_presets inside its
 * combo. Text typed in text_field passes through limit_chars, which cuts it to kMaxTextChars while
 * it is being edited. The panels need a current ImGui window, and the labels they draw are also
 * recorded with the UI probe.
 */
#include "composer/sstv_text_style.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "library/text_fonts.hpp"
#include "ui/widgets.hpp"

namespace sstv_text_style {

namespace {

using records::TextFont;

// Goes from bytes to floats for ImGui and back with rounding: 0.5 gives 0.5 × 255 + 0.5 = 128. The
// result compares the bytes, so an edit too small to move one of them does not count as a change.
bool color_button(const char* id, Color& color) {
  float rgb[3] = {color[0] / 255.0f, color[1] / 255.0f, color[2] / 255.0f};
  if (!ImGui::ColorEdit3(id, rgb, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel)) return false;
  Color next;
  for (int i = 0; i < 3; ++i)
    next[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::clamp(rgb[i], 0.0f, 1.0f) * 255.0f + 0.5f);
  const bool changed = next != color;
  color = next;
  return changed;
}

bool equals(std::span<const Color> a, std::span<const Color> b) { return std::ranges::equal(a, b); }

float text_width(std::string_view text) { return ImGui::CalcTextSize(ui::display_text(text).c_str()).x; }
float checkbox_width(std::string_view text) {
  return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + text_width(text);
}
float swatch_width() { return ImGui::GetFrameHeight(); }

// A label on the baseline of the controls beside it.
void label(std::string_view text) {
  const std::string shown = ui::display_text(text);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(shown.c_str());
  ui::probe::record(text);
}

bool selectable(std::string_view text, bool selected) {
  const std::string shown = ui::display_text(text);
  const bool chosen = ImGui::Selectable(shown.c_str(), selected);
  ui::probe::record(text);
  return chosen;
}

// UTF-8 continuation bytes have the form 10xxxxxx. Counting the other bytes counts characters:
// "é", bytes C3 A9, counts once.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Drops the scalar values past the limit as the text is edited (typing and pasting alike): the ones
// just inserted before the cursor, so that the text after it stays whole.
int limit_chars(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
  const std::string_view text(data->Buf, static_cast<std::size_t>(data->BufTextLen));
  std::size_t count = 0;
  for (char c : text) count += continuation(c) ? 0 : 1;
  if (count <= kMaxTextChars) return 0;
  // With 238 characters and 5 more pasted, the count is 243 and the excess 3, so the last three
  // characters before the cursor go.
  std::size_t excess = count - kMaxTextChars;
  const auto end = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(data->CursorPos, 0)), 0, text.size());
  std::size_t from = end;
  // Steps back one whole character per turn, passing over continuation bytes, so the deletion
  // starts on a character boundary.
  while (excess > 0 && from > 0) {
    --from;
    while (from > 0 && continuation(text[from])) --from;
    --excess;
  }
  if (from < end) data->DeleteChars(static_cast<int>(from), static_cast<int>(end - from));
  // Reached when fewer characters stand before the cursor than must go; the remainder is cut from
  // the end of the text. The buffer is read again because DeleteChars has changed its length.
  if (excess > 0) {
    const std::string_view rest(data->Buf, static_cast<std::size_t>(data->BufTextLen));
    const std::string_view kept = clip_chars(rest, kMaxTextChars);
    if (kept.size() < rest.size())
      data->DeleteChars(static_cast<int>(kept.size()), static_cast<int>(rest.size() - kept.size()));
  }
  return 0;
}

}  // namespace

// Presets are compared first, colour by colour and in order. Each of them has at least three
// colours, so an empty or one-colour list falls through to "Uni".
std::string_view fill_name(std::span<const Color> colors) {
  for (const FillPreset& preset : kFillPresets)
    if (equals(colors, preset.colors)) return preset.name;
  return colors.size() < 2 ? "Uni" : "Personnalisé";
}

void apply_poster_style(records::TextStyle& style, Color& text_color, records::TextFont& font) {
  style.fill.clear();
  style.bold = true;
  style.italic = false;
  style.underline = false;
  style.shadow = true;
  style.outline = true;
  style.shadow_color = {0, 0, 0};
  style.outline_color = {0, 0, 0};
  // Within the 0.02 to 0.2 range of the "Épaisseur" slider, so the panel can show it unclamped.
  style.outline_width = 0.09f;
  text_color = kPosterYellow;
  // Tried in order of preference; the first available font wins and ends the function.
  for (TextFont f : {TextFont::Impact, TextFont::ArialBlack, TextFont::SegoeBlack}) {
    if (sstv_composer::font_available(f)) {
      font = f;
      return;
    }
  }
}

// The limit is tested before each character, so a maximum of 0 gives an empty view. For "éa" and a
// maximum of 1, the first turn moves past both bytes of "é" and the second returns those two
// bytes. The result points into the caller's text and must not outlive it.
std::string_view clip_chars(std::string_view text, std::size_t max_chars) {
  std::size_t count = 0, i = 0;
  while (i < text.size()) {
    if (count == max_chars) return text.substr(0, i);
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return text;
}

bool show_text_style(records::TextStyle& style) {
  bool changed = false;
  ImGui::PushID("text-style");
  // The flow is told the width of each item before that item is drawn, hence the measuring helpers
  // above.
  ui::Flow first;
  for (auto [text, flag] : {std::pair<std::string_view, bool*>{"Gras", &style.bold},
                            {"Italique", &style.italic},
                            {"Souligné", &style.underline},
                            {"Ombre", &style.shadow}}) {
    first.next(checkbox_width(text));
    changed |= ui::checkbox(text, *flag);
  }
  // Read after the checkboxes, so ticking "Ombre" shows its colour in the same frame.
  if (style.shadow) {
    first.next(text_width("Couleur de l’ombre") + ImGui::GetStyle().ItemSpacing.x + swatch_width());
    label("Couleur de l’ombre");
    ImGui::SameLine();
    changed |= color_button("##shadow", style.shadow_color);
  }
  ui::Flow second;
  second.next(checkbox_width("Contour"));
  changed |= ui::checkbox("Contour", style.outline);
  if (style.outline) {
    second.next(swatch_width());
    changed |= color_button("##outline", style.outline_color);
    second.next(140 + ImGui::GetStyle().ItemInnerSpacing.x + text_width("Épaisseur"));
    ImGui::SetNextItemWidth(140);
    // AlwaysClamp also holds values typed with Ctrl+click inside the range.
    changed |= ImGui::SliderFloat("Épaisseur##outline", &style.outline_width, 0.02f, 0.2f, "%.2f",
                                  ImGuiSliderFlags_AlwaysClamp);
    ui::probe::record("Épaisseur##outline");
  }
  // First colour of a gradient made from a plain fill; poster yellow when the list is empty.
  const Color start = style.fill.empty() ? kPosterYellow : style.fill.front();
  changed |= show_fill_row("Lettres", style.fill, start);
  ImGui::PopID();
  return changed;
}

// show_fill_choice returns nothing, so the change is found by comparing with a copy. The label
// serves as id scope, which keeps two rows in one window apart; it is passed as a range because a
// string_view need not end in a null.
bool show_fill_row(std::string_view label, std::vector<Color>& colors, Color start) {
  const std::vector<Color> before = colors;
  ImGui::PushID(label.data(), label.data() + label.size());
  show_fill_choice(label, colors, start);
  ImGui::PopID();
  return colors != before;
}

void show_fill_choice(std::string_view label, std::vector<Color>& colors, Color start) {
  ui::Flow row;
  row.next(text_width(label));
  sstv_text_style::label(label);
  const std::string name(fill_name(colors));
  row.next(170);
  ImGui::SetNextItemWidth(170);
  const bool open = ImGui::BeginCombo("##fill", ui::display_text(name).c_str());
  ui::probe::record("##fill:" + name);
  if (open) {
    show_style_presets(colors);
    ImGui::EndCombo();
  }
  // The size is read again after the combo, so a preset just picked shows its swatches at once,
  // and "Uni" leads straight to the gradient button.
  if (colors.size() < 2) {
    row.next(ui::button_width("Dégradé"));
    if (ui::button("Dégradé")) colors = {start, Color{255, 255, 255}};
    return;
  }
  for (std::size_t i = 0; i < colors.size(); ++i) {
    row.next(swatch_width());
    // The swatches share the id "##stop"; the index keeps them apart.
    ImGui::PushID(static_cast<int>(i));
    color_button("##stop", colors[i]);
    ui::probe::record("##stop");
    ImGui::PopID();
  }
  if (colors.size() < kMaxFillColors) {
    row.next(ui::button_width("+"));
    ImGui::PushID("add");
    // Repeats the last colour, which the user then edits. The button is drawn only below
    // kMaxFillColors, so the list cannot pass six.
    if (ui::button("+")) colors.push_back(colors.back());
    ImGui::PopID();
    ui::hover_text("Ajouter une couleur");
  }
  // Removal starts at three colours, so this button leaves at least two and never turns a gradient
  // into a plain fill.
  if (colors.size() >= 3) {
    row.next(ui::button_width("−"));
    ImGui::PushID("remove");
    if (ui::button("−")) colors.pop_back();
    ImGui::PopID();
    ui::hover_text("Retirer la dernière couleur");
  }
}

void show_style_presets(std::vector<Color>& colors) {
  // Selected for one colour as well as none, but choosing it always empties the list.
  if (selectable("Uni", colors.size() < 2)) colors.clear();
  for (const FillPreset& preset : kFillPresets)
    if (selectable(preset.name, equals(colors, preset.colors)))
      colors.assign(preset.colors.begin(), preset.colors.end());
}

bool show_align_choice(records::TextAlign& align) {
  ui::Flow row;
  row.next(text_width("Alignement du texte"));
  label("Alignement du texte");
  bool changed = false;
  for (std::size_t i = 0; i < kAlignLabels.size(); ++i) {
    // The position in kAlignLabels is the enum value, so labels and enum must keep the same order.
    const auto value = static_cast<records::TextAlign>(i);
    const std::string text = ui::display_text(kAlignLabels[i]);
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    row.next(size.x);
    // The explicit size keeps each choice as wide as its text, where a Selectable would otherwise
    // take the rest of the row. Clicking the current alignment is not a change.
    if (ImGui::Selectable(text.c_str(), align == value, 0, size) && align != value) {
      align = value;
      changed = true;
    }
    ui::probe::record(kAlignLabels[i]);
  }
  return changed;
}

bool show_font_combo(records::TextFont& font) {
  const auto current = static_cast<std::size_t>(font);
  // A font value past the label table shows an empty name instead of reading out of bounds.
  const std::string shown(current < sstv_composer::kTextFontLabels.size() ? sstv_composer::kTextFontLabels[current]
                                                                          : std::string_view());
  bool changed = false;
  ImGui::SetNextItemWidth(kFontComboWidth);
  const bool open = ImGui::BeginCombo("##font", shown.c_str());
  ui::probe::record("##font:" + shown);
  if (open) {
    for (std::size_t i = 0; i < sstv_composer::kTextFontLabels.size(); ++i) {
      const auto value = static_cast<TextFont>(i);
      // Asked only while the list is open, so a closed combo does not build the font table.
      const bool present = sstv_composer::font_available(value);
      if (!present) ImGui::BeginDisabled();
      if (selectable(sstv_composer::kTextFontLabels[i], value == font) && value != font) {
        font = value;
        changed = true;
      }
      if (!present) {
        ImGui::EndDisabled();
        ui::hover_text_even_disabled(kFontAbsent);
      }
    }
    ImGui::EndCombo();
  }
  return changed;
}

bool text_field(std::string_view id, std::string& text, float width, bool focus) {
  const std::string key(id);
  // Focus goes to the next widget submitted, so this must come before the InputText.
  if (focus) ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(width);
  const bool changed = ImGui::InputText(key.c_str(), &text, ImGuiInputTextFlags_CallbackEdit, limit_chars);
  ui::probe::record(key);
  return changed;
}

}  // namespace sstv_text_style
