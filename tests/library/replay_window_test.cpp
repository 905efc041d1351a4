// The replay view driven by a scripted clock: its timings, the control row, the "Ligne" slider's
// black rows, the pictures it takes up and the texture it uploads every frame.
#include <gtest/gtest.h>

#include <imgui.h>

#include <chrono>

#include "grid_fixture.hpp"
#include "library/replay_window.hpp"

namespace {

using namespace library_test;
using namespace sstv_library;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kEnter = 10;  // the key index the headless frames map Return to

class Replay : public GridGallery {
 protected:
  void SetUp() override {
    GridGallery::SetUp();
    gui.textures.keep_pixels = true;
    ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kEnter;
  }
  // One frame of the view at the scripted instant.
  void frame_at() {
    gui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("##rejouer", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      placed_ |= sstv_galleries::replay_window(lib, view, *gui.gui, target, now_);
      ImGui::End();
    });
  }
  std::function<void()> one() {
    return [this] { frame_at(); };
  }
  // A click that takes no time on the clock.
  void press(const std::string& label) {
    ASSERT_TRUE(frames::click(label, one())) << label;
    frames::away();
  }
  // `n` frames, each `step` after the one before.
  void advance(int n, Clock::duration step) {
    for (int i = 0; i < n; ++i) {
      now_ += step;
      frame_at();
    }
  }
  // A received picture of `h` lines, selected and taken up by the view.
  void replay(const std::string& id, std::size_t h = 256, const std::string& mode = "Martin 1") {
    add(id, id, mode, 16, h);
    ASSERT_TRUE(select_picture(lib, id, *gui.gui));
    frame_at();
    frame_at();
  }
  // Rows of the latest "replay" upload that are not all black.
  std::size_t lit_rows() const {
    const auto& entry = gui.textures.entries.at("replay");
    std::size_t lit = 0;
    for (int y = 0; y < entry.height; ++y) {
      bool any = false;
      for (int x = 0; x < entry.width; ++x) {
        const std::uint8_t* p = &entry.rgba[(static_cast<std::size_t>(y) * entry.width + x) * 4];
        any |= p[0] || p[1] || p[2];
      }
      lit += any;
    }
    return lit;
  }
  ReplayState& state() { return view.replay; }

  Clock::time_point now_ = Clock::now();
  bool placed_ = false;
};

TEST(ReplayFrame, RowsFromTheFlooredPositionAreBlack) {
  const sstv::RgbPicture picture = pattern(5, 4);
  for (const float position : {-3.0f, 0.0f, 0.99f, 1.0f, 2.5f, 4.0f, 9.0f}) {
    SCOPED_TRACE(position);
    const sstv::RgbPicture shown = sstv_galleries::replay_frame(picture, position);
    ASSERT_EQ(shown.rgb.size(), picture.rgb.size());
    const std::size_t kept = std::min<std::size_t>(4, static_cast<std::size_t>(std::max(0.0f, std::floor(position))));
    for (std::size_t y = 0; y < 4; ++y)
      for (std::size_t x = 0; x < 5; ++x)
        for (int c = 0; c < 3; ++c)
          EXPECT_EQ(shown.pixel(x, y)[c], y < kept ? picture.pixel(x, y)[c] : 0) << x << "," << y;
  }
}

TEST_F(Replay, WithoutAPictureTheHint) {
  frame_at();
  EXPECT_TRUE(shown("Choisir une réception dans la galerie ci-dessus."));
  EXPECT_FALSE(shown("Recommencer"));
}

TEST_F(Replay, SelectionStartsPausedOnLineZero) {
  replay("rx");
  EXPECT_EQ(state().picture_id, "rx");
  EXPECT_FALSE(state().playing);
  EXPECT_EQ(state().position, 0.0f);
  EXPECT_EQ(lit_rows(), 0u) << "tout noir";
  EXPECT_TRUE(shown("▶ Rejouer"));
}

TEST_F(Replay, TwoHundredFiftySixLinesAtFortyTakeSixPointFourSeconds) {
  replay("rx");
  press("Recommencer");
  EXPECT_TRUE(state().playing);
  advance(63, 100ms);
  EXPECT_TRUE(state().playing);
  EXPECT_FLOAT_EQ(state().position, 252.0f);
  advance(1, 100ms);
  EXPECT_FALSE(state().playing) << "arrêt seul sur la dernière ligne";
  EXPECT_FLOAT_EQ(state().position, 256.0f);
  EXPECT_EQ(lit_rows(), 256u);
  advance(5, 100ms);
  EXPECT_FLOAT_EQ(state().position, 256.0f);
}

TEST_F(Replay, AFrameAfterAGapAddsAQuarterSecond) {
  replay("rx");
  press("Recommencer");
  for (const float speed : {40.0f, 200.0f}) {
    SCOPED_TRACE(speed);
    state().position = 0;
    state().playing = true;
    state().speed = speed;
    advance(1, 2s);
    EXPECT_FLOAT_EQ(state().position, 0.25f * speed);
  }
}

