// The template editor in the real program under a private X server: two banners on the preview,
// the selected one outlined with its square and moved by a real pointer drag (screenshots before
// and after kept beside the test program), and a paste through the real clipboard served by xclip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/image_export.hpp"
#include "sstv/rx_fixtures.hpp"
#include "sstv_window.hpp"
#include "support/wav.hpp"

using namespace std::chrono_literals;
using namespace sstv_window;
namespace fs = std::filesystem;

namespace {

bool near(std::uint32_t c, int r, int g, int b, int tolerance) {
  return std::abs(red(c) - r) <= tolerance && std::abs(green(c) - g) <= tolerance && std::abs(blue(c) - b) <= tolerance;
}
bool pure_yellow(std::uint32_t c) { return red(c) > 230 && green(c) > 230 && blue(c) < 40; }
// The outline is one point wide and smoothed over two rows: yellow of any strength.
bool outline_yellow(std::uint32_t c) { return red(c) > 100 && green(c) > 130 && blue(c) < 90; }

class EditorWindow : public SstvWorkbenchWindow {
 protected:
  void SetUp() override {
    for (const char* tool : {"xclip", "xdotool"})
      if (!test_support::on_path(tool)) GTEST_SKIP() << tool << " manquant : lancer scripts/install-deps.sh";
  }
  // The program on the SSTV page with the editor open through its own controls: a Robot 36 WAV
  // (black with a white bar: nothing yellow under the banners) decoded from its typed path, then
  // "Vers les templates" on the received picture's line.
  void open_editor() {
    const auto& robot = rx_fixtures::mode_named("Robot 36");
    const auto audio = rx_fixtures::transmit(rx_fixtures::bar_card(robot.width, robot.height, 100, 140), robot);
    ASSERT_FALSE(audio.empty());
    start({});
    if (HasFatalFailure()) return;
    const std::string wav = data_ + "/robot 36.wav";
    ASSERT_TRUE(test_support::write_mono_wav(wav, audio, 48000));
    resize(1400, 1000);
    open_sstv_page();
    if (HasFatalFailure()) return;
    click_label("Réglages");
    click_label("##wav-path");
    ASSERT_EQ(type_text(wav), 0);
    ASSERT_TRUE(wait_for([&] { return !has_label_starting("##désactivé:Décoder le WAV"); }, 5s));
    click_label("Décoder le WAV");
    ASSERT_TRUE(wait_for([&] { return sidecars().size() == 1; }, 60s)) << "the picture received";
    ASSERT_TRUE(wait_for([&] { return has_label_starting("● Réception arrêtée"); }, 10s)) << "ended with the file";
    click_label("RX + image à envoyer");
    EXPECT_FALSE(has_label_starting("Bannières colorées")) << "the editor opens only from the picture's line";
    click_label("Vers les templates");
    layout_showing("Bannières colorées");
  }
  // The editor's window scrolled to its end, where the preview, the export row and the status are.
  void scroll_to_preview(const std::string& wheel = "5") {
    const auto preview = find("##template-preview");
    ASSERT_TRUE(preview);
    const std::string win = std::to_string(win_);
    // The wheel over the editor's body: the preview may lie below the window's fold.
    if (!wheel_at_) wheel_at_ = find("Ouvrir une photo…");
    const auto at = wheel_at_ ? wheel_at_ : preview;
    xdotool({"mousemove", "--window", win, std::to_string(static_cast<int>(at->x0 + 10)),
             std::to_string(static_cast<int>(at->y0 + 10))});
    settle(2);
    // The body holds the template gallery above the preview: scrolled to its end.
    for (int i = 0; i < 40; ++i) {
      xdotool({"click", wheel});
      settle(1);
    }
    rest_pointer();
    settle(3);
  }
  std::optional<test_support::Placed> wheel_at_;  // inside the editor's body, taken before any scroll
  std::optional<test_support::Placed> find(const std::string& label) {
    return test_support::read_layout(layout_file()).find(label);
  }
  int xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::run(argv, {{"DISPLAY", x_->display()}}, 20s).status;
  }
  // A press at `from`, the pointer moved to `to` in `steps` steps a few frames apart, a release.
  void drag(float fx, float fy, float tx, float ty, int steps = 8) {
    const std::string win = std::to_string(win_);
    auto move = [&](float x, float y) {
      xdotool({"mousemove", "--window", win, std::to_string(static_cast<int>(x)), std::to_string(static_cast<int>(y))});
      settle(2);
    };
    move(fx, fy);
    xdotool({"mousedown", "1"});
    settle(2);
    for (int i = 1; i <= steps; ++i) move(fx + (tx - fx) * i / steps, fy + (ty - fy) * i / steps);
    xdotool({"mouseup", "1"});
    settle(2);
    rest_pointer();
    settle(2);
  }
  // Columns between x0 and x1 with an outline pixel within a row of `y`.
  static int yellow_on_row(const test_support::Image& img, float x0, float x1, float y) {
    int n = 0;
    for (int x = static_cast<int>(x0); x < static_cast<int>(x1); ++x)
      for (int dy = -2; dy <= 2; ++dy)
        if (outline_yellow(img.pixel(x, static_cast<int>(y) + dy))) {
          ++n;
          break;
        }
    return n;
  }
};

