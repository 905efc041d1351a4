// The detachable panels in headless frames, over a window host that records what it is asked to show.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <set>

#include "ui/detachable_window.hpp"
#include "ui/frame_harness.hpp"
#include "ui/widgets.hpp"
#include "ui/window_host.hpp"

using namespace ui;

namespace {

constexpr const char* kKey = "rx-gallery-window";
constexpr const char* kTitle = "Galerie · images reçues (History)";
const ImVec2 kSize{780, 600};
constexpr const char* kDetach = "⧉ Fenêtre séparée";
constexpr const char* kDock = "⧉ Remettre dans la fenêtre de Quelmar";

// Draws the client area in the frame's own context, as an overlay window: enough for the widget's
// buttons to be clicked.
class FakeHost : public ui::WindowHost {
 public:
  struct Shown {
    std::string id, title;
    ImVec2 size;
  };
  bool is_available = true;
  std::vector<Shown> shown;  // since the last frame started
  std::set<std::string> close_pending;

  bool available() const override { return is_available; }
  bool show(const std::string& id, const std::string& title, ImVec2 size, const std::function<void()>& draw) override {
    shown.push_back({id, title, size});
    draw();
    return close_pending.erase(id) > 0;
  }
};

class Detachable : public ::testing::Test {
 protected:
  Detachable() { h.context().set_window_host(&host); }

  // One frame of the panel `kKey`; counts the content runs.
  void frame() {
    host.shown.clear();
    content_runs = 0;
    h.frame([&] { draw(); });
  }
  void draw() {
    detachable_window(h.context(), kKey, title, open, kSize, [&] {
      ++content_runs;
      ImGui::TextUnformatted("contenu");
    });
  }
  const std::string* stored() {
    const auto it = h.context().memory().find(detached_memory_key(kKey));
    return it == h.context().memory().end() ? nullptr : &it->second;
  }
  ImGuiWindow* docked() {
    ImGuiWindow* w = ImGui::FindWindowByName((title + "###" + kKey).c_str());
    return w && w->Active ? w : nullptr;
  }
  bool separate() const { return host.shown.size() == 1; }
  bool click(const char* label) {
    return h.click_label(label, [&] { frame(); });
  }

  frames::Harness h;
  FakeHost host;
  std::string title = kTitle;
  bool open = true;
  int content_runs = 0;
};

}  // namespace

TEST_F(Detachable, OpensDockedOrSeparateAsStoredAndSwitchesFromTheFrameAfterAClick) {
  frame();
  ASSERT_NE(docked(), nullptr);
  EXPECT_TRUE(host.shown.empty());
  EXPECT_EQ(content_runs, 1);
  ASSERT_NE(stored(), nullptr);
  EXPECT_EQ(*stored(), "false");
  EXPECT_EQ(docked()->SizeFull.x, kSize.x);
  EXPECT_EQ(docked()->SizeFull.y, kSize.y);

  // The frame of the click still draws the docked window.
  ASSERT_TRUE(click(kDetach));
  EXPECT_NE(docked(), nullptr);
  EXPECT_TRUE(host.shown.empty());
  EXPECT_EQ(*stored(), "true");
  frame();
  ASSERT_TRUE(separate());
  EXPECT_EQ(host.shown[0].title, std::string("Quelmar · ") + kTitle);
  EXPECT_EQ(host.shown[0].size.x, kSize.x);
  EXPECT_EQ(host.shown[0].size.y, kSize.y);
  EXPECT_EQ(content_runs, 1);
  frame();
  EXPECT_EQ(docked(), nullptr);

  // Back inside.
  ASSERT_TRUE(click(kDock));
  EXPECT_EQ(*stored(), "false");
  frame();
  EXPECT_TRUE(host.shown.empty());
  EXPECT_NE(docked(), nullptr);

  // A panel opened with a stored true is separate from its first frame, and the flag outlasts the
  // run through the saved GUI memory.
  set_window_detached(h.context(), kKey, true);
  const auto saved = ui::serialize_memory(h.context().memory());
  h.context().memory() = ui::parse_memory(saved);
  frame();
  EXPECT_TRUE(separate());
}

TEST_F(Detachable, ClosingKeepsTheFlagAndAClosedPanelNeverTouchesIt) {
  // Docked: the close button of the title bar clears the open flag, the flag stays false.
  frame();
  ImGuiWindow* w = docked();
  ASSERT_NE(w, nullptr);
  const ImRect bar = w->TitleBarRect();
  const ImVec2 close(bar.Max.x - ImGui::GetStyle().FramePadding.x - ImGui::GetFontSize() / 2, bar.GetCenter().y);
  h.click(close, [&] { frame(); });
  EXPECT_FALSE(open);
  EXPECT_EQ(*stored(), "false");

  // Closed: no drawing, the flag neither read nor written, whatever it holds.
  for (const char* held : {"true", "false", "peut-être"}) {
    h.context().memory()[detached_memory_key(kKey)] = held;
    const auto before = h.context().memory();
    frame();
    EXPECT_EQ(h.context().memory(), before) << held;
    EXPECT_EQ(docked(), nullptr);
    EXPECT_TRUE(host.shown.empty());
    EXPECT_EQ(content_runs, 0);
  }
  h.context().memory().clear();
  frame();
  EXPECT_TRUE(h.context().memory().empty());

  // The owner asks for the separate form of a closed panel: only the flag changes until it opens.
  set_window_detached(h.context(), kKey, true);
  frame();
  EXPECT_TRUE(host.shown.empty());
  EXPECT_EQ(*stored(), "true");
  open = true;
  frame();
  ASSERT_TRUE(separate());

  // Separate: the window's close request closes the panel and keeps it separate.
  host.close_pending.insert(separate_window_id(kKey));
  frame();
  EXPECT_FALSE(open);
  EXPECT_EQ(*stored(), "true");
  frame();
  EXPECT_TRUE(host.shown.empty());
  open = true;
  frame();
  EXPECT_TRUE(separate());

  // The owner skips the panel for a while: nothing is shown; called again, it is still separate.
  host.shown.clear();
  h.frame([] {});
  EXPECT_TRUE(host.shown.empty());
  frame();
  EXPECT_TRUE(separate());
}

