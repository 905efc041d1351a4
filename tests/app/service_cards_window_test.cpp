// The services cards of "Ma station" in the real program under a private X server: the logbooks
// card, then, scrolled down, the callbook, tracker and notification cards photographed; a webhook
// typed into its field is never drawn as text.
#include <gtest/gtest.h>

#include <string>

#include "app_window.hpp"

namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 1150;
constexpr int kMyStationPage = 3;
constexpr std::string_view kClosingNote = "Envoi en arrière-plan, sans bloquer l’application.";

class ServiceCardsWindow : public app_window::AppWindow {
 protected:
  void SetUp() override {
    make_data();
    launch({{"QUELMAR_DATA_DIR", data_ + "/donnees"}, {"LOCALAPPDATA", data_ + "/local"}}, kWidth, kHeight);
  }
  // The first placed item whose label ends with `tail`.
  static std::optional<test_support::Placed> ending_with(const test_support::Layout& l, std::string_view tail) {
    for (const auto& p : l.items)
      if (p.label.ends_with(tail)) return p;
    return std::nullopt;
  }
  // The wheel over the page until the notifications card's closing note lies wholly in the window.
  bool scroll_to_the_end() {
    for (int i = 0; i < 60; ++i) {
      const auto l = test_support::read_layout(layout_);
      const auto p = ending_with(l, kClosingNote);
      if (p && p->y1 <= static_cast<float>(height_) - 10) return true;
      conn_->click(win_, width_ * 3 / 4, height_ / 2, 5);  // the wheel, downwards
      settle(2);
    }
    return false;
  }
};

TEST_F(ServiceCardsWindow, TheFourCards) {
  const auto start = layout_when([](const test_support::Layout& l) { return l.find("Ma station").has_value(); });
  ASSERT_TRUE(start);
  click(*start->find("Ma station"));
  const auto page = layout_when([](const test_support::Layout& l) {
    return l.page == kMyStationPage && l.find("⚙ Réglages des logs (adresses et identifiants)");
  });
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->find("Fichier ADIF, HRD, N1MM+, Log4OM, eQSL, ClubLog, WaveLog, QRZ.com, LoTW…"));
  shot("my-station-logbooks.png");

  ASSERT_TRUE(scroll_to_the_end());
  settle();
  const auto end = test_support::read_layout(layout_);
  for (const char* label : {"Recherche des correspondants (QRZ.com…)", "Tracker Morvo", "##tracker-port",
                            "Notifications hors de l’application", "Notification Linux", "##discord-webhook"})
    EXPECT_TRUE(end.find(label)) << label;
  // The three cards' items (the cards above are scrolled under the top bar).
  test_support::Layout cards = end;
  const float top = end.find("Recherche des correspondants (QRZ.com…)")->y0;
  std::erase_if(cards.items, [top](const test_support::Placed& p) { return p.y0 < top; });
  for (const auto& fault : test_support::layout_faults(cards, kWidth)) ADD_FAILURE() << fault;

  // A webhook typed in: drawn as bullets, never as text.
  click(*end.find("##discord-webhook"));
  settle();
  const std::string webhook = "https://discord.com/api/webhooks/1/zzsecret";
  EXPECT_EQ(type_text(webhook), 0);
  settle();
  rest_pointer();
  settle();
  shot("my-station-services.png");
  const auto typed = test_support::read_layout(layout_);
  EXPECT_TRUE(typed.find("##discord-webhook"));
  for (const auto& p : typed.items) EXPECT_EQ(p.label.find("zzsecret"), std::string::npos) << p.label;
}

}  // namespace
