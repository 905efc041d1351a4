// Banners in the template editor: the geometry rules as tables, the section's cards, and the
// handling on the preview driven by the pointer in headless frames of the whole editor body.
#include "composer/banner_editing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "composer/template_editor.hpp"
#include "library/template_store.hpp"
#include "support/process.hpp"
#include "ui/frame_harness.hpp"

namespace fs = std::filesystem;
namespace tools = sstv_template_tools;
using sstv_composer::ElementKind;
using sstv_composer::ElementRef;

namespace {

// Starts from the editor's own new banner, so text, style and opacity keep their defaults and only
// the geometry differs. The four values are fractions of the picture, not pixels.
records::Banner box(float x, float y, float w, float h) {
  records::Banner b = tools::new_editor_banner();
  b.x = x, b.y = y, b.width = w, b.height = h;
  return b;
}

}  // namespace

TEST(BannerGeometry, ScreenRectangle) {
  const tools::ScreenBox preview{100, 50, 500, 370};  // 400 × 320
  // A fraction is scaled by the preview's size and shifted by its corner. In the first case the
  // top is 50 + 0.4 × 320 = 178 and the bottom 178 + 0.2 × 320 = 242. In the third the raw left
  // edge is 100 − 0.25 × 400 = 0, so the right edge is 0 + 200 = 200; taken from the clamped left
  // it would be 300.
  struct Case {
    records::Banner banner;
    tools::ScreenBox rect;
  } cases[] = {
      {box(0, 0.4f, 1, 0.2f), {100, 178, 500, 242}},
      {box(0.5f, 0.5f, 1, 1), {300, 210, 500, 370}},      // right and bottom held inside
      {box(-0.25f, 0, 0.5f, 0.5f), {100, 50, 200, 210}},  // right edge from the unclamped left
  };
  for (const Case& c : cases) {
    const tools::ScreenBox r = tools::banner_screen_rect(c.banner, preview);
    EXPECT_FLOAT_EQ(r.l, c.rect.l);
    EXPECT_FLOAT_EQ(r.t, c.rect.t);
    EXPECT_FLOAT_EQ(r.r, c.rect.r);
    EXPECT_FLOAT_EQ(r.b, c.rect.b);
  }
}

TEST(BannerGeometry, ResizeAndMoveClamps) {
  // Size of the preview in points. Pointer distances are divided by it, so 40 points across give
  // 40 / 400 = 0.1 and 30 points down give 30 / 300 = 0.1.
  constexpr float W = 400, H = 300;
  // A resize may grow a side up to 1 minus its position and shrink it to 0.05; a move keeps the
  // position between 0 and 1 minus the size. At x 0.99 only 0.01 is left, and the 0.05 minimum
  // wins, so that banner reaches past the edge.
  struct Case {
    const char* what;
    records::Banner banner;
    bool resize;
    float dx, dy;
    float x, y, w, h;
  } cases[] = {
      {"resize far right at x 0.8", box(0.8f, 0, 0.1f, 0.2f), true, 5000, 0, 0.8f, 0, 0.2f, 0.2f},
      {"resize far left", box(0.8f, 0, 0.2f, 0.2f), true, -5000, 0, 0.8f, 0, 0.05f, 0.2f},
      {"resize far down at y 0.7", box(0, 0.7f, 0.5f, 0.1f), true, 0, 5000, 0, 0.7f, 0.5f, 0.3f},
      {"resize past the edge at x 0.99", box(0.99f, 0, 0.1f, 0.2f), true, 100, 0, 0.99f, 0, 0.05f, 0.2f},
      {"move a full-width banner sideways", box(0, 0.4f, 1, 0.2f), false, 300, 0, 0, 0.4f, 1, 0.2f},
      {"move height 0.2 far down", box(0, 0.4f, 1, 0.2f), false, 0, 5000, 0, 0.8f, 1, 0.2f},
      {"move far up and left", box(0.3f, 0.3f, 0.2f, 0.2f), false, -5000, -5000, 0, 0, 0.2f, 0.2f},
      {"move by 40 points", box(0.1f, 0.1f, 0.2f, 0.2f), false, 40, 30, 0.2f, 0.2f, 0.2f, 0.2f},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.resize)
      tools::resize_banner(c.banner, c.dx, c.dy, W, H);
    else
      tools::move_banner(c.banner, c.dx, c.dy, W, H);
    // An absolute tolerance, because results such as 1 − 0.8 are rounded in float and some of the
    // expected values are exactly 0.
    EXPECT_NEAR(c.banner.x, c.x, 1e-6);
    EXPECT_NEAR(c.banner.y, c.y, 1e-6);
    EXPECT_NEAR(c.banner.width, c.w, 1e-6);
    EXPECT_NEAR(c.banner.height, c.h, 1e-6);
  }
}

