#include "shell/navigation.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "platform/paths.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace quelmar::main {

namespace {

constexpr ImU32 kWordMarkFirst = IM_COL32(70, 211, 211, 255);
constexpr ImU32 kWordMarkSecond = IM_COL32(240, 98, 172, 255);
constexpr const char* kTrackerHover =
    "Ouvre la carte Tracker Morvo (commune avec Lumivox et Ferrodesk) ; les indicatifs SSTV reçus y sont envoyés";

}  // namespace

std::string profile_callsign_line(const std::string& callsign) {
  return callsign.empty() ? std::string("Indicatif à renseigner") : callsign;
}

void draw_word_mark() {
  ImGui::BeginGroup();
  space(2);
  // "Quelmar" in two colours, as one text line.
  const TextLook first{.size = 25, .colour = kWordMarkFirst, .wrap = false};
  const TextLook second{.size = 25, .colour = kWordMarkSecond, .wrap = false};
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImVec2 pos = w->DC.CursorPos;
  const ImVec2 a = text_size("Quel", first);
  const ImVec2 b = text_size("mar", second);
  const ImRect bb(pos, ImVec2(pos.x + a.x + b.x, pos.y + std::max(a.y, b.y)));
  ImGui::ItemSize(bb.GetSize());
  const bool visible = ImGui::ItemAdd(bb, 0);
  probe::record("Quelmar");
  if (visible) {
    ImFont* f = font_for(25, false);
    w->DrawList->AddText(f, 25, pos, kWordMarkFirst, "Quel");
    // Advance of "Quel" without the rounding of the item width.
    const float advance = f->CalcTextSizeA(25, FLT_MAX, 0, "Quel").x;
    w->DrawList->AddText(f, 25, ImVec2(pos.x + advance, pos.y), kWordMarkSecond, "mar");
  }
  label("GROUND STATION", TextLook{.size = 11.5f, .colour = kMutedText, .wrap = false});
  ImGui::EndGroup();
}

void draw_brand(ImTextureID logo) {
  row("brand", [&](Row& r) {
    r.next(46);
    if (logo) {
      ImGui::Image(logo, ImVec2(46, 46));
    } else {
      ImGui::Dummy(ImVec2(46, 46));
    }
    probe::record("##logo");
    // The word mark's height: the 2-point space, the name, the item spacing and the second line.
    const float h = 2 + text_size("Quelmar", TextLook{.size = 25}).y + ImGui::GetStyle().ItemSpacing.y +
                    text_size("GROUND STATION", TextLook{.size = 11.5f}).y;
    r.next(h);
    draw_word_mark();
  });
}

void draw_profile_box(WindowView& view) {
  // Laid bottom-up from the column's bottom: 20-point space, platform line, callsign, button.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImGuiStyle& style = ImGui::GetStyle();
  const std::string platform = fmt::format("Interface native • {}", paths::kSystemName);
  const std::string callsign = profile_callsign_line(view.station.callsign);
  const float spacing = style.ItemSpacing.y;
  const float column_width = ImGui::GetContentRegionMaxAbs().x - w->DC.CursorPos.x;
  // The callsign keeps to one line: a long one is shortened, and shown whole on hover.
  const float needed = ImGui::GetFrameHeight() + spacing + text_size("Ag", TextLook{.wrap = false}).y + spacing +
                       text_size(platform, TextLook{}, column_width).y + 20;
  const float bottom = w->Pos.y + w->Size.y - w->WindowPadding.y;
  const float top = std::max(w->DC.CursorPos.y, bottom - needed);
  ImGui::SetCursorScreenPos(ImVec2(w->DC.CursorPos.x, top));
  if (button(kSaveProfileButton)) view.save_request = true;
  fitted_label(callsign, TextLook{}, column_width);
  label(platform, TextLook{.colour = kMutedText});
}

void draw_navigation(WindowView& view) {
  space(22);
  draw_brand(view.logo);
  space(26);
  for (const auto& entry : NAV_PAGES) {
    // The page changes at once: the pills after this one are drawn against the new page.
    if (pill_button(entry.icon, entry.label, entry.accent, view.page == entry.page).clicked) view.page = entry.page;
  }
  space(18);
  if (button(kTrackerButton, ImVec2(kMetrics.tracker_button_width, kMetrics.tracker_button_height), kTrackerText)) {
    view.draw_panel(std::nullopt, ui::slots::kTrackerLaunch);
  }
  hover_text(kTrackerHover);
  draw_profile_box(view);
}

}  // namespace quelmar::main
