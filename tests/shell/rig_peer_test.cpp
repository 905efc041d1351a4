// The rig workers against real peers, through the application's own frames: rigctld with the dummy
// rig, the simulated radio, a port that never answers, and the device detection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "app_harness.hpp"
#include "core/system.hpp"
#include "platform/secret_store.hpp"
#include "radio/rig_poll.hpp"
#include "radio/rig_rigctld.hpp"
#include "shell/frame.hpp"
#include "shell/radio_steps.hpp"
#include "shell/station_app.hpp"
#include "support/process.hpp"
#include "support/rigctld.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace fs = std::filesystem;
using namespace quelmar;
using namespace std::chrono_literals;

namespace {

// The detection's journal line for these counts.
std::string detection_line(std::size_t inputs, std::size_t outputs, std::size_t ports) {
  return fmt::format("Détection : {}, {}, {}", rig_poll::counted(inputs, rig_poll::kInputs),
                     rig_poll::counted(outputs, rig_poll::kOutputs), rig_poll::counted(ports, rig_poll::kSerialPorts));
}

class RigPeer : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-rig");
    start_app(dir_ / "ui-state.ron");
    app_->station.rig_follow = false;
    app_->page = Page::SstvWorkshop;
    ASSERT_TRUE(frames_until([&] { return !app_->rig.detected_devices.in_progress; }, 20s));
  }
  void TearDown() override {
    app_.reset();
    gui_.reset();
    fs::remove_all(dir_);
  }
  void use_rigctld() {
    server_ = test_support::RigctldServer::start();
    ASSERT_TRUE(server_) << "rigctld (libhamlib-utils) did not start";
    app_->station.backend = "Hamlib / rigctld";
    app_->station.host = "127.0.0.1";
    app_->station.port = static_cast<std::uint16_t>(server_->port());
  }
  // Frames 5 ms apart until `done`; false after `timeout`.
  bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 8s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  bool status_is(const std::string& text) {
    return frames_until([&] { return app_->status.text() == text; });
  }
  // The frequency is drawn by the title block and by the workshop's readout.
  void expect_shown(const std::string& mhz) {
    frame();
    EXPECT_EQ(ui::probe::count(mhz + " MHz"), 2u) << mhz;
  }

  fs::path dir_;
  std::optional<test_support::RigctldServer> server_;
};

TEST_F(RigPeer, UserQuerySetFrequencyAndPollAgainstRigctld) {
  use_rigctld();
  ASSERT_EQ(server_->ask("F 145800000"), "RPRT 0");
  main::start_rig_query(*app_, gui_->gui->repaint(), false, 0, false);
  EXPECT_EQ(app_->status.text(), "Interrogation du poste…");
  ASSERT_TRUE(status_is("Lecture OK : 145.800000 MHz")) << app_->status.text();
  EXPECT_EQ(app_->journal.lines().back(), "Lecture OK : 145.800000 MHz");
  expect_shown("145,800000");
  ASSERT_TRUE(server_->wait_idle());

  // The frequency tab's request, taken by the frame.
  app_->sstv_rx.tune_request = sstv_workbench::TuneRequest{14230000, 1};
  frame();
  EXPECT_EQ(app_->status.text(), "Passage sur 14,230000 MHz USB…");
  EXPECT_EQ(app_->station.frequency, 14230000u);
  ASSERT_TRUE(status_is("Poste sur 14,230000 MHz")) << app_->status.text();
  EXPECT_EQ(server_->ask("f"), "14230000");
  EXPECT_EQ(server_->ask("m"), "USB");
  expect_shown("14,230000");
  ASSERT_TRUE(server_->wait_idle());

  // The automatic poll.
  ASSERT_EQ(server_->ask("F 437550000"), "RPRT 0");
  app_->station.rig_follow = true;
  ASSERT_TRUE(frames_until([&] { return app_->rig.poll.last_frequency == 437550000u; }));
  EXPECT_EQ(app_->rig.poll.failures, 0u);
  ASSERT_TRUE(app_->rig.poll.last_smeter) << app_->rig.poll.last_smeter_error.value_or("");
  EXPECT_EQ(app_->rig.poll.smeter_history.size(), 1u);
  expect_shown("437,550000");
  EXPECT_FALSE(ui::probe::find("S —"));
  EXPECT_EQ(app_->status.text(), "Poste sur 14,230000 MHz");  // a poll writes no status
}

TEST_F(RigPeer, SimulationAnswersWithItsFrequency) {
  app_->station.backend = "Simulation";
  main::start_rig_query(*app_, gui_->gui->repaint(), false, 0, false);
  ASSERT_TRUE(status_is("Simulation : 437.550000 MHz")) << app_->status.text();
  expect_shown("437,550000");
}

TEST_F(RigPeer, OmniRigIsRefusedWithItsReason) {
  app_->station.backend = "OmniRig";
  app_->station.radio_model = "";
  main::start_rig_query(*app_, gui_->gui->repaint(), false, 0, false);
  const std::string refusal =
      fmt::format("Échec : OmniRig : PowerShell indisponible (OmniRig n’existe pas sous {})", core::kSystemName);
  EXPECT_TRUE(status_is(refusal)) << app_->status.text();
  EXPECT_FALSE(app_->rig.poll.last_frequency);
}

