// The digital workshops in the application's frame: both built at start-up in their own folders,
// the working frequency given to each before its step, listening started by the first frame, and
// the receive card on the DRM and Turbo pages.
#include <gtest/gtest.h>

#include "platform/audio_fake.hpp"
#include "rx_fakes.hpp"
#include "shell/app_harness.hpp"

namespace {

using namespace workshop_test;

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

}  // namespace
