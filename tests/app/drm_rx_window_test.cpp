// The DRM page of the real program under a private X server, listening from the start-up (the
// profile's DRM listen switch and the private PulseAudio server's "pulse" input): a picture
// transmission of the modem played into the sink, the receive card showing the lock, a screenshot
// of the page while the reception runs.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app_window.hpp"
#include "modem/drm_tx_picture.hpp"
#include "modem/drm_tx_signal.hpp"
#include "support/layout.hpp"
#include "support/process.hpp"

using namespace std::chrono_literals;

namespace {

class DrmRxWindow : public app_window::AppWindow {};

TEST_F(DrmRxWindow, ReceptionRunsOnTheDrmPage) {
  make_data();
  ASSERT_NO_FATAL_FAILURE(use_pulse());
  station::Station profile;
  profile.input = "pulse";
  profile.drm_listen = true;
  store_profile(profile);

  sstv::RgbPicture picture = sstv::RgbPicture::filled(96, 64, 20, 120, 200);
  auto file = drm_tx::encode_picture_jpeg(picture, profile.drm_tx, "F4ABC", core::now());
  ASSERT_TRUE(file);
  auto signal =
      drm_tx::build_tx_signal(picture, file->name, std::nullopt, file->bytes, profile.drm_tx, "F4ABC", std::nullopt);
  ASSERT_TRUE(signal);
  std::vector<float> samples = *signal->samples;
  // The signal twice, so that the lock holds while the page is photographed.
  samples.insert(samples.end(), signal->samples->begin(), signal->samples->end());
  const std::string raw = pulse_->folder() + "/drm.f32";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()),
             static_cast<std::streamsize>(samples.size() * sizeof(float)));

  launch({{"QUELMAR_DATA_DIR", data_}});
  // The navigation pill: the leftmost of the places of that text.
  const auto pill = settled_place([](const test_support::Layout& l) {
    std::optional<test_support::Placed> leftmost;
    for (const auto& p : l.items)
      if (p.label == "Atelier DRM" && (!leftmost || p.x0 < leftmost->x0)) leftmost = p;
    return leftmost;
  });
  ASSERT_TRUE(pill);
  click(*pill);
  ASSERT_TRUE(layout_when([](const test_support::Layout& l) {
    return l.find("■ Arrêter RX DRM") && l.find("À l’écoute, aucun signal DRM pour l’instant");
  })) << "the reception did not start at start-up";
  const auto listening = test_support::read_layout(layout_);
  EXPECT_TRUE(listening.find("Écoute DRM sur pulse"));
  EXPECT_TRUE(listening.find("· entrée : pulse"));
  EXPECT_TRUE(listening.find("Décoder le WAV"));
  std::this_thread::sleep_for(3s);  // a new recording on a monitor delivers nothing at first

  auto player = test_support::spawn({"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000",
                                     "--channels=1", "--device=" + pulse_->sink(), raw},
                                    pulse_->client_env());
  ASSERT_GT(player.pid, 0);
  EXPECT_TRUE(
      layout_when([](const test_support::Layout& l) { return l.find("Signal DRM accroché").has_value(); }, 600));
  std::this_thread::sleep_for(2s);
  const auto img = shot("drm-page-receiving.png");
  EXPECT_EQ(img.width, 1360);
  const auto locked = test_support::read_layout(layout_);
  for (const auto& fault : test_support::layout_faults(locked, 1360.0f)) ADD_FAILURE() << fault;
  EXPECT_EQ(player.wait_for(120s), 0);
}

}  // namespace
