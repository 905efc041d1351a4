// The canvas side panel and context menu in headless frames, and the operations behind them, over
// a library in a temporary data folder.
#include "composer/canvas_side_panel.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/text_draw.hpp"
#include "library/library.hpp"
#include "support/process.hpp"
#include "ui/frame_harness.hpp"

namespace fs = std::filesystem;
using sstv_composer::ElementKind;
using sstv_composer::ElementRef;

namespace {

// new_banner takes corners, not a size. Width and height are written again afterwards so that they
// are exactly the arguments, whatever was derived from the rectangle.
records::Banner banner_at(float x, float y, float w, float h) {
  records::Banner b = sstv_composer::new_banner({x, y, x + w, y + h});
  b.width = w;
  b.height = h;
  return b;
}

records::PictureFrame frame_at(float x, float y, float w, float h) {
  records::PictureFrame f;
  f.x = x, f.y = y, f.width = w, f.height = h;
  return f;
}

// Holds everything the panel and the menu act on. The tests set up the composition through t() and
// c_, draw frames with panel_frame or menu_frame, then read the changed state back. GoogleTest
// builds a new fixture for each test, but the cases looped over inside one test share it.
class SidePanel : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-side");
    library_ = sstv_library::LibraryState(sstv_library::open_library(dir_));
    // Starts from an empty status, so that a later text can only come from the operation under
    // test.
    library_.status.clear();
    // Must come before the lines below and any call to t(), which dereference the composition
    // without a check.
    sstv_composer::start_composition(c_);
    // Emptied so that the tests can address their own elements from index 0.
    c_.composition->cliparts.clear();
    c_.composition->frames.clear();
  }
  void TearDown() override {
    // The composer and library states are reset before the folder the library was opened on is
    // removed.
    c_ = {};
    library_ = {};
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  records::Template& t() { return *c_.composition; }

  // One frame of the side panel on the selection, its outcome carried out.
  void panel_frame() {
    // The panel receives the template itself and also returns an outcome. Applying that outcome in
    // the same frame lets a test see the full effect of a click as soon as the frame ends. Without
    // a selection nothing is drawn, because the selection is dereferenced.
    h_.window_frame([&] {
      if (!c_.selection) return;
      const auto out = sstv_compose_canvas::show_canvas_side_panel(*c_.selection, t(), false, library_.entries);
      sstv_compose_canvas::apply_side_outcome(c_, library_, view_, contact_, out);
    });
  }
  // One frame of the context menu, held open.
  void menu_frame() {
    h_.window_frame([&] {
      // Reopened on every frame, because choosing an item closes an ImGui popup and the next frame
      // would otherwise draw no menu.
      ImGui::OpenPopup("menu");
      if (ImGui::BeginPopup("menu")) {
        sstv_compose_canvas::show_photo_menu(menu_enabled_, c_, library_, view_, contact_, paste_);
        ImGui::EndPopup();
      }
    });
  }
  // A click by label once the layout has settled.
  bool click(std::string_view label, const frames::OneFrame& one) {
    one();
    one();
    return frames::click(label, one);
  }

  // Declared first and so destroyed last, after the states that the frames work on.
  frames::Harness h_{ImVec2(1360, 900)};
  fs::path dir_;
  sstv_library::LibraryState library_;
  sstv_composer::ComposerState c_;
  sstv_library::GalleryView view_;
  records::Contact contact_;
  bool menu_enabled_ = true;
  bool paste_ = false;
};

}  // namespace

