/*
 * Draws the transmission options as rows of ImGui widgets and writes each change straight into the
 * station::Choice it is given, with no separate apply step. show_tx_options sets the order of the
 * rows and tx_options_section can grey them all out. Exclusive choices go through choice_value,
 * which compares a field with one value and stores that value on a click. The closing note is
 * built after the rows, so its airtime already reflects a change made in the same frame.
 */
#include "workshop/tx_options.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "core/text.hpp"
#include "modem/drm_tx.hpp"
#include "ui/widgets.hpp"
#include "workshop/tx_prepare.hpp"

using namespace ui;

namespace drm_workshop {

namespace {

constexpr std::string_view kCodeHover =
    "Part du signal qui porte les données : 1/2 très robuste, 5/6 le plus rapide (il faut un bon signal).";
constexpr std::string_view kClipHover =
    "Le DRM a des crêtes très hautes : à 50 W de crête, un wattmètre moyen lit 12 à 18 W. L’écrêtage rabote les "
    "crêtes les plus rares : environ 1,8 fois plus de puissance moyenne en léger (15 W → 27 W), 2,4 fois en moyen "
    "(15 W → 36 W), pour un signal un peu moins propre (léger conseillé, surtout en QAM 64). Régler toujours le "
    "niveau pour que l’ALC bouge à peine.";
constexpr std::string_view kRepeatText =
    "Envoyer chaque segment 2 fois (plus long, mais un évanouissement coûte rarement un segment)";

// One label of an exclusive choice: highlighted while the field holds its value; a click stores it.
template <typename T>
bool choice_value(std::string_view text, T value, T& field) {
  // The explicit text size matters: without it a Selectable takes all the width left, and the next
  // choice could not stand beside it. The label is also the ImGui ID, so labels must differ within
  // a row. The highlight is decided before the click is stored and thus moves one frame later.
  const std::string shown = display_text(text);
  const bool clicked = ImGui::Selectable(shown.c_str(), field == value, 0, ImGui::CalcTextSize(shown.c_str()));
  probe::record(text);
  if (clicked) field = value;
  return clicked;
}

void caption(std::string_view text) {
  // Lowers the plain text to line up with framed widgets such as the combo. The closing SameLine
  // keeps the row open, so an item must follow.
  ImGui::AlignTextToFramePadding();
  label(text, TextLook{.wrap = false});
  ImGui::SameLine();
}

// Between two groups of one row.
void group_separator() {
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
}
// The same before a group `width` points wide, which goes on to a new line where the column is too
// narrow for it.
void group_separator(float width) {
  // SameLine comes first so that the cursor shows where the group would start; both sides of the
  // test are absolute positions. At 300 with a spacing of 8, a group of 180 needs 300 + 16 + 1 +
  // 180 = 497, so a column ending at 480 sends it to a new line without a separator.
  ImGui::SameLine();
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  if (ImGui::GetCursorScreenPos().x + 2 * spacing + 1 + width > ImGui::GetContentRegionMaxAbs().x) {
    ImGui::NewLine();
    return;
  }
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
}

// True for the second and later bytes of a UTF-8 character, which all have the form 10xxxxxx.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Keeps a field to kWaterfallTextChars characters as it is edited: the characters just typed or
// pasted before the cursor go first, then the end.
int limit_waterfall_text(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
  std::string_view text(data->Buf, static_cast<std::size_t>(data->BufTextLen));
  std::size_t count = core::char_count(text);
  if (count <= kWaterfallTextChars) return 0;
  // The cursor is a byte offset, whereas the limit counts characters; it is clamped to stay inside
  // the text.
  const auto cursor = std::min<std::size_t>(static_cast<std::size_t>(std::max(data->CursorPos, 0)), text.size());
  std::size_t from = cursor;
  // Steps back one whole character per turn, so the deletion never leaves half of one. With a
  // limit of 5, "abXYcde" and the cursor after "Y", it removes "XY" and keeps "abcde".
  while (count > kWaterfallTextChars && from > 0) {
    --from;
    while (from > 0 && continuation(text[from])) --from;
    --count;
  }
  if (from < cursor) data->DeleteChars(static_cast<int>(from), static_cast<int>(cursor - from));
  // DeleteChars has changed the buffer and its length, so the view is taken again. Text still too
  // long, as when the cursor stands near the start, is then cut at its end.
  text = std::string_view(data->Buf, static_cast<std::size_t>(data->BufTextLen));
  const std::string kept = core::take_chars(text, kWaterfallTextChars);
  if (kept.size() < text.size())
    data->DeleteChars(static_cast<int>(kept.size()), static_cast<int>(text.size() - kept.size()));
  return 0;
}

}  // namespace

// The position in this list is the level stored in the Choice, so the order must not change.
std::vector<std::string> rs_combo_entries() { return {"aucun", "RS1", "RS2", "RS3", "RS4"}; }

void mode_row(station::Choice& c) {
  ImGui::PushID("drm-mode-row");
  caption("Mode");
  static constexpr std::array<const char*, 3> kModes = {"A", "B", "E"};
  // `mode` stores the index in kModes (0 for A, 1 for B, 2 for E), whereas `qam` below stores the
  // number itself: 4, 16 or 64.
  for (std::uint8_t i = 0; i < kModes.size(); ++i) {
    if (i) ImGui::SameLine();
    choice_value<std::uint8_t>(kModes[i], i, c.mode);
  }
  group_separator();
  caption("QAM");
  static constexpr std::array<std::uint8_t, 3> kPoints = {4, 16, 64};
  for (std::size_t i = 0; i < kPoints.size(); ++i) {
    if (i) ImGui::SameLine();
    choice_value<std::uint8_t>(fmt::format("{}", kPoints[i]), kPoints[i], c.qam);
  }
  group_separator();
  choice_value("2,2 kHz", false, c.wide);
  ImGui::SameLine();
  choice_value("2,5 kHz", true, c.wide);
  ImGui::PopID();
}

void coding_row(station::Choice& c) {
  ImGui::PushID("drm-coding-row");
  // Only the field of the coding in use is shown and written; the other keeps its value for when
  // `turbo` changes.
  if (c.turbo) {
    caption("Code");
    hover_text_even_disabled(kCodeHover);
    static constexpr std::array<std::pair<int, int>, 4> kRates = {{{1, 2}, {2, 3}, {3, 4}, {5, 6}}};
    static constexpr std::array<std::string_view, 4> kRateHover = {"le plus robuste", "robuste", "équilibré",
                                                                   "le plus rapide"};
    // `rate` is an index into kRates, 0 for 1/2 up to 3 for 5/6, and kRateHover must follow the
    // same order.
    for (std::uint8_t i = 0; i < kRates.size(); ++i) {
      if (i) ImGui::SameLine();
      choice_value<std::uint8_t>(fmt::format("{}/{}", kRates[i].first, kRates[i].second), i, c.rate);
      hover_text_even_disabled(kRateHover[i]);
    }
  } else {
    caption("Protection");
    choice_value<std::uint8_t>("haute", 0, c.protection);
    ImGui::SameLine();
    choice_value<std::uint8_t>("normale", 1, c.protection);
  }
  group_separator();
  caption("Entrelacement");
  choice_value("court", false, c.long_interleave);
  ImGui::SameLine();
  choice_value("long", true, c.long_interleave);
  // Worked out before anything of the group is drawn, because group_separator needs the full width
  // to decide on a new line. Two frame heights leave room for the arrow and the padding.
  const float combo_width = ImGui::CalcTextSize("aucun").x + ImGui::GetFrameHeight() * 2;
  group_separator(ImGui::CalcTextSize("Reed-Solomon").x + ImGui::GetStyle().ItemSpacing.x + combo_width);
  caption("Reed-Solomon");
  const auto entries = rs_combo_entries();
  // A level beyond the list is still shown by its number, 7 as "RS7", and matches no entry until
  // one is picked.
  const std::string preview = c.rs < entries.size() ? entries[c.rs] : fmt::format("RS{}", c.rs);
  ImGui::SetNextItemWidth(combo_width);
  const bool open = ImGui::BeginCombo("##drm-rs", display_text(preview).c_str());
  probe::record("##drm-rs");
  if (open) {
    for (std::uint8_t level = 0; level < entries.size(); ++level) {
      if (ImGui::Selectable(entries[level].c_str(), c.rs == level)) c.rs = level;
      probe::record(entries[level]);
    }
    // ImGui requires EndCombo only when BeginCombo returned true.
    ImGui::EndCombo();
  }
  ImGui::PopID();
}

void waterfall_text_row(const char* id, const char* switch_text, const char* hint, bool& on, std::string& text) {
  ImGui::PushID(id);
  checkbox(switch_text, on);
  ImGui::SameLine();
  // Reads the switch after the checkbox, so a click enables or greys the field in the same frame.
  ImGui::BeginDisabled(!on);
  ImGui::SetNextItemWidth(200);
  const std::string field_id = fmt::format("##{}", id);
  // Disabled while the switch is off: the text stays as it is.
  ImGui::InputTextWithHint(field_id.c_str(), hint, &text, ImGuiInputTextFlags_CallbackEdit, limit_waterfall_text);
  probe::record(field_id);
  ImGui::EndDisabled();
  ImGui::PopID();
}

void clipping_row(station::Choice& c) {
  ImGui::PushID("drm-clip-row");
  // The group makes the caption and its choices one item, so the hover text set after EndGroup
  // covers the whole row.
  ImGui::BeginGroup();
  caption("Écrêtage des crêtes");
  choice_value<std::uint8_t>("aucun", 0, c.clip);
  ImGui::SameLine();
  choice_value<std::uint8_t>("léger", 1, c.clip);
  ImGui::SameLine();
  choice_value<std::uint8_t>("moyen", 2, c.clip);
  ImGui::EndGroup();
  hover_text_even_disabled(kClipHover);
  ImGui::PopID();
}

double note_seconds(const station::Choice& choice) {
  // The repeat option counts as two sendings. The size comes from kNoteBytes while the note spells
  // out "20 Ko", so the two must change together.
  return drm_tx::estimate_airtime(tx_params(choice, ""), kNoteBytes, choice.repeat ? 2 : 1);
}

std::string options_note(const station::Choice& choice) {
  return fmt::format(
      "B · QAM 16 · 2,5 kHz : le réglage courant d’EasyPal. A plus rapide, E plus robuste ; QAM 4 robuste, 64 rapide ; "
      "RS (RS2 conseillé) reconstruit l’image malgré des pertes, et le correspondant peut demander les segments "
      "manquants (BSR). Une image de 20 Ko dure ici environ {:.0f} s.",
      note_seconds(choice));
}

void show_tx_options(station::Choice& c) {
  ImGui::PushID("drm-tx-options");
  mode_row(c);
  coding_row(c);
  // SliderInt needs an int, so it edits a clamped copy. The field is written only when the slider
  // changes: a stored 95 shows as 90 but stays 95 until then.
  int quality = std::clamp<int>(c.quality, 20, 90);
  ImGui::SetNextItemWidth(std::min(ImGui::GetContentRegionAvail().x, 260.0f));
  if (ImGui::SliderInt(display_text("Qualité JPEG").c_str(), &quality, 20, 90, "%d", ImGuiSliderFlags_AlwaysClamp))
    c.quality = static_cast<std::uint8_t>(quality);
  probe::record("Qualité JPEG");
  label("Texte dans le waterfall (vide : l’indicatif)");
  waterfall_text_row("drm-wf-start", "au début", "CQ de F4XXX", c.wf_start, c.wf_start_text);
  waterfall_text_row("drm-wf-end", "à la fin", "73 de F4XXX", c.wf_end, c.wf_end_text);
  // The long text wraps beside its box and toggles it like the box's own label.
  ImGui::Checkbox("##drm-repeat", &c.repeat);
  ImGui::SameLine();
  label(kRepeatText);
  // IsItemClicked refers to the last item drawn, so this must directly follow the label.
  if (ImGui::IsItemClicked()) c.repeat = !c.repeat;
  clipping_row(c);
  label(options_note(c));
  ImGui::PopID();
}

void tx_options_section(bool enabled, station::Choice& choice) {
  // Disabling nests in ImGui: the waterfall fields' own BeginDisabled(false) does not enable them
  // again inside a disabled section.
  ImGui::BeginDisabled(!enabled);
  show_tx_options(choice);
  ImGui::EndDisabled();
}

}  // namespace drm_workshop