TEST_F(Replay, PauseResumeAndReplayFromTheEnd) {
  replay("rx");
  press("▶ Rejouer");
  advance(10, 100ms);  // 40 lines
  press("Pause");
  EXPECT_FALSE(state().playing);
  advance(10, 100ms);
  EXPECT_FLOAT_EQ(state().position, 40.0f) << "en pause";
  press("▶ Rejouer");
  advance(1, 100ms);
  EXPECT_FLOAT_EQ(state().position, 44.0f) << "reprise à la même ligne";

  advance(60, 100ms);
  ASSERT_FALSE(state().playing);
  ASSERT_FLOAT_EQ(state().position, 256.0f);
  press("▶ Rejouer");
  EXPECT_TRUE(state().playing);
  EXPECT_FLOAT_EQ(state().position, 0.0f) << "au bout, ▶ Rejouer repart du haut";
}

TEST_F(Replay, LineSliderShowsExactlyTheFlooredRows) {
  replay("rx");
  const auto slider = ui::probe::find("Ligne");
  ASSERT_TRUE(slider);
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = true;  // a Ctrl+click makes the slider a text field
  frames::click(slider->center(), one());
  io.KeyCtrl = false;
  // The field starts with the value selected: the typed text replaces it.
  io.AddInputCharactersUTF8("100.7");
  frame_at();
  io.KeysDown[kEnter] = true;
  frame_at();
  io.KeysDown[kEnter] = false;
  frames::away();
  frame_at();
  EXPECT_FALSE(state().playing);
  EXPECT_NEAR(state().position, 100.7f, 1e-4);
  EXPECT_EQ(lit_rows(), 100u);
}

TEST_F(Replay, PhotosAndTheSamePictureLeaveTheReplayAlone) {
  replay("rx");
  press("▶ Rejouer");
  advance(5, 100ms);
  add("photo", "Photo", "Import");
  ASSERT_TRUE(select_picture(lib, "photo", *gui.gui));
  advance(1, 100ms);
  EXPECT_EQ(state().picture_id, "rx");
  EXPECT_TRUE(state().playing);
  EXPECT_FLOAT_EQ(state().position, 24.0f);

  ASSERT_TRUE(select_picture(lib, "rx", *gui.gui));
  advance(1, 100ms);
  EXPECT_TRUE(state().playing) << "la même image ne repart pas";
  EXPECT_FLOAT_EQ(state().position, 28.0f);
}

// A selection whose pixels came later (none at first) is taken up once they are there.
TEST_F(Replay, SameIdTakenAgainWhileTheReplayHasNoPixels) {
  add("rx", "rx", "Martin 1", 16, 256);
  lib.selected_id = "rx";
  lib.selected_picture.reset();
  frame_at();
  EXPECT_EQ(state().picture_id, "rx");
  EXPECT_FALSE(state().picture);
  EXPECT_TRUE(shown("Choisir une réception dans la galerie ci-dessus."));

  ASSERT_TRUE(select_picture(lib, "rx", *gui.gui));
  frame_at();
  ASSERT_TRUE(state().picture);
  EXPECT_EQ(state().picture->height, 256u);
  EXPECT_TRUE(shown("▶ Rejouer"));
}

TEST_F(Replay, PlaceInTheMiddlePlacesTheWholePicture) {
  replay("rx");
  press("Recommencer");
  advance(10, 100ms);
  press("Placer dans Image à envoyer");
  EXPECT_TRUE(placed_);
  ASSERT_TRUE(background_photo);
  EXPECT_EQ(background_photo->rgb, pattern(16, 256).rgb);
  EXPECT_TRUE(preview_stamp.empty());
}

// Every frame uploads the replay anew; the one drawn is the live upload, and the old one is left to
// the registry, which deletes it after the frame has been drawn.
TEST_F(Replay, EachFrameDrawsTheLiveUpload) {
  replay("rx");
  press("Recommencer");
  const int uploads = gui.textures.entries.at("replay").uploads;
  const int releases = gui.textures.releases;
  advance(3, 100ms);
  EXPECT_EQ(gui.textures.entries.at("replay").uploads, uploads + 3);
  EXPECT_EQ(gui.textures.releases, releases) << "aucune libération pendant la lecture";
  ASSERT_TRUE(state().texture);
  EXPECT_EQ(state().texture->id(), gui.textures.entries.at("replay").id);
  bool drawn = false;
  const ImDrawData* d = ImGui::GetDrawData();
  for (int l = 0; l < d->CmdListsCount; ++l)
    for (const auto& cmd : d->CmdLists[l]->CmdBuffer) drawn |= cmd.TextureId == state().texture->id();
  EXPECT_TRUE(drawn);
}

}  // namespace
