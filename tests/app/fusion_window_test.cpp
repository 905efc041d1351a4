// The fusion tab in the real window: one recording made by the transmit chain holds three noisy
// passes of one Martin 1 picture and two unrelated pictures; the program decodes it into its RX
// gallery, then the test searches, selects the group, fuses, adds the result to the gallery and
// exports it through a zenity stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/file.hpp"
#include "image/image_load.hpp"
#include "library/fusion_fixture.hpp"
#include "sstv/rx_fixtures.hpp"
#include "sstv/sstv.hpp"
#include "sstv_window.hpp"
#include "support/signal.hpp"
#include "support/wav.hpp"

using namespace std::chrono_literals;
using namespace sstv_window;
namespace fs = std::filesystem;

namespace {

// A scene with fine bars over it, so that rows and columns can be told apart.
sstv::RgbPicture test_picture(std::uint32_t seed) {
  sstv::RgbPicture p = fusion_test::scene(320, 256, seed);
  for (std::size_t y = 0; y < p.height; ++y)
    for (std::size_t x = 0; x < p.width; ++x)
      if ((x / 6 + y / 9) % 5 == 0)
        for (int c = 0; c < 3; ++c) p.pixel(x, y)[c] = static_cast<std::uint8_t>(p.pixel(x, y)[c] / 2 + 100);
  return p;
}

// One pass: the picture in noise at 10 dB SNR with eight line periods drowned from `drowned_from`
// (a fraction of the picture's audio), then two seconds of quiet.
std::vector<float> pass(const sstv::RgbPicture& picture, double drowned_from, std::uint64_t seed) {
  const auto& mode = rx_fixtures::mode_named("Martin 1");
  const double rate = 48000;
  std::vector<float> audio = rx_fixtures::transmit(picture, mode);
  const auto period = static_cast<std::size_t>(sstv::line_timing(mode).period * rate);
  const auto header = static_cast<std::size_t>(0.91 * rate);
  audio.resize(audio.size() + 2 * 48000, 0.0f);
  audio = test_support::add_noise(audio, 10.0, rate, seed);
  if (drowned_from >= 0) {
    const std::size_t from = header + static_cast<std::size_t>(drowned_from * (audio.size() - header));
    const auto storm = test_support::white_noise(8 * period, 4 * 0.8, seed + 100);
    for (std::size_t i = 0; i < storm.size() && from + i < audio.size(); ++i) audio[from + i] += storm[i];
  }
  return audio;
}

class FusionWindow : public SstvWorkbenchWindow {
 protected:
  // The wheel over the panel until `label` lies wholly in the window; false when it never does.
  bool scroll_to(const std::string& label) {
    for (int i = 0; i < 40; ++i) {
      const auto p = test_support::read_layout(layout_).find(label);
      if (!p) return false;
      if (p->y1 <= static_cast<float>(height_) - 10) return true;
      conn_->click(win_, width_ * 3 / 4, height_ / 2, 5);  // the wheel, downwards
      settle(2);
    }
    return false;
  }
  std::optional<nlohmann::json> sidecar_titled(const std::string& title) {
    for (const auto& path : sidecars()) {
      auto entry = nlohmann::json::parse(core::read_file(path).value_or("{}"), nullptr, false);
      if (entry.is_object() && entry.value("title", "") == title) {
        entry["png"] = fs::path(path).replace_extension(".png").string();
        return entry;
      }
    }
    return std::nullopt;
  }
};

TEST_F(FusionWindow, FindsFusesKeepsAndExportsThreeReceptionsOfOnePicture) {
  make_data("quelmar-fusion-window");
  const sstv::RgbPicture source = test_picture(41);
  std::vector<float> recording;
  const auto append = [&](std::vector<float> audio) { recording.insert(recording.end(), audio.begin(), audio.end()); };
  append(pass(source, 0.15, 1));
  append(pass(test_picture(42), -1, 4));
  append(pass(source, 0.50, 2));
  append(pass(test_picture(43), -1, 5));
  append(pass(source, 0.80, 3));
  const std::string wav = data_ + "/passages.wav";
  ASSERT_TRUE(test_support::write_mono_wav(wav, recording, 48000));
  recording = {};

  // The save dialog answers with a file of the test's folder.
  const std::string exported = data_ + "/export/fusion exportée.png";
  fs::create_directories(data_ + "/bin");
  fs::create_directories(data_ + "/export");
  std::ofstream(data_ + "/bin/zenity") << "#!/bin/sh\necho '" << exported << "'\n";
  fs::permissions(data_ + "/bin/zenity", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";

  std::map<std::string, std::string> env = {{"QUELMAR_DATA_DIR", data_}, {"PATH", data_ + "/bin:" + path}};
  rest_ = {5, 5};
  ASSERT_NO_FATAL_FAILURE(launch(env, 1360, 1200));
  ASSERT_NO_FATAL_FAILURE(open_sstv_page());

  // The recording decoded into the RX gallery: five pictures.
  click_label("Réglages");
  click_label("##wav-path");
  ASSERT_EQ(type_text(wav), 0);
  ASSERT_TRUE(wait_for([&] { return !has_label_starting("##désactivé:Décoder le WAV"); }, 5s));
  click_label("Décoder le WAV");
  ASSERT_TRUE(wait_for([&] { return sidecars().size() == 5; }, 180s)) << sidecars().size();
  ASSERT_TRUE(wait_for([&] { return has_label_starting("● Réception arrêtée"); }, 20s));

  click_label("Fusion multi-passages");
  ASSERT_TRUE(layout_with("Rechercher les images reçues plusieurs fois"));
  EXPECT_FALSE(has_label_starting("Groupe "));
  click_label("Rechercher les images reçues plusieurs fois");
  ASSERT_TRUE(layout_with("1 groupe(s) d’images semblables.")) << "the three passes alone";
  ASSERT_TRUE(layout_with("Groupe 1 · 3 réceptions · Martin 1 320 × 256"));
  click_label("Groupe 1 · 3 réceptions · Martin 1 320 × 256");
  ASSERT_TRUE(layout_with("Réceptions du groupe (Martin 1 320 × 256)"));
  const auto group = layout_when([](const test_support::Layout& l) {
    int cards = 0;
    for (const auto& p : l.items) cards += p.label == "Utiliser" ? 1 : 0;
    return cards == 3;
  });
  ASSERT_TRUE(group) << "three member cards";
  shot("fusion-window-group.png");

  click_label("Fusionner");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Fusion terminée sur la réception "); }, 60s));
  ASSERT_TRUE(layout_with("##fusion-after"));
  const auto result = layout_showing("##fusion-before");
  const auto before = result.find("##fusion-before"), after = result.find("##fusion-after");
  ASSERT_TRUE(before && after);
  EXPECT_LE(before->x1, after->x0) << "side by side";
  EXPECT_LE(before->x1 - before->x0, 2 * 320 * result.zoom + 1) << "at most twice the picture";
  shot("fusion-window-result.png");

  ASSERT_TRUE(scroll_to("Ajouter à la galerie RX"));
  shot("fusion-window-result-buttons.png");
  click_label("Ajouter à la galerie RX");
  ASSERT_TRUE(layout_with("Image fusionnée ajoutée à la galerie RX ; les réceptions d’origine sont conservées."));
  ASSERT_TRUE(wait_for([&] { return sidecars().size() == 6; }, 5s));
  const auto fused = sidecar_titled("Martin 1 · Fusion de 3 réceptions");
  ASSERT_TRUE(fused);
  EXPECT_EQ(fused->value("mode", ""), "Martin 1");
  EXPECT_EQ(fused->value("width", 0), 320);
  EXPECT_TRUE(fused->value("note", "").starts_with("Fusion : ")) << fused->dump();
  const auto stored = image::load_image_rgb(fused->value("png", ""));
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_EQ(stored->width, 320u);
  ASSERT_EQ(stored->height, 256u);
  EXPECT_LE(fused->value("lines", 0), 256);
  EXPECT_EQ(fused->value("complete", false), fused->value("lines", 0) == 256);
  RecordProperty("fused_psnr_db", std::to_string(test_support::psnr(stored->rgb, source.rgb)));
  EXPECT_TRUE(has_label_starting("##désactivé:Ajouter à la galerie RX")) << "once per merge";
  shot("fusion-window-added.png");

  click_label("Exporter en PNG…");
  ASSERT_TRUE(layout_with("Exportée : " + exported));
  const auto written = image::load_image_rgb(exported);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->rgb, stored->rgb);
  shot("fusion-window-exported.png");
}

}  // namespace
