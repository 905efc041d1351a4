// The compose canvas in headless frames with a scripted pointer and keys, over a library in a
// temporary data folder.
#include "composer/compose_canvas.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <imgui_stdlib.h>

#include "image/image_export.hpp"
#include "image/image_load.hpp"
#include "library/gallery_storage.hpp"
#include "library/library.hpp"
#include "support/process.hpp"
#include "ui/frame_harness.hpp"

namespace fs = std::filesystem;
using sstv_composer::DragMode;
using sstv_composer::ElementKind;
using sstv_composer::ElementRef;

namespace {

// Slots of ImGui's KeysDown array. SetUp ties them to Delete and V through KeyMap, and press_key
// writes to them, so the two must differ and stay inside the array.
constexpr int kDeleteKey = 300;
constexpr int kVKey = 301;

// A test goes through empty_composition() or the canvas's own start, then canvas() for the
// rectangle, then pointer or key helpers that run frames, and reads the results from composer_,
// library_ and fresh_. SetUp needs the ImGui context, which h_ has as a member built before it
// runs.
class Canvas : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-canvas");
    library_ = sstv_library::LibraryState(sstv_library::open_library(dir_));
    // Tests compare the status with what the canvas writes, or expect it empty, so whatever
    // opening the library left there is dropped.
    library_.status.clear();
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Delete] = kDeleteKey;
    io.KeyMap[ImGuiKey_V] = kVKey;
  }
  void TearDown() override {
    // Both states are emptied while the folder still exists, and only then is it deleted. The
    // error code keeps a failed deletion from throwing out of the teardown.
    composer_ = {};
    library_ = {};
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // One frame of the canvas, then (when `with_field`) a text field under it.
  void frame() {
    h_.window_frame([&] {
      // fresh_ is overwritten in every frame: it holds a picture only if the last frame rendered
      // one, so a test must read it before running another.
      fresh_ = sstv_compose_canvas::show_compose_canvas(composer_, library_, contact_, on_air_, h_.context());
      if (with_field_) {
        ImGui::InputText("##field", &field_);
        // Recorded right after the widget, under the name that frames::click looks up to find the
        // field on the screen.
        ui::probe::record("##field");
      }
    });
  }
  // The pointer helpers run this for each step they make. It holds `this`, so it must not outlive
  // the fixture.
  frames::OneFrame one_frame() {
    return [this] { frame(); };
  }
  // The canvas shown and rendered, its screen rectangle known.
  ui::probe::Rect canvas() {
    // The very first frame shows a placeholder instead of the canvas, so up to three frames are
    // run until the rectangle is known. On failure the test is marked failed and an empty
    // rectangle comes back.
    for (int i = 0; i < 3 && !ui::probe::find("##composition-canvas"); ++i) frame();
    auto r = ui::probe::find("##composition-canvas");
    EXPECT_TRUE(r);
    return r.value_or(ui::probe::Rect{});
  }
  // Turns fractions of the picture into screen points. A 320 × 256 composition is shown 425 × 340
  // points, so u = 0.2 lies 85 points from the left edge.
  ImVec2 at(const ui::probe::Rect& r, float u, float v) {
    return ImVec2(r.min.x + u * r.width(), r.min.y + v * r.height());
  }
  // A press at `from`, a move to `to` in steps, a release.
  void drag(ImVec2 from, ImVec2 to) { frames::drag(from, to, 4, one_frame()); }
  int uploads() {
    // The cast holds because the harness draws with RecordingTextures. Before the first render
    // there is no "composition" entry, which counts as 0 uploads; at() alone would throw.
    auto& t = static_cast<ui::RecordingTextures&>(h_.context().textures());
    return t.entries.contains("composition") ? t.entries.at("composition").uploads : 0;
  }
  // One frame with the key down, one with it up. Without the second frame a following press of the
  // same key would look like a key still held, not like a new press.
  void press_key(int key, bool ctrl = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    io.KeysDown[key] = true;
    frame();
    io.KeysDown[key] = false;
    io.KeyCtrl = false;
    frame();
  }
  // The composition without cliparts and frames: nothing in the way of drawn frames.
  void empty_composition() {
    // When there is no composition the canvas starts one itself in its first frame, with whatever
    // that contains. Tests that need a bare picture therefore call this before canvas().
    sstv_composer::start_composition(composer_);
    composer_.composition->cliparts.clear();
    composer_.composition->frames.clear();
  }

  // Declared first, so it is built before the states below and destroyed after them.
  frames::Harness h_{ImVec2(900, 900)};
  fs::path dir_;
  sstv_library::LibraryState library_;
  sstv_composer::ComposerState composer_;
  records::Contact contact_;
  // Empty means the editing canvas; a value switches the next frame to the view of the picture
  // being sent.
  std::optional<sstv_compose_canvas::OnAir> on_air_;
  std::optional<image::RgbPicture> fresh_;
  bool with_field_ = false;
  std::string field_;
};

