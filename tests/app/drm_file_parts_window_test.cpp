// The DRM workshop's send side in the real program under a private X server: a file of 600 000
// bytes chosen with "Envoyer un fichier…" (a fake zenity), loaded by the poll and cut into parts;
// the page scrolled to the file block and photographed with its preview, switch row, parts bar and
// parts list.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app_window.hpp"
#include "support/layout.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1360;
constexpr int kHeight = 900;
constexpr int kWheelDown = 5;

class DrmFilePartsWindow : public app_window::AppWindow {};

TEST_F(DrmFilePartsWindow, SendPageWithAFileInParts) {
  make_data();
  const std::string file = data_ + "/docs/Rapport station.PDF";
  fs::create_directories(data_ + "/docs");
  {
    std::ofstream out(file, std::ios::binary);
    std::string bytes(600'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    out << "%PDF-1.4\n" << bytes;
  }
  fs::create_directories(data_ + "/bin");
  std::ofstream(data_ + "/bin/zenity") << "#!/bin/sh\necho '" << file << "'\ntouch '" << data_ << "/bin/answered'\n";
  fs::permissions(data_ + "/bin/zenity", fs::perms::owner_all);
  station::Station profile;
  profile.callsign = "F4ABC";
  store_profile(profile);
  const std::string path = data_ + "/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  launch({{"QUELMAR_DATA_DIR", data_}, {"PATH", path}}, kWidth, kHeight);

  const auto pill = settled_place([](const test_support::Layout& l) {
    std::optional<test_support::Placed> leftmost;
    for (const auto& p : l.items)
      if (p.label == "Atelier DRM" && (!leftmost || p.x0 < leftmost->x0)) leftmost = p;
    return leftmost;
  });
  ASSERT_TRUE(pill);
  click(*pill);
  ASSERT_TRUE(layout_with("Envoyer un fichier…"));
  // The send page lies low on the page: the wheel brings the button into the window first.
  for (int i = 0; i < 40; ++i) {
    const auto l = test_support::read_layout(layout_);
    const auto button = l.find("Envoyer un fichier…");
    if (button && button->y1 < kHeight - 40 && button->y0 > 80) break;
    conn_->click(win_, kWidth * 3 / 4, kHeight / 2, kWheelDown);
    settle(2);
  }
  const auto button = settled_place([](const test_support::Layout& l) { return l.find("Envoyer un fichier…"); });
  ASSERT_TRUE(button);
  ASSERT_LT(button->y1, kHeight);
  click(*button);
  for (int i = 0; i < 300 && !fs::exists(data_ + "/bin/answered"); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(data_ + "/bin/answered")) << "the dialog was not asked";

  ASSERT_TRUE(layout_with("Découpage du fichier")) << "the file block did not appear";
  // The block in the window: the parts bar near the top (the list draws its rows once in view).
  for (int i = 0; i < 60; ++i) {
    const auto bar = test_support::read_layout(layout_).find("##drm-parts-bar");
    if (bar && bar->y0 < kHeight / 2) break;
    conn_->click(win_, kWidth * 3 / 4, kHeight / 2, kWheelDown);
    settle(2);
  }
  const auto loaded = layout_when([](const test_support::Layout& l) {
    return l.find("Rapport_station.pdf.001") && l.find("Rapport_station.pdf.030");
  });
  ASSERT_TRUE(loaded) << "the parts list did not appear";
  EXPECT_TRUE(
      loaded->find("Fichier chargé : Rapport_station.pdf (586 Ko). Plus de 400 Ko : il part en plusieurs "
                   "parties."));
  EXPECT_TRUE(loaded->find("Envoyer en plusieurs parties"));
  EXPECT_EQ(std::ranges::count_if(loaded->items, [](const auto& p) { return p.label == "Préparer"; }), 30);
  bool total = false;
  for (const auto& p : loaded->items) total = total || p.label.starts_with("30 parties de 20 Ko · émission totale");
  EXPECT_TRUE(total);
  conn_->move_pointer(win_, kWidth - 5, kHeight - 5);
  const auto img = shot("drm-send-file-parts.png");
  EXPECT_EQ(img.width, kWidth);
  const auto bar = test_support::read_layout(layout_).find("##drm-parts-bar");
  ASSERT_TRUE(bar);
  EXPECT_LT(bar->y1, kHeight);
}

}  // namespace
