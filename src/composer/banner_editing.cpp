/*
 * Edits the template's banners in two ways that work on the same list and selection: cards with
 * fields, and handles dragged over the preview. Positions and sizes are fractions of the picture,
 * so pointer movements in points are divided by the preview's size before they are applied. The
 * panels report edits through a flag that add_banner turns into the composer's changed mark, while
 * the preview handles set that mark themselves. Removal is only requested by a card and carried
 * out once all cards are drawn.
 */
#include "composer/banner_editing.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "composer/editor_widgets.hpp"
#include "composer/sstv_text_style.hpp"
#include "composer/template_render.hpp"
#include "ui/widgets.hpp"

namespace sstv_template_tools {

using sstv_composer::ElementKind;

namespace {

constexpr ImU32 kYellow = IM_COL32(255, 255, 0, 255);
constexpr records::Color kTricolour[] = {{0, 85, 164}, {255, 255, 255}, {239, 65, 53}};

// The kind is tested as well, since the index alone could belong to an element of another kind.
bool is_selected(const std::optional<ElementRef>& selection, std::size_t index) {
  return selection && selection->kind == ElementKind::Banner && selection->index == index;
}

}  // namespace

records::Banner new_editor_banner() {
  records::Banner b;
  b.align = records::TextAlign::Center;
  b.font = records::TextFont::Sans;
  b.text = "CQ SSTV · {MYCALL}";
  b.x = 0.0f;
  b.y = 0.4f;
  b.width = 1.0f;
  b.height = 0.2f;
  b.color = {12, 90, 135};
  b.text_color = {255, 255, 255};
  b.opacity = 0.85f;
  b.size = 26;
  return b;
}

void apply_banner_poster_style(records::Banner& banner) {
  sstv_text_style::apply_poster_style(banner.style, banner.text_color, banner.font);
  // A gradient that already has two colours or more is kept, and the opacity is only ever raised.
  if (banner.gradient.size() < 2) banner.gradient.assign(std::begin(kTricolour), std::end(kTricolour));
  banner.opacity = std::max(banner.opacity, 0.9f);
}

// With x = −0.1 and width 0.5 on a preview from 0 to 200, the box runs from 0 to 80, not to 100. A
// banner wholly outside gives a right edge left of its left edge, so callers must expect an empty
// box.
ScreenBox banner_screen_rect(const records::Banner& banner, const ScreenBox& p) {
  const float W = p.r - p.l, H = p.b - p.t;
  const float x0 = p.l + banner.x * W, y0 = p.t + banner.y * H;
  return {std::max(x0, p.l), std::max(y0, p.t), std::min(x0 + banner.width * W, p.r),
          std::min(y0 + banner.height * H, p.b)};
}

// W and H must not be zero. The inner max keeps the upper bound from falling under the lower one,
// which std::clamp does not allow: at x = 0.98 both are 0.05. A drag of 20 points on a width of
// 400 adds 0.05.
void resize_banner(records::Banner& banner, float dx, float dy, float W, float H) {
  banner.width = std::clamp(dx / W + banner.width, 0.05f, std::max(1 - banner.x, 0.05f));
  banner.height = std::clamp(dy / H + banner.height, 0.05f, std::max(1 - banner.y, 0.05f));
}

// A banner of full width has 0 as its upper bound for x, so a new banner moves only up and down
// until it is narrowed.
void move_banner(records::Banner& banner, float dx, float dy, float W, float H) {
  banner.x = std::clamp(dx / W + banner.x, 0.0f, std::max(1 - banner.width, 0.0f));
  banner.y = std::clamp(dy / H + banner.y, 0.0f, std::max(1 - banner.height, 0.0f));
}

void add_banner(ComposerState& c) {
  auto& banners = c.editor_template.banners;
  const bool full = banners.size() >= sstv_composer::kMaxBanners;
  if (full) ImGui::BeginDisabled();
  const bool add = ui::button("Ajouter une bannière");
  if (full) ImGui::EndDisabled();
  if (add && !full) {
    banners.push_back(new_editor_banner());
    // Selecting the new banner makes its card open in the loop below, in the same frame.
    c.editor_selection = ElementRef{ElementKind::Banner, banners.size() - 1};
    c.editor_changed = true;
  }

  // Erasing inside the loop would shift the banners still to be drawn and pull away the one whose
  // card is on screen.
  std::optional<std::size_t> removal;
  bool changed = false;
  for (std::size_t i = 0; i < banners.size(); ++i) {
    // The cards use the same widget labels, so each needs its own ID scope.
    ImGui::PushID(fmt::format("banner{}", i).c_str());
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(top.x + 4, top.y + 4));
    ImGui::BeginGroup();
    show_banner_editor(banners[i], i, c.editor_selection, removal, changed);
    ImGui::EndGroup();
    const ImVec2 bottom = ImGui::GetItemRectMax();
    // The border comes after the content because the card's height is known only once the group
    // has ended.
    ImGui::GetWindowDrawList()->AddRect(top, ImVec2(ImGui::GetItemRectMax().x + 4, bottom.y + 4),
                                        ImGui::GetColorU32(ImGuiCol_Border), 3.0f);
    ImGui::SetCursorScreenPos(ImVec2(top.x, bottom.y + 4));
    // An item is submitted after the cursor jump so that the window's content size takes in the
    // card's lower edge.
    ImGui::Dummy(ImVec2(0, ImGui::GetStyle().ItemSpacing.y));
    ImGui::PopID();
  }
  if (changed) c.editor_changed = true;
  if (removal && *removal < banners.size()) {
    banners.erase(banners.begin() + static_cast<std::ptrdiff_t>(*removal));
    // Removal shifts the later indices: once banner 1 is gone, the old banner 2 answers to 1, and
    // a kept selection could point at the wrong one.
    c.editor_selection.reset();
    c.editor_changed = true;
  }
  if (!banners.empty()) ui::label(kBannerHint, ui::small_look());
}

