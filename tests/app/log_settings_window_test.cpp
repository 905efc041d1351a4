// "Réglages des logs" in the real program under a private X server, at the smallest window size:
// opened from the QSO panel's "⚙ Logs" button, a secret typed into a masked field, photographed;
// its texts exact, nothing overlapping inside it, and no secret in what it draws.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "app_window.hpp"
#include "core/file.hpp"

using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 700;
constexpr int kSstvPage = 2;
constexpr const char* kSecret = "s3cretXY";

class LogSettingsWindow : public app_window::AppWindow {
 protected:
  void SetUp() override {
    make_data();
    launch({{"QUELMAR_DATA_DIR", data_ + "/donnees"}}, kWidth, kHeight);
  }
};

TEST_F(LogSettingsWindow, OpenedFromTheQsoPanelMaskedAndTidy) {
  click_label("Atelier SSTV");
  ASSERT_TRUE(layout_when([](const test_support::Layout& l) { return l.page == kSstvPage && l.find("⚙ Logs"); }));
  settle(3);
  const auto page = test_support::read_layout(layout_);  // what lies under the window once it opens
  click_label("⚙ Logs");
  auto shown = layout_with("##log-settings-window");
  ASSERT_TRUE(shown) << "no settings window";

  const auto field = settled_place([](const test_support::Layout& l) { return l.find("##eqsl-password"); });
  ASSERT_TRUE(field);
  click(*field);
  ASSERT_EQ(type_text(kSecret), 0);
  rest_pointer();
  settle(3);
  shot("log-settings-window.png");

  const auto layout = test_support::read_layout(layout_);
  const auto window = layout.find("##log-settings-window");
  ASSERT_TRUE(window);
  EXPECT_GE(window->x0, 0);
  EXPECT_GE(window->y0, 0);
  EXPECT_LE(window->x1, kWidth);
  EXPECT_LE(window->y1, kHeight);
  for (const char* text :
       {"Adresses et identifiants des logs. Les journaux où envoyer chaque QSO se cochent dans « Logger le QSO… ».",
        "Reprendre les réglages de Lumivox", "Fichier ADIF", "HRD Logbook", "N1MM+", "DXLog", "Win-Test", "WinRef",
        "Log4OM", "Log32", "UDP ADIF entrant", "Config › Other › Broadcast Data", "Options › UDP Logger", "eQSL",
        "ClubLog", "WaveLog", "QRZ.com logbook", "LoTW",
        // Log4OM and the tracker share 2237 in the default profile.
        "Log4OM et le Tracker Morvo utilisent le même port : en choisir un autre dans Log4OM et ici.",
        "Les mots de passe et clés API sont gardés dans le trousseau protégé de la session, jamais dans le fichier "
        "du profil."}) {
    SCOPED_TRACE(text);
    const auto item = layout.find(text);
    ASSERT_TRUE(item);
    EXPECT_GE(item->x0, window->x0);
    EXPECT_LE(item->x1, window->x1);
    EXPECT_GE(item->y0, window->y0);
    EXPECT_LE(item->y1, window->y1);
  }
  // What the window holds, checked as a page of its own: the items within it that the page under
  // it did not draw there.
  const auto on_page = [&](const test_support::Placed& p) {
    for (const auto& q : page.items)
      if (q.label == p.label && std::abs(q.x0 - p.x0) < 1 && std::abs(q.y0 - p.y0) < 1) return true;
    return false;
  };
  test_support::Layout inside = layout;
  inside.items.clear();
  for (const auto& p : layout.items) {
    EXPECT_EQ(p.label.find(kSecret), std::string::npos) << p.label;
    if (p.label != "##log-settings-window" && p.x0 >= window->x0 && p.x1 <= window->x1 && p.y0 >= window->y0 &&
        p.y1 <= window->y1 && !on_page(p))
      inside.items.push_back(p);
  }
  EXPECT_GT(inside.items.size(), 40u);
  for (const auto& fault : test_support::layout_faults(inside, kWidth)) ADD_FAILURE() << fault;
  // Saved at exit: the secret went to the protected store, not into the stored profile.
  EXPECT_EQ(close(), 0);
  const auto stored = core::read_file(data_ + "/donnees/ui-state.ron");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find(kSecret), std::string::npos);
}

}  // namespace