TEST_F(Detachable, WithoutSeparateWindowsTheButtonIsAbsentAndAStoredTrueBecomesFalse) {
  for (const bool headless : {true, false}) {
    SCOPED_TRACE(headless ? "no host" : "host unavailable");
    host.is_available = false;
    h.context().set_window_host(headless ? nullptr : &host);
    set_window_detached(h.context(), kKey, true);
    frame();
    EXPECT_TRUE(host.shown.empty());
    EXPECT_NE(docked(), nullptr);
    EXPECT_EQ(content_runs, 1);
    EXPECT_FALSE(probe::find(kDetach));
    EXPECT_EQ(*stored(), "false");
  }
}

TEST_F(Detachable, AStoredFlagThatDoesNotReadAsTrueIsFalse) {
  for (const char* text : {"1", "True", "TRUE", "oui", "", " true", "true ", "truex", "false"}) {
    h.context().memory()[detached_memory_key(kKey)] = text;
    frame();
    EXPECT_TRUE(host.shown.empty()) << '"' << text << '"';
    EXPECT_EQ(*stored(), "false") << '"' << text << '"';
  }
  EXPECT_TRUE(parse_detached("true"));
}

TEST_F(Detachable, ContentRunsOnceAFrameAndNotWhileCollapsed) {
  frame();
  EXPECT_EQ(content_runs, 1);
  set_window_detached(h.context(), kKey, true);
  frame();
  EXPECT_EQ(content_runs, 1);
  set_window_detached(h.context(), kKey, false);
  for (int i = 0; i < 2; ++i) {
    host.shown.clear();
    content_runs = 0;
    h.frame([&] {
      ImGui::SetNextWindowCollapsed(true);
      draw();
    });
    EXPECT_EQ(content_runs, 0);
    EXPECT_FALSE(probe::find(kDetach));
  }
}

TEST_F(Detachable, TheDockedWindowKeepsItsPlaceWhenItsTitleChanges) {
  title = "Image reçue à mettre dans le cadre 1";
  frame();
  ImGuiWindow* first = docked();
  ASSERT_NE(first, nullptr);
  ImGui::SetWindowPos(first, ImVec2(310, 220));
  ImGui::SetWindowSize(first, ImVec2(500, 400));
  frame();
  title = "Image reçue à mettre dans le cadre 3";
  frame();
  ImGuiWindow* second = docked();
  ASSERT_EQ(second, first);
  EXPECT_EQ(second->Pos.x, 310);
  EXPECT_EQ(second->Pos.y, 220);
  EXPECT_EQ(second->SizeFull.x, 500);
  EXPECT_EQ(second->SizeFull.y, 400);
  // The separate window's title follows the text.
  set_window_detached(h.context(), kKey, true);
  frame();
  ASSERT_TRUE(separate());
  EXPECT_EQ(host.shown[0].title, "Quelmar · Image reçue à mettre dans le cadre 3");
  title = "Image reçue à mettre dans le cadre";
  frame();
  EXPECT_EQ(host.shown[0].title, "Quelmar · Image reçue à mettre dans le cadre");
}

TEST_F(Detachable, TwoPanelsHaveTheirOwnFlagAndWindow) {
  bool drm = true, turbo = true;
  auto both = [&] {
    host.shown.clear();
    h.frame([&] {
      detachable_window(h.context(), "drm-pictures", "Images DRM reçues", drm, ImVec2(700, 760), [] {});
      detachable_window(h.context(), "turbo-pictures", "Images Turbo reçues", turbo, ImVec2(700, 760), [] {});
    });
  };
  set_window_detached(h.context(), "drm-pictures", true);
  set_window_detached(h.context(), "turbo-pictures", true);
  both();
  ASSERT_EQ(host.shown.size(), 2u);
  EXPECT_NE(host.shown[0].id, host.shown[1].id);
  EXPECT_NE(detached_memory_key("drm-pictures"), detached_memory_key("turbo-pictures"));
  host.close_pending.insert(separate_window_id("drm-pictures"));
  both();
  EXPECT_FALSE(drm);
  EXPECT_TRUE(turbo);
  set_window_detached(h.context(), "turbo-pictures", false);
  both();
  EXPECT_TRUE(host.shown.empty());
  EXPECT_EQ(h.context().memory()[detached_memory_key("drm-pictures")], "true");
}
