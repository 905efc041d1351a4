#include "shell/main_window.hpp"

#include <string>

#include "shell/fonts.hpp"
#include "shell/paths.hpp"
#include "shell/station_app.hpp"
#include "shell/theme.hpp"
#include "shell/widget_probe.hpp"

namespace quelmar::main {

namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
constexpr float kTopBarHeight = 44;
constexpr float kNavWidth = 218;

void text(std::string_view s) {
  const std::string t = ui_text(s);
  ImGui::TextUnformatted(t.c_str(), t.c_str() + t.size());
}

}  // namespace

void draw_top_bar(StationApp& app, GuiContext& ctx, ImU32 accent) {
  const ImVec2 size = ctx.screen_size();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(size.x, kTopBarHeight));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette::kBarFill);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 6));
  ImGui::Begin("##top-bar", nullptr, kPanelFlags);
  ImGui::PushStyleColor(ImGuiCol_Text, accent);
  text(std::string("● Quelmar ") + kProgramVersion);
  ImGui::PopStyleColor();
  ImGui::SameLine();
  text(app.status.text());
  ImGui::End();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
}

void draw_navigation(StationApp& app, GuiContext& ctx, bool& save_request) {
  const ImVec2 size = ctx.screen_size();
  ImGui::SetNextWindowPos(ImVec2(0, kTopBarHeight));
  ImGui::SetNextWindowSize(ImVec2(kNavWidth, size.y - kTopBarHeight));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette::kBarFill);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 0));
  ImGui::Begin("##navigation", nullptr, kPanelFlags);
  ImGui::Dummy(ImVec2(0, 22));
  if (app.logo_texture) ImGui::Image(app.logo_texture, ImVec2(46, 46));
  for (const auto& e : NAV_PAGES) {
    const std::string label = ui_text(std::string(e.icon) + "  " + std::string(e.label));
    if (ImGui::Selectable(label.c_str(), app.page == e.page)) app.page = e.page;
    widget_probe::record(e.label);
  }
  if (ImGui::Button(ui_text("💾  Enregistrer le profil").c_str())) save_request = true;
  widget_probe::record("💾  Enregistrer le profil");
  text(app.station.callsign.empty() ? std::string("Indicatif à renseigner") : app.station.callsign);
  ImGui::PushStyleColor(ImGuiCol_Text, palette::kSecondaryText);
  text(std::string("Interface native • ") + std::string(paths::kSystemName));
  ImGui::PopStyleColor();
  ImGui::End();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
}

void draw_central(StationApp& app, GuiContext& ctx, bool) {
  const ImVec2 size = ctx.screen_size();
  ImGui::SetNextWindowPos(ImVec2(kNavWidth, kTopBarHeight));
  ImGui::SetNextWindowSize(ImVec2(size.x - kNavWidth, size.y - kTopBarHeight));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette::kCentralFill);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(22, 8));
  ImGui::Begin("##central", nullptr, kPanelFlags);
  text("Journal de station");
  for (const auto& line : app.journal.lines()) text(line);
  ImGui::End();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
}

}  // namespace quelmar::main