TEST(BannerGeometry, PosterStyleGradientAndOpacity) {
  const std::vector<records::Color> tricolour = {{0, 85, 164}, {255, 255, 255}, {239, 65, 53}};
  const std::vector<records::Color> two = {{1, 1, 1}, {2, 2, 2}};
  // The style replaces a gradient of fewer than two colours by the tricolour and leaves one of two
  // or more alone. Opacity is raised to 0.9 but not lowered: 0.5 becomes 0.9 while 0.95 stays.
  struct Case {
    std::vector<records::Color> gradient;
    float opacity;
    std::vector<records::Color> expected_gradient;
    float expected_opacity;
  } cases[] = {
      {{}, 0.5f, tricolour, 0.9f},
      {{{5, 5, 5}}, 0.95f, tricolour, 0.95f},
      {two, 0.2f, two, 0.9f},
  };
  for (Case& c : cases) {
    records::Banner b = tools::new_editor_banner();
    b.gradient = c.gradient;
    b.opacity = c.opacity;
    tools::apply_banner_poster_style(b);
    EXPECT_EQ(b.gradient, c.expected_gradient);
    EXPECT_FLOAT_EQ(b.opacity, c.expected_opacity);
    // Bold and the yellow text are expected in every case, whatever the gradient and opacity were
    // before.
    EXPECT_TRUE(b.style.bold);
    EXPECT_EQ(b.text_color, (records::Color{255, 230, 0}));
  }
}

namespace {

// Runs the whole template editor against a library in a temporary folder. The template is emptied
// of its elements first, so labels, indices and counts in the tests come from the banners a test
// adds.
class BannerSection : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-banners");
    library_ = sstv_library::LibraryState(sstv_library::open_library(dir_));
    composer_ = sstv_composer::open_composer();
    auto& t = composer_.editor_template;
    t.layers.clear();
    t.banners.clear();
    t.cliparts.clear();
    t.frames.clear();
    t.width = 320;
    t.height = 256;
  }
  void TearDown() override {
    // Both states are replaced by empty ones before their folder is deleted. The error code
    // overload keeps a failed removal from throwing out of the teardown.
    composer_ = {};
    library_ = {};
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void frame() {
    h_.window_frame([&] { tools::show_template_editor(composer_, library_, links_, h_.context()); });
  }
  // The callable captures the fixture by pointer and must not outlive the test; the click and drag
  // helpers use it to draw the frames they need.
  frames::OneFrame one() {
    return [this] { frame(); };
  }
  // Draws two frames before the click, so changes a test made directly to the state are on screen
  // when the label is looked up. `index` picks one of several widgets with the same label, counted
  // from 0.
  bool click(std::string_view label, std::size_t index = 0) {
    frame();
    frame();
    return frames::click(label, one(), index);
  }
  std::vector<records::Banner>& banners() { return composer_.editor_template.banners; }
  // Gives the preview's rectangle after two fresh frames. Tests also call it just to redraw before
  // they look up the resize square. If the preview is not found, the result is a default
  // rectangle, not a failure.
  ui::probe::Rect preview() {
    frame();
    frame();
    return ui::probe::find("##template-preview").value_or(ui::probe::Rect{});
  }
  // Turns fractions of the preview into a screen point, the same units as a banner's geometry, so
  // a test can aim at a banner by its own coordinates.
  ImVec2 at(const ui::probe::Rect& r, float u, float v) {
    return ImVec2(r.min.x + u * r.width(), r.min.y + v * r.height());
  }
  std::optional<ElementRef> banner(std::size_t i) { return ElementRef{ElementKind::Banner, i}; }

  frames::Harness h_{ImVec2(1400, 4000)};
  fs::path dir_;
  sstv_library::LibraryState library_;
  sstv_composer::ComposerState composer_;
  records::Contact contact_;
  // Initialised from contact_, so it has to stay declared after it.
  tools::EditorLinks links_{contact_, [] {}};
};

}  // namespace

