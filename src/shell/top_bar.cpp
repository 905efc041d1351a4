#include "shell/top_bar.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "core/mhz.hpp"
#include "shell/station_app.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace quelmar::main {

namespace {

// A vertical separator of the row's height: 6 points wide with the line in its middle.
void row_separator(Row& r) {
  r.next(r.height());
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImVec2 pos = w->DC.CursorPos;
  const float mid = pos.x + kMetrics.separator_room / 2;
  const ImRect bb(pos, ImVec2(pos.x + kMetrics.separator_room, pos.y + r.height()));
  ImGui::ItemSize(bb.GetSize());
  if (!ImGui::ItemAdd(bb, 0)) return;
  w->DrawList->AddLine(ImVec2(mid, bb.Min.y), ImVec2(mid, bb.Max.y), palette::kSeparatorLine, 1);
}

void row_label(Row& r, const std::string& text, TextLook look) {
  look.wrap = false;
  r.next(text_size(text, look).y);
  label(text, look);
}

}  // namespace

void draw_title_block(WindowView& view) {
  row("title-block", [&](Row& r) {
    r.next(12);
    status_dot(view.last_frequency ? kLinkUpDot : view.accent);
    row_label(r, fmt::format("Quelmar {}", kProgramVersion), TextLook{.colour = view.accent, .strong = true});
    if (view.last_frequency) {
      row_separator(r);
      row_label(r, fmt::format("{} MHz", core::mhz_text(static_cast<double>(*view.last_frequency))),
                TextLook{.colour = kTopFrequency});
    }
    row_separator(r);
    // The rest of the bar: a longer status is shortened, and shown whole on hover (and in the journal
    // when it reports a fault).
    const TextLook look{.wrap = false};
    r.next(text_size("Ag", look).y);
    const float room = ImGui::GetContentRegionMaxAbs().x - ImGui::GetCursorScreenPos().x;
    fitted_label(view.status.text(), look, std::max(0.0f, room));
  });
}

void draw_top_bar(WindowView& view) {
  view.draw_panel(std::nullopt, ui::slots::kTransmitLines);
  if (!view.pass_alert.empty()) label(view.pass_alert, TextLook{.colour = kPassAlert});
  draw_title_block(view);
}

}  // namespace quelmar::main
