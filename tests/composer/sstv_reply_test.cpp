// The reply composition, and the mosaic's thumbnails from the library's cache.
#include "composer/sstv_reply.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "composer/picture_thumbnail.hpp"
#include "image/image_fixture.hpp"
#include "library/builtin_templates.hpp"
#include "library/gallery_storage.hpp"
#include "ui/frame_harness.hpp"

namespace {

using sstv_composer::ElementKind;
using sstv_composer::ElementRef;

// The picture id is set so that comparing whole frames also reveals a reply that replaced or
// cleared a picture already chosen.
records::PictureFrame frame_at(float x) {
  records::PictureFrame f;
  f.x = x;
  f.picture = "rx-1";
  return f;
}

// The composer and library persist across the cases looped over inside a test, so each loop sets
// again whatever it is going to check. The library is default-built, with no folder opened.
struct Reply : ::testing::Test {
  sstv_composer::ComposerState composer = sstv_composer::open_composer();
  sstv_library::LibraryState library;
};

TEST_F(Reply, WithoutACompositionThePresetIsInstalled) {
  // The selection, drag and stamp are given leftover values first, so that the checks below prove
  // build_reply resets them.
  composer.selection = ElementRef{ElementKind::TextLayer, 2};
  composer.drag_mode = sstv_composer::DragMode::Move;
  composer.preview_stamp = "ancien";
  sstv_reply::build_reply(composer, library);

  ASSERT_TRUE(composer.composition);
  EXPECT_EQ(composer.composition->id, "reply-picture");
  const auto builtins = sstv_composer::builtin_templates();
  // Dereferenced without a check, so the built-in templates must include this id. The result is
  // copied and can be compared after the reply is built.
  const records::Template preset = *std::find_if(builtins.begin(), builtins.end(),
                                                 [](const records::Template& t) { return t.id == "reply-picture"; });
  EXPECT_EQ(composer.composition->layers, preset.layers);
  ASSERT_GE(composer.composition->frames.size(), 1u);
  EXPECT_EQ(composer.composition->banners, preset.banners);
  // The preset's own frame: nothing added.
  EXPECT_EQ(composer.composition->frames, preset.frames);
  ASSERT_EQ(preset.frames.size(), 1u);
  EXPECT_EQ(composer.selection, (ElementRef{ElementKind::Frame, 0}));
  EXPECT_FALSE(composer.drag_mode);
  EXPECT_EQ(composer.preview_stamp, "");
  // Spelled out here, whereas the later tests use the constant, so a change of wording is noticed.
  EXPECT_EQ(library.status, "Réponse prête : placer le cadre et les textes à la souris, puis préparer le signal.");
}

TEST_F(Reply, AnExistingCompositionOnlyGetsAFrameWhenItHasNone) {
  const struct {
    const char* name;
    std::vector<records::PictureFrame> frames;
  } cases[] = {{"sans cadre", {}}, {"un cadre", {frame_at(0.1f)}}, {"deux cadres", {frame_at(0.1f), frame_at(0.6f)}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    records::Template cq;
    cq.id = "cq";
    cq.name = "CQ";
    records::TextLayer layer;
    layer.text = "CQ {CALL}";
    cq.layers.push_back(layer);
    cq.frames = c.frames;
    // The composer gets a copy; cq stays untouched as the reference for the comparisons below.
    composer.composition = cq;
    composer.selection = ElementRef{ElementKind::TextLayer, 0};
    composer.preview_stamp = "ancien";
    // Each case ends with the same status text, so without this a reply that wrote nothing would
    // still pass from the second case on.
    library.status.clear();

    sstv_reply::build_reply(composer, library);
    ASSERT_TRUE(composer.composition);
    EXPECT_EQ(composer.composition->id, "cq");
    EXPECT_EQ(composer.composition->layers, cq.layers);
    if (c.frames.empty()) {
      ASSERT_EQ(composer.composition->frames.size(), 1u);
      const records::PictureFrame& added = composer.composition->frames[0];
      EXPECT_FLOAT_EQ(added.x, 0.52f);
      EXPECT_FLOAT_EQ(added.y, 0.30f);
      EXPECT_FLOAT_EQ(added.width, 0.42f);
      EXPECT_FLOAT_EQ(added.height, 0.42f);
      EXPECT_EQ(added.border, (records::Color{235, 235, 235}));
      EXPECT_FLOAT_EQ(added.border_width, 3.0f);
      EXPECT_EQ(added.fit, records::ImageFit::Stretch);
      // With no picture and the empty flag off, the frame stands for the correspondent's picture
      // instead of a blank place.
      EXPECT_FALSE(added.picture);
      EXPECT_FALSE(added.empty);
    } else {
      EXPECT_EQ(composer.composition->frames, c.frames);
    }
    // Holds in every case: with two frames the first is selected, and the text selected beforehand
    // is let go.
    EXPECT_EQ(composer.selection, (ElementRef{ElementKind::Frame, 0}));
    EXPECT_EQ(composer.preview_stamp, "");
    EXPECT_EQ(library.status, sstv_reply::kReplyReady);
  }
}

// A pending frame target set before the reply is stale once the reply changed the lists.
TEST_F(Reply, ListRevisionMovesWhenTheListsChange) {
  records::Template without_frame;
  without_frame.id = "cq";
  records::Template with_frame = without_frame;
  with_frame.frames = {frame_at(0.1f)};
  const struct {
    const char* name;
    std::optional<records::Template> composition;
    bool changes;
  } cases[] = {
      {"pas de composition", std::nullopt, true}, {"sans cadre", without_frame, true}, {"un cadre", with_frame, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    composer.composition = c.composition;
    // Taken at the current revision, so the target is valid until the reply is built.
    composer.frame_awaiting_picture = sstv_composer::FrameTarget{0, composer.list_revision};
    const auto before = composer.list_revision;
    sstv_reply::build_reply(composer, library);
    // Installing the preset or adding a frame moves the revision. A composition that already has a
    // frame keeps it, and a target chosen earlier remains usable.
    EXPECT_EQ(composer.list_revision != before, c.changes);
  }
}

TEST_F(Reply, TheGalleriesTargetIsTheComposers) {
  records::Contact contact;
  std::optional<records::PassLink> pass;
  const auto target = sstv_reply::picture_to_send(composer, library, contact, pass);
  // Addresses are compared, not values: the target must refer to the composer's own fields, so
  // that a picture written through it reaches the composer. It refers to the contact in the same
  // way, so both must outlive it.
  EXPECT_EQ(&target.background_photo, &composer.background_photo);
  EXPECT_EQ(&target.correspondent_picture, &composer.correspondent_picture);
  EXPECT_EQ(&target.preview_stamp, &composer.preview_stamp);
  EXPECT_EQ(&target.contact, &contact);
  // The callable takes no arguments because it already works on this composer and library, as the
  // two checks below confirm.
  target.build_reply();
  EXPECT_TRUE(composer.composition);
  EXPECT_EQ(library.status, sstv_reply::kReplyReady);
}

// A folder of its own under the system's temporary folder.
class Thumbnail : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (std::filesystem::temp_directory_path() / "quelmar-vignette-XXXXXX").string();
    // mkdtemp fills in the six X characters in place, so it needs the string's writable buffer,
    // and name then holds the real folder.
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(Thumbnail, MadeOnceFromTheLibrarysCache) {
  // Declared outside the inner block, so the library is destroyed first while the interface still
  // exists.
  headless::Gui gui{std::nullopt};
  {
    sstv_library::LibraryState library = sstv_library::open_library(dir_ / "donnees");
    records::Entry e;
    e.id = "rx-1";
    e.mode = "Martin 1";
    ASSERT_TRUE(sstv_library::store_entry(library, e, image_test::pattern(320, 256)));
    e.id = "rx-2";
    ASSERT_TRUE(sstv_library::store_entry(library, e, image_test::pattern(8, 8)));
    // Overwrites the stored picture with text, so the entry remains in the library but its file
    // can no longer be decoded.
    image_test::write(library.data_dir / "history" / "rx-2.png", "abîmé");

    std::optional<ImTextureID> ready;
    // A thumbnail may not be ready on the first request, so it is asked for again frame after
    // frame. The count bounds the wait: 2000 pauses of 2 ms make about 4 seconds before the test
    // fails.
    for (int i = 0; i < 2000 && !ready; ++i) {
      gui.frame([&] { ready = sstv_composer::picture_thumbnail(library, *gui.gui, "rx-1"); });
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, *gui.textures.find("rx-1"));
    EXPECT_EQ(gui.textures.entries.at("rx-1").width, 160);
    EXPECT_EQ(gui.textures.entries.at("rx-1").height, 124);
    gui.frame([&] { EXPECT_EQ(sstv_composer::picture_thumbnail(library, *gui.gui, "rx-1"), ready); });
    // Still one upload after another request, so the texture was reused and not sent again.
    EXPECT_EQ(gui.textures.entries.at("rx-1").uploads, 1);

    // Polls in the same way for the damaged file. No frame may return a thumbnail, and the loop
    // ends once the failure is recorded.
    for (int i = 0; i < 2000 && !sstv_composer::thumbnail_failed(library, "rx-2"); ++i) {
      gui.frame([&] { EXPECT_FALSE(sstv_composer::picture_thumbnail(library, *gui.gui, "rx-2")); });
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(sstv_composer::thumbnail_failed(library, "rx-2"));
    EXPECT_FALSE(gui.textures.find("rx-2"));
    // Not an id of the gallery: nothing, and nothing asked.
    gui.frame([&] { EXPECT_FALSE(sstv_composer::picture_thumbnail(library, *gui.gui, "../x")); });
    // The failure is known straight after one request, without the waiting loop that rx-2 needed.
    EXPECT_TRUE(sstv_composer::thumbnail_failed(library, "../x"));
  }
}

}  // namespace
