/*
 * Draws the template mosaic's cards, the editor block of a text layer and the group choices. A
 * card changes no template: it leaves a copy to open or an id to retire in the caller's slots. The
 * layer block edits its layer directly but only notes a removal, for the caller to carry out.
 */
#include "composer/template_cards.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "composer/editor_widgets.hpp"
#include "composer/sstv_text_style.hpp"
#include "ui/widgets.hpp"

namespace sstv_template_tools {

namespace {

constexpr ImU32 kSelectedOutline = IM_COL32(255, 220, 60, 255);

bool card_selected(const records::Template& tmpl, const CardContext& context) {
  if (context.purpose == MosaicPurpose::Overlay) return context.composition && context.composition->id == tmpl.id;
  return context.editor_id == tmpl.id;
}

}  // namespace

void template_card(const records::Template& tmpl, const CardContext& context, CardSlots& slots) {
  ImGui::PushID(tmpl.id.data(), tmpl.id.data() + tmpl.id.size());
  ImGui::BeginGroup();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  // A dummy of zero height gives the group the full card width even when the name is short; the
  // cursor then returns to the top so that the picture starts there.
  ImGui::Dummy(ImVec2(kCardWidth, 0));
  ImGui::SetCursorScreenPos(top);

  const bool selected = card_selected(tmpl, context);
  // Unsaved edits lock the editor's cards, so a click cannot replace the template being edited.
  // Overlay cards are never locked.
  const bool locked = context.purpose == MosaicPurpose::Editor && context.editor_changed;
  ImTextureID texture{};
  if (context.previews)
    if (auto found = context.previews->find(tmpl.id); found != context.previews->end()) texture = found->second;

  // selected and locked are fixed before the button, so each push here meets its pop below.
  if (selected) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
  if (locked) ImGui::BeginDisabled();
  bool clicked = false;
  if (texture) {
    // The frame padding of 2 on each side brings 152 × 118 to 156 × 122, the size of the plain
    // button below, so the card keeps its size once its preview arrives.
    clicked = ImGui::ImageButton(texture, ImVec2(kCardPictureWidth, kCardPictureHeight), ImVec2(0, 0), ImVec2(1, 1), 2);
  } else {
    // No preview made yet: an empty button of the picture's size.
    clicked = ImGui::Button("##card-picture", ImVec2(kCardPictureWidth + 4, kCardPictureHeight + 4));
  }
  if (locked) ImGui::EndDisabled();
  if (selected) ImGui::PopStyleColor();
  ui::probe::record("##card:" + tmpl.id);
  if (selected) {
    // Uses the rectangle of the last item, so it must stay directly after the picture button.
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), kSelectedOutline, 2.0f, 0,
                                        2.0f);
    ui::probe::record("##card-selected:" + tmpl.id);
  }
  if (context.purpose == MosaicPurpose::Overlay)
    ui::hover_text(kOverlayHint);
  else
    ui::hover_text_even_disabled(kEditorHint);
  if (clicked && !locked) slots.picked = records::clone_template(tmpl);

  ui::fitted_label(tmpl.name, {}, kCardWidth);
  if (context.purpose == MosaicPurpose::Editor) {
    if (ui::button("Effacer")) slots.retire = tmpl.id;
    ui::hover_text(kRetireHint);
  }
  ImGui::EndGroup();
  ImGui::PopID();
}

void text_layer_rows(records::TextLayer& layer, std::size_t index, bool& changed, std::optional<std::size_t>& removal) {
  // The index scopes the fixed "##layer-…" ids, which repeat for every layer.
  ImGui::PushID(static_cast<int>(index));
  changed |= sstv_text_style::text_field("##layer-text", layer.text, 320);
  ImGui::SameLine();
  ui::field_label("Couleur du texte");
  ImGui::SameLine();
  changed |= color_button("##layer-color", layer.color);
  ImGui::SameLine();
  changed |= sstv_text_style::show_font_combo(layer.font);
  ImGui::SameLine();
  if (ui::button("Style affiche")) {
    sstv_text_style::apply_poster_style(layer.style, layer.color, layer.font);
    changed = true;
  }
  ui::hover_text(kPosterHint);
  ImGui::SameLine();
  // Only noted: erasing here would shift the layers under the caller's loop and destroy the one
  // still being drawn.
  if (ui::button("Retirer")) removal = index;

  changed |= sstv_text_style::show_text_style(layer.style);

  // The second row wraps when the panel is narrow.
  const auto wrap_before = [](float width) {
    // The content region is relative to the window, so the window position is added to compare it
    // with the screen cursor.
    const float right = ImGui::GetWindowContentRegionMax().x + ImGui::GetWindowPos().x;
    ImGui::SameLine();
    // With the right edge at 400 and the cursor at 260, a width of 160 reaches 420, so the control
    // moves to a new line.
    if (ImGui::GetCursorScreenPos().x + width > right) ImGui::NewLine();
  };
  changed |= slider("X", layer.x, 0.0f, 0.95f);
  wrap_before(160);
  changed |= slider("Y", layer.y, 0.0f, 0.95f);
  wrap_before(120);
  changed |= drag_value("##layer-size", "Taille ", layer.size, 8, 80);
  ImGui::PopID();
}

// The position in kGroupLabels is the stored value; a value above 3 shows no group as chosen and
// stays until a click.
void template_group_choices(std::uint8_t& value) {
  for (std::size_t i = 0; i < std::size(kGroupLabels); ++i) {
    const auto group = static_cast<std::uint8_t>(i);
    if (choice(kGroupLabels[i], value == group)) value = group;
  }
}

}  // namespace sstv_template_tools
