// The two download buttons in frames of a bare toolkit context, over the loopback element service:
// the two-hour rule per source, the time kept whatever the outcome, the tooltip, the spinner, and a
// frame that never waits for the network; the answer replaces the state's and the profile's catalogue.
#include "tracking/catalogue_sources_panel.hpp"

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "support/http_server.hpp"
#include "tracking/element_answers.hpp"
#include "tracking/element_download.hpp"

using namespace ui;

namespace {

using namespace std::chrono_literals;
using namespace element_answers;
using test_support::HttpServer;

// Both clocks of the state, moved by the test.
struct Times {
  // The monotonic clock moves 16 ms per frame(), while utc stands still until a test moves it. The
  // two-hour rule reads utc, so a time recorded by a click still equals now() many frames later.
  tracking::MonoInstant mono = tracking::MonoInstant{} + 1000h;
  core::TimePoint utc = core::from_unix_seconds(1'800'000'000);
};

// Each test gets its own server, profile, state and toolkit context. Requests reach the server
// through endpoints_, and a running download is followed by calling frame() until the state clears
// its downloading flag.
class Sources : public ::testing::Test {
 protected:
  void SetUp() override {
    http::set_loopback_only(true);
    ASSERT_TRUE(server_.running());
    endpoints_.elements = server_.url();
    server_.answer(kIssQuery, {.body = compact({kIss})});
    server_.answer(kSakhaQuery, {.body = compact({kSakha})});
    server_.answer(kGroup, {.body = pretty({kAo7, kIss, kSo50, kSakha})});

    // AO-7 alone, and tracked: the group's answer contains it and source 0's answer does not, so
    // the tests can tell a kept satellite from a replaced one.
    profile_.orbital_data = compact({kAo7});
    profile_.satellite_id = 7530;
    // The lambdas hold their own copy of the shared pointer, so the clocks live as long as the
    // state does and a later change to times_ is seen at once.
    auto t = times_;
    state_ = tracking::new_tracking_state(profile_, {[t] { return t->mono; }, [t] { return t->utc; }});
    // Ignores the job and returns at once, so the tracking step in frame() starts no pass work.
    state_.start_pass_worker = [](tracking::PassJob) { return core::Status{}; };

    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1000, 200);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    // The pixels are not used; the call builds the font atlas, which NewFrame needs when no
    // renderer backend has prepared it.
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    gui_ = std::make_unique<ui::GuiContext>(repaint_, textures_, nullptr);
    // button() measures text with the current font, which the toolkit sets in NewFrame, so one
    // frame must run before the first hover.
    frame();
  }
  void TearDown() override {
    // Released by hand because members are destroyed after TearDown, when the toolkit context
    // would already be gone.
    gui_.reset();
    ImGui::DestroyContext(ctx_);
  }

  std::int64_t now() const { return core::unix_seconds(times_->utc); }

  // One frame of the buttons; the tracking step first, as the shell runs it.
  void frame() {
    times_->mono += 16ms;
    tracking::update_tracking(state_, profile_);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    tracking::show_catalogue_sources(*gui_, state_, profile_, endpoints_);
    ImGui::End();
    ImGui::Render();
  }
  // Where the toolkit lays the buttons out: side by side from the window's padding.
  ImRect button(int source) const {
    const ImGuiStyle& style = ImGui::GetStyle();
    ImVec2 at = style.WindowPadding;
    // The loop has no bound of its own: source must be a valid index into kCatalogueSources. Each
    // button is its text plus the frame padding on both sides, and the next one starts one item
    // spacing further right.
    for (int i = 0;; ++i) {
      const std::string label(tracking::kCatalogueSources[static_cast<std::size_t>(i)]);
      const ImVec2 text = ImGui::CalcTextSize(label.c_str());
      const ImVec2 size(text.x + style.FramePadding.x * 2, text.y + style.FramePadding.y * 2);
      if (i == source) return ImRect(at, ImVec2(at.x + size.x, at.y + size.y));
      at.x += size.x + style.ItemSpacing.x;
    }
  }
  void hover(int source) {
    ImGui::GetIO().MousePos = button(source).GetCenter();
    // Two frames are needed: a window's ContentSize is computed from what it held in the frame
    // before, so a tooltip has its real width only in its second frame.
    frame();
    frame();
  }
  void click(int source) {
    hover(source);
    ImGui::GetIO().MouseDown[0] = true;
    // The toolkit's buttons fire on release by default, so the press and the release need a frame
    // each, and the click takes effect in the second.
    frame();
    ImGui::GetIO().MouseDown[0] = false;
    frame();
  }
  // The tooltip the last frame showed, by its width: the tooltip text's, or nothing.
  static bool tooltip_shown() {
    ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
    // The toolkit keeps a window it has created, so finding it by name is not enough; Active tells
    // whether the last frame used it.
    if (!w || !w->Active) return false;
    const std::string text(tracking::kSourcesTooltip);
    EXPECT_FLOAT_EQ(w->ContentSize.x, ImGui::CalcTextSize(text.c_str()).x);
    return true;
  }
  // Whether the panel drew anything on the buttons' line right of the second one (the spinner).
  bool drew_after_buttons() const {
    const ImRect b = button(1);
    // The strip starts 1 px past the button so that the button's own edge stays outside, and ends
    // four button heights to the right: a button 20 px high gives a strip 79 px wide.
    const ImRect after(ImVec2(b.Max.x + 1, b.Min.y), ImVec2(b.Max.x + 4 * b.GetHeight(), b.Max.y));
    for (const auto& v : ImGui::FindWindowByName("##test")->DrawList->VtxBuffer)
      if (after.Contains(v.pos)) return true;
    return false;
  }
  // Frames until the download's answer has been taken.
  void wait_for_answer() {
    // Real time, because the worker and the server do not follow the test's clocks; the 10 s only
    // bound a hang.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (state_.downloading && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(5ms);
      frame();
    }
    // A fatal assertion leaves this helper, not the test that called it, so the caller's checks
    // still run after a time-out.
    ASSERT_FALSE(state_.downloading) << "no answer from the worker";
  }

