// The tracker link in the application's frame, headless: received callsigns reach a UDP listener
// that plays the tracker, the dialog's choice and the navigation button start a fake tracker
// program, and the link's new texts reach the status line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_harness.hpp"
#include "platform/net.hpp"
#include "shell/navigation.hpp"
#include "shell/station_app.hpp"
#include "support/process.hpp"
#include "support/udp_listener.hpp"
#include "ui/widgets.hpp"

namespace fs = std::filesystem;
using namespace quelmar;
using namespace std::chrono_literals;

namespace {

class TrackerFrames : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    start_app(dir_ / "ui-state.ron");
    ui::probe::enable(true);
    ui::probe::clear();
    frames(2);
    // Binding port 0 lets the system pick a free port. The socket is destroyed when SetUp returns,
    // so a test starts with a tracker port that nothing listens on unless it sets up its own
    // UdpListener.
    auto sock = net::UdpSocket::bind({net::ipv4_loopback(), 0});
    ASSERT_TRUE(sock);
    app_->station.tracker_port = *sock->local_port();  // free again once the socket goes
  }
  void TearDown() override {
    ui::probe::enable(false);
    ui::probe::clear();
    // The app is stopped before its folder is deleted, since its UI state file and the fake
    // program live there.
    stop_app();
    fs::remove_all(dir_);
  }
  // A fake tracker program that writes its working folder to `record_`.
  fs::path fake_tracker() {
    const fs::path path = dir_ / "tracker" / "Tracker Morvo";
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is launched; Linux refuses to execute a file still open for
    // writing.
    std::ofstream(path) << "#!/bin/sh\npwd > '" << record_.string() << "'\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  // Polls for up to about 5 s (500 × 10 ms). The size is checked too because the shell creates the
  // redirected file before `pwd` has written into it.
  bool started() {
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(record_) && fs::file_size(record_) > 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Must stay declared before `record_`, whose initialiser reads it: members are initialised in
  // declaration order.
  fs::path dir_ = test_support::make_temp_dir("quelmar-tracker-frames");
  fs::path record_ = dir_ / "started";
};

}  // namespace

TEST_F(TrackerFrames, QueuedCallsignsAreSpottedOnceEachWithTheWorkingFrequency) {
  test_support::UdpListener tracker;
  ASSERT_TRUE(tracker.ok());
  app_->station.tracker_port = tracker.port();
  app_->station.frequency = 145'800'000;
  // Trimmed and upper-cased, the first two entries are the same call, so three queued entries give
  // two spots.
  app_->tracker_queue = {"q1abc", " Q1ABC ", "q2def"};
  frame();
  EXPECT_TRUE(app_->tracker_queue.empty());
  std::vector<std::string> calls;
  // Reads until 300 ms pass without a datagram, so an extra spot for the duplicate would also land
  // in `calls` and fail the comparison.
  while (auto datagram = tracker.receive(300ms)) {
    const auto spot = nlohmann::json::parse(*datagram);
    EXPECT_EQ(spot["type"], "spot");
    EXPECT_EQ(spot["freq_hz"], 145'800'000u);
    EXPECT_FALSE(spot.contains("satellite")) << "no pass is recorded";
    calls.push_back(spot["dx_call"]);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"Q1ABC", "Q2DEF"}));

  app_->tracker_queue = {"Q2DEF"};
  frame();
  EXPECT_FALSE(tracker.receive(200ms)) << "already spotted during this run";
}

TEST_F(TrackerFrames, SpotsCarryTheRigsFrequencyWhileItsReadingHolds) {
  test_support::UdpListener tracker;
  ASSERT_TRUE(tracker.ok());
  app_->station.tracker_port = tracker.port();
  app_->station.frequency = 145'800'000;
  struct Case {
    const char* call;
    std::optional<std::uint64_t> read;
    bool failed;
    std::uint64_t hz;
  };
  // The rig's 437.8 MHz is expected only when a reading exists and the last one did not fail; the
  // other two rows fall back to the station's 145.8 MHz. Each row needs its own callsign, as a
  // call already spotted in this run is not sent again.
  for (const auto& c : {Case{"Q1AAA", 437'800'000, false, 437'800'000}, Case{"Q1BBB", 437'800'000, true, 145'800'000},
                        Case{"Q1CCC", std::nullopt, false, 145'800'000}}) {
    SCOPED_TRACE(c.call);
    app_->rig.poll.last_frequency = c.read;
    app_->rig.poll.last_reading_failed = c.failed;
    app_->tracker_queue = {c.call};
    frame();
    const auto datagram = tracker.receive(1s);
    ASSERT_TRUE(datagram);
    EXPECT_EQ(nlohmann::json::parse(*datagram)["freq_hz"], c.hz);
  }
}

TEST_F(TrackerFrames, TheDialogsChoiceIsStartedAndItsTextShown) {
  app_->status.set("avant");
  frames(2);
  EXPECT_EQ(app_->status.text(), "avant") << "an unchanged tracker text leaves the status line";

  const fs::path program = fake_tracker();
  // The channel takes the place of the file dialog: the test holds the sending end, and a frame
  // drawn before any answer must leave the status alone.
  auto [tx, rx] = core::make_channel<tracker_link::ExeChoice>();
  app_->tracker_link.picker = std::move(rx);
  frame();
  EXPECT_EQ(app_->status.text(), "avant") << "nothing has come yet";
  ASSERT_TRUE(tx.send(std::optional<fs::path>(program)));
  frame();
  EXPECT_FALSE(app_->tracker_link.picker);
  EXPECT_EQ(app_->station.tracker_path, program.string());
  EXPECT_EQ(app_->status.text(), "Ouverture du Tracker : " + program.string());
  EXPECT_TRUE(started());
}

TEST_F(TrackerFrames, TheSideButtonStartsTheTrackerWhenNoneRuns) {
  app_->station.tracker_path = fake_tracker().string();
  ASSERT_TRUE(click(main::kTrackerButton));
  EXPECT_TRUE(started());
  EXPECT_EQ(app_->status.text(), "Ouverture du Tracker : " + app_->station.tracker_path);

  // With the old record gone, a file found here later can only come from a second start.
  fs::remove(record_);
  test_support::UdpListener running;
  app_->station.tracker_port = running.port();
  ASSERT_TRUE(click(main::kTrackerButton));
  EXPECT_EQ(app_->status.text(),
            "Tracker déjà ouvert (Lumivox, Ferrodesk ou Tracker Morvo) : Quelmar lui envoie ses spots.");
  // A launch would be asynchronous, so the check waits to give a wrongly started program time to
  // write its record.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(record_));
}
