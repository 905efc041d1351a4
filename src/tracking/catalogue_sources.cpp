#include "tracking/catalogue_sources.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "core/thread.hpp"
#include "ui/spinner.hpp"
#include "tracking/element_download.hpp"

using namespace ui;

namespace tracking {

namespace {

std::int64_t unix_now(const TrackingState& state) { return core::unix_seconds(state.clock.now_utc()); }

}  // namespace

bool source_ready(const TrackingState& state, const station::Station& profile, int source, std::int64_t now) {
  if (state.downloading || source < 0 || source > 1) return false;
  // now - last >= 7200, written so that no stored value can overflow it.
  return profile.orbit_fetch[static_cast<std::size_t>(source)] <= now - kFetchIntervalSeconds;
}

core::Status spawn_download_worker(std::function<void()> run) { return core::spawn_detached(std::move(run)); }

bool start_download(TrackingState& state, station::Station& profile, int source,
                    const http::ServiceEndpoints& endpoints, const ui::RepaintHandle& repaint) {
  const std::int64_t now = unix_now(state);
  if (!source_ready(state, profile, source, now)) return false;
  profile.orbit_fetch[static_cast<std::size_t>(source)] = now;
  state.downloading = true;
  state.status = std::string(kDownloadingStatus);
  auto started = spawn_download_worker([source, sender = state.sender, endpoints, repaint]() mutable {
    download_catalogue(source, std::move(sender), endpoints);
    repaint.request_repaint();
  });
  if (!started) {
    state.downloading = false;
    state.status = fmt::format("Téléchargement échoué : {}. Catalogue précédent conservé.", started.error());
  }
  return started.has_value();
}

void show_catalogue_sources(ui::GuiContext& ctx, TrackingState& state, station::Station& profile,
                            const http::ServiceEndpoints& endpoints) {
  for (int i = 0; i < 2; ++i) {
    if (i > 0) ImGui::SameLine();
    const bool ready = source_ready(state, profile, i, unix_now(state));
    const std::string label(kCatalogueSources[static_cast<std::size_t>(i)]);
    ImGui::BeginDisabled(!ready);
    const bool clicked = ImGui::Button(label.c_str());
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
