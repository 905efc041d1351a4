// The send pages of the DRM and Turbo workshops in the real program under a private X server, at
// 1000 × 700: a picture opened through a fake zenity, a voice message recorded from the private
// PulseAudio server while a tone plays into its sink, a file sent in parts, and a transmission on
// the air keyed through rigctld (dummy rig). Each state is photographed with the send page in view
// and its layout checked for overlaps.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "app_window.hpp"
#include "radio/rig.hpp"
#include "support/fake_program.hpp"
#include "support/layout.hpp"
#include "support/process.hpp"
#include "support/x11.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1000, kHeight = 700;
constexpr int kWheelUp = 4, kWheelDown = 5;

class DrmTxWindow : public app_window::AppWindow {
 protected:
  // The send page's `label` scrolled into the window, below the top bar; its place, once settled.
  std::optional<test_support::Placed> in_view(const std::string& label) {
    for (int i = 0; i < 40; ++i) {
      settle(2);
      const auto l = test_support::read_layout(layout_);
      const auto p = l.find(label);
      if (p && p->y0 >= 120 && p->y1 <= kHeight - 20)
        return settled_place([&](const test_support::Layout& now) { return now.find(label); });
      const bool down = !p || p->y1 > kHeight - 20;
      for (int k = 0; k < 2; ++k) {
        conn_->click(win_, kWidth * 3 / 4, kHeight / 2, down ? kWheelDown : kWheelUp);
        std::this_thread::sleep_for(40ms);
      }
    }
    return std::nullopt;
  }
  bool click_in_view(const std::string& label) {
    const auto p = in_view(label);
    if (!p) return false;
    click(*p);
    return true;
  }
  // A screenshot of the page as it is, and every overlap the layout shows. Scrolled, the page's
  // items pass under the top bar: only those below it are checked.
  void photograph(const std::string& name) {
    conn_->move_pointer(win_, kWidth - 5, kHeight - 5);
    settle(3);
    const auto img = shot(name);
    EXPECT_EQ(img.width, kWidth);
    auto l = test_support::read_layout(layout_);
    const auto bar = l.find("Suivre le poste");
    const float top = bar ? bar->y1 + 12 : 100;
    std::erase_if(l.items, [&](const test_support::Placed& p) { return p.y0 < top; });
    for (const auto& fault : test_support::layout_faults(l, static_cast<float>(kWidth)))
      ADD_FAILURE() << name << " : " << fault;
  }
  bool shows(const std::string& label, int tenths = 600) {
    return layout_when([&](const test_support::Layout& l) { return l.find(label).has_value(); }, tenths).has_value();
  }
  // The texts of the last frame, for a failure's report.
  std::string labels() {
    std::string out;
    for (const auto& p : test_support::read_layout(layout_).items)
      if (!p.label.starts_with("##")) out += p.label + " | ";
    return out;
  }
  // One second of a 440 Hz tone into the sink, looped by the caller while recording.
  std::string tone_file() {
    std::vector<float> samples(48000);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000));
    const std::string raw = pulse_->folder() + "/tone.f32";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    return raw;
  }
};