  HttpServer server_;
  http::ServiceEndpoints endpoints_;
  station::Station profile_;
  std::shared_ptr<Times> times_ = std::make_shared<Times>();
  tracking::TrackingState state_;
  ImGuiContext* ctx_ = nullptr;
  ui::RepaintHandle repaint_;
  ui::RecordingTextures textures_;
  std::unique_ptr<ui::GuiContext> gui_;
};

TEST_F(Sources, EachSourceOpensAgain7200SecondsAfterItsLastAttempt) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t t = now();
  struct Case {
    std::int64_t last;
    bool downloading;
    bool ready;
  };
  // With last at kMin, t - last does not fit in 64 bits; with last at kMax, last + 7200 does not.
  // The rule must give open for the first and closed for the second without overflowing.
  const std::vector<Case> cases = {
      {0, false, true},          {t - 7199, false, false}, {t - 7200, false, true}, {t - 7201, false, true},
      {t, false, false},         {t + 10, false, false},   {kMin, false, true},     {kMax, false, false},
      {t - 100000, true, false}, {0, true, false},
  };
  for (const auto& c : cases) {
    // Source 1's time stays at 0, long past, so a running download is the one thing that can close
    // it here.
    profile_.orbit_fetch = {c.last, 0};
    state_.downloading = c.downloading;
    EXPECT_EQ(tracking::source_ready(state_, profile_, 0, t), c.ready) << c.last << " " << c.downloading;
    EXPECT_EQ(tracking::source_ready(state_, profile_, 1, t), !c.downloading) << "the other source keeps its own time";
  }
  // A time in the future keeps the source closed until 7200 s after it.
  profile_.orbit_fetch = {t + 10, 0};
  state_.downloading = false;
  EXPECT_FALSE(tracking::source_ready(state_, profile_, 0, t + 7209));
  // The attempt is at t + 10, so the source opens at t + 10 + 7200 = t + 7210.
  EXPECT_TRUE(tracking::source_ready(state_, profile_, 0, t + 7210));
}

TEST_F(Sources, AClickAt7199SecondsDoesNothingAndAt7200StartsTheDownload) {
  profile_.orbit_fetch = {now() - 7199, 0};
  EXPECT_FALSE(tracking::start_download(state_, profile_, 0, endpoints_, repaint_));
  // A refused start leaves the time, the flag and the status as they were, so clicking early does
  // not push the two hours back.
  EXPECT_EQ(profile_.orbit_fetch[0], now() - 7199);
  EXPECT_FALSE(state_.downloading);
  EXPECT_EQ(state_.status, "Catalogue local chargé");

  times_->utc += 1s;
  ASSERT_TRUE(tracking::start_download(state_, profile_, 0, endpoints_, repaint_));
  // The time is written when the download starts, before any answer is known.
  EXPECT_EQ(profile_.orbit_fetch[0], now());
  EXPECT_TRUE(state_.downloading);
  EXPECT_EQ(state_.status, "Téléchargement CelesTrak…");
  // Source 1's own time is 0, so it is the running download that refuses it.
  EXPECT_FALSE(tracking::start_download(state_, profile_, 1, endpoints_, repaint_)) << "one download at a time";
  wait_for_answer();
  EXPECT_EQ(state_.status, "2 satellites chargés");
  EXPECT_EQ(profile_.orbital_data, compact({kIss, kSakha}));
  EXPECT_EQ(state_.catalogue.size(), 2u);
  // Tracking moves to 25544, the first record of the new catalogue.
  EXPECT_EQ(profile_.satellite_id, 25544u) << "AO-7 is no longer in the catalogue";
  EXPECT_TRUE(repaint_.deadline().has_value()) << "the worker asks for a frame once it has sent";
}

