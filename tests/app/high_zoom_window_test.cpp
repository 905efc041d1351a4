// The smallest window at the largest zooms, in the real program under a private X server: every
// navigation entry is reached with the wheel and clicked, no word is cut, and pictures of the window
// are kept in the build folder for a look.
#include <gtest/gtest.h>
#include <cmath>

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <thread>

#include "app_window.hpp"
#include "shell/station_app.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1000, kHeight = 700;
constexpr int kWheelUp = 4, kWheelDown = 5;

struct Entry {
  const char* label;
  int page;
};
// Navigation order, with the page value each one shows.
constexpr std::array<Entry, 9> kEntries = {{{"Vue d’ensemble", 0},
                                            {"Satellites & Doppler", 1},
                                            {"Atelier SSTV", 2},
                                            {"Atelier DRM", 7},
                                            {"Atelier Turbo", 8},
                                            {"Atelier météo sat", 6},
                                            {"Ma station", 3},
                                            {"Radio & audio", 4},
                                            {"Journal", 5}}};
constexpr const char* kSaveButton = "💾  Enregistrer le profil";

class HighZoomWindow : public app_window::AppWindowOn<::testing::TestWithParam<float>> {
 protected:
  void SetUp() override {
    make_data("quelmar-zoom-window");
    // The zoom chosen by the user, stored with the profile.
    auto profile = station::default_station();
    profile.iss_437 = true;
    profile.ui_scale = GetParam();
    store_profile(profile);
    launch({{"QUELMAR_DATA_DIR", data_}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + data_ + "/pas-de-bus"}}, kWidth,
           kHeight);
  }
  // A capture of the settled window at the smallest size (two equal captures in a row).
  test_support::Image shot_settled() {
    if (auto img = settled_capture(40)) return *img;
    ADD_FAILURE() << "la fenêtre ne se stabilise pas";
    auto img = conn_->capture(win_);
    return img ? *img : test_support::Image{};
  }
  void keep(const test_support::Image& img, const std::string& what) {
    const std::string png = std::string(QUELMAR_BINARY_DIR) + "/zoom-" +
                            std::to_string(static_cast<int>(GetParam() * 10)) + "-" + what + ".png";
    test_support::write_png(png, img);
    RecordProperty(what, png);
  }
  // Wheels the navigation column until `label` is wholly inside the window; its place then.
  std::optional<test_support::Placed> reveal(const std::string& label) {
    for (int i = 0; i < 30; ++i) {
      const auto layout = test_support::read_layout(layout_);
      const auto p = layout.find(label);
      if (!p) return std::nullopt;
      // The column begins under the top bar, whose title block names the program.
      const auto bar = layout.find(std::string("Quelmar ") + quelmar::kProgramVersion);
      const bool below = p->y1 > kHeight;
      const bool above = bar && p->y0 < bar->y1;
      if (!below && !above) return p;
      conn_->click(win_, 100, kHeight / 2, below ? kWheelDown : kWheelUp);
      std::this_thread::sleep_for(250ms);
    }
    return std::nullopt;
  }
  // No label of the latest frame had to cut a word.
  void expect_no_cut_word(const std::string& where) {
    for (const auto& p : test_support::read_layout(layout_).items)
      EXPECT_FALSE(p.label.starts_with("##mot-coupé:")) << where << " : « " << p.label.substr(14) << " »";
  }
};

}  // namespace

TEST_P(HighZoomWindow, EveryEntryReachedNoWordCut) {
  // The first frames are drawn at zoom 1 while the stored zoom's fonts are built; on a loaded
  // machine that takes seconds, so wait for a frame at the stored zoom before the first capture.
  for (int i = 0; i < 120 && std::abs(test_support::read_layout(layout_).zoom - GetParam()) > 1e-3; ++i)
    std::this_thread::sleep_for(250ms);
  const auto start = shot_settled();
  ASSERT_NEAR(test_support::read_layout(layout_).zoom, GetParam(), 1e-3);
  keep(start, "0-vue-d-ensemble");
  expect_no_cut_word("vue d’ensemble");
  // Last entry first: the column scrolls down to it, then back up to the first ones.
  for (auto it = kEntries.rbegin(); it != kEntries.rend(); ++it) {
    SCOPED_TRACE(it->label);
    const auto p = reveal(it->label);
    ASSERT_TRUE(p) << "hors d’atteinte";
    click(*p);
    const auto img = shot_settled();
    EXPECT_EQ(test_support::read_layout(layout_).page, it->page);
    expect_no_cut_word(it->label);
    keep(img, std::to_string(it - kEntries.rbegin() + 1) + "-" + std::to_string(it->page));
  }
  // Back on the overview: its tile buttons keep their whole text, and the page's end is reached by
  // the wheel over the central panel.
  ASSERT_EQ(test_support::read_layout(layout_).page, 0);
  for (const char* link : {"Configurer ma station >", "Voir l’espace SSTV >", "Voir l’atelier météo >"})
    EXPECT_TRUE(test_support::read_layout(layout_).find(link)) << link << " raccourci";
  for (int i = 0; i < 40; ++i) {
    const auto weather = test_support::read_layout(layout_).find("Voir l’atelier météo >");
    ASSERT_TRUE(weather);
    if (weather->y1 <= kHeight) break;
    conn_->click(win_, kWidth * 3 / 4, kHeight / 2, kWheelDown);
    std::this_thread::sleep_for(150ms);
  }
  conn_->move_pointer(win_, kWidth - 5, kHeight - 5);
  keep(shot_settled(), "bas-de-page");
  EXPECT_LE(test_support::read_layout(layout_).find("Voir l’atelier météo >")->y1, kHeight) << "bas de la page atteint";
  expect_no_cut_word("bas de la vue d’ensemble");
  // The profile box at the bottom of the column: its button saves at once.
  struct stat before{};
  ASSERT_EQ(::stat((data_ + "/ui-state.ron").c_str(), &before), 0);
  std::this_thread::sleep_for(1100ms);  // a later modification time
  const auto save = reveal(kSaveButton);
  ASSERT_TRUE(save) << "bouton d’enregistrement hors d’atteinte";
  click(*save);
  keep(shot_settled(), "enregistrer");
  struct stat after{};
  ASSERT_EQ(::stat((data_ + "/ui-state.ron").c_str(), &after), 0);
  EXPECT_GT(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << "profil enregistré par le bouton";
}

INSTANTIATE_TEST_SUITE_P(Zooms, HighZoomWindow, ::testing::Values(1.5f, 2.0f),
                         [](const auto& info) { return info.param == 1.5f ? "x1_5" : "x2_0"; });