// x and y are fractions of the picture, but size is in its pixels: 20 makes a text 20 / 256 of the
// height in a 256-line composition.
records::TextLayer text_at(std::string text, float x, float y, float size) {
  records::TextLayer t;
  t.text = std::move(text);
  t.x = x;
  t.y = y;
  t.size = size;
  return t;
}

// No image bytes: dragging and hit testing work from the box alone.
records::Clipart clipart_at(float x, float y, float w, float h) {
  records::Clipart c;
  c.x = x, c.y = y, c.width = w, c.height = h;
  return c;
}

records::PictureFrame frame_at(float x, float y, float w, float h) {
  records::PictureFrame f;
  f.x = x, f.y = y, f.width = w, f.height = h;
  return f;
}

records::Banner banner_at(float x, float y, float w, float h) {
  // new_banner takes two corners and fills in the defaults. Width and height are then set again so
  // that the test gets exactly the numbers it asked for, since x + w - x need not give w back in
  // float.
  records::Banner b = sstv_composer::new_banner({x, y, x + w, y + h});
  b.width = w;
  b.height = h;
  return b;
}

}  // namespace

TEST_F(Canvas, FirstFrameIsCqWithoutTextsAndThePlaceholderOnlyThen) {
  frame();
  ASSERT_TRUE(composer_.composition);
  const auto& c = *composer_.composition;
  EXPECT_EQ(c.id, "cq");
  EXPECT_TRUE(c.layers.empty());
  EXPECT_TRUE(c.banners.empty());
  EXPECT_FALSE(c.background);
  EXPECT_EQ(c.color, (records::Color{16, 65, 87}));
  EXPECT_TRUE(ui::probe::find("##canvas-placeholder"));
  EXPECT_FALSE(ui::probe::find("##composition-canvas"));
  ASSERT_TRUE(fresh_) << "rendered at the end of the first frame";
  EXPECT_EQ(fresh_->width, 320u);
  EXPECT_EQ(fresh_->height, 256u);
  frame();
  EXPECT_FALSE(ui::probe::find("##canvas-placeholder"));
  const auto r = ui::probe::find("##composition-canvas");
  ASSERT_TRUE(r);
  // 320 × 256 is 1.25 to 1, so 340 points of height go with 425 of width.
  EXPECT_NEAR(r->height(), 340, 0.5) << "at most 340 points high";
  EXPECT_NEAR(r->width() / r->height(), 320.0 / 256.0, 0.01);
  EXPECT_FALSE(fresh_) << "nothing changed";
}

