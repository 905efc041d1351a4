// The weather workshop in the real program under a private X server: a generated pass chosen with
// "Parcourir…" (a fake zenity) and decoded from the weather page while the window keeps drawing;
// the products land in "Meteo" beside the data folder. The profile holds a locator and Meteor
// elements made by the test, so the page lists passes. Screenshots during and after the decode,
// then of the whole page, guide opened, scrolled from top to bottom at 1360 × 900 and 1000 × 700.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app_window.hpp"
#include "core/time.hpp"
#include "support/lrpt_pass.hpp"
#include "weather/meteor_elements.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1360;
constexpr int kHeight = 900;
constexpr int kWeatherPage = 6;
constexpr int kWheelUp = 4, kWheelDown = 5;

class WeatherWindow : public app_window::AppWindow {
 protected:
  void SetUp() override {
    make_data();
    namespace lrpt = test_support::lrpt;
    pass_ = data_ + "/iq/passage du matin.wav";
    fs::create_directories(data_ + "/iq");
    lrpt::generate_pass(
        {.channels = lrpt::test_pictures(12, 6),
         .signal_s = 9.0,
         .channel = {.phase_rad = 0.4, .offset_hz = -2500, .es_n0_db = 12.0, .lead_s = 0.5, .seed = 21}},
        pass_);
    fs::create_directories(data_ + "/bin");
    // It leaves a mark once it has answered.
    std::ofstream(data_ + "/bin/zenity") << "#!/bin/sh\necho '" << pass_ << "'\ntouch '" << data_ << "/bin/answered'\n";
    fs::permissions(data_ + "/bin/zenity", fs::perms::owner_all);
    // The profile in the forced data folder's store: the station in Paris, fresh Meteor elements,
    // a download just made (so that nothing reaches for the network).
    station::Station profile;
    profile.locator = "JN18du";
    profile.meteo_orbital_data = meteor_elements::weather_group(core::now());
    profile.meteo_fetch = core::unix_seconds(core::now());
    fs::create_directories(data_ + "/Quelmar/SSTV");
    ui::Storage stored(fs::path(data_) / "Quelmar" / "SSTV" / "ui-state.ron");
    stored.set_string("station-v1", station::station_json(profile));
    stored.flush();
    stored.wait_idle();
    const std::string path = data_ + "/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    launch({{"QUELMAR_DATA_DIR", data_ + "/Quelmar/SSTV"}, {"LOCALAPPDATA", data_ + "/local"}, {"PATH", path}}, kWidth,
           kHeight);
  }
  // A capture of the window as it is now (the decode changes it from frame to frame).
  void shot_now(const std::string& name) {
    if (auto img = conn_->capture(win_)) test_support::write_png(std::string(QUELMAR_BINARY_DIR) + "/" + name, *img);
  }
  static std::optional<std::string> label_starting(const test_support::Layout& l, std::string_view prefix) {
    for (const auto& p : l.items)
      if (p.label.starts_with(prefix)) return p.label;
    return std::nullopt;
  }
  // The layout file's change time: every frame replaces it.
  std::optional<timespec> frame_stamp() const {
    struct stat st{};
    if (::stat(layout_.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtim;
  }

  // The page from its top to its bottom in screenshots "{name}-1.png", "{name}-2.png"…, the wheel
  // turned over the page between two; true once the picture view's end was in the window.
  bool shoot_whole_page(const std::string& name, int width, int height) {
    for (int i = 1; i <= 12; ++i) {
      conn_->move_pointer(win_, width - 5, height - 5);
      shot(name + "-" + std::to_string(i) + ".png");
      const auto l = test_support::read_layout(layout_);
      // Scrolled, the page's items pass under the top bar: the layout is checked at the top only.
      if (i == 1)
        for (const auto& fault : test_support::layout_faults(l, static_cast<float>(width)))
          ADD_FAILURE() << name << " : " << fault;
      const auto picture = l.find("##meteo-picture-image");
      if (picture && picture->y1 <= height) return true;
      for (int k = 0; k < 5; ++k) {
        conn_->click(win_, width * 2 / 3, height / 2, kWheelDown);
        std::this_thread::sleep_for(60ms);
      }
      settle(3);
    }
    return false;
  }

  std::string pass_;
};

TEST_F(WeatherWindow, DecodesAPassFromTheWeatherPageWhileDrawing) {
  ASSERT_TRUE(layout_when([](const test_support::Layout& l) { return l.find("Atelier météo sat").has_value(); }));
  // The navigation pill: the leftmost of the places of that text, at the window's new size.
  const auto pill = settled_place([](const test_support::Layout& l) {
    std::optional<test_support::Placed> leftmost;
    for (const auto& p : l.items)
      if (p.label == "Atelier météo sat" && (!leftmost || p.x0 < leftmost->x0)) leftmost = p;
    return leftmost;
  });
  ASSERT_TRUE(pill);
  click(*pill);
  auto page = layout_when([](const test_support::Layout& l) {
    return l.page == kWeatherPage && l.find("Parcourir…") && l.find("Décoder un enregistrement");
  });
  ASSERT_TRUE(page) << "page " << test_support::read_layout(layout_).page;
  shot_now("weather-page.png");
  EXPECT_FALSE(page->find("Arrêter"));
  click(*page->find("Parcourir…"));
  // The fake dialog answers at once; a frame after its end takes the path.
  for (int i = 0; i < 300 && !fs::exists(data_ + "/bin/answered"); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(data_ + "/bin/answered")) << "the dialog was not asked";
  std::this_thread::sleep_for(100ms);
  settle(3);
  page = test_support::read_layout(layout_);
  ASSERT_TRUE(page->find("Décoder"));

  // From the click on "Décoder" to the folder button: the longest time between two frames.
  const auto clicked = std::chrono::steady_clock::now();
  click(*page->find("Décoder"));
  std::optional<timespec> last = frame_stamp();
  auto last_seen = std::chrono::steady_clock::now();
  std::chrono::milliseconds longest{0};
  std::optional<std::string> progress;
  bool during_shot = false, done = false;
  for (auto end = clicked + 60s; std::chrono::steady_clock::now() < end && !done;) {
    std::this_thread::sleep_for(5ms);
    const auto stamp = frame_stamp();
    const auto now = std::chrono::steady_clock::now();
    if (stamp && last && (stamp->tv_sec != last->tv_sec || stamp->tv_nsec != last->tv_nsec)) {
      longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(now - last_seen));
      last = stamp;
      last_seen = now;
      const auto l = test_support::read_layout(layout_);
      if (auto p = label_starting(l, "##meteo-progress:")) {
        progress = p;
        if (!during_shot && l.find("Arrêter")) {
          shot_now("weather-decoding.png");
          during_shot = true;
        }
      }
      done = l.find("Ouvrir le dossier des images").has_value();
    }
  }
  ASSERT_TRUE(done) << "no folder button";
  EXPECT_TRUE(during_shot) << "no frame showed the decode running";
  std::printf("longest gap between frames during the decode: %lld ms\n", static_cast<long long>(longest.count()));
  // The program asks for a frame within 200 ms while a decode runs; a frozen window shows gaps of
  // seconds. The bound leaves the scheduler's margin of a machine loaded by tests side by side.
  EXPECT_LE(longest, 1s);
  std::this_thread::sleep_for(1s);
  shot_now("weather-decoded.png");
  const auto after = test_support::read_layout(layout_);
  EXPECT_EQ(label_starting(after, "##meteo-progress:"), "##meteo-progress:QPSK (essai 2/2) · 100 %");
  const auto saved = label_starting(after, "5 images enregistrées dans ");
  ASSERT_TRUE(saved);
  const fs::path meteo = data_ + "/Quelmar/Meteo";
  ASSERT_TRUE(fs::is_directory(meteo));
  std::vector<fs::path> runs{fs::directory_iterator(meteo), fs::directory_iterator()};
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(*saved, "5 images enregistrées dans " + runs[0].string());
  EXPECT_TRUE(runs[0].filename().string().ends_with("-passage du matin"));
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(runs[0])) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{
                       "01-Couleurs_naturelles_221__jour.png", "02-Infrarouge_canal_5__nuages_en_blanc.png",
                       "03-Canal_1___visible_0_5_0_7__m.png", "04-Canal_2___proche_infrarouge_0_7_1_1__m.png",
                       "05-Canal_5___infrarouge_thermique_10_5_11_5__m.png"}));
  // Kept for a look at the products.
  if (!files.empty())
    fs::copy_file(runs[0] / files[0], std::string(QUELMAR_BINARY_DIR) + "/weather-product.png",
                  fs::copy_options::overwrite_existing);

  // The passes of the stored elements: eight rows, both satellites, no message line.
  EXPECT_TRUE(after.find("##meteo-pass-rows:8")) << "pass table";
  EXPECT_TRUE(after.find("Meteor-M2 3"));
  EXPECT_TRUE(after.find("Meteor-M2 4"));
  EXPECT_FALSE(label_starting(after, "Aucun passage"));
  EXPECT_TRUE(after.find("Télécharger les orbites (CelesTrak)"));
  // The guide, opened, then the whole page; again in a smaller window.
  ASSERT_FALSE(after.find("1. Matériel"));
  click(*after.find("Guide : enregistrer un passage avec SDR++ et une clé RTL-SDR"));
  ASSERT_TRUE(layout_when([](const test_support::Layout& l) { return l.find("5. Décodage").has_value(); }));
  const auto thumbs = test_support::read_layout(layout_);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(thumbs.find("##meteo-thumb-" + std::to_string(i))) << i;
  EXPECT_TRUE(thumbs.find("Taille réelle (1568 px)"));
  EXPECT_TRUE(shoot_whole_page("weather-page-1360x900", kWidth, kHeight));
  resize(1000, 700);
  std::this_thread::sleep_for(500ms);
  for (int k = 0; k < 40; ++k) conn_->click(win_, 600, 350, kWheelUp);
  std::this_thread::sleep_for(500ms);
  settle(5);
  EXPECT_TRUE(shoot_whole_page("weather-page-1000x700", 1000, 700));
}

}  // namespace
