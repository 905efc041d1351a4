// A small program on the native shell with two detachable panels, one showing a texture, for the
// window tests. Environment: DETACH_APP_DATA (folder of its storage file), DETACH_APP_DUMP (a file
// rewritten every frame with the places of its items and the state of its panels), DETACH_APP_ZOOM.
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "shell/native.hpp"
#include "ui/detachable_window.hpp"

using namespace ui;

using namespace quelmar;

namespace {

// Text field over a std::string of at most 63 bytes.
void field(const char* id, std::string& text) {
  char buffer[64] = {};
  text.copy(buffer, sizeof buffer - 1);
  ImGui::SetNextItemWidth(200);
  if (ImGui::InputText(id, buffer, sizeof buffer)) text = buffer;
}

class DetachApp : public GuiApp {
 public:
  explicit DetachApp(CreationContext& creation) : main_imgui_(ImGui::GetCurrentContext()) {
    if (const char* z = std::getenv("DETACH_APP_ZOOM")) creation.gui.set_zoom(std::strtof(z, nullptr));
    // Magenta and green stripes, 8 pixels wide.
    std::vector<std::uint8_t> rgba(128 * 128 * 4);
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x) {
        std::uint8_t* p = &rgba[(y * 128 + x) * 4];
        const bool magenta = (x / 8) % 2 == 0;
        p[0] = magenta ? 255 : 0;
        p[1] = magenta ? 0 : 200;
        p[2] = magenta ? 200 : 0;
        p[3] = 255;
      }
    texture_ = creation.gui.textures().load_rgba("stripes", 128, 128, rgba.data(), false);
    if (const char* d = std::getenv("DETACH_APP_DUMP")) dump_path_ = d;
  }

  void update(GuiContext& ctx) override {
    ++frames_;
    places_.clear();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##principal", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
    if (ImGui::Button("Ouvrir la galerie")) gallery_open_ = true;
    place("open-gallery");
    if (ImGui::Button("Ouvrir les photos")) photos_open_ = true;
    place("open-photos");
    field("##texte-principal", main_text_);
    place("main-field");
    ImGui::End();

    ImGui::SetNextWindowPos(ImVec2(300, 40), ImGuiCond_FirstUseEver);
    ui::detachable_window(ctx, "rx-gallery-window", "Galerie · images reçues (History)", gallery_open_,
                          ImVec2(780, 600), [&] {
                            content_start("rx-gallery-window");
                            ImGui::Image(texture_, ImVec2(128, 128));
                            field("##texte-galerie", gallery_text_);
                            place("gallery-field");
                          });
    ImGui::SetNextWindowPos(ImVec2(300, 300), ImGuiCond_FirstUseEver);
    ui::detachable_window(ctx, "photos-gallery-window", "Galerie · photos et téléchargements (RERO)", photos_open_,
                          ImVec2(560, 460), [&] {
                            content_start("photos-gallery-window");
                            field("##texte-photos", photos_text_);
                            place("photos-field");
                          });
    // As the station does: a frame at least every second.
    ctx.request_repaint_after(std::chrono::seconds(1));
    dump();
  }

  void save(Storage& storage) override { storage.set_string("detach-app", "enregistré"); }

 private:
  bool separate() const { return ImGui::GetCurrentContext() != main_imgui_; }
  // The last item's rectangle, in the points of the window it was drawn in.
  void place(const std::string& name) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    places_[name] = fmt_place(a.x, a.y, b.x, b.y);
  }
  void content_start(const std::string& key) {
    if (!separate()) {
      // Docked: the last item is the button above the content.
      place("detach " + key);
      return;
    }
    // Separate: the content's scroll area starts below the button, which starts at the margin.
    const float top = ImGui::GetWindowPos().y - ImGui::GetStyle().ItemSpacing.y;
    places_["dock " + key] = fmt_place(12, 12, 12 + 40, top);
  }
  std::string fmt_place(float x0, float y0, float x1, float y1) const {
    char text[96];
    std::snprintf(text, sizeof text, "%s %.1f %.1f %.1f %.1f", separate() ? "separate" : "main", x0, y0, x1, y1);
    return text;
  }
  void dump() {
    if (dump_path_.empty()) return;
    const std::string temp = dump_path_ + ".new";
    {
      std::ofstream out(temp);
      out << "frames " << frames_ << "\n";
      out << "open " << gallery_open_ << ' ' << photos_open_ << "\n";
      out << "text-main " << main_text_ << "\n";
      out << "text-gallery " << gallery_text_ << "\n";
      out << "text-photos " << photos_text_ << "\n";
      for (const auto& [name, where] : places_) out << "place " << name << ' ' << where << "\n";
    }
    std::filesystem::rename(temp, dump_path_);
  }

  ImGuiContext* main_imgui_;
  ImTextureID texture_{};
  std::string dump_path_;
  long frames_ = 0;
  bool gallery_open_ = false, photos_open_ = false;
  std::string main_text_, gallery_text_, photos_text_;
  std::map<std::string, std::string> places_;
};

}  // namespace

int main() {
  NativeOptions options;
  options.title = "Quelmar · essai des fenêtres séparées";
  options.app_id = "quelmar";
  options.width = 900;
  options.height = 700;
  if (const char* d = std::getenv("DETACH_APP_DATA"))
    options.persistence_path = std::filesystem::path(d) / "ui-state.ron";
  return run_native(options, [](CreationContext& creation) -> std::unique_ptr<GuiApp> {
    return std::make_unique<DetachApp>(creation);
  });
}
