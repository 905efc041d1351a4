/*
 * Draws a panel either docked in the main window or in an operating-system window of its own, and
 * keeps the choice as text in the GUI memory. A frame reads the stored flag, falls back to docked
 * when the host has no separate windows to offer, draws one of the two forms and writes the flag
 * back. A button pressed in either form therefore changes the form from the next draw on.
 */
#include "ui/detachable_window.hpp"

#include <fmt/format.h>

#include "ui/theme.hpp"
#include "ui/widgets.hpp"
#include "ui/window_host.hpp"

namespace ui {

namespace {

constexpr const char* kDetach = "⧉ Fenêtre séparée";
constexpr const char* kDetachHover = "En fait une vraie fenêtre, à glisser sur un autre écran";
constexpr const char* kDock = "⧉ Remettre dans la fenêtre de Quelmar";
constexpr float kSeparateMargin = 12.0f;

const char* flag_text(bool value) { return value ? "true" : "false"; }

// The client area of a separate window: the central panel's fill, a 12-point margin, the button
// that docks the panel, and below it a scroll area over the rest in which the content draws.
void draw_separate(const std::string& id, bool& detached, const std::function<void()>& content) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kSeparateMargin, kSeparateMargin));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette::kCentralFill);
  const std::string name = "##" + id;
  ImGui::Begin(name.c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  // Begin has already read these styles, so they are popped here to let the button and the content
  // draw in the normal theme.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  if (button(kDock)) detached = false;
  ImGui::BeginChild("##contenu", ImVec2(0, 0));
  content();
  ImGui::EndChild();
  ImGui::End();
}

}  // namespace

std::string detached_memory_key(std::string_view key) { return fmt::format("separate-window/{}", key); }

std::string separate_window_id(std::string_view key) { return fmt::format("quelmar-window/{}", key); }

bool parse_detached(std::string_view stored) { return stored == "true"; }

void set_window_detached(GuiContext& ctx, std::string_view key, bool value) {
  ctx.memory()[detached_memory_key(key)] = flag_text(value);
}

void detachable_window(GuiContext& ctx, std::string_view key, std::string_view title, bool& open, ImVec2 size,
                       const std::function<void()>& content) {
  if (!open) return;
  const std::string flag_key = detached_memory_key(key);
  // try_emplace adds "false" on the first draw of a panel and leaves an existing choice as it is.
  bool detached = parse_detached(ctx.memory().try_emplace(flag_key, flag_text(false)).first->second);
  WindowHost* host = ctx.window_host();
  const bool separate_windows = host && host->available();
  // The fallback is also written back at the end, so the panel stays docked when separate windows
  // become available later.
  if (detached && !separate_windows) detached = false;

  if (detached) {
    const std::string id = separate_window_id(key);
    const bool close =
        host->show(id, fmt::format("Quelmar · {}", title), size, [&] { draw_separate(id, detached, content); });
    if (close) open = false;
  } else {
    // ImGui takes the window's identity from the part after "###", so the title can change without
    // losing position and size.
    const std::string label = fmt::format("{}###{}", title, key);
    ImGui::SetNextWindowSize(size, ImGuiCond_FirstUseEver);
    if (ImGui::Begin(label.c_str(), &open)) {
      if (separate_windows) {
        if (button(kDetach)) detached = true;
        hover_text(kDetachHover);
      }
      content();
    }
    // ImGui needs End even when Begin returned false for a collapsed window.
    ImGui::End();
  }
  ctx.memory()[flag_key] = flag_text(detached);
}

}  // namespace ui