// A new banner is selected at once, with its full card and its handles on the preview.
TEST_F(BannerSection, NewBannerIsSelected) {
  ASSERT_TRUE(click("Ajouter une bannière"));
  ASSERT_EQ(banners().size(), 1u);
  EXPECT_EQ(banners()[0], tools::new_editor_banner());
  EXPECT_EQ(composer_.editor_selection, banner(0));
  EXPECT_TRUE(composer_.editor_changed);
  const auto r = preview();
  EXPECT_TRUE(ui::probe::find("Largeur")) << "the full card";
  EXPECT_TRUE(ui::probe::find(tools::kBannerHint));
  const auto square = ui::probe::find("##banner-resize");
  ASSERT_TRUE(square);
  // The square sits inside the banner's bottom right corner. A new banner spans the full width and
  // ends at 0.6 of the height, which puts that corner on the preview's right edge.
  EXPECT_FLOAT_EQ(square->width(), tools::kResizeSquare);
  EXPECT_FLOAT_EQ(square->max.x, r.max.x);
  EXPECT_FLOAT_EQ(square->max.y, r.min.y + 0.6f * r.height());
  EXPECT_TRUE(frames::Harness::drew_colour_in(IM_COL32(255, 255, 0, 255), *square));
}

// At 8 banners the button is disabled; a file of 10 shows 10 cards and keeps it disabled.
TEST_F(BannerSection, EightAtMost) {
  for (int i = 0; i < 7; ++i) banners().push_back(box(0, 0.1f * i, 1, 0.1f));
  ASSERT_TRUE(click("Ajouter une bannière"));
  ASSERT_EQ(banners().size(), 8u);
  // Cleared so that the next click can show it changes nothing. That click still returns true,
  // since the label is found even when the button is disabled; the refusal shows in the count and
  // in this flag.
  composer_.editor_changed = false;
  ASSERT_TRUE(click("Ajouter une bannière"));
  EXPECT_EQ(banners().size(), 8u);
  EXPECT_FALSE(composer_.editor_changed);

  records::Template t = records::clone_template(composer_.editor_template);
  t.id = "dix";
  t.name = "Dix";
  // Ten banners are more than the button allows. They go through a save, a reload and the loading
  // into the editor to show that the limit applies to adding and does not cut down a stored
  // template.
  t.banners.assign(10, box(0, 0, 1, 0.1f));
  ASSERT_TRUE(sstv_library::save_template(library_, t, std::nullopt, false));
  sstv_library::reload_library(library_);
  const auto stored = std::find_if(library_.templates.begin(), library_.templates.end(),
                                   [](const records::Template& x) { return x.id == "dix"; });
  ASSERT_NE(stored, library_.templates.end());
  sstv_composer::load_template_background(composer_, library_, records::clone_template(*stored));
  frame();
  frame();
  EXPECT_TRUE(ui::probe::find("Bannière 10"));
  EXPECT_EQ(ui::probe::count("##banner-text"), 10u);
  ASSERT_TRUE(click("Ajouter une bannière"));
  EXPECT_EQ(banners().size(), 10u);
}

// Removing the selected banner leaves none selected; removing the second of three keeps the order.
TEST_F(BannerSection, Removal) {
  for (const char* text : {"un", "deux", "trois"}) {
    banners().push_back(box(0, 0, 1, 0.2f));
    banners().back().text = text;
  }
  composer_.editor_selection = banner(1);
  // Each card has its own "Retirer", so index 1 is the second banner's button.
  ASSERT_TRUE(click("Retirer", 1));
  ASSERT_EQ(banners().size(), 2u);
  EXPECT_EQ(banners()[0].text, "un");
  EXPECT_EQ(banners()[1].text, "trois");
  EXPECT_FALSE(composer_.editor_selection);
  EXPECT_TRUE(composer_.editor_changed);
  // A click on a header selects; only the selected card is whole.
  ASSERT_TRUE(click("Bannière 2"));
  EXPECT_EQ(composer_.editor_selection, banner(1));
  // The selection changes during the click's frames; one more frame draws the cards with the new
  // selection before they are counted.
  frame();
  EXPECT_EQ(ui::probe::count("Largeur"), 1u);
}

