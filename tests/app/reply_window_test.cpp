// A reply to an OM with his own picture, made in the real window as a new user makes it: a Robot 36
// picture received live from a null sink, the correspondent's callsign typed in the QSO panel, the
// wizard's three steps (the received picture, the template "Salutations 73", composing), then the reply
// prepared and sent into a second null sink. The recording decodes with the project's decoder: the
// frame holds the received picture and the text the callsign. The gallery and replay tabs are
// captured on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "composer/sstv_composer.hpp"
#include "composer/sstv_reply.hpp"
#include "core/file.hpp"
#include "image/font_face.hpp"
#include "image/image_export.hpp"
#include "image/image_load.hpp"
#include "library/builtin_templates.hpp"
#include "library/library_state.hpp"
#include "sstv/rx_fixtures.hpp"
#include "sstv_window.hpp"
#include "support/signal.hpp"

using namespace std::chrono_literals;
using namespace sstv_window;

namespace {

constexpr const char* kCall = "Q1ABC";
constexpr const char* kOwnCall = "Q2OWN";
constexpr const char* kLocator = "JN18EU";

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

std::optional<sstv::RxPicture> decode(const std::vector<float>& samples) {
  auto decoder = rx_fixtures::decoder();
  for (std::size_t at = 0; at < samples.size(); at += 4800)
    decoder.process(std::span<const float>(samples).subspan(at, std::min<std::size_t>(4800, samples.size() - at)));
  auto pictures = decoder.take_finished();
  if (pictures.empty()) return std::nullopt;
  return std::move(pictures.front());
}

// The pixels of [x0, x1) × [y0, y1).
std::vector<std::uint8_t> crop(const sstv::RgbPicture& p, std::size_t x0, std::size_t y0, std::size_t x1,
                               std::size_t y1) {
  std::vector<std::uint8_t> out;
  for (std::size_t y = y0; y < y1; ++y)
    out.insert(out.end(), p.rgb.begin() + static_cast<std::ptrdiff_t>((y * p.width + x0) * 3),
               p.rgb.begin() + static_cast<std::ptrdiff_t>((y * p.width + x1) * 3));
  return out;
}

// The reply as the composer draws it for the test's own copy of the steps, sent at `width` × `height`:
// "Salutations 73" laid over the picture to send, the OM's frame added, the received picture in it.
sstv::RgbPicture expected_reply(const std::string& id, const sstv::RgbPicture& received, const std::string& call,
                                std::size_t width, std::size_t height) {
  sstv_library::LibraryState library;
  library.default_font = image::default_font();
  sstv_composer::ComposerState composer = sstv_composer::open_composer();
  for (auto& t : sstv_composer::builtin_templates())
    if (t.id == "73") composer.composition = t;
  composer.composition->background.reset();
  sstv_reply::build_reply(composer, library);
  composer.correspondent_picture = std::make_pair(id, received);
  records::Contact variables;
  variables.callsign = kOwnCall;
  variables.locator = kLocator;
  variables.other = call;
  variables.report = "595";
  auto rendered = sstv_composer::render_composition(composer, library, variables, 320, 256);
  if (!rendered) return {};
  return sstv::resize_triangle(*rendered, width, height);
}

class ReplyWindow : public SstvWorkbenchWindow {
 protected:
  void SetUp() override {
    if (!test_support::on_path("xdotool")) GTEST_SKIP() << "xdotool manquant : lancer scripts/install-deps.sh";
  }
};

TEST_F(ReplyWindow, ReplyToAnOmWithHisPictureSentAndDecoded) {
  ASSERT_NO_FATAL_FAILURE(use_pulse({"quelmar_rx", "quelmar_tx"}));
  const auto& robot = rx_fixtures::mode_named("Robot 36");
  const auto card = rx_fixtures::smooth_card(robot.width, robot.height);
  auto audio = rx_fixtures::transmit(card, robot);
  ASSERT_FALSE(audio.empty());
  for (auto& s : audio) s *= 0.5f;
  const std::string raw = pulse_->folder() + "/om.f32";
  write_raw(raw, test_support::add_noise(audio, 25, 48000, 94));

  station::Station profile;
  profile.input = "pulse";   // PULSE_SOURCE: the receive sink's monitor
  profile.output = "pulse";  // PULSE_SINK: the transmit sink
  profile.callsign = kOwnCall;
  profile.locator = kLocator;
  profile.sstv_tx_mode = robot.vis;
  profile.sstv_tx_cat = false;  // no radio: the audio alone, keyed by hand or by VOX
  start({}, profile);
  if (HasFatalFailure()) return;
  resize(1360, 1200);
  std::this_thread::sleep_for(1s);
  open_sstv_page();
  if (HasFatalFailure()) return;

  // The OM's picture received live and stored by itself in the RX gallery.
  click_label("▶ Démarrer RX");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("1000–2500 Hz"); }, 15s)) << "no captured data";
  auto player = play(raw);
  ASSERT_GT(player.pid, 0);
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Réception Robot 36 ajoutée à la mosaïque."); }, 90s));
  player.wait_for(10s);
  ASSERT_EQ(sidecars().size(), 1u);
  const std::string id = sidecars()[0].stem().string();
  auto received = image::load_image_rgb((std::filesystem::path(data_) / "history" / (id + ".png")).string());
  ASSERT_TRUE(received) << received.error();
  RecordProperty("received_psnr_db", std::to_string(test_support::psnr(received->rgb, card.rgb)));
  click_label("■ Arrêter RX");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("● Réception arrêtée"); }, 10s));
  shot("reply-1-received.png");

  // The correspondent's callsign typed in the QSO panel.
  click_label("##call");
  ASSERT_EQ(type_text(kCall), 0);
  rest_pointer();
  // An edit of the correspondent is saved at once.
  ASSERT_TRUE(wait_for(
      [&] { return core::read_file(data_ + "/correspondants.json").value_or("").find(kCall) != std::string::npos; },
      10s));
  shot("reply-2-callsign.png");

  // The gallery and replay tabs on the way, with the received picture.
  click_label("Rejouer une réception");
  ASSERT_TRUE(layout_with("Rejouer une image reçue"));
  shot("reply-3-replay-tab.png");

  // Step 1: the received picture chosen.
  click_label("Répondre à un OM");
  ASSERT_TRUE(layout_with("Répondre à un OM avec son image"));
  ASSERT_TRUE(
      wait_for([&] { return has_label_starting(std::string("Correspondant : ") + kCall + "  • report 595"); }, 10s));
  EXPECT_TRUE(has_label_starting("Sans choix, la dernière image reçue est utilisée."));
  ASSERT_TRUE(layout_with("vignette:" + id));
  shot("reply-4-wizard.png");
  click_label("vignette:" + id);
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Image choisie : Robot 36 · "); }, 10s));
  ASSERT_TRUE(layout_with("vignette choisie"));
  shot("reply-5-picture-chosen.png");

  // Step 2: "Salutations 73" laid over the picture to send; step 3: the reply composed.
  click_label("##card:73");
  ASSERT_TRUE(layout_with("##card-selected:73"));
  shot("reply-6-template.png");
  scroll_page(10);  // the button under the mosaic
  click_label("3 · Composer la réponse");
  scroll_page(-10);
  ASSERT_TRUE(layout_with("##composition-canvas")) << "back on the first tab";
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Réponse prête : "); }, 10s));
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Image chargée. Préparer le signal avant émission."); }, 10s));
  shot("reply-7-composed.png");

  // Prepared and sent into the transmit sink, recorded from its monitor.
  // The transmit buttons under the canvas and the selected frame's settings.
  scroll_page(10);
  click_label("TX · Préparer l’image");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Robot 36 prêt · "); }, 30s));
  const std::string sent_raw = pulse_->folder() + "/sent.f32";
  auto recorder = record_sent(sent_raw);
  ASSERT_GT(recorder.pid, 0);
  std::this_thread::sleep_for(2500ms);  // a new recording on a monitor starts late
  click_label("▶ TX · Émettre l’image");
  // Opening the sound device may take a while on a loaded machine; a click no frame saw leaves the
  // button as it was, and is made again.
  bool on_air = wait_for([&] { return has_label_starting("##on-air-picture"); }, 10s);
  if (!on_air && !has_label_starting("Ouverture audio")) {
    click_label("▶ TX · Émettre l’image");
    on_air = wait_for([&] { return has_label_starting("##on-air-picture"); }, 10s);
  }
  if (!on_air) on_air = wait_for([&] { return has_label_starting("##on-air-picture"); }, 30s);
  if (!on_air)
    for (const auto& p : test_support::read_layout(layout_file()).items)
      if (p.cy() > 900) std::printf("%s @ %.0f,%.0f\n", p.label.c_str(), p.cx(), p.cy());
  ASSERT_TRUE(on_air);
  std::this_thread::sleep_for(5s);
  shot("reply-8-on-air.png");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Audio TX terminé ou arrêté"); }, 90s));
  std::this_thread::sleep_for(1s);
  recorder.terminate();
  scroll_page(-10);

  // The gallery tab at the end, with the received picture: "Galerie RX" is first the control row's
  // button (it opens the gallery window), then the tab.
  {
    const auto layout = layout_showing("Galerie RX");
    std::size_t seen = 0;
    for (const auto& p : layout.items)
      if (p.label == "Galerie RX" && seen++ == 1) {
        click(p);
        break;
      }
  }
  EXPECT_TRUE(layout_with("Galerie images reçues · History"));
  EXPECT_TRUE(layout_with("vignette:" + id));
  shot("reply-9-gallery-tab.png");

  const auto heard = decode(read_raw(sent_raw));
  ASSERT_TRUE(heard) << "the transmit sink carried a picture";
  EXPECT_EQ(heard->mode_name, "Robot 36");
  ASSERT_EQ(heard->width, robot.width);
  ASSERT_EQ(heard->height, robot.height);
  sstv::RgbPicture decoded;
  decoded.width = heard->width;
  decoded.height = heard->height;
  decoded.rgb = heard->rgb;
  ASSERT_TRUE(image::save_image_by_extension(std::string(QUELMAR_BINARY_DIR) + "/reply-10-decoded.png",
                                             static_cast<int>(decoded.width), static_cast<int>(decoded.height),
                                             decoded.rgb));

  // The frame's region, 6 pixels inside its border, against the received picture stretched into it.
  const auto w = static_cast<double>(robot.width), h = static_cast<double>(robot.height);
  const auto fx0 = static_cast<std::size_t>(0.52 * w), fx1 = static_cast<std::size_t>(0.94 * w);
  const auto fy0 = static_cast<std::size_t>(0.30 * h), fy1 = static_cast<std::size_t>(0.72 * h);
  const sstv::RgbPicture in_frame = sstv::resize_triangle(*received, fx1 - fx0, fy1 - fy0);
  const double frame_psnr = test_support::psnr(crop(decoded, fx0 + 6, fy0 + 6, fx1 - 6, fy1 - 6),
                                               crop(in_frame, 6, 6, in_frame.width - 6, in_frame.height - 6));
  RecordProperty("frame_psnr_db", std::to_string(frame_psnr));
  EXPECT_GT(frame_psnr, 18) << "the OM's picture in the frame";

  // The whole reply against the test's own rendering of it, and the callsign's text line against
  // the same rendering without a callsign.
  const sstv::RgbPicture expected = expected_reply(id, *received, kCall, robot.width, robot.height);
  const sstv::RgbPicture without = expected_reply(id, *received, "", robot.width, robot.height);
  ASSERT_EQ(expected.rgb.size(), decoded.rgb.size());
  const double whole = test_support::psnr(decoded.rgb, expected.rgb);
  RecordProperty("reply_psnr_db", std::to_string(whole));
  EXPECT_GT(whole, 18);
  const auto line_top = static_cast<std::size_t>(0.04 * h), line_bottom = static_cast<std::size_t>(0.22 * h);
  const double with_call = test_support::psnr(crop(decoded, 0, line_top, robot.width, line_bottom),
                                              crop(expected, 0, line_top, robot.width, line_bottom));
  const double no_call = test_support::psnr(crop(decoded, 0, line_top, robot.width, line_bottom),
                                            crop(without, 0, line_top, robot.width, line_bottom));
  RecordProperty("call_line_psnr_db", std::to_string(with_call));
  RecordProperty("call_line_without_call_psnr_db", std::to_string(no_call));
  EXPECT_GT(with_call, no_call + 3) << "the callsign where the template asks for {CALL}";
}

}  // namespace
