// The weather workshop in the application's own frames, headless.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app_harness.hpp"
#include "platform/secret_store.hpp"
#include "shell/station_app.hpp"
#include "support/lrpt_pass.hpp"
#include "support/process.hpp"

using namespace ui;

namespace fs = std::filesystem;
using namespace quelmar::main;
using namespace std::chrono_literals;

namespace {

struct TempFolder {
  fs::path path{test_support::make_temp_dir("quelmar-meteo-panel")};
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The whole page as the application draws it: the weather page decodes a generated pass from a
// typed path, through the frame's own poll, and saves beside the data folder.
TEST(MeteoPage, DecodesAPassFromTheWeatherPage) {
  const TempFolder dir;
  namespace lrpt = test_support::lrpt;
  lrpt::generate_pass({.channels = lrpt::test_pictures(6, 2),
                       .signal_s = 4.0,
                       .channel = {.offset_hz = 1500, .es_n0_db = 12.0, .lead_s = 0.3, .seed = 9}},
                      dir.path / "passage.wav");
  frames::AppHarness h;
  h.start_app(std::nullopt);
  auto& app = h.app_;
  app->weather_workshop.meteo_folder = dir.path / "Meteo";
  app->page = ui::Page::WeatherWorkshop;
  const auto frame = [&] { h.frame(); };
  frame();
  frame();
  app->weather_workshop.iq_path = (dir.path / "passage.wav").string();
  app->weather_workshop.modulation = meteo::MeteoModulation::Qpsk;
  ASSERT_TRUE(h.click("Décoder"));
  EXPECT_TRUE(app->weather_workshop.decode_rx.has_value());
  for (int i = 0; i < 3000 && app->weather_workshop.decode_rx; ++i) {
    std::this_thread::sleep_for(5ms);
    frame();
  }
  const auto& w = app->weather_workshop;
  ASSERT_FALSE(w.decode_rx.has_value());
  // The textures come one a frame.
  EXPECT_EQ(w.pictures.size(), 1u);
  EXPECT_EQ(w.pending_products.size(), 4u);
  for (int i = 0; i < 4; ++i) frame();
  EXPECT_EQ(w.pictures.size(), 5u) << w.status_text;
  EXPECT_TRUE(w.pending_products.empty());
  EXPECT_EQ(w.pictures[0].title, "Couleurs naturelles 221 (jour)");
  ASSERT_TRUE(w.output_folder.has_value()) << w.status_text;
  EXPECT_EQ(w.output_folder->parent_path(), dir.path / "Meteo");
  frame();
  EXPECT_TRUE(probe::find("Ouvrir le dossier des images").has_value());
  EXPECT_TRUE(probe::find(w.status_text).has_value());
  app->on_exit();
}

}  // namespace
