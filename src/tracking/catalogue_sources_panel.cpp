/*
 * Draws one button per element source and turns a click into a download whose end requests a
 * repaint, so that a frame comes round to take the worker's answer.
 */
#include "tracking/catalogue_sources_panel.hpp"

#include <string>

#include <imgui.h>

#include "tracking/element_download.hpp"
#include "ui/spinner.hpp"
#include "ui/widgets.hpp"

namespace tracking {

bool start_download(TrackingState& state, station::Station& profile, int source,
                    const http::ServiceEndpoints& endpoints, const ui::RepaintHandle& repaint) {
  return start_download(state, profile, source, endpoints, [repaint] { repaint.request_repaint(); });
}

void show_catalogue_sources(ui::GuiContext& ctx, TrackingState& state, station::Station& profile,
                            const http::ServiceEndpoints& endpoints) {
  for (int i = 0; i < 2; ++i) {
    if (i > 0) ImGui::SameLine();
    // Asked anew for each button: a click on the first has already set the state to downloading
    // when the second asks, so one frame cannot start two downloads.
    const bool ready = source_ready(state, profile, i, core::unix_seconds(state.clock.now_utc()));
    const std::string label(kCatalogueSources[static_cast<std::size_t>(i)]);
    ImGui::BeginDisabled(!ready);
    const bool clicked = ImGui::Button(label.c_str());
    ui::probe::record(label);
    if (ready && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(kSourcesTooltip).c_str());
    ImGui::EndDisabled();
    if (clicked) start_download(state, profile, i, endpoints, ctx.repaint());
  }
  if (state.downloading) {
    ImGui::SameLine();
    ui::spinner(ctx);
  }
}

}  // namespace tracking