void show_banner_header(std::string& text, std::size_t index, std::optional<ElementRef>& selection,
                        std::optional<std::size_t>& removal, bool& changed) {
  if (choice(fmt::format("Bannière {}", index + 1), is_selected(selection, index)))
    selection = ElementRef{ElementKind::Banner, index};
  ImGui::SameLine();
  changed |= sstv_text_style::text_field("##banner-text", text, 240);
  ImGui::SameLine();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 0));
  // Only notes the request; add_banner erases the banner after its loop.
  if (ui::button("Retirer")) removal = index;
  ImGui::PopStyleVar();
}

void show_banner_colours(records::Color& color, records::Color& text_color, float& opacity, float& size,
                         bool& changed) {
  ui::field_label("Bannière");
  ImGui::SameLine();
  // The |= form always evaluates its right side, so the widget is drawn even when an earlier one
  // has reported a change; || would skip it for that frame.
  changed |= color_button("##banner-color", color);
  ImGui::SameLine();
  ui::field_label("Texte");
  ImGui::SameLine();
  changed |= color_button("##banner-text-color", text_color);
  ImGui::SameLine();
  changed |= slider("Opacité", opacity, 0.0f, 1.0f);
  ImGui::SameLine();
  changed |= drag_value("##banner-size", "Texte ", size, 8, 80);
}

// Each slider is bounded on its own, so x = 0.95 with width 1 is possible here; banner_screen_rect
// then cuts the box at the preview's edge.
void show_banner_geometry(float& x, float& y, float& width, float& height, bool& changed) {
  changed |= slider("X", x, 0.0f, 0.95f);
  ImGui::SameLine();
  changed |= slider("Y", y, 0.0f, 0.95f);
  ImGui::SameLine();
  changed |= slider("Largeur", width, 0.05f, 1.0f);
  ImGui::SameLine();
  changed |= slider("Hauteur", height, 0.05f, 1.0f);
}