// "Style affiche" on the card.
TEST_F(BannerSection, PosterStyleOnTheCard) {
  banners().push_back(box(0, 0, 1, 0.2f));
  banners()[0].opacity = 0.5f;
  composer_.editor_selection = banner(0);
  ASSERT_TRUE(click("Style affiche"));
  EXPECT_EQ(banners()[0].gradient.size(), 3u);
  EXPECT_FLOAT_EQ(banners()[0].opacity, 0.9f);
  EXPECT_TRUE(composer_.editor_changed);
  frame();
  EXPECT_TRUE(ui::probe::find("Dégradé vertical")) << "shown for a gradient";
}

// Dragging on the preview: the resize square stops at the edge and at 5 %, a move stops at the edges.
TEST_F(BannerSection, PointerResizeAndMove) {
  // At x 0.8 the width can grow from 0.1 to 0.2 at most, and the drag of 2000 points goes far
  // beyond that.
  banners().push_back(box(0.8f, 0.1f, 0.1f, 0.3f));
  composer_.editor_selection = banner(0);
  auto r = preview();
  auto square = ui::probe::find("##banner-resize");
  ASSERT_TRUE(square);
  frames::drag(square->center(), ImVec2(square->center().x + 2000, square->center().y), 6, one());
  EXPECT_NEAR(banners()[0].width, 0.2f, 1e-5);
  EXPECT_TRUE(composer_.editor_changed);
  // The comma operator redraws first and then looks the square up again. The resize has moved it,
  // so the old rectangle would no longer be under the pointer.
  square = (preview(), ui::probe::find("##banner-resize"));
  ASSERT_TRUE(square);
  frames::drag(square->center(), ImVec2(square->center().x - 2000, square->center().y), 6, one());
  EXPECT_NEAR(banners()[0].width, 0.05f, 1e-5);

  // A full-width banner dragged sideways stays at x 0; far down it stops at 1 − height.
  banners()[0] = box(0, 0.4f, 1, 0.2f);
  composer_.editor_selection.reset();
  r = preview();
  // The start point lies at 0.5 of the height, inside the banner's 0.4 to 0.6. With width 1 the
  // largest x is 1 − 1 = 0, so the sideways drag leaves it in place.
  frames::drag(at(r, 0.3f, 0.5f), at(r, 0.9f, 0.5f), 6, one());
  EXPECT_FLOAT_EQ(banners()[0].x, 0);
  EXPECT_EQ(composer_.editor_selection, banner(0)) << "the drag's start selects";
  r = preview();
  frames::drag(at(r, 0.3f, 0.5f), ImVec2(at(r, 0.3f, 0.5f).x, r.max.y + 2000), 6, one());
  EXPECT_NEAR(banners()[0].y, 0.8f, 1e-5);
}

// Overlap: the later banner is picked and moved; the square of the selected one wins over a banner under it.
TEST_F(BannerSection, OverlapAndTheSquare) {
  banners().push_back(box(0, 0, 0.6f, 0.5f));
  banners().push_back(box(0.3f, 0.2f, 0.6f, 0.5f));
  auto r = preview();
  // The point (0.45, 0.35) lies in both banners: the first covers 0 to 0.6 by 0 to 0.5, the second
  // 0.3 to 0.9 by 0.2 to 0.7. Moving down by 0.1 takes the second from y 0.2 to 0.3.
  frames::drag(at(r, 0.45f, 0.35f), at(r, 0.45f, 0.45f), 4, one());
  EXPECT_EQ(composer_.editor_selection, banner(1));
  EXPECT_NEAR(banners()[1].y, 0.3f, 1e-4);
  EXPECT_FLOAT_EQ(banners()[0].y, 0);

  // The first banner selected: its square lies over the second; a drag there resizes the first only.
  composer_.editor_selection = banner(0);
  preview();
  const auto square = ui::probe::find("##banner-resize");
  ASSERT_TRUE(square);
  // A full copy, so that the comparison after the drag catches a change to any compared field of
  // the second banner, not just its position.
  const records::Banner second = banners()[1];
  const float width = banners()[0].width;
  frames::drag(square->center(), ImVec2(square->center().x + 40, square->center().y), 4, one());
  EXPECT_EQ(banners()[1], second);
  EXPECT_GT(banners()[0].width, width);
  EXPECT_EQ(composer_.editor_selection, banner(0));
}
