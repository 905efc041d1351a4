// The digital workshops in the application's frame: both built at start-up in their own folders,
// the working frequency given to each before its step, listening started by the first frame, and
// the receive card on the DRM and Turbo pages.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/audio_fake.hpp"
#include "rx_fakes.hpp"
#include "shell/app_harness.hpp"
#include "support/udp_listener.hpp"

namespace {

using namespace workshop_test;
using namespace std::chrono_literals;

class WorkshopFrame : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override { start_app(dir_.path / "ui-state.ron"); }
  void TearDown() override { stop_app(); }
  TempFolder dir_;
};

TEST_F(WorkshopFrame, BothWorkshopsTickWithTheWorkingFrequency) {
  auto& app = *app_;
  EXPECT_FALSE(app.drm_workshop.turbo);
  EXPECT_TRUE(app.turbo_workshop.turbo);
  EXPECT_EQ(app.drm_workshop.folders.received.folder, app.data_root / "DRM" / "recues");
  EXPECT_EQ(app.turbo_workshop.folders.received.folder, app.data_root / "Turbo" / "recues");
  EXPECT_FALSE(app.drm_workshop.rx_frequency);

  auto host = std::make_shared<audio::fake::FakeHost>();
  host->add(audio::fake::input_device("Micro", {1, 48000, audio::SampleFormat::F32}));
  auto log = std::make_shared<ReceiverLog>();
  for (auto* w : {&app.drm_workshop, &app.turbo_workshop}) w->rx_seams = {fake_receivers(log), {}, host};
  app.station.input = "Micro";
  app.station.drm_listen = true;
  app.station.frequency = 14233000;
  frame();
  EXPECT_EQ(app.drm_workshop.rx_frequency, 14233000u);
  EXPECT_EQ(app.turbo_workshop.rx_frequency, 14233000u);
  EXPECT_TRUE(app.drm_workshop.rx);
  EXPECT_FALSE(app.turbo_workshop.rx);
  app.rig.poll.last_frequency = 7173000;
  frame();
  EXPECT_EQ(app.turbo_workshop.rx_frequency, 7173000u);

  for (const auto page : {ui::Page::DrmWorkshop, ui::Page::TurboWorkshop}) {
    app.page = page;
    frames(3);
    EXPECT_TRUE(ui::probe::find("Fichier WAV")) << static_cast<int>(page);
    EXPECT_EQ(ui::probe::find("■ Arrêter RX DRM").has_value(), page == ui::Page::DrmWorkshop);
  }
}

// A station label decoded by a workshop becomes the correspondent and is spotted to the tracker
// program, like a callsign heard by FSK ID; a label that is no callsign does neither.
TEST_F(WorkshopFrame, ADecodedLabelGoesToTheCorrespondentAndTheTracker) {
  auto& app = *app_;
  test_support::UdpListener tracker;
  ASSERT_TRUE(tracker.ok());
  app.station.tracker_port = tracker.port();
  frame();
  auto [tx, rx] = core::make_channel<drm_workshop::DrmRxMessage>();
  drm_workshop::RxShared shared;
  app.turbo_workshop.rx.emplace(std::move(rx), shared, true);
  const auto publish = [&](const std::string& label) {
    {
      std::lock_guard lock(shared.status->mutex);
      shared.status->value.label = label;
    }
    frame();
  };
  publish("F4XYZ");
  EXPECT_EQ(app.qso.current_contact.other, "F4XYZ");
  publish("QUELMAR");
  EXPECT_EQ(app.qso.current_contact.other, "F4XYZ");
  publish("F5ABC");
  EXPECT_EQ(app.qso.current_contact.other, "F5ABC");
  std::vector<std::string> calls;
  while (auto datagram = tracker.receive(300ms)) {
    const auto message = nlohmann::json::parse(*datagram);
    if (message["type"] == "spot") calls.push_back(message["dx_call"]);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"F4XYZ", "F5ABC"}));
}

}  // namespace
