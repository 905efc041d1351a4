// The DRM and Turbo pages of the real program under a private X server, each receiving a picture
// transmission of the modem played into the private PulseAudio sink: pictures of the page (waterfall
// and band, constellation, segment map, every card) at 1360 × 900 and 1000 × 700 with the layout
// dump checked for overlaps; and the SDR receiver card after a preset of its guide.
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

class DigitalPagesWindow : public app_window::AppWindow {
 protected:
  // The navigation pill: the leftmost of the places of that text.
  void open_page(const std::string& name) {
    const auto pill = settled_place([&](const test_support::Layout& l) {
      std::optional<test_support::Placed> leftmost;
      for (const auto& p : l.items)
        if (p.label == name && (!leftmost || p.x0 < leftmost->x0)) leftmost = p;
      return leftmost;
    });
    ASSERT_TRUE(pill) << name;
    click(*pill);
  }
  void wheel_down(int x, int y, int notches) {
    test_support::run({"xdotool", "mousemove", "--window", std::to_string(win_), std::to_string(x), std::to_string(y),
                       "click", "--repeat", std::to_string(notches), "--delay", "60", "5"},
                      {{"DISPLAY", x_->display()}}, 20s);
    settle();
    rest_pointer();
  }
  void wheel_up(int x, int y, int notches) {
    test_support::run({"xdotool", "mousemove", "--window", std::to_string(win_), std::to_string(x), std::to_string(y),
                       "click", "--repeat", std::to_string(notches), "--delay", "60", "4"},
                      {{"DISPLAY", x_->display()}}, 20s);
    settle();
    rest_pointer();
  }
  // The page from its top: the dump holds every item of the page, also those below the window's
  // bottom.
  void expect_clean_layout(float width) {
    settle(3);
    const auto layout = test_support::read_layout(layout_);
    for (const auto& fault : test_support::layout_faults(layout, width)) ADD_FAILURE() << fault;
  }
  // A picture with some detail, so that its JPEG spans a few dozen segments.
  static sstv::RgbPicture test_picture() {
    sstv::RgbPicture picture = sstv::RgbPicture::filled(320, 240, 0, 0, 0);
    for (std::size_t y = 0; y < 240; ++y)
      for (std::size_t x = 0; x < 320; ++x) {
        std::uint8_t* p = picture.pixel(x, y);
        p[0] = static_cast<std::uint8_t>(x * 255 / 319);
        p[1] = static_cast<std::uint8_t>(y * 255 / 239);
        p[2] = static_cast<std::uint8_t>(((x / 16 + y / 16) % 2) * 200);
      }
    return picture;
  }

  void receive_and_photograph(bool turbo) {
    const std::string kind = turbo ? "turbo" : "drm";
    make_data();
    ASSERT_NO_FATAL_FAILURE(use_pulse());
    station::Station profile;
    profile.callsign = "F4ABC";
    profile.input = "pulse";
    (turbo ? profile.turbo_listen : profile.drm_listen) = true;
    store_profile(profile);

    const station::Choice& choice = turbo ? profile.turbo_tx : profile.drm_tx;
    const sstv::RgbPicture picture = test_picture();
    auto file = drm_tx::encode_picture_jpeg(picture, choice, "F4XYZ", core::now());
    ASSERT_TRUE(file);
    auto signal =
        drm_tx::build_tx_signal(picture, file->name, std::nullopt, file->bytes, choice, "F4XYZ", std::nullopt);
    ASSERT_TRUE(signal) << signal.error();
    std::vector<float> samples = *signal->samples;
    // The signal twice, so that the lock holds while the page is photographed.
    samples.insert(samples.end(), signal->samples->begin(), signal->samples->end());
    const std::string raw = pulse_->folder() + "/" + kind + ".f32";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(float)));

    launch({{"QUELMAR_DATA_DIR", data_}}, 1360, 900);
    ASSERT_NO_FATAL_FAILURE(open_page(turbo ? "Atelier Turbo" : "Atelier DRM"));
    ASSERT_TRUE(layout_when([](const test_support::Layout& l) {
      return l.find("■ Arrêter RX DRM") && l.find("À l’écoute, aucun signal DRM pour l’instant");
    })) << "the reception did not start at start-up";
    const auto listening = test_support::read_layout(layout_);
    EXPECT_TRUE(listening.find(turbo ? "Atelier Turbo" : "Atelier DRM"));
    EXPECT_TRUE(listening.find("Waterfall DRM"));
    EXPECT_TRUE(listening.find("Pas d’image en cours"));
    EXPECT_TRUE(listening.find("Trames"));
    std::this_thread::sleep_for(3s);  // a new recording on a monitor delivers nothing at first

    auto player = test_support::spawn({"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000",
                                       "--channels=1", "--device=" + pulse_->sink(), raw},
                                      pulse_->client_env());
    ASSERT_GT(player.pid, 0);
    EXPECT_TRUE(layout_when(
        [](const test_support::Layout& l) {
          if (!l.find("Signal DRM accroché")) return false;
          for (const auto& p : l.items)
            if (p.label.starts_with("Segments reçus : ")) return true;
          return false;
        },
        900))
        << "no segment map while the signal played";
    std::this_thread::sleep_for(2s);
    const auto wide = shot(kind + "-page-1360x900.png");
    EXPECT_EQ(wide.width, 1360);
    expect_clean_layout(1360);

    wheel_down(900, 600, 8);  // the correspondent, gallery and send cards
    shot(kind + "-page-1360x900-lower.png");

    resize(1000, 700);
    wheel_up(700, 450, 30);
    settle(5);
    const auto narrow = shot(kind + "-page-1000x700.png");
    EXPECT_EQ(narrow.width, 1000);
    expect_clean_layout(1000);
    wheel_down(700, 450, 6);
    shot(kind + "-page-1000x700-lower.png");
    wheel_down(700, 450, 8);
    shot(kind + "-page-1000x700-bottom.png");
    EXPECT_EQ(player.wait_for(180s), 0);
  }
};

TEST_F(DigitalPagesWindow, DrmPageWhileReceiving) { receive_and_photograph(false); }

TEST_F(DigitalPagesWindow, TurboPageWhileReceiving) { receive_and_photograph(true); }

// The SDR receiver card on "Radio & audio": a preset fills the settings, the card confirms it and
// shows the preset's steps.
TEST_F(DigitalPagesWindow, SdrCardAfterAPreset) {
  make_data();
  store_profile(station::Station{});
  launch({{"QUELMAR_DATA_DIR", data_}}, 1360, 900);
  ASSERT_NO_FATAL_FAILURE(open_page("Radio & audio"));
  ASSERT_TRUE(layout_with("Préréglage SDR++"));
  wheel_down(900, 500, 4);
  click_label("Préréglage SDR++");
  const auto applied = layout_when([](const test_support::Layout& l) {
    return l.find("Guide de branchement · SDR++") &&
           l.find("Préréglage SDR appliqué : suivre le guide puis « Lire la fréquence / tester »");
  });
  ASSERT_TRUE(applied);
  settle(3);  // rows take their height from the frame before
  EXPECT_TRUE(test_support::read_layout(layout_).find("##choisi:Préréglage SDR++"));
  shot("sdr-card-preset.png");
  wheel_up(900, 500, 10);
  expect_clean_layout(1360);
  shot("sdr-card-preset-top.png");
}

}  // namespace
