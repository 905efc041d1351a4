// The main window's nine pages in the real program under a private X server: each page reached by a
// click on its navigation pill, photographed, probed at a few places, and its reported layout checked
// for overlaps, at the window's two sizes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app_window.hpp"

using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t rgb(int r, int g, int b) {
  return (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) | static_cast<std::uint32_t>(b);
}

struct Nav {
  const char* name;
  std::uint32_t accent;
  bool cards;  // the page shows at least one card with its accent bar
};
// Navigation order.
constexpr std::array<Nav, 9> kPages = {{
    {"overview", rgb(70, 211, 211), true},
    {"satellites", rgb(244, 184, 72), true},
    {"sstv", rgb(240, 98, 172), true},
    {"drm", rgb(64, 224, 160), true},
    {"turbo", rgb(255, 214, 64), true},
    {"weather", rgb(92, 172, 255), false},
    {"station", rgb(110, 212, 126), true},
    {"radio", rgb(255, 142, 72), true},
    {"journal", rgb(166, 136, 255), false},
}};

int channel(std::uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// `over` painted with `colour` at alpha a (straight alpha, as the renderer blends).
std::uint32_t blend(std::uint32_t colour, int a, std::uint32_t over) {
  const auto mix = [&](int shift) {
    return static_cast<int>(std::lround((channel(colour, shift) * a + channel(over, shift) * (255 - a)) / 255.0));
  };
  return rgb(mix(16), mix(8), mix(0));
}

bool near(std::uint32_t a, std::uint32_t b, int tolerance = 3) {
  for (const int s : {16, 8, 0})
    if (std::abs(channel(a, s) - channel(b, s)) > tolerance) return false;
  return true;
}

// Rows of column x whose pixel is (nearly) `colour`.
std::vector<int> rows_of(const test_support::Image& img, int x, std::uint32_t colour, int y0 = 0, int y1 = -1) {
  std::vector<int> rows;
  if (y1 < 0) y1 = img.height;
  for (int y = y0; y < y1; ++y)
    if (near(img.pixel(x, y), colour, 2)) rows.push_back(y);
  return rows;
}

constexpr std::uint32_t kBarFill = rgb(8, 12, 22);
constexpr std::uint32_t kCentralFill = rgb(9, 14, 25);
constexpr std::uint32_t kCardFill = rgb(19, 29, 47);

class MainWindow : public app_window::AppWindow {
 protected:
  void SetUp() override {
    make_data();
    launch({{"QUELMAR_DATA_DIR", data_}});
  }

  // A capture once the window shows a picture that has stopped changing (two equal captures in a row,
  // not a plain fill; at most 8 s).
  test_support::Image shot() {
    if (auto img = settled_capture()) return *img;
    ADD_FAILURE() << "la fenêtre ne se stabilise pas";
    auto img = conn_->capture(win_);
    return img ? *img : test_support::Image{};
  }
};

using test_support::Placed;

bool overlap(const Placed& a, const Placed& b) {
  return a.x0 < b.x1 - 0.5f && b.x0 < a.x1 - 0.5f && a.y0 < b.y1 - 0.5f && b.y0 < a.y1 - 0.5f;
}

bool inside(const Placed& a, const Placed& b) { return a.x0 >= b.x0 && a.x1 <= b.x1 && a.y0 >= b.y0 && a.y1 <= b.y1; }

// Texts and controls do not overlap, cards (and the receive strip) do not overlap, a text lies wholly
// inside a card or outside every card, and nothing passes the window's right edge. The globe view is
// the surface its own texts and controls are drawn over: they lie wholly inside it, nothing else
// overlaps it, and it lies wholly inside a card or outside every card.
void check_layout(const std::vector<Placed>& placed, int width) {
  std::vector<Placed> items, cards, views;
  // The receive strip frames its own status text and the QSO panel its fields, as a card frames its content.
  for (const auto& p : placed) {
    if (p.label == "##globe-area") {
      views.push_back(p);
      continue;
    }
    (p.label == "##card" || p.label == "##rx-strip" || p.label == "##qso-panel" ? cards : items).push_back(p);
  }
  ASSERT_FALSE(items.empty());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_LE(items[i].x1, width + 0.5f) << items[i].label;
    for (std::size_t j = i + 1; j < items.size(); ++j)
      EXPECT_FALSE(overlap(items[i], items[j])) << "« " << items[i].label << " » / « " << items[j].label << " »";
    for (const auto& c : cards) {
      const auto& a = items[i];
      EXPECT_TRUE(inside(a, c) || !overlap(a, c)) << "« " << a.label << " » déborde de sa carte";
    }
    for (const auto& v : views)
      EXPECT_TRUE(inside(items[i], v) || !overlap(items[i], v)) << "« " << items[i].label << " » / vue du globe";
  }
  for (const auto& v : views) {
    EXPECT_LE(v.x1, width + 0.5f) << "vue du globe";
    for (const auto& c : cards) EXPECT_TRUE(inside(v, c) || !overlap(v, c)) << "la vue du globe déborde de sa carte";
  }
  // The QSO panel's frame wholly inside a card (the workshops' correspondent card) is nested; two
  // cards never are.
  const auto nested = [](const Placed& a, const Placed& b) { return a.label == "##qso-panel" && inside(a, b); };
  for (std::size_t i = 0; i < cards.size(); ++i)
    for (std::size_t j = i + 1; j < cards.size(); ++j)
      EXPECT_FALSE(overlap(cards[i], cards[j]) && !nested(cards[i], cards[j]) && !nested(cards[j], cards[i]))
          << "cartes " << i << "/" << j;
}

