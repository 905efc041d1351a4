// The frequency field in frames of a bare toolkit context: dragging, typing, the range.
#include "ui/frequency_field.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace {

// Steps the frequency field through hand-made toolkit frames, with no window or renderer, and
// checks the frequency that mouse and keyboard input leave behind. The fixture writes input into
// ImGuiIO; frame() then passes the value to the field and notes whether it reported a change and
// where it was drawn. The gesture helpers aim at the rectangle noted by an earlier frame, so one
// frame must have run before them, which SetUp sees to. Tests share the value through hz_ and may
// set it directly between frames.
constexpr int kEnter = 13;
constexpr int kEscape = 27;

class Field : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 200);
    io.DeltaTime = 1.0f / 60.0f;
    io.KeyMap[ImGuiKey_Enter] = kEnter;
    io.KeyMap[ImGuiKey_Escape] = kEscape;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    // NewFrame needs a built font atlas; asking for the pixels builds it, and they are not used
    // further.
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    frame();
  }
  void TearDown() override { ImGui::DestroyContext(ctx_); }

  // One frame with the field and a button beside it; `changed` keeps whether the field said so.
  void frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    changed_ = ui::format_mhz(hz_);
    // The item rectangle belongs to the last widget submitted, so it has to be read before the
    // button is drawn.
    field_ = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::Button("ailleurs", ImVec2(100, 0));
    elsewhere_ = ImVec2(ImGui::GetItemRectMin().x + 10, ImGui::GetItemRectMin().y + 5);
    ImGui::End();
    ImGui::Render();
    // Restores the normal step, so the long one set by pause() lasts a single frame.
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
  }
  // A frame half a second after the last one: the next click is not taken for a second click.
  void pause() {
    ImGui::GetIO().DeltaTime = 0.5f;
    frame();
  }
  void press(ImVec2 at) {
    ImGui::GetIO().MousePos = at;
    ImGui::GetIO().MouseDown[0] = true;
    frame();
  }
  void release() {
    ImGui::GetIO().MouseDown[0] = false;
    frame();
  }
  // The pointer rests on the field for one frame before the press, and moves in a frame of its own
  // while the button is held.
  void drag(float dx) {
    const ImVec2 c = field_.GetCenter();
    ImGui::GetIO().MousePos = c;
    pause();
    press(c);
    ImGui::GetIO().MousePos = ImVec2(c.x + dx, c.y);
    frame();
    release();
  }
  // A click without dragging, then the text typed over the value, which the click selected.
  void type(const char* text) {
    const ImVec2 c = field_.GetCenter();
    pause();
    press(c);
    release();
    frame();
    ASSERT_TRUE(typing()) << "the field does not take text";
    ImGui::GetIO().AddInputCharactersUTF8(text);
    frame();
  }
  // Both ids are 0 when nothing is active, hence the test against 0 before comparing them.
  bool typing() { return GImGui->TempInputId != 0 && GImGui->ActiveId == GImGui->TempInputId; }
  // Down for one frame and up for the next, so that a later press of the same key counts as new.
  void key(int k) {
    ImGui::GetIO().KeysDown[k] = true;
    frame();
    ImGui::GetIO().KeysDown[k] = false;
    frame();
  }
  void click_elsewhere() {
    pause();
    press(elsewhere_);
    release();
  }

  ImGuiContext* ctx_ = nullptr;
  std::uint64_t hz_ = 145'800'000;
  bool changed_ = false;
  ImRect field_;
  ImVec2 elsewhere_;
};

TEST_F(Field, DragMovesOneHundredHertzPerPixel) {
  drag(10);
  EXPECT_EQ(hz_, 145'801'000u);
  drag(-25);
  EXPECT_EQ(hz_, 145'798'500u);
  // At the ends the value stays in the range.
  hz_ = ui::kFieldMinHz + 300;
  // Ten pixels are 1,000 Hz, but only 300 Hz are left before the limit.
  drag(-10);
  EXPECT_EQ(hz_, ui::kFieldMinHz);
  hz_ = ui::kFieldMaxHz - 300;
  drag(10);
  EXPECT_EQ(hz_, ui::kFieldMaxHz);
}

TEST_F(Field, TypedTextGoesThroughTheParser) {
  struct Case {
    const char* text;
    std::uint64_t hz;
  };
  // Comma and dot both mark decimals. A bare 9999 is read as megahertz, while 10000 is read as
  // hertz.
  for (const auto& c : {Case{"437,550", 437'550'000}, Case{"437.55 MHz", 437'550'000}, Case{"145 800 000", 145'800'000},
                        Case{"9999", 9'999'000'000}, Case{"10000", 10'000}, Case{".5", 500'000},
                        Case{"0,001", ui::kFieldMinHz}, Case{"99999999999", ui::kFieldMaxHz}}) {
    hz_ = 14'230'000;
    frame();
    type(c.text);
    EXPECT_EQ(hz_, 14'230'000u) << "applied while typing: " << c.text;
    key(kEnter);
    EXPECT_EQ(hz_, c.hz) << c.text;
    EXPECT_FALSE(typing());
  }
}

TEST_F(Field, LeavingTheFieldAppliesTheText) {
  type("28,680");
  click_elsewhere();
  EXPECT_EQ(hz_, 28'680'000u);
}

TEST_F(Field, UnreadableOrCancelledTextKeepsTheValue) {
  // Zero counts as unreadable and is not raised to the minimum, unlike "0,001" above.
  for (const char* text : {"abc", "1.2.3", "0", ""}) {
    hz_ = 437'550'000;
    frame();
    type(text);
    key(kEnter);
    EXPECT_EQ(hz_, 437'550'000u) << text;
    EXPECT_FALSE(changed_) << text;
  }
  type("14,230");
  key(kEscape);
  EXPECT_EQ(hz_, 437'550'000u);
}

TEST_F(Field, ValuesOutsideTheRangeAreBroughtBack) {
  // Drawing the field is enough to correct the value; the change is reported once, then the next
  // frame is quiet.
  hz_ = 0;
  frame();
  EXPECT_EQ(hz_, ui::kFieldMinHz);
  EXPECT_TRUE(changed_);
  frame();
  EXPECT_FALSE(changed_);
  hz_ = 20'000'000'000;
  frame();
  EXPECT_EQ(hz_, ui::kFieldMaxHz);

  EXPECT_EQ(ui::field_value(std::nan("")), ui::kFieldMinHz);
  EXPECT_EQ(ui::field_value(-5), ui::kFieldMinHz);
  EXPECT_EQ(ui::field_value(1e30), ui::kFieldMaxHz);
  // Fractions of a hertz are cut off, not rounded.
  EXPECT_EQ(ui::field_value(437'550'000.9), 437'550'000u);
}

TEST(FieldText, MhzWithTheSuffix) {
  EXPECT_EQ(ui::field_text(14'230'000), "14,230000 MHz");
  EXPECT_EQ(ui::field_text(437'550'000), "437,550000 MHz");
}

}  // namespace