// One colour does not count as a gradient: the first two cases, with none and one, receive the
// tricolour, while the third keeps its own two colours.
TEST_F(SidePanel, BannerPosterStyleGivesTheTricolourUnlessAGradientIsSet) {
  struct Case {
    std::vector<records::Color> gradient;
    float opacity;
    std::vector<records::Color> after;
  } cases[] = {
      {{}, 0.0f, {{0, 85, 164}, {255, 255, 255}, {239, 65, 53}}},
      {{{9, 9, 9}}, 0.95f, {{0, 85, 164}, {255, 255, 255}, {239, 65, 53}}},
      {{{1, 1, 1}, {2, 2, 2}}, 0.2f, {{1, 1, 1}, {2, 2, 2}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.gradient.size());
    t().banners = {banner_at(0.1f, 0.1f, 0.5f, 0.2f)};
    t().banners[0].gradient = k.gradient;
    t().banners[0].opacity = k.opacity;
    // Set beforehand so that the last check proves the style switches italic off, not merely that
    // it was never on.
    t().banners[0].style.italic = true;
    c_.selection = ElementRef{ElementKind::Banner, 0};
    ASSERT_TRUE(click("Style affiche", [this] { panel_frame(); }));
    const records::Banner& b = t().banners[0];
    EXPECT_EQ(b.gradient, k.after);
    EXPECT_GE(b.opacity, 0.9f);
    // Together with the line above, this makes 0.9 a floor and not a fixed value: 0.2 must rise to
    // at least 0.9, while 0.95 must not drop.
    EXPECT_GE(b.opacity, k.opacity);
    EXPECT_EQ(b.text_color, (records::Color{255, 230, 0}));
    EXPECT_TRUE(b.style.bold && b.style.outline && !b.style.italic);
  }
}

TEST_F(SidePanel, VerticalGradientOnlyWithTwoColoursOrMore) {
  t().banners = {banner_at(0.1f, 0.1f, 0.5f, 0.2f)};
  c_.selection = ElementRef{ElementKind::Banner, 0};
  for (std::size_t n : {0u, 1u, 2u, 3u}) {
    t().banners[0].gradient.assign(n, records::Color{5, 5, 5});
    panel_frame();
    EXPECT_EQ(ui::probe::find("Dégradé vertical").has_value(), n >= 2) << n;
    // This label is expected at every count, so a missing gradient control cannot be explained by
    // a panel that was not drawn.
    EXPECT_TRUE(ui::probe::find("Cadre choisi"));
  }
}

TEST_F(SidePanel, FrameSlidersStayWithinThePicture) {
  t().frames = {frame_at(0.95f, 0.5f, 0.3f, 0.3f)};
  c_.selection = ElementRef{ElementKind::Frame, 0};
  panel_frame();
  // Only 0.05 is left to the right of x 0.95, less than the minimum of 0.08, so drawing the panel
  // is enough to bring the width from 0.3 to 0.08. The height has 0.5 available and keeps its 0.3.
  EXPECT_FLOAT_EQ(t().frames[0].width, 0.08f) << "Largeur ranges 0.08 to 0.08 at x 0.95";
  EXPECT_FLOAT_EQ(t().frames[0].height, 0.3f);
  const auto r = ui::probe::find("Largeur");
  ASSERT_TRUE(r);
  // Drags from the slider's left end to 40 pixels past its right end, which would raise the width
  // if the range had any room.
  frames::drag(ImVec2(r->min.x + 2, r->center().y), ImVec2(r->max.x + 40, r->center().y), 4, [&] { panel_frame(); });
  EXPECT_FLOAT_EQ(t().frames[0].width, 0.08f);
  EXPECT_TRUE(ui::probe::find("Cadre image 1"));
  EXPECT_TRUE(ui::probe::find("##cadre-image:image de l’OM (réponse)"));
}

TEST_F(SidePanel, FramePictureButtons) {
  t().frames = {frame_at(0.1f, 0.1f, 0.3f, 0.3f)};
  t().frames[0].picture = "20260101-000000";
  c_.selection = ElementRef{ElementKind::Frame, 0};
  // Removing sets the empty flag as well as dropping the id. Without the flag, a frame with no id
  // would stand for the correspondent's picture, which is what the second button restores.
  ASSERT_TRUE(click("✕ Enlever l’image", [this] { panel_frame(); }));
  EXPECT_TRUE(t().frames[0].empty);
  EXPECT_FALSE(t().frames[0].picture);
  // The labels are looked up after another frame, since the panel has to be drawn again from the
  // changed state.
  panel_frame();
  EXPECT_FALSE(ui::probe::find("✕ Enlever l’image"));
  EXPECT_TRUE(ui::probe::find("##cadre-image:case vide"));
  ASSERT_TRUE(click("↺ Image de l’OM", [this] { panel_frame(); }));
  EXPECT_FALSE(t().frames[0].empty);
  panel_frame();
  EXPECT_FALSE(ui::probe::find("↺ Image de l’OM"));
  ASSERT_TRUE(click("🖼 Choisir l’image de ce cadre…", [this] { panel_frame(); }));
  ASSERT_TRUE(c_.frame_awaiting_picture);
  EXPECT_EQ(c_.frame_awaiting_picture->index, 0u);
  // The target pairs an index with the list revision it was taken at; the index can be relied on
  // only while the two revisions are equal.
  EXPECT_EQ(c_.frame_awaiting_picture->revision, c_.list_revision);
  EXPECT_TRUE(view_.reply_pick_open);
}

// The empty flag wins over an id, even a known one. After that a known id gives its title, while
// an unknown id such as "zz" gives the same name as no id at all.
TEST(FramePictureName, EmptyTitledOrTheCorrespondents) {
  std::vector<records::Entry> entries(2);
  entries[0].id = "a", entries[0].title = "Photo A";
  entries[1].id = "b", entries[1].title = "Photo B";
  struct Case {
    std::optional<std::string> picture;
    bool empty;
    std::string_view name;
  } cases[] = {{std::nullopt, true, "case vide"},
               {"b", true, "case vide"},
               {"b", false, "Photo B"},
               {"zz", false, "image de l’OM (réponse)"},
               {std::nullopt, false, "image de l’OM (réponse)"}};
  for (const Case& k : cases) {
    records::PictureFrame f;
    f.picture = k.picture;
    f.empty = k.empty;
    EXPECT_EQ(sstv_compose_canvas::frame_picture_name(f, entries), k.name);
  }
}

// The banner at (0.97, 0.98) leaves less room than the smallest frame side of 0.08, so the new
// frame has to start at 0.92 or less on both axes to end inside the picture. The last argument
// chooses a frame when true and a clipart when false.
TEST_F(SidePanel, TextReplacedNearTheCornerByAFrameInsideThePicture) {
  t().banners = {banner_at(0.97f, 0.98f, 0.02f, 0.01f), banner_at(0.1f, 0.1f, 0.3f, 0.2f)};
  t().frames = {frame_at(0.1f, 0.5f, 0.2f, 0.2f)};
  const auto before = c_.list_revision;
  sstv_compose_canvas::replace_text_element(c_, library_, view_, contact_, ElementKind::Banner, 0, true);
  ASSERT_EQ(t().banners.size(), 1u);
  ASSERT_EQ(t().frames.size(), 2u);
  const records::PictureFrame& f = t().frames[1];
  EXPECT_LE(f.x, 0.92f);
  EXPECT_LE(f.y, 0.92f);
  EXPECT_GE(f.width, 0.08f - 1e-6f);
  EXPECT_GE(f.height, 0.08f - 1e-6f);
  EXPECT_LE(f.x + f.width, 1.0f + 1e-6f);
  EXPECT_LE(f.y + f.height, 1.0f + 1e-6f);
  EXPECT_FALSE(f.empty);
  EXPECT_FALSE(f.picture);
  // The new frame goes after the existing one, so it has index 1 and the first frame keeps its
  // place.
  EXPECT_EQ(c_.selection, (ElementRef{ElementKind::Frame, 1}));
  ASSERT_TRUE(c_.frame_awaiting_picture);
  EXPECT_EQ(c_.frame_awaiting_picture->index, 1u);
  EXPECT_NE(c_.list_revision, before);
  // The target must carry the revision reached after the banner was removed and the frame added;
  // one taken earlier would be stale from the start.
  EXPECT_EQ(c_.frame_awaiting_picture->revision, c_.list_revision);
  EXPECT_TRUE(view_.reply_pick_open);
  EXPECT_TRUE(c_.preview_stamp.empty());
  EXPECT_EQ(library_.status, sstv_compose_canvas::kFrameInPlace);

  // A later removal makes the pending target stale.
  sstv_composer::delete_element(c_, ElementRef{ElementKind::Frame, 0});
  // Deleting frame 0 moves the awaited frame from index 1 to 0 while the target still says 1. The
  // differing revision is what reveals this.
  EXPECT_NE(c_.frame_awaiting_picture->revision, c_.list_revision);
}

TEST_F(SidePanel, TextMarkedForAClipartStaysInPlace) {
  t().layers.push_back({});
  t().layers[0].text = "AB";
  t().layers[0].x = 0.2f, t().layers[0].y = 0.3f, t().layers[0].size = 20;
  // Unlike the frame route, this one leaves the text in the list and only records a swap: which
  // element, its rectangle and the current revision.
  sstv_compose_canvas::replace_text_element(c_, library_, view_, contact_, ElementKind::TextLayer, 0, false);
  EXPECT_EQ(t().layers.size(), 1u);
  ASSERT_TRUE(c_.clipart_swap);
  EXPECT_EQ(c_.clipart_swap->element, (ElementRef{ElementKind::TextLayer, 0}));
  EXPECT_NEAR(c_.clipart_swap->rect.x0, 0.2f, 1e-6);
  EXPECT_EQ(c_.clipart_swap->revision, c_.list_revision);
  EXPECT_TRUE(view_.cliparts_gallery_open);
  EXPECT_EQ(library_.status, sstv_compose_canvas::kClipartInPlace);
  // An index past the end does nothing.
  library_.status.clear();
  c_.clipart_swap.reset();
  sstv_compose_canvas::replace_text_element(c_, library_, view_, contact_, ElementKind::TextLayer, 3, false);
  EXPECT_FALSE(c_.clipart_swap);
  EXPECT_TRUE(library_.status.empty());
}

// After a 3 × 3 mosaic a text is not turned into a tenth frame, which would never be drawn.
TEST_F(SidePanel, NinthFrameIsTheLimitOfAReplacement) {
  // i % 3 is the column and i / 3 the row: i = 5 gives x 0.66 and y 0.33.
  for (int i = 0; i < 9; ++i) t().frames.push_back(frame_at(0.33f * (i % 3), 0.33f * (i / 3), 0.3f, 0.3f));
  t().banners = {banner_at(0.1f, 0.1f, 0.3f, 0.2f)};
  c_.selection = ElementRef{ElementKind::Banner, 0};
  ASSERT_TRUE(click("🖼 Une image reçue…", [this] { panel_frame(); }));
  EXPECT_EQ(t().frames.size(), 9u);
  // The limit has to be tested before the text is removed, or a refusal would lose the banner
  // without adding a frame.
  EXPECT_EQ(t().banners.size(), 1u);
  EXPECT_EQ(library_.status, sstv_compose_canvas::kFrameLimit);
  EXPECT_FALSE(c_.frame_awaiting_picture);
  EXPECT_FALSE(view_.reply_pick_open);
  EXPECT_EQ(c_.selection, (ElementRef{ElementKind::Banner, 0}));
  // The menu's frame is not added either, silently.
  c_.selection = ElementRef{ElementKind::Clipart, 0};
  library_.status.clear();
  sstv_compose_canvas::add_picture_frame(c_, view_);
  EXPECT_EQ(t().frames.size(), 9u);
  EXPECT_TRUE(library_.status.empty());
}

TEST_F(SidePanel, RemoveTemplateKeepsThePhoto) {
  c_.background_photo = image::RgbPicture::filled(4, 4, 1, 2, 3);
  t().banners = {banner_at(0.1f, 0.1f, 0.3f, 0.2f)};
  t().frames = {frame_at(0.1f, 0.5f, 0.2f, 0.2f)};
  t().background = "x.png";
  const std::string old_id = t().id;
  const auto width = t().width;
  c_.selection = ElementRef{ElementKind::Banner, 0};
  // Switched on, like the selection above, so that the reset can be observed.
  c_.new_text_frame = true;
  ASSERT_TRUE(click("Retirer le template (textes et décors)", [this] { menu_frame(); }));
  EXPECT_NE(t().id, old_id);
  EXPECT_EQ(t().name, "Sans template");
  EXPECT_TRUE(t().banners.empty() && t().frames.empty() && t().layers.empty() && t().cliparts.empty());
  EXPECT_FALSE(t().background);
  // The replacement template has a new id and name but keeps the canvas width.
  EXPECT_EQ(t().width, width);
  EXPECT_TRUE(c_.background_photo);
  EXPECT_FALSE(c_.selection);
  EXPECT_FALSE(c_.new_text_frame);
  EXPECT_EQ(library_.status, sstv_compose_canvas::kTemplateRemoved);
}

TEST_F(SidePanel, RemovePhoto) {
  c_.background_photo = image::RgbPicture::filled(4, 4, 1, 2, 3);
  c_.preview_stamp = "x";
  ASSERT_TRUE(click("Retirer la photo et en choisir une autre…", [this] { menu_frame(); }));
  EXPECT_FALSE(c_.background_photo);
  EXPECT_TRUE(c_.preview_stamp.empty());
  // One click does both steps: the photo is dropped and the gallery opens for the next one.
  EXPECT_TRUE(view_.photos_gallery_open);
  EXPECT_EQ(library_.status, sstv_compose_canvas::kPhotoRemoved);
}

TEST_F(SidePanel, MenuItemsBySelection) {
  c_.preview_texture.emplace();
  t().banners = {banner_at(0.1f, 0.1f, 0.3f, 0.2f)};
  // One element of each kind, so that index 0 is valid for every selection below.
  t().cliparts.push_back({});
  t().frames = {frame_at(0.1f, 0.5f, 0.2f, 0.2f)};
  const std::string add = "🖼 Ajouter une image reçue (cadre)…",
                    put = "🖼 Mettre une image reçue à la place de ce texte…",
                    frame = "🖼 Choisir l’image reçue de ce cadre…";
  // The three picture items replace one another: "add" without a selection or on a clipart, "put"
  // on a text, "frame" on a frame.
  struct Case {
    std::optional<ElementRef> selection;
    std::string_view shown, absent;
  } cases[] = {
      {std::nullopt, add, put},
      {ElementRef{ElementKind::Clipart, 0}, add, put},
      {ElementRef{ElementKind::Banner, 0}, put, add},
      {ElementRef{ElementKind::Frame, 0}, frame, add},
  };
  for (const Case& k : cases) {
    c_.selection = k.selection;
    menu_frame();
    // Drawn a second time because ImGui uses the first frame of a popup to measure it.
    menu_frame();
    EXPECT_TRUE(ui::probe::find(k.shown)) << k.shown;
    EXPECT_FALSE(ui::probe::find(k.absent)) << k.absent;
  }
  // The added frame is selected and awaits its picture.
  c_.selection = ElementRef{ElementKind::Clipart, 0};
  ASSERT_TRUE(click(add, [this] { menu_frame(); }));
  EXPECT_EQ(t().frames.size(), 2u);
  EXPECT_EQ(c_.selection, (ElementRef{ElementKind::Frame, 1}));
  // The comparison covers the whole frame, so apart from its position and size the added frame
  // must have default values.
  EXPECT_EQ(t().frames[1], frame_at(0.52f, 0.30f, 0.42f, 0.42f));
  ASSERT_TRUE(c_.frame_awaiting_picture);
  EXPECT_EQ(c_.frame_awaiting_picture->index, 1u);
  EXPECT_TRUE(view_.reply_pick_open);
}

TEST_F(SidePanel, EveryMenuItemDisabledDuringATransmission) {
  c_.preview_texture.emplace();
  c_.background_photo = image::RgbPicture::filled(4, 4, 1, 2, 3);
  t().banners = {banner_at(0.1f, 0.1f, 0.3f, 0.2f)};
  menu_enabled_ = false;
  for (const char* item :
       {"🖼 Ajouter une image reçue (cadre)…", "Choisir une autre photo…", "Retirer la photo et en choisir une autre…",
        "Retirer le template (textes et décors)", "Coller une image"}) {
    SCOPED_TRACE(item);
    // True here means only that the item was found and clicked; the checks after the loop show
    // that nothing came of it.
    ASSERT_TRUE(click(item, [this] { menu_frame(); }));
  }
  EXPECT_EQ(t().banners.size(), 1u);
  EXPECT_TRUE(t().frames.empty());
  EXPECT_TRUE(c_.background_photo);
  EXPECT_FALSE(view_.photos_gallery_open || view_.reply_pick_open);
  EXPECT_FALSE(paste_);
  EXPECT_TRUE(library_.status.empty());
  // Enabled, "Coller une image" asks for a paste.
  menu_enabled_ = true;
  ASSERT_TRUE(click("Coller une image", [this] { menu_frame(); }));
  // The menu only raises this flag; it is the caller's part to act on it.
  EXPECT_TRUE(paste_);
}
