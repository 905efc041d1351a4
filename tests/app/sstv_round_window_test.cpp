// The SSTV workbench's whole round as a new user makes it, in the real window: the radio put on
// 14,230 MHz from the frequency tab (rigctld's dummy rig), a Robot 36 picture received live, kept and
// sent with PTT (the transmit sink recorded and decoded), then a noisy Martin 1 recording decoded from
// the path typed in the settings tab and found in the RX gallery folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/file.hpp"
#include "image/image_load.hpp"
#include "sstv/rx_fixtures.hpp"
#include "sstv_window.hpp"
#include "support/rigctld.hpp"
#include "support/signal.hpp"
#include "support/wav.hpp"

using namespace std::chrono_literals;
using namespace sstv_window;

namespace {

std::vector<float> read_raw(const std::string& path) {
  const auto bytes = core::read_file(path).value_or("");
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

void write_raw(const std::string& path, const std::vector<float>& samples) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()),
             static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

// A 16-bit mono WAV at 48 kHz.
void write_wav(const std::string& path, const std::vector<float>& samples) {
  ASSERT_TRUE(test_support::write_mono_wav(path, samples, 48000));
}

// The first picture the decoder finds in the samples.
std::optional<sstv::RxPicture> decode(const std::vector<float>& samples) {
  auto decoder = rx_fixtures::decoder();
  for (std::size_t at = 0; at < samples.size(); at += 4800)
    decoder.process(std::span<const float>(samples).subspan(at, std::min<std::size_t>(4800, samples.size() - at)));
  auto pictures = decoder.take_finished();
  if (pictures.empty()) return std::nullopt;
  return std::move(pictures.front());
}

class SstvRound : public SstvWorkbenchWindow {
 protected:
  std::optional<nlohmann::json> sidecar_of_mode(const std::string& mode) {
    for (const auto& path : sidecars()) {
      auto entry = nlohmann::json::parse(core::read_file(path).value_or("{}"), nullptr, false);
      if (entry.is_object() && entry.value("mode", "") == mode) {
        entry["png"] = std::filesystem::path(path).replace_extension(".png").string();
        return entry;
      }
    }
    return std::nullopt;
  }
  // The layout shows the tab without overlapping items (the receive strip writes over itself, the
  // QSO panel's frame holds its own fields).
  void expect_clean(const std::string& shown_label, float width = 1360) {
    const auto layout = layout_showing(shown_label);
    for (const auto& fault : test_support::layout_faults(layout, width))
      if (fault.find("##rx-strip") == std::string::npos && fault.find("##qso-panel") == std::string::npos)
        ADD_FAILURE() << fault;
  }
};

TEST_F(SstvRound, TuneReceiveKeepSendThenDecodeATypedWav) {
  ASSERT_TRUE(test_support::on_path("xdotool")) << "xdotool manquant : lancer scripts/install-deps.sh";
  ASSERT_NO_FATAL_FAILURE(use_pulse({"quelmar_rx", "quelmar_tx"}));
  ASSERT_NO_FATAL_FAILURE(use_rigctld());
  auto& rigctld = rigctld_;
  ASSERT_EQ(rigctld->ask("F 7000000"), "RPRT 0");

  const auto& robot = rx_fixtures::mode_named("Robot 36");
  const auto robot_card = rx_fixtures::smooth_card(robot.width, robot.height);
  auto robot_audio = rx_fixtures::transmit(robot_card, robot);
  ASSERT_FALSE(robot_audio.empty());
  for (auto& s : robot_audio) s *= 0.5f;
  const std::string robot_raw = pulse_->folder() + "/robot36.f32";
  write_raw(robot_raw, test_support::add_noise(robot_audio, 20, 48000, 34));

  const auto& martin = rx_fixtures::mode_named("Martin 1");
  const auto martin_card = rx_fixtures::bar_card(martin.width, martin.height, 100, 220);
  auto martin_audio = rx_fixtures::transmit(martin_card, martin);
  ASSERT_FALSE(martin_audio.empty());
  for (auto& s : martin_audio) s *= 0.5f;
  std::filesystem::create_directories(pulse_->folder() + "/enregistrements du jour");
  const std::string martin_wav = pulse_->folder() + "/enregistrements du jour/martin 1 bruit.wav";
  write_wav(martin_wav, test_support::add_noise(martin_audio, 15, 48000, 35));

  station::Station profile;
  profile.input = "pulse";   // PULSE_SOURCE: the receive sink's monitor
  profile.output = "pulse";  // PULSE_SINK: the transmit sink
  profile.backend = "Hamlib / rigctld";
  profile.host = "127.0.0.1";
  profile.port = static_cast<std::uint16_t>(rigctld->port());
  profile.rig_follow = true;
  profile.sstv_tx_cat = true;
  profile.sstv_tx_mode = robot.vis;
  start({}, profile);
  if (HasFatalFailure()) return;
  resize(1360, 1200);  // the transmit buttons under the compose canvas
  std::this_thread::sleep_for(1s);
  open_sstv_page();
  if (HasFatalFailure()) return;

  // The frequency tab: 14,230 MHz with its mode, read back by a second client, then by the poll.
  click_label("Fréquences SSTV");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Poste : 7,000000 MHz"); }, 10s));
  click_label("14,230000 MHz");
  ASSERT_TRUE(wait_for([&] { return rigctld->ask("f") == "14230000"; }, 10s));
  // The mode is set by a second command after the frequency: wait for it too.
  EXPECT_TRUE(wait_for([&] { return rigctld->ask("m") == "USB"; }, 10s)) << rigctld->ask("m");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Poste : 14,230000 MHz"); }, 10s));
  ASSERT_TRUE(wait_for([&] { return has_label_starting("##sélectionné:14,230000 MHz"); }, 5s));
  for (const auto& p : layout_showing("Fréquence (cliquer)").items)  // every row can be clicked with rigctld
    EXPECT_FALSE(p.label.starts_with("##désactivé:") && p.label.ends_with(" MHz")) << p.label;
  expect_clean("Fréquence (cliquer)");
  capture("sstv-round-frequencies");
  // The smallest window: the usage texts wrap instead of running past the edge.
  resize(1000, 700);
  std::this_thread::sleep_for(1500ms);
  expect_clean("Fréquence (cliquer)", 1000);
  capture("sstv-round-frequencies-1000");
  resize(1360, 1200);  // the transmit buttons under the source row and the canvas
  std::this_thread::sleep_for(1500ms);

  // The settings tab as it first shows.
  click_label("Réglages");
  expect_clean("Réglages de réception");
  EXPECT_TRUE(has_label_starting("##désactivé:Décoder le WAV")) << "no path typed yet";
  capture("sstv-round-settings");

  // A Robot 36 picture received live, stored by itself, then kept once more.
  click_label("RX + image à envoyer");
  click_label("▶ Démarrer RX");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("1000–2500 Hz"); }, 15s)) << "no captured data";
  auto player = play(robot_raw);
  ASSERT_GT(player.pid, 0);
  ASSERT_TRUE(wait_for([&] { return progress_lines() >= 120; }, 40s)) << progress_lines();
  capture("sstv-round-live");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Réception Robot 36 ajoutée à la mosaïque."); }, 40s));
  player.wait_for(10s);
  ASSERT_EQ(sidecars().size(), 1u);
  click_label("Conserver cette image");
  ASSERT_TRUE(wait_for([&] { return sidecars().size() == 2; }, 5s));
  capture("sstv-round-kept");
  {
    const auto entry = sidecar_of_mode("Robot 36");
    ASSERT_TRUE(entry);
    auto stored = image::load_image_rgb(entry->value("png", ""));
    ASSERT_TRUE(stored) << stored.error();
    const double quality = test_support::psnr(stored->rgb, robot_card.rgb);
    RecordProperty("received_psnr_db", std::to_string(quality));
    EXPECT_GT(quality, 15);
  }

  // Sent on the air: the transmit sink recorded, PTT keyed; the frequency tab refuses meanwhile.
  ASSERT_FALSE(paste_received_into_canvas().empty());
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Image collée et conservée dans la galerie RERO."); }, 20s));
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Image chargée. Préparer le signal avant émission."); }, 5s));
  click_label("TX · Préparer l’image");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Robot 36 prêt · "); }, 20s));
  const std::string sent_raw = pulse_->folder() + "/sent.f32";
  auto recorder = record_sent(sent_raw);
  ASSERT_GT(recorder.pid, 0);
  std::this_thread::sleep_for(1s);
  scroll_page(10);  // the transmit buttons under the compose canvas
  click_label("▶ TX · Émettre l’image");
  ASSERT_TRUE(wait_for([&] { return rigctld->ask("t") == "1"; }, 10s)) << "PTT keyed";
  std::this_thread::sleep_for(6s);
  layout_showing("##on-air-picture");
  capture("sstv-round-on-air");
  scroll_page(-10);
  click_label("Fréquences SSTV");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("##désactivé:14,230000 MHz"); }, 5s));
  capture("sstv-round-frequencies-during-tx");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Image envoyée · commande PTT terminée."); }, 80s));
  EXPECT_EQ(rigctld->ask("t"), "0");
  std::this_thread::sleep_for(1s);
  recorder.terminate();
  {
    const auto heard = decode(read_raw(sent_raw));
    ASSERT_TRUE(heard) << "the transmit sink carried a picture";
    EXPECT_EQ(heard->mode_name, "Robot 36");
    auto stored = image::load_image_rgb(sidecar_of_mode("Robot 36")->value("png", ""));
    ASSERT_TRUE(stored);
    const double quality = test_support::psnr(heard->rgb, sent_from_paste(*stored, 320, 240).rgb);
    RecordProperty("sent_psnr_db", std::to_string(quality));
    EXPECT_GT(quality, 20) << "the picture that was kept, as the canvas sent it";
  }

  // Back on the first tab, listening again; stopped, then the Martin 1 recording by its typed path,
  // with blanks and quotes around it as a copied path may have.
  ASSERT_TRUE(wait_for([&] { return has_label_starting("● Réception active"); }, 10s));
  click_label("■ Arrêter RX");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("● Réception arrêtée"); }, 5s));
  const std::size_t stored_before = sidecars().size();
  click_label("Réglages");
  click_label("##wav-path");
  ASSERT_EQ(type_text("  \"" + martin_wav + "\" "), 0);
  ASSERT_TRUE(wait_for([&] { return !has_label_starting("##désactivé:Décoder le WAV"); }, 5s));
  capture("sstv-round-settings-typed");
  click_label("Décoder le WAV");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Martin 1"); }, 20s));
  EXPECT_TRUE(has_label_starting("● Réception active"));
  ASSERT_TRUE(wait_for([&] { return progress_lines() >= 60; }, 60s)) << progress_lines();
  capture("sstv-round-wav-decoding");
  ASSERT_TRUE(wait_for([&] { return sidecar_of_mode("Martin 1").has_value(); }, 120s));
  ASSERT_TRUE(wait_for([&] { return has_label_starting("● Réception arrêtée"); }, 10s)) << "ended with the file";
  std::this_thread::sleep_for(500ms);
  capture("sstv-round-wav-decoded");
  EXPECT_EQ(sidecars().size(), stored_before + 1);
  const auto entry = sidecar_of_mode("Martin 1");
  EXPECT_TRUE(entry->value("complete", false));
  auto stored = image::load_image_rgb(entry->value("png", ""));
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_EQ(stored->width, martin.width);
  const double quality = test_support::psnr(stored->rgb, martin_card.rgb);
  RecordProperty("wav_psnr_db", std::to_string(quality));
  EXPECT_GT(quality, 15);
}

}  // namespace