TEST_F(DrmTxWindow, SendPagesWithEachSource) {
  make_data();
  ASSERT_NO_FATAL_FAILURE(use_pulse({"quelmar_tx"}));
  ASSERT_NO_FATAL_FAILURE(use_rigctld());

  // A picture and a file of 60 Ko, answered by the fake dialog after the dialog's title.
  test_support::Image photo{160, 120, std::vector<std::uint8_t>(160 * 120 * 4)};
  for (std::size_t i = 0; i < photo.rgba.size(); i += 4) {
    const std::size_t px = i / 4;
    photo.rgba[i] = static_cast<std::uint8_t>(px % 160 * 255 / 160);
    photo.rgba[i + 1] = static_cast<std::uint8_t>(px / 160 * 255 / 120);
    photo.rgba[i + 2] = 140;
    photo.rgba[i + 3] = 255;
  }
  const std::string picture = data_ + "/photo.png";
  ASSERT_TRUE(test_support::write_png(picture, photo));
  const std::string file = data_ + "/rapport.bin";
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 60 * 1024; ++i) out.put(static_cast<char>((i * 7919) >> 3));
  }
  const std::string answered = data_ + "/answered";
  const test_support::FakeProgram zenity("zenity", "case \"$*\" in\n  *Fichier*) echo '" + file + "' ;;\n  *) echo '" +
                                                       picture + "' ;;\nesac\ntouch '" + answered + "'\n");

  station::Station profile;
  profile.callsign = "F4ABC";
  profile.output = "pulse";
  profile.voice_input = "pulse";
  profile.monitor_output = "pulse";
  profile.sstv_tx_cat = true;
  profile.backend = std::string(rig::kHamlib);
  profile.host = "127.0.0.1";
  profile.port = static_cast<std::uint16_t>(rigctld_->port());
  store_profile(profile);
  launch({{"QUELMAR_DATA_DIR", data_}}, kWidth, kHeight);
  const std::string tone = tone_file();

  for (const std::string page : {"Atelier DRM", "Atelier Turbo"}) {
    SCOPED_TRACE(page);
    const std::string kind = page == "Atelier DRM" ? "drm" : "turbo";
    const auto pill = settled_place([&](const test_support::Layout& l) {
      std::optional<test_support::Placed> leftmost;
      for (const auto& p : l.items)
        if (p.label == page && (!leftmost || p.x0 < leftmost->x0)) leftmost = p;
      return leftmost;
    });
    ASSERT_TRUE(pill);
    click(*pill);
    ASSERT_TRUE(shows("Émission DRM"));

    // A picture.
    ASSERT_TRUE(click_in_view("Ouvrir une image…"));
    const bool taken = shows("Image à envoyer · 160 × 120");
    if (!taken) shot(kind + "-failed.png");
    ASSERT_TRUE(taken) << "the picture was not taken: " << fs::exists(answered) << labels();
    ASSERT_TRUE(in_view("Image à envoyer · 160 × 120"));
    photograph(kind + "-send-picture.png");

    // A voice message: three seconds of a tone played into the sink its monitor records.
    ASSERT_TRUE(click_in_view("● Enregistrer"));
    ASSERT_TRUE(shows("■ Arrêter l’enregistrement"));
    std::this_thread::sleep_for(2500ms);  // a new recording on a monitor delivers nothing at first
    std::vector<test_support::Process> players;
    for (int s = 0; s < 4; ++s) {
      players.push_back(test_support::spawn({"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000",
                                             "--channels=1", "--device=quelmar_tx", tone},
                                            pulse_->client_env()));
      std::this_thread::sleep_for(900ms);
    }
    ASSERT_TRUE(click_in_view("■ Arrêter l’enregistrement"));
    const auto voiced = layout_when(
        [](const test_support::Layout& l) {
          for (const auto& p : l.items)
            if (p.label.starts_with("Message vocal de ") || p.label.starts_with("Micro : ") ||
                p.label.starts_with("Aucun son"))
              return true;
          return false;
        },
        200);
    ASSERT_TRUE(voiced);
    bool made = false;
    for (const auto& p : voiced->items) made = made || p.label.starts_with("Message vocal de ");
    EXPECT_TRUE(made) << "no voice message";
    ASSERT_TRUE(in_view("▶ Écouter"));
    photograph(kind + "-send-voice.png");

    // A file in parts.
    ASSERT_TRUE(click_in_view("Envoyer un fichier…"));
    ASSERT_TRUE(shows("📄 Fichier à envoyer : rapport.bin · 60 Ko"));
    ASSERT_TRUE(click_in_view("Envoyer en plusieurs parties"));
    ASSERT_TRUE(shows("Revenir à l’image"));
    ASSERT_TRUE(in_view("📄 Fichier à envoyer : rapport.bin · 60 Ko"));
    photograph(kind + "-send-file-parts.png");

    // Back to the picture, prepared, on the air.
    ASSERT_TRUE(click_in_view("Revenir à l’image"));
    ASSERT_TRUE(click_in_view("Préparer le signal DRM"));
    ASSERT_TRUE(layout_when(
        [](const test_support::Layout& l) {
          for (const auto& p : l.items)
            if (p.label.ends_with(" s : prêt à émettre.")) return true;
          return false;
        },
        1200))
        << "the signal was not prepared";
    ASSERT_TRUE(click_in_view("▶ TX · Émettre en DRM"));
    ASSERT_TRUE(shows("■ Arrêter l’émission", 300)) << "no transmission";
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(in_view("■ Arrêter l’émission"));
    photograph(kind + "-send-on-air.png");
    // Under load the short transmission may end by itself before the click lands.
    if (!click_in_view("■ Arrêter l’émission")) {
      ASSERT_FALSE(in_view("■ Arrêter l’émission"));
    }
    ASSERT_TRUE(layout_when([](const test_support::Layout& l) { return !l.find("■ Arrêter l’émission"); }, 300));
    for (int k = 0; k < 30; ++k) conn_->click(win_, kWidth * 3 / 4, kHeight / 2, kWheelUp);
    settle(3);
  }
}

}  // namespace