TEST_F(RigPeer, NoFrequencyChangeWhileTransmitting) {
  app_->station.backend = "Simulation";
  // Each transmit state that holds the transmit side; the senders stay open while the state lasts.
  auto [prep_tx, prep_rx] = core::make_channel<sstv_tx_ui::PreparationResult>();
  auto [report_tx, report_rx] = core::make_channel<sstv_tx_audio::TxReport>();
  auto [retry_tx, retry_rx] = core::make_channel<core::Status>();
  const std::function<void(sstv_tx_ui::SstvTxPanel&)> slots[] = {
      [&](auto& tx) { tx.preparation = std::move(prep_rx); },
      [&](auto& tx) {
        tx.playback.emplace();
        tx.playback->report = std::move(report_rx);
      },
      [&](auto& tx) { tx.ptt_retry = std::move(retry_rx); },
      [&](auto& tx) { tx.pending_release = rig::RigLinkConfig{rig::RigLinkConfig::Hamlib{}}; },
  };
  EXPECT_FALSE(main::transmission_running(*app_));
  for (const auto& s : slots) {
    app_->sstv_tx = sstv_tx_ui::new_tx_state();
    s(app_->sstv_tx);
    EXPECT_TRUE(main::transmission_running(*app_));
    app_->status.set("avant");
    app_->sstv_rx.tune_request = sstv_workbench::TuneRequest{145800000, sstv_workbench::kKeepMode};
    app_->station.rig_follow = true;
    frame();
    EXPECT_EQ(app_->status.text(), "Changement de fréquence impossible pendant une émission");
    EXPECT_FALSE(app_->sstv_rx.tune_request);
    EXPECT_NE(app_->station.frequency, 145800000u);
    EXPECT_FALSE(app_->rig.poll.command_busy);
    EXPECT_FALSE(app_->rig.poll.poll_in_flight);  // no poll while transmitting
    EXPECT_FALSE(app_->rig.poll.last_poll);       // not even one that already reported
    main::start_rig_query(*app_, gui_->gui->repaint(), false, 0, false);
    EXPECT_FALSE(app_->rig.poll.command_busy);
  }
  app_->sstv_tx = sstv_tx_ui::new_tx_state();
  EXPECT_FALSE(main::transmission_running(*app_));
  frame();
  // The simulated radio may answer within the frame that asked it.
  EXPECT_TRUE(app_->rig.poll.last_poll);
}

// A loopback port that takes connections into its backlog and never answers.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The link waits its whole time-out on the silent port while the frames go on; a frame that waited
// on the link would take the time-out itself and see the poll start and end. The bounds hold on a
// loaded machine: only the kernel's time-out is timed, with room for one late wake-up, not two.
TEST_F(RigPeer, WindowKeepsDrawingWhileAPollTimesOut) {
  SilentPort silent;
  ASSERT_GT(silent.port(), 0);
  app_->station.backend = "Hamlib / rigctld";
  app_->station.port = static_cast<std::uint16_t>(silent.port());
  app_->station.rig_follow = true;
  const std::string before = app_->status.text();
  const auto start = std::chrono::steady_clock::now();
  auto last = start;
  std::chrono::steady_clock::duration longest{};
  int waiting_frames = 0;  // frames that ended with the poll still on the link
  ASSERT_TRUE(frames_until(
      [&] {
        const auto now = std::chrono::steady_clock::now();
        longest = std::max(longest, now - last);
        last = now;
        if (app_->rig.poll.failures == 1) return true;
        if (app_->rig.poll.poll_in_flight) ++waiting_frames;
        return false;
      },
      20s));
  const auto waited = std::chrono::steady_clock::now() - start;
  const auto timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(rig::kRigctldTimeout);
  EXPECT_GE(waited, timeout) << std::chrono::duration<double>(waited).count();
  EXPECT_LT(waited, timeout * 7 / 4) << std::chrono::duration<double>(waited).count();
  EXPECT_GE(waiting_frames, 10);
  EXPECT_LT(longest, timeout) << "a frame waited on the link";
  EXPECT_FALSE(app_->rig.poll.poll_in_flight);
  EXPECT_EQ(app_->status.text(), before);  // a failed poll is silent
}

TEST_F(RigPeer, SerialPortsAreCharacterDevices) {
  // The start-up detection has reported (SetUp waited for it).
  const auto& lists = app_->rig.detected_devices.lists;
  for (const auto& name : lists.serial_ports) {
    struct stat st{};
    ASSERT_EQ(::stat(name.c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << name;
  }
  const auto line = detection_line(lists.inputs.size(), lists.outputs.size(), lists.serial_ports.size());
  EXPECT_NE(std::find(app_->journal.lines().begin(), app_->journal.lines().end(), line), app_->journal.lines().end());
}

}  // namespace