// Every kind with every drag mode, in a 320 × 256 composition (a text's size moves by dy × 256).
TEST(CanvasDrag, ClampTable) {
  // dx and dy are fractions of the picture, as the pointer's travel is. Each row starts from a new
  // template, so rows can be added or reordered freely.
  struct Case {
    const char* name;
    ElementKind kind;
    DragMode mode;
    float dx, dy;
    std::array<float, 4> before;  // x, y, width, height (for a text: x, y, size, unused)
    std::array<float, 4> after;
  };
  using K = ElementKind;
  using M = DragMode;
  // How the limits come out: a text's corner gives 20 + 0.1 × 256 = 45.6. A clipart's corner keeps
  // its proportions, so 0.2 × 0.4 at y = 0.1 stops when the height reaches 0.9, with width 0.45,
  // though there was room for 0.5. A box wider than the picture has no room to move and goes to x
  // = 0. A width or height handle changes frames only; the other kinds stay as they were.
  const std::vector<Case> cases{
      {"text moved past both edges", K::TextLayer, M::Move, 0.5f, -0.7f, {0.9f, 0.5f, 20, 0}, {0.98f, 0, 20, 0}},
      {"text corner grows its size",
       K::TextLayer,
       M::ResizeCorner,
       0,
       0.1f,
       {0.1f, 0.1f, 20, 0},
       {0.1f, 0.1f, 45.6f, 0}},
      {"text size at most 80", K::TextLayer, M::ResizeCorner, 0, 1, {0.1f, 0.1f, 20, 0}, {0.1f, 0.1f, 80, 0}},
      {"text size at least 8", K::TextLayer, M::ResizeCorner, 0, -1, {0.1f, 0.1f, 20, 0}, {0.1f, 0.1f, 8, 0}},
      {"text width handle", K::TextLayer, M::ResizeWidth, 0.3f, 0.3f, {0.1f, 0.1f, 20, 0}, {0.1f, 0.1f, 20, 0}},
      {"text height handle", K::TextLayer, M::ResizeHeight, 0.3f, 0.3f, {0.1f, 0.1f, 20, 0}, {0.1f, 0.1f, 20, 0}},
      {"clipart moved to the edges", K::Clipart, M::Move, 0.5f, -0.5f, {0.5f, 0.2f, 0.3f, 0.4f}, {0.7f, 0, 0.3f, 0.4f}},
      {"clipart wider than the picture", K::Clipart, M::Move, 0.2f, 0, {0.1f, 0, 1.2f, 0.5f}, {0, 0, 1.2f, 0.5f}},
      {"clipart corner stops at the bottom",
       K::Clipart,
       M::ResizeCorner,
       0.5f,
       0,
       {0.5f, 0.1f, 0.2f, 0.4f},
       {0.5f, 0.1f, 0.45f, 0.9f}},
      {"clipart corner stops at the right",
       K::Clipart,
       M::ResizeCorner,
       0.5f,
       0.9f,
       {0.7f, 0, 0.2f, 0.2f},
       {0.7f, 0, 0.3f, 0.3f}},
      {"clipart at least 0.02 wide",
       K::Clipart,
       M::ResizeCorner,
       -1,
       0,
       {0.5f, 0.1f, 0.2f, 0.4f},
       {0.5f, 0.1f, 0.02f, 0.04f}},
      {"clipart width handle",
       K::Clipart,
       M::ResizeWidth,
       0.2f,
       0.2f,
       {0.1f, 0.1f, 0.2f, 0.2f},
       {0.1f, 0.1f, 0.2f, 0.2f}},
      {"clipart height handle",
       K::Clipart,
       M::ResizeHeight,
       0.2f,
       0.2f,
       {0.1f, 0.1f, 0.2f, 0.2f},
       {0.1f, 0.1f, 0.2f, 0.2f}},
      {"banner kept inside", K::Banner, M::Move, 0.3f, 0.6f, {0.6f, 0.3f, 0.5f, 0.2f}, {0.5f, 0.8f, 0.5f, 0.2f}},
      {"banner corner", K::Banner, M::ResizeCorner, 1, -1, {0.6f, 0.7f, 0.2f, 0.2f}, {0.6f, 0.7f, 0.4f, 0.05f}},
      {"banner width handle",
       K::Banner,
       M::ResizeWidth,
       0.1f,
       0.1f,
       {0.1f, 0.1f, 0.2f, 0.2f},
       {0.1f, 0.1f, 0.2f, 0.2f}},
      {"banner height handle",
       K::Banner,
       M::ResizeHeight,
       0.1f,
       0.1f,
       {0.1f, 0.1f, 0.2f, 0.2f},
       {0.1f, 0.1f, 0.2f, 0.2f}},
      {"frame moved", K::Frame, M::Move, -0.5f, 0.9f, {0.2f, 0.3f, 0.3f, 0.3f}, {0, 0.7f, 0.3f, 0.3f}},
      {"frame corner", K::Frame, M::ResizeCorner, -1, 1, {0.2f, 0.3f, 0.3f, 0.3f}, {0.2f, 0.3f, 0.08f, 0.7f}},
      {"frame width to the edge", K::Frame, M::ResizeWidth, 1, 1, {0.2f, 0.3f, 0.3f, 0.3f}, {0.2f, 0.3f, 0.8f, 0.3f}},
      {"frame width at least 0.08",
       K::Frame,
       M::ResizeWidth,
       -1,
       0,
       {0.2f, 0.3f, 0.3f, 0.3f},
       {0.2f, 0.3f, 0.08f, 0.3f}},
      {"frame height to the edge", K::Frame, M::ResizeHeight, 1, 1, {0.2f, 0.3f, 0.3f, 0.3f}, {0.2f, 0.3f, 0.3f, 0.7f}},
      {"frame height at least 0.08",
       K::Frame,
       M::ResizeHeight,
       0,
       -1,
       {0.2f, 0.3f, 0.3f, 0.3f},
       {0.2f, 0.3f, 0.3f, 0.08f}},
      {"frame wider than the picture", K::Frame, M::Move, 0.3f, 0, {0.1f, 0, 1.1f, 0.3f}, {0, 0, 1.1f, 0.3f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    records::Template t;
    t.width = 320;
    t.height = 256;
    // For a text the third number is its size, passed on here as w; h is unused.
    const auto [x, y, w, h] = c.before;
    switch (c.kind) {
      case K::TextLayer: t.layers.push_back(text_at("A", x, y, w)); break;
      case K::Clipart: t.cliparts.push_back(clipart_at(x, y, w, h)); break;
      case K::Banner: t.banners.push_back(banner_at(x, y, w, h)); break;
      case K::Frame: t.frames.push_back(frame_at(x, y, w, h)); break;
    }
    sstv_composer::apply_drag(t, ElementRef{c.kind, 0}, c.mode, c.dx, c.dy);
    // Zeroed, and a text's fourth value is set to 0 as well, to match the 0 in its table rows.
    std::array<float, 4> got{};
    switch (c.kind) {
      case K::TextLayer: got = {t.layers[0].x, t.layers[0].y, t.layers[0].size, 0}; break;
      case K::Clipart: got = {t.cliparts[0].x, t.cliparts[0].y, t.cliparts[0].width, t.cliparts[0].height}; break;
      case K::Banner: got = {t.banners[0].x, t.banners[0].y, t.banners[0].width, t.banners[0].height}; break;
      case K::Frame: got = {t.frames[0].x, t.frames[0].y, t.frames[0].width, t.frames[0].height}; break;
    }
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.after[i], 1e-4) << "field " << i;
  }
}

// A banner dragged with the mouse follows it and stays inside the picture.
TEST_F(Canvas, DraggingABannerMovesItInside) {
  empty_composition();
  composer_.composition->banners.push_back(banner_at(0.1f, 0.1f, 0.3f, 0.2f));
  const auto r = canvas();
  // The press is inside the banner (0.1 to 0.4 across, 0.1 to 0.3 down) and away from its corner.
  // The pointer travels 0.2 and 0.1, which takes the banner from (0.1, 0.1) to (0.3, 0.2).
  drag(at(r, 0.2f, 0.2f), at(r, 0.4f, 0.3f));
  ASSERT_EQ(composer_.selection, (ElementRef{ElementKind::Banner, 0}));
  EXPECT_NEAR(composer_.composition->banners[0].x, 0.3f, 0.01);
  EXPECT_NEAR(composer_.composition->banners[0].y, 0.2f, 0.01);
  EXPECT_FALSE(composer_.drag_mode) << "released";
  // Released far outside the canvas: the position stops at 1 - 0.3 = 0.7 and 1 - 0.2 = 0.8. These
  // come from the limits and not from pointer steps, hence the tighter tolerance.
  drag(at(r, 0.4f, 0.3f), ImVec2(r.max.x + 400, r.max.y + 400));
  EXPECT_NEAR(composer_.composition->banners[0].x, 0.7f, 1e-4);
  EXPECT_NEAR(composer_.composition->banners[0].y, 0.8f, 1e-4);
  // Its corner handle resizes it.
  frame();
  const auto& b = composer_.composition->banners[0];
  // Four points inside the bottom right corner, so that the press lands on the handle. Dragging it
  // back by 0.2 and 0.1 leaves 0.3 - 0.2 = 0.1 of width and 0.2 - 0.1 = 0.1 of height.
  const ImVec2 corner(r.min.x + (b.x + b.width) * r.width() - 4, r.min.y + (b.y + b.height) * r.height() - 4);
  drag(corner, ImVec2(corner.x - r.width() * 0.2f, corner.y - r.height() * 0.1f));
  EXPECT_NEAR(composer_.composition->banners[0].width, 0.1f, 0.01);
  EXPECT_NEAR(composer_.composition->banners[0].height, 0.1f, 0.01);
  EXPECT_NEAR(composer_.composition->banners[0].x, 0.7f, 1e-4) << "not moved";
}

TEST_F(Canvas, DrawingTextFrames) {
  empty_composition();
  const auto r = canvas();
  const ImVec2 from = at(r, 0.1f, 0.1f);
  // Under 12 × 8 points: nothing.
  for (const ImVec2 size : {ImVec2(11, 40), ImVec2(40, 7.5f), ImVec2(0, 0)}) {
    // One size too narrow, one too low and one plain click: both sides must reach the minimum, and
    // a long side does not make up for a short one.
    drag(from, ImVec2(from.x + size.x, from.y + size.y));
    EXPECT_TRUE(composer_.composition->banners.empty()) << size.x << " × " << size.y;
    EXPECT_FALSE(composer_.selection);
  }
  // 12 × 8 points: the first frame, with its defaults, selected.
  drag(from, ImVec2(from.x + 12, from.y + 8));
  ASSERT_EQ(composer_.composition->banners.size(), 1u);
  // Valid only until the next push_back on banners, further down. A later check of this frame must
  // index the vector again.
  const auto& first = composer_.composition->banners[0];
  EXPECT_EQ(first.text, "Texte");
  EXPECT_NEAR(first.x, 0.1f, 0.005);
  // 12 points are about 0.028 of the 425-point width, so the minimum applies.
  EXPECT_NEAR(first.width, 0.05f, 1e-6) << "at least 0.05";
  EXPECT_EQ(first.size, 80);
  EXPECT_EQ(first.text_color, (records::Color{255, 255, 255}));
  EXPECT_EQ(composer_.selection, (ElementRef{ElementKind::Banner, 0}));
  // The side panel took the flag in the frame of the release: its text field now has the keys.
  EXPECT_FALSE(composer_.new_text_frame);
  frame();
  frame();
  // ImGui updates WantTextInput at the start of a frame, from the field drawn in the one before,
  // so frames must run between the release and this check.
  EXPECT_TRUE(ImGui::GetIO().WantTextInput);
  EXPECT_TRUE(ui::probe::find("Cadre choisi"));

  // Six more far from the place where the frames are drawn, then the eighth drawn and selected.
  for (int i = 0; i < 6; ++i) composer_.composition->banners.push_back(banner_at(0.9f, 0.9f, 0.05f, 0.05f));
  // Selection and flag are cleared so that what is checked next comes from drawing the eighth
  // frame and not from the first.
  composer_.selection.reset();
  composer_.new_text_frame = false;
  const ImVec2 free = at(r, 0.3f, 0.5f);
  drag(free, ImVec2(free.x + 60, free.y + 30));
  ASSERT_EQ(composer_.composition->banners.size(), 8u);
  // Index 7, as a drawn frame is appended after the seven already there.
  EXPECT_EQ(composer_.selection, (ElementRef{ElementKind::Banner, 7}));
  frame();
  frame();
  EXPECT_TRUE(ImGui::GetIO().WantTextInput);
  EXPECT_TRUE(library_.status.empty());

  // A ninth is refused with its text.
  const ImVec2 other = at(r, 0.05f, 0.7f);
  drag(other, ImVec2(other.x + 60, other.y + 30));
  EXPECT_EQ(composer_.composition->banners.size(), 8u);
  EXPECT_EQ(library_.status, sstv_compose_canvas::kTextFrameLimit);
  EXPECT_FALSE(composer_.selection) << "the press on the free area cleared it";
}

TEST(CanvasHit, OrderAndTolerance) {
  sstv_library::Library library;
  // A text's rectangle depends on its measured width, so the library needs a real font even though
  // nothing is drawn.
  library.default_font = image::default_font();
  const records::Contact contact;
  records::Template t;
  t.width = 320;
  t.height = 256;
  // The frame covers nearly the whole picture, so each hit on another kind also shows that this
  // kind wins over the frame beneath it.
  t.frames.push_back(frame_at(0.1f, 0.1f, 0.8f, 0.8f));
  t.banners.push_back(banner_at(0.5f, 0.5f, 0.3f, 0.3f));
  t.banners.push_back(banner_at(0.6f, 0.6f, 0.3f, 0.3f));
  t.cliparts.push_back(clipart_at(0.15f, 0.5f, 0.1f, 0.1f));
  t.layers.push_back(text_at("AB", 0.2f, 0.2f, 20));
  struct Case {
    const char* name;
    float u, v;
    std::optional<ElementRef> hit;
  };
  // The banners share the square from 0.6 to 0.8, so 0.65 is in both and 0.52 in the first alone.
  // The frame's left edge is at 0.1: 0.095 misses it by 0.005 and still hits, 0.085 misses it by
  // 0.015 and does not.
  const std::vector<Case> cases{
      {"a text over a frame", 0.21f, 0.22f, ElementRef{ElementKind::TextLayer, 0}},
      {"a clipart over a frame", 0.2f, 0.55f, ElementRef{ElementKind::Clipart, 0}},
      {"two banners: the later", 0.65f, 0.65f, ElementRef{ElementKind::Banner, 1}},
      {"the earlier banner alone", 0.52f, 0.52f, ElementRef{ElementKind::Banner, 0}},
      {"the frame alone", 0.3f, 0.8f, ElementRef{ElementKind::Frame, 0}},
      {"within the tolerance", 0.095f, 0.3f, ElementRef{ElementKind::Frame, 0}},
      {"outside the tolerance", 0.085f, 0.3f, std::nullopt},
      {"nothing", 0.02f, 0.02f, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sstv_composer::hit_test(library, t, contact, c.u, c.v), c.hit);
  }
  // A text's rectangle: the measured width, at least 0.6 × its size, and its size high.
  const auto text = sstv_composer::element_rect(library, t, contact, {ElementKind::TextLayer, 0});
  ASSERT_TRUE(text);
  EXPECT_NEAR(text->y1 - text->y0, 20.0f / 256.0f, 1e-5);
  // The lower limit is 0.6 × 20 = 12 pixels, or 0.0375 of the width.
  EXPECT_GE(text->x1 - text->x0, 0.6f * 20.0f / 320.0f);
  EXPECT_FALSE(sstv_composer::element_rect(library, t, contact, {ElementKind::Banner, 2})) << "past the end";
}

TEST_F(Canvas, DeleteKeyOnlyWithoutAFocusedTextField) {
  empty_composition();
  composer_.composition->banners.push_back(banner_at(0.1f, 0.1f, 0.3f, 0.2f));
  composer_.composition->banners.push_back(banner_at(0.5f, 0.5f, 0.3f, 0.2f));
  // Set before canvas(), so the field is part of the layout from the first frame on.
  with_field_ = true;
  const auto r = canvas();
  h_.click(at(r, 0.2f, 0.2f), one_frame());
  ASSERT_EQ(composer_.selection, (ElementRef{ElementKind::Banner, 0}));
  // The text field takes the keys: Delete edits it and no element goes.
  field_ = "abc";
  ASSERT_TRUE(frames::click("##field", one_frame()));
  // The pointer goes back over the selected banner without a click. The field keeps the keys, and
  // so it is the focus, not the pointer's place, that must hold Delete back.
  frames::move(at(r, 0.2f, 0.2f));
  press_key(kDeleteKey);
  EXPECT_EQ(composer_.composition->banners.size(), 2u);
  EXPECT_EQ(composer_.selection, (ElementRef{ElementKind::Banner, 0}));
  // The canvas clicked again: Delete removes the selected frame and clears the selection.
  h_.click(at(r, 0.2f, 0.2f), one_frame());
  press_key(kDeleteKey);
  ASSERT_EQ(composer_.composition->banners.size(), 1u);
  EXPECT_NEAR(composer_.composition->banners[0].x, 0.5f, 1e-6) << "the other one kept";
  EXPECT_FALSE(composer_.selection);
}

namespace {

// An xclip stand-in first on PATH whose clipboard holds one PNG.
struct ClipboardWithPng {
  fs::path dir{test_support::make_temp_dir("quelmar-xclip")};
  // getenv gives null when PATH is unset, and a std::string must not be built from null.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  explicit ClipboardWithPng(const image::RgbPicture& p) {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the script can read it.
    std::ofstream(dir / "picture.png", std::ios::binary)
        << *image::encode_png(static_cast<int>(p.width), static_cast<int>(p.height), p.rgb);
    // The script takes the wanted type from its fifth argument. TARGETS lists image/png as the one
    // type on offer, image/png prints the file, and anything else fails. If the program passes its
    // xclip arguments in another order, this script must follow.
    std::ofstream(dir / "xclip") << "#!/bin/sh\ncase \"$5\" in\n  TARGETS) echo image/png ;;\n  image/png) cat '"
                                 << (dir / "picture.png").string() << "' ;;\n  *) exit 1 ;;\nesac\n";
    // Without the execute permission the script could not be run from PATH.
    fs::permissions(dir / "xclip", fs::perms::owner_all);
    // The folder goes in front so that this xclip is found before an installed one. The old PATH
    // stays behind it because the script itself needs cat.
    setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  }
  // PATH belongs to the whole test process, so later tests need it put back.
  ~ClipboardWithPng() {
    setenv("PATH", old_path.c_str(), 1);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Counts the direct entries of the folder; a folder that does not exist counts as 0 instead of
// throwing.
std::size_t files_in(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}  // namespace

TEST_F(Canvas, CtrlVHeldOverSeveralFramesStoresOnePhoto) {
  const ClipboardWithPng clipboard(image::RgbPicture::filled(320, 256, 200, 30, 40));
  canvas();
  // No real window reports its state here, so the test sets the focus and the system's Ctrl+V by
  // hand.
  composer_.window.focused = true;
  // Held for five frames: the system's keys and the toolkit's key both down all along.
  ImGuiIO& io = ImGui::GetIO();
  // The same press arrives by two routes, ImGui's keys and window.ctrl_v. Over five frames it must
  // count once, neither once per frame nor once per route.
  io.KeyCtrl = true;
  io.KeysDown[kVKey] = true;
  composer_.window.ctrl_v = true;
  for (int i = 0; i < 5; ++i) frame();
  io.KeysDown[kVKey] = false;
  io.KeyCtrl = false;
  // Both routes are released, and a frame is run, before the next press; otherwise it would be
  // taken for the same one.
  composer_.window.ctrl_v = false;
  frame();
  ASSERT_EQ(library_.entries.size(), 1u) << library_.status;
  EXPECT_EQ(library_.entries[0].title, "Image collée");
  EXPECT_EQ(library_.entries[0].mode, "Import");
  EXPECT_EQ(files_in(dir_ / "rero"), 2u) << "the picture and its sidecar";
  EXPECT_EQ(library_.status, sstv_compose_canvas::kPasted);
  ASSERT_TRUE(composer_.background_photo);
  EXPECT_EQ(composer_.background_photo->pixel(10, 10)[0], 200);
  // Only the system's keys, as when the toolkit sees no key: one more photo per press.
  for (int press = 0; press < 2; ++press) {
    // Held for two frames and released for one: each round adds one photo, so 1 + 2 = 3 entries.
    composer_.window.ctrl_v = true;
    frame();
    frame();
    composer_.window.ctrl_v = false;
    frame();
  }
  EXPECT_EQ(library_.entries.size(), 3u);
  // Without window focus the system's keys count for nothing.
  composer_.window.focused = false;
  composer_.window.ctrl_v = true;
  frame();
  EXPECT_EQ(library_.entries.size(), 3u);
  composer_.window.ctrl_v = false;
  frame();
  // A focused text field takes Ctrl+V for itself.
  composer_.window.focused = true;
  with_field_ = true;
  frame();
  ASSERT_TRUE(frames::click("##field", one_frame()));
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  // Both routes are down while the field has the focus, and the count must stay at 3.
  composer_.window.ctrl_v = true;
  press_key(kVKey, true);
  EXPECT_EQ(library_.entries.size(), 3u);
}

TEST_F(Canvas, RendersOnlyOnChange) {
  sstv_composer::start_composition(composer_);
  composer_.composition->layers.push_back(text_at("{UTC}", 0.1f, 0.1f, 20));
  canvas();
  // The starting count does not matter as long as there was a render; what follows is measured
  // against it.
  const int first = uploads();
  ASSERT_GE(first, 1);
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(uploads(), first) << "{UTC} alone does not render";
  EXPECT_FALSE(fresh_);

  struct Step {
    const char* name;
    std::function<void()> run;
  };
  // The steps run in this order on one composer, each on what the last one left. Each must change
  // something that the picture depends on, or the count of one more upload fails.
  const std::vector<Step> steps{
      {"the stamp emptied", [&] { composer_.preview_stamp.clear(); }},
      {"a new composition", [&] { sstv_composer::start_composition(composer_); }},
      {"a photo kept as background",
       [&] {
         // A failed ASSERT in here leaves the lambda only; the checks in the loop below still run.
         ASSERT_TRUE(sstv_composer::add_photo_as_background(
             composer_, library_, image::RgbPicture::filled(64, 64, 1, 2, 3), "Image collée", h_.context()));
       }},
      {"a field edited", [&] { composer_.composition->color[0] ^= 1; }},
      {"a contact variable", [&] { contact_.other = "F4XYZ"; }},
      {"a clipart's bytes replaced",
       [&] {
         if (composer_.composition->cliparts.empty()) composer_.composition->cliparts.push_back({});
         // These bytes are no picture, but a change of bytes is enough to call for a new render,
         // whether or not they decode.
         composer_.composition->cliparts[0].png = std::vector<std::uint8_t>(1000, 7);
       }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const int before = uploads();
    s.run();
    frame();
    EXPECT_EQ(uploads(), before + 1);
    EXPECT_TRUE(fresh_);
    // The second frame shows that the change was taken note of: a render repeated in each frame
    // would add another upload.
    frame();
    EXPECT_EQ(uploads(), before + 1) << "once";
  }
}

TEST_F(Canvas, OnAirViewShowsTheProgressLineAndNoEditing) {
  empty_composition();
  composer_.composition->banners.push_back(banner_at(0.1f, 0.1f, 0.3f, 0.2f));
  canvas();
  // 42 is a mere handle with no texture behind it. The last value is the share already sent: at
  // 0.25 the line belongs 75 points down a picture 300 points high.
  on_air_ = sstv_compose_canvas::OnAir{reinterpret_cast<ImTextureID>(std::intptr_t{42}), 320, 256, 0.25f};
  frame();
  EXPECT_FALSE(ui::probe::find("##composition-canvas"));
  const auto picture = ui::probe::find("##on-air-picture");
  const auto line = ui::probe::find("##on-air-line");
  ASSERT_TRUE(picture && line);
  EXPECT_NEAR(picture->height(), 300, 0.5);
  EXPECT_NEAR(line->min.y, picture->min.y + 0.25f * picture->height(), 1.0);
  EXPECT_TRUE(frames::Harness::drew_colour_in(IM_COL32(255, 255, 0, 255), *line, 1.5f));
  EXPECT_TRUE(frames::Harness::drew_colour_in(IM_COL32(0, 0, 0, 255), *line, 3.0f));
  frames::drag(picture->center(), ImVec2(picture->center().x + 50, picture->center().y + 50), 3, one_frame());
  EXPECT_NEAR(composer_.composition->banners[0].x, 0.1f, 1e-6) << "no editing on the air";
  // Taking the value away is enough to bring the editing canvas back.
  on_air_.reset();
  frame();
  EXPECT_TRUE(ui::probe::find("##composition-canvas"));
}

// The workshops' wrapper: the template editor request taken, and the composition rendered again at
// the largest size within 800 × 616 only in frames where the canvas rendered.
TEST_F(Canvas, InTheWorkbenchWrapper) {
  sstv_library::GalleryView view;
  view.template_editor_request = true;
  std::optional<image::RgbPicture> large;
  // Runs its own window frame in place of frame(), since the wrapper shows the canvas itself.
  // `large` is replaced each time, like fresh_.
  const auto wrapped = [&] {
    h_.window_frame([&] {
      large = sstv_compose_canvas::show_canvas_in_workbench(composer_, library_, view, contact_, on_air_, h_.context());
    });
  };
  wrapped();
  EXPECT_TRUE(view.template_editor_open);
  EXPECT_FALSE(view.template_editor_request);
  ASSERT_TRUE(large);
  // The height is the limit here: 616 × 320 / 256 = 770, which fits in 800, whereas a width of 800
  // would need 640 lines.
  EXPECT_EQ(large->width, 770u);
  EXPECT_EQ(large->height, 616u);
  wrapped();
  EXPECT_FALSE(large) << "no render, nothing handed over";
}