TEST_F(EditorWindow, TwoBannersOneSelectedAndDragged) {
  open_editor();
  if (HasFatalFailure()) return;
  click_label("Textes · police, format et couleurs");  // closed: the preview comes up
  scroll_to_preview();                                 // below the template gallery
  if (HasFatalFailure()) return;
  click_label("Ajouter une bannière");
  click_label("Ajouter une bannière");
  layout_showing("Bannière 2");
  click_label("Bannières colorées");
  settle(3);
  scroll_to_preview();
  if (HasFatalFailure()) return;
  const auto preview = find("##template-preview");
  ASSERT_TRUE(preview);
  ASSERT_TRUE(find("##banner-drag:0"));
  ASSERT_TRUE(find("##banner-drag:1"));
  const auto square = find("##banner-resize");
  ASSERT_TRUE(square) << "the new banner is selected";
  ASSERT_LT(preview->y1, 1000) << "the preview is in view";

  const auto before = shot("template-editor-two-banners.png");
  const float h = preview->y1 - preview->y0;
  const float top = preview->y0 + 0.4f * h;
  EXPECT_GT(yellow_on_row(before, preview->x0 + 20, preview->x1 - 20, top), 50) << "the outline's top edge";
  EXPECT_GT(count_in(before, square->x0 + 2, square->y0 + 2, square->x1 - 2, square->y1 - 2, pure_yellow), 40)
      << "the resize square";

  // The selected banner dragged down by a quarter of the preview.
  drag(preview->cx(), preview->y0 + 0.5f * h, preview->cx(), preview->y0 + 0.75f * h);
  settle(3);
  const auto moved = find("##banner-drag:1");
  ASSERT_TRUE(moved);
  EXPECT_NEAR(moved->y0, preview->y0 + 0.65f * h, 4) << "moved by the pointer";
  const auto other = find("##banner-drag:0");
  ASSERT_TRUE(other);
  EXPECT_NEAR(other->y0, top, 2) << "the first banner stays";
  const auto after = shot("template-editor-banner-dragged.png");
  EXPECT_LT(yellow_on_row(after, preview->x0 + 20, preview->x1 - 20, top), 10) << "no outline at the old place";
  EXPECT_GT(yellow_on_row(after, preview->x0 + 20, preview->x1 - 20, moved->y0), 50) << "the outline moved";
}

TEST_F(EditorWindow, PasteThroughTheRealClipboard) {
  open_editor();
  if (HasFatalFailure()) return;
  click_label("Textes · police, format et couleurs");
  // 320 × 256: the left half opaque red, the right half transparent.
  std::vector<std::uint8_t> rgba(320 * 256 * 4, 0);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 160; ++x) {
      std::uint8_t* p = &rgba[(y * 320 + x) * 4];
      p[0] = 220, p[1] = 20, p[2] = 20, p[3] = 255;
    }
  const fs::path png = fs::path(data_) / "transparent.png";
  std::ofstream(png, std::ios::binary) << *image::encode_png_rgba(320, 256, rgba);
  auto owner = spawn_on_display({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", png.string()},
                                {}, data_ + "/xclip.log");
  ASSERT_GT(owner.pid, 0);
  for (int i = 0; i < 100; ++i) {
    const auto offered = test_support::run({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"},
                                           {{"DISPLAY", x_->display()}}, 5s);
    if (offered.status == 0 && offered.out.find("image/png") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  click_label("Coller une image");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Image collée dans le template."); }, 10s));
  owner.terminate();
  settle(3);
  scroll_to_preview();
  if (HasFatalFailure()) return;
  const auto preview = find("##template-preview");
  ASSERT_TRUE(preview);
  const auto img = shot("template-editor-pasted.png");
  // A band of the right half below the texts: the template's colour (16, 65, 87) where the picture was clear.
  const float w = preview->x1 - preview->x0, h = preview->y1 - preview->y0;
  const float x0 = preview->x0 + 0.80f * w, x1 = preview->x0 + 0.95f * w;
  const float y0 = preview->y0 + 0.55f * h, y1 = preview->y0 + 0.65f * h;
  const int all = static_cast<int>((x1 - x0) * (y1 - y0));
  const int on_colour = count_in(img, x0, y0, x1, y1, [](std::uint32_t c) { return near(c, 16, 65, 87, 6); });
  const int red_left = count_in(img, preview->x0 + 0.1f * w, y0, preview->x0 + 0.3f * w, y1,
                                [](std::uint32_t c) { return red(c) > 180 && green(c) < 60; });
  RecordProperty("on_colour", std::to_string(on_colour) + " / " + std::to_string(all));
  EXPECT_GT(on_colour, all * 8 / 10) << "transparent pixels on the template's colour";
  EXPECT_GT(red_left, 0) << "the opaque half";

  // Only a web address on the clipboard: the editor's hint.
  auto text = spawn_on_display({"sh", "-c",
                                "printf '%s' 'https://example.org/photo.jpg' | xclip -quiet -selection "
                                "clipboard -t UTF8_STRING -i"},
                               {}, data_ + "/xclip-text.log");
  for (int i = 0; i < 100; ++i) {
    const auto offered = test_support::run({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"},
                                           {{"DISPLAY", x_->display()}}, 5s);
    if (offered.status == 0 && offered.out.find("UTF8_STRING") != std::string::npos &&
        offered.out.find("image/png") == std::string::npos)
      break;
    std::this_thread::sleep_for(100ms);
  }
  scroll_to_preview("4");  // back to the top, where the photo tools are
  if (HasFatalFailure()) return;
  click_label("Coller une image");
  EXPECT_TRUE(wait_for(
      [&] {
        return has_label_starting(
            "Copier une image, une capture ou un fichier PNG/JPEG/BMP, puis cliquer sur Coller une image.");
      },
      10s));
  text.terminate();
}

}  // namespace
