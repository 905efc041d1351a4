#include "ui/card.hpp"

#include <algorithm>

#include <imgui_internal.h>

#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace ui {

namespace {

// A soft shadow: rounded rectangles growing across the blur width, each adding a share of the alpha,
// so the shade fades from the full alpha under the card to nothing `blur` / 2 outside it.
void paint_shadow(ImDrawList* dl, const ImRect& r) {
  const auto& m = kMetrics;
  constexpr int kLayers = 7;
  const ImVec2 min(r.Min.x + m.card_shadow_dx, r.Min.y + m.card_shadow_dy);
  const ImVec2 max(r.Max.x + m.card_shadow_dx, r.Max.y + m.card_shadow_dy);
  for (int i = 0; i < kLayers; ++i) {
    const float grow = m.card_shadow_blur * (static_cast<float>(i) + 0.5f) / kLayers - m.card_shadow_blur / 2;
    const int alpha = m.card_shadow_alpha / kLayers + (i < m.card_shadow_alpha % kLayers ? 1 : 0);
    dl->AddRectFilled(ImVec2(min.x - grow, min.y - grow), ImVec2(max.x + grow, max.y + grow), IM_COL32(0, 0, 0, alpha),
                      std::max(0.0f, m.card_rounding + grow));
  }
}

}  // namespace

void card(ImU32 accent, const std::function<void()>& content) {
  const auto& m = kMetrics;
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  if (w->SkipItems) return;
  const ImVec2 start = w->DC.CursorPos;
  const float left = start.x;
  const float right = std::max(left, ImGui::GetContentRegionMaxAbs().x);

  ImDrawListSplitter splitter;
  splitter.Split(w->DrawList, 2);
  splitter.SetCurrentChannel(w->DrawList, 1);

  // The frame's rectangle holds the border and, inside it, the margins around the content.
  const float inner_left = left + m.card_border_width + m.card.left;
  const float inner_right = right - m.card_border_width - m.card.right;
  const float inner_top = start.y + m.card_border_width + m.card.top;
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(ImVec2(inner_left, inner_top));
  float content_bottom = inner_top;
  within(inner_left, inner_right, [&] {
    // The inner area is as wide as the card, whatever the content's own width.
    ImGui::Dummy(ImVec2(std::max(0.0f, inner_right - inner_left), 0));
    ImGui::SetCursorScreenPos(ImVec2(inner_left, inner_top));
    content();
  });
  // A content that drew nothing leaves the group at its start.
  content_bottom = std::max(content_bottom, ImGui::GetItemRectMax().y);
  const ImRect r(start, ImVec2(right, content_bottom + m.card.bottom + m.card_border_width));
  ImGui::SetCursorScreenPos(r.Max);
  ImGui::EndGroup();

  splitter.SetCurrentChannel(w->DrawList, 0);
  paint_shadow(w->DrawList, r);
  w->DrawList->AddRectFilled(r.Min, r.Max, palette::kCardFill, m.card_rounding);
  w->DrawList->AddRect(r.Min, r.Max, palette::kCardBorder, m.card_rounding, 0, m.card_border_width);
  splitter.Merge(w->DrawList);

  // After the frame and its content: over the left part of the border.
  w->DrawList->AddRectFilled(ImVec2(r.Min.x, r.Min.y + m.card_bar_inset),
                             ImVec2(r.Min.x + m.card_bar_width, r.Max.y - m.card_bar_inset), accent,
                             m.card_bar_rounding);
  probe::record("##card");  // the last item is the card's group
}

void card(GuiContext& ctx, const std::function<void()>& content) { card(page_accent(ctx), content); }

}  // namespace ui