// Page values in navigation order.
constexpr std::array<int, 9> kPageValues = {0, 1, 2, 7, 8, 6, 3, 4, 5};

// Each page by its pill, at one window size whose automatic zoom is `zoom`.
void visit_pages(int width, int height, float zoom, std::size_t shown, const std::string& layout_file,
                 const std::function<void(int, int)>& click_at, const std::function<test_support::Image()>& shot) {
  const auto z = [&](float points) { return static_cast<int>(std::lround(points * zoom)); };
  auto first = shot();
  ASSERT_EQ(first.width, width);
  ASSERT_EQ(first.height, height);
  test_support::write_png(std::string(QUELMAR_BINARY_DIR) + "/page-" + std::to_string(width) + "-0-start.png", first);
  // The selected pill (of the page shown, `shown` in table order) gives the pills' top: its opaque accent bar (4 wide
  // at the column's 12-point margin) beside its fill at alpha 60; the pills follow every 42 + 10 points.
  int bar_row = -1;
  for (int y = 0; y < height && bar_row < 0; ++y)
    if (near(first.pixel(z(14), y), kPages[shown].accent, 2) &&
        near(first.pixel(z(190), y), blend(kPages[shown].accent, 60, kBarFill)))
      bar_row = y;
  ASSERT_GE(bar_row, 0) << "barre de la pastille sélectionnée introuvable";
  const float pill_top = static_cast<float>(bar_row) - (9 + 52 * static_cast<float>(shown)) * zoom;
  for (std::size_t i = 0; i < kPages.size(); ++i) {
    const auto& page = kPages[i];
    const int cy = static_cast<int>(std::lround(pill_top + (21 + 52 * static_cast<float>(i)) * zoom));
    click_at(z(120), cy);
    const auto img = shot();
    ASSERT_EQ(img.width, width);
    const std::string png = std::string(QUELMAR_BINARY_DIR) + "/page-" + std::to_string(width) + "-" +
                            std::to_string(i + 1) + "-" + page.name + ".png";
    test_support::write_png(png, img);
    SCOPED_TRACE(png);
    const auto placed = test_support::read_layout(layout_file);
    EXPECT_EQ(placed.page, kPageValues[i]);
    check_layout(placed.items, width);

    // Panel fills: top bar right end, navigation below the pills' column, central panel's bottom corner.
    EXPECT_EQ(img.pixel(width - 3, 2), kBarFill);
    EXPECT_EQ(img.pixel(3, height / 2), kBarFill);
    EXPECT_EQ(img.pixel(z(218) + 3, height - 3), kCentralFill);
    // The selected pill: accent bar and its fill at alpha 60 over the column.
    EXPECT_FALSE(rows_of(img, z(14), page.accent, static_cast<int>(pill_top + 52 * i * zoom),
                         static_cast<int>(pill_top + (52 * i + 42) * zoom))
                     .empty());
    EXPECT_TRUE(near(img.pixel(z(190), cy - z(14)), blend(page.accent, 60, kBarFill)))
        << std::hex << img.pixel(z(190), cy - z(14));
    if (page.cards) {
      // Cards start at the central panel's 22-point margin; their accent bar lies on that edge.
      const int edge = z(218 + 22) + 1;
      EXPECT_GE(rows_of(img, edge, page.accent, z(60)).size(), static_cast<std::size_t>(z(12)))
          << "barre d’accent des cartes";
      // The card's own fill just inside it.
      EXPECT_FALSE(rows_of(img, z(218 + 22 + 10), kCardFill, z(60)).empty()) << "fond de carte";
      // Nothing of the card is drawn in the panel's right margin.
      EXPECT_TRUE(rows_of(img, width - z(22) + 2, kCardFill, z(60)).empty()) << "marge droite";
    }
  }
}

}  // namespace

TEST_F(MainWindow, NinePagesAtBothWindowSizes) {
  const auto click = [&](int x, int y) { click_at(x, y); };
  visit_pages(1360, 900, 0.9f, 0, layout_, click, [&] { return shot(); });
  resize(1000, 700);
  std::this_thread::sleep_for(800ms);
  visit_pages(1000, 700, 0.7f, kPages.size() - 1, layout_, click, [&] { return shot(); });
}