void show_banner_editor(records::Banner& banner, std::size_t index, std::optional<ElementRef>& selection,
                        std::optional<std::size_t>& removal, bool& changed) {
  show_banner_header(banner.text, index, selection, removal, changed);
  // Tested after the header, which may just have changed the selection, so a click opens the card
  // in the same frame.
  if (!is_selected(selection, index)) return;
  changed |= sstv_text_style::show_font_combo(banner.font);
  ImGui::SameLine();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 0));
  if (ui::button("Style affiche")) {
    apply_banner_poster_style(banner);
    changed = true;
  }
  ImGui::PopStyleVar();
  ui::hover_text(kBannerPosterHint);
  changed |= sstv_text_style::show_text_style(banner.style);
  changed |= sstv_text_style::show_align_choice(banner.align);
  changed |= sstv_text_style::show_fill_row("Fond de la bannière", banner.gradient, banner.color);
  // The direction matters only with two colours or more; the row above may have just changed their
  // number.
  if (banner.gradient.size() > 1) changed |= ui::checkbox("Dégradé vertical", banner.vertical);
  show_banner_colours(banner.color, banner.text_color, banner.opacity, banner.size, changed);
  show_banner_geometry(banner.x, banner.y, banner.width, banner.height, changed);
}

// Areas submitted first take the pointer, so the resize square comes before the banners.
void banner_preview_handles(ComposerState& c, const ScreenBox& preview, ImVec2 delta) {
  auto& banners = c.editor_template.banners;
  const float W = preview.r - preview.l, H = preview.b - preview.t;
  // Written as a negated test so that NaN returns too; the divisions in move_banner and
  // resize_banner rely on it.
  if (!(W > 0) || !(H > 0)) return;
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const bool moved = delta.x != 0 || delta.y != 0;

  // An invisible button over the box (none when the box is empty: the toolkit refuses size 0).
  const auto sense = [](const std::string& id, const ScreenBox& box) {
    // After false no button exists, and the item queries would answer for some earlier widget, so
    // callers must skip them.
    if (!(box.r - box.l > 0) || !(box.b - box.t > 0)) return false;
    ImGui::SetCursorScreenPos(ImVec2(box.l, box.t));
    ImGui::InvisibleButton(id.c_str(), ImVec2(box.r - box.l, box.b - box.t));
    ui::probe::record("##" + id);
    return true;
  };

  bool square_taken = false;
  // The selection may name another kind of element or an index past the end of the list.
  if (c.editor_selection && c.editor_selection->kind == ElementKind::Banner &&
      c.editor_selection->index < banners.size()) {
    records::Banner& selected = banners[c.editor_selection->index];
    const ScreenBox s = banner_screen_rect(selected, preview);
    dl->AddRect(ImVec2(s.l, s.t), ImVec2(s.r, s.b), kYellow, 0, 0, 1.0f);
    const ScreenBox square{s.r - kResizeSquare, s.b - kResizeSquare, s.r, s.b};
    dl->AddRectFilled(ImVec2(square.l, square.t), ImVec2(square.r, square.b), kYellow, 1.0f);
    if (sense("banner-resize", square)) {
      const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
      if (hovered || active) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNWSE);
      if (active && moved) {
        resize_banner(selected, delta.x, delta.y, W, H);
        c.editor_changed = true;
      }
      // Active counts as well as hovered, since a fast drag can leave the square; the banner areas
      // are then not submitted, so resizing does not also move a banner.
      square_taken = hovered || active;
    }
  }

  if (!square_taken) {
    // Goes from last to first, so where two banners overlap the later one in the list gets the
    // pointer.
    for (std::size_t i = banners.size(); i-- > 0;) {
      if (!sense(fmt::format("banner-drag:{}", i), banner_screen_rect(banners[i], preview))) continue;
      const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
      if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      // Selects on the press, before any movement; the outline is drawn further up, so it follows
      // in the next frame.
      if (ImGui::IsItemActivated() || ImGui::IsItemClicked(ImGuiMouseButton_Left))
        c.editor_selection = ElementRef{ElementKind::Banner, i};
      if (active && moved) {
        move_banner(banners[i], delta.x, delta.y, W, H);
        c.editor_changed = true;
      }
      // Stops at the first banner hovered or held, so those beneath it get no area and cannot
      // react.
      if (hovered || active) break;
    }
  }
  // Puts the cursor back so that the handles do not displace the widgets laid out after them.
  ImGui::SetCursorScreenPos(cursor);
}

}  // namespace sstv_template_tools