TEST_F(Sources, AFailedDownloadKeepsTheCatalogueAndStillCountsAsTheSourcesAttempt) {
  // In the last case 17 bytes come before \xC3: two brackets, the 13 of the quoted key, the colon
  // and the opening quote. The reported offset therefore counts from zero.
  const std::vector<std::pair<test_support::HttpAnswer, std::string>> cases = {
      {{.status = 404}, "erreur HTTP 404 (Not Found)"},
      {{.status = 301, .headers = {{"Location", kIssQuery}}}, "HTTP 301"},
      {{.body = "[{\"OBJECT_NAME\":\"\xC3(\"}]"}, "réponse illisible : UTF-8 invalide à l'octet 17"},
  };
  for (const auto& [answer, error] : cases) {
    server_.answer(kGroup, answer);
    // Exactly 7200 s after the previous round's click, the first moment at which the source is
    // open again.
    times_->utc += 7200s;
    const std::int64_t clicked = now();
    ASSERT_TRUE(tracking::start_download(state_, profile_, 1, endpoints_, repaint_));
    wait_for_answer();
    EXPECT_EQ(state_.status, "Téléchargement échoué : " + error + ". Catalogue précédent conservé.");
    EXPECT_EQ(profile_.orbital_data, compact({kAo7}));
    ASSERT_EQ(state_.catalogue.size(), 1u);
    EXPECT_EQ(state_.catalogue[0].elements.norad_id, 7530u);
    EXPECT_EQ(profile_.orbit_fetch[1], clicked);
    times_->utc += 7199s;
    EXPECT_FALSE(tracking::source_ready(state_, profile_, 1, now()));
    // Moved back so that the next round's 7200 s again count from this round's click; otherwise
    // that round would start 14,399 s after it and miss the boundary.
    times_->utc -= 7199s;
  }
}

TEST_F(Sources, TheButtonsInFrames) {
  // Enabled: the tooltip on hover.
  hover(0);
  EXPECT_TRUE(tooltip_shown());
  hover(1);
  EXPECT_TRUE(tooltip_shown());
  EXPECT_FALSE(drew_after_buttons());

  // Source 0 attempted 100 s ago: its button does nothing and has no tooltip; source 1 still works.
  profile_.orbit_fetch[0] = now() - 100;
  hover(0);
  EXPECT_FALSE(tooltip_shown());
  click(0);
  EXPECT_FALSE(state_.downloading);
  // Hovering, drawing and clicking a closed button have sent nothing so far.
  EXPECT_EQ(server_.request_count(), 0u);

  // A slow service: the click's frame does not wait, the spinner turns, both buttons are closed.
  server_.answer(kGroup, {.body = pretty({kAo7, kIss, kSo50, kSakha}), .delay = 1500ms});
  hover(1);
  // The click is written out here so that the release frame, the one that starts the download, can
  // be timed alone: 300 ms is far below the service's 1500 ms delay.
  ImGui::GetIO().MouseDown[0] = true;
  frame();
  ImGui::GetIO().MouseDown[0] = false;
  const auto before = std::chrono::steady_clock::now();
  frame();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 300ms);
  ASSERT_TRUE(state_.downloading);
  EXPECT_EQ(profile_.orbit_fetch[1], now());
  // The request must have reached the server before the next checks, so that they run while the
  // answer is being held back.
  ASSERT_TRUE(server_.wait_for_requests(1, 5s));
  frame();
  EXPECT_TRUE(state_.downloading) << "the answer is still on its way";
  EXPECT_TRUE(drew_after_buttons()) << "no spinner";
  EXPECT_TRUE(repaint_.deadline().has_value()) << "the spinner asks for frames";
  // The pointer has not left source 1 since the hover above.
  EXPECT_FALSE(tooltip_shown()) << "a closed button has no tooltip";
  // A time of 0 would open source 0, so the click that follows is refused because of the running
  // download.
  profile_.orbit_fetch[0] = 0;
  click(0);
  EXPECT_EQ(profile_.orbit_fetch[0], 0) << "closed while a download runs";

  wait_for_answer();
  frame();
  EXPECT_EQ(state_.status, "4 satellites chargés");
  // The group held both built-ins, so its text is stored as received, indentation included, and
  // the single request counted below was enough.
  EXPECT_EQ(profile_.orbital_data, pretty({kAo7, kIss, kSo50, kSakha}));
  EXPECT_EQ(profile_.satellite_id, 7530u) << "the tracked satellite is still in the catalogue";
  EXPECT_FALSE(drew_after_buttons());
  EXPECT_EQ(server_.request_count(), 1u);
  hover(0);
  EXPECT_TRUE(tooltip_shown()) << "source 0 is open again";
  hover(1);
  EXPECT_FALSE(tooltip_shown());
}

}  // namespace
