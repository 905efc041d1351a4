// The SSTV page of the real program under a private X server, with live reception from a private
// PulseAudio sink: the receive strip photographed at the window's two sizes and probed (tone marks,
// spectrum lines, sync triangle, waterfall, status), the empty strip with its disabled Auto before any
// reception, and the workbench receiving a noisy picture started from its own button (stored, kept,
// exported, the input spectrum tab, a stop that keeps the partial picture), and an FSK ID heard
// into the QSO panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "../radio/script_peer.hpp"
#include "core/file.hpp"
#include "dsp/resampler.hpp"
#include "image/image_load.hpp"
#include "profile/station.hpp"
#include "profile/station_write.hpp"
#include "records/contact.hpp"
#include "sstv/rx_fixtures.hpp"
#include "sstv/sstv_tx.hpp"
#include "sstv_window.hpp"
#include "support/layout.hpp"
#include "support/process.hpp"
#include "support/pulse.hpp"
#include "support/rigctld.hpp"
#include "support/signal.hpp"
#include "support/x11.hpp"
#include "ui/storage.hpp"

using namespace ui;

using namespace std::chrono_literals;

namespace {

using namespace sstv_window;

TEST_F(SstvRxWindow, LiveReceptionStripAtBothWindowSizes) {
  ASSERT_NO_FATAL_FAILURE(use_pulse());
  // Robot 36 with a steady 1200 Hz tone beside it, so that the sync triangle stays up.
  const auto& mode = rx_fixtures::mode_named("Robot 36");
  auto signal = rx_fixtures::transmit(rx_fixtures::smooth_card(mode.width, mode.height), mode);
  ASSERT_FALSE(signal.empty());
  for (std::size_t i = 0; i < signal.size(); ++i)
    signal[i] =
        0.5f * signal[i] + 0.2f * static_cast<float>(std::sin(2 * M_PI * 1200.0 * static_cast<double>(i) / 48000));
  const std::string raw = pulse_->folder() + "/live.f32";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(signal.data()), static_cast<std::streamsize>(signal.size() * sizeof(float)));

  start({{"QUELMAR_TEST_RX_INPUT", "pulse"}});
  if (HasFatalFailure()) return;
  open_sstv_page();
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(3s);  // a new recording on a monitor delivers nothing at first
  auto player = play(raw);
  ASSERT_GT(player.pid, 0);
  std::this_thread::sleep_for(8s);  // about 40 waterfall rows

  for (const auto& [width, height] : {std::pair{1360, 900}, std::pair{1000, 700}}) {
    SCOPED_TRACE(width);
    if (width != 1360) {
      resize(width, height);
      std::this_thread::sleep_for(1500ms);
    }
    const auto layout = layout_showing("##rx-strip");
    const auto img = capture("sstv-rx-live-" + std::to_string(width));
    ASSERT_EQ(img.width, width);
    const auto g = strip(layout);
    const auto status = status_item(layout);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->label.starts_with("1000–2500 Hz · ") && status->label.ends_with(" dBFS · RX actif"))
        << status->label;
    // The header's rule on the central width W in points: the left column from 1100 on.
    const float w = static_cast<float>(width) / g.z - (218 + 44);
    const float column = w >= 1100 ? std::clamp(w * 0.42f, 420.0f, 680.0f) : w;
    EXPECT_NEAR(g.x1 - g.x0, column * g.z, 2);

    // The solid mark at 1200 Hz and the dashed yellow one at 1900 Hz, down to the spectrum band's end.
    const double solid = share_of_rows(img, g.x_of(1200), g.top(), g.m(), greyish);
    const double dashed = share_of_rows(img, g.x_of(1900), g.top(), g.m(), yellowish);
    RecordProperty("mark_1200_share_" + std::to_string(width), std::to_string(solid));
    EXPECT_GT(solid, 0.6) << "x(1200) = " << g.x_of(1200);
    EXPECT_GT(dashed, 0.3) << "x(1900) = " << g.x_of(1900);
    EXPECT_LT(dashed, 0.85) << "dashed, not solid";
    EXPECT_LT(share_of_rows(img, g.x_of(1900), g.m() + 4 * g.z, g.y1 - 17 * g.z, yellowish), 0.1)
        << "the marks stop at the spectrum band";
    // The two spectrum lines, the sync triangle and the waterfall.
    EXPECT_GT(count_in(img, g.l(), g.top(), g.o(), g.m(), cyanish), 20);
    EXPECT_GT(count_in(img, g.l(), g.top(), g.o(), g.m(), reddish), 20);
    EXPECT_GT(count_in(img, g.x_of(1150), g.y0 + 21 * g.z, g.x_of(1250), g.y0 + 28 * g.z, whiteish), 4);
    const int lit = count_in(img, g.l(), g.m() + 4 * g.z, g.o(), g.y1 - 18 * g.z, waterfall_green);
    EXPECT_GT(lit, 100) << "waterfall";
  }
  player.terminate();
}

TEST_F(SstvRxWindow, BeforeAnyReceptionTheStripIsEmptyAndAutoDisabled) {
  start({});
  if (HasFatalFailure()) return;
  open_sstv_page();
  if (HasFatalFailure()) return;
  auto layout = layout_showing("Spectre / waterfall · démarrer RX");
  const auto img = capture("sstv-rx-empty-1360");
  const auto g = strip(layout);
  EXPECT_EQ(count_in(img, g.l(), g.top(), g.o(), g.y1 - 17 * g.z, cyanish), 0);
  EXPECT_EQ(count_in(img, g.l(), g.m() + 4 * g.z, g.o(), g.y1 - 18 * g.z, waterfall_green), 0);
  EXPECT_EQ(count_in(img, g.x0 + 7 * g.z, g.y0 + 20 * g.z, g.x0 + 39 * g.z, g.y1 - 18 * g.z,
                     [](std::uint32_t c) { return !(red(c) < 8 && green(c) < 8 && blue(c) < 8); }),
            0)
      << "the level meter is empty";
  EXPECT_GT(share_of_rows(img, g.x_of(1200), g.top(), g.m(), greyish), 0.9);
  const auto autob = layout.find("Auto");
  ASSERT_TRUE(autob);
  conn_->move_pointer(win_, static_cast<int>(autob->cx()), static_cast<int>(autob->cy()));
  layout = layout_showing("Démarrer la réception d’abord");
  capture("sstv-rx-empty-auto-hover");
}

// The workbench's own controls on a live input: a Robot 36 picture with noise at 20 dB SNR.

TEST_F(SstvWorkbenchWindow, ReceivesKeepsExportsShowsTheSpectrumAndStops) {
  ASSERT_NO_FATAL_FAILURE(use_pulse());
  const auto& mode = rx_fixtures::mode_named("Robot 36");
  const auto card = rx_fixtures::smooth_card(mode.width, mode.height);
  auto clean = rx_fixtures::transmit(card, mode);
  ASSERT_FALSE(clean.empty());
  for (auto& s : clean) s *= 0.5f;
  const auto noisy = test_support::add_noise(clean, 20, 48000, 28);
  const auto write_raw = [&](const std::string& name, std::size_t samples) {
    const std::string path = pulse_->folder() + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(noisy.data()), static_cast<std::streamsize>(samples * sizeof(float)));
    return path;
  };
  const std::string whole = write_raw("whole.f32", noisy.size());
  const std::string first_part = write_raw("part.f32", 48000 * 14);  // header and about 80 lines

  station::Station profile;
  profile.input = "pulse";  // ALSA's pulse device, PULSE_SOURCE at the sink's monitor
  ASSERT_TRUE(profile.sstv_auto_save && profile.sstv_keep_partial);
  start({}, profile);
  if (HasFatalFailure()) return;
  resize(1360, 1150);  // the whole first tab without scrolling
  std::this_thread::sleep_for(1s);
  open_sstv_page();
  if (HasFatalFailure()) return;

  click_label("▶ Démarrer RX");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("● Réception active"); }, 10s));
  ASSERT_TRUE(wait_for([&] { return has_label_starting("1000–2500 Hz"); }, 15s)) << "no captured data";
  auto player = play(whole);
  ASSERT_GT(player.pid, 0);

  // Mid-picture: the first tab, then the input spectrum.
  ASSERT_TRUE(wait_for([&] { return progress_lines() >= 100; }, 40s)) << progress_lines();
  {
    const auto layout = layout_showing("##rx-picture");
    const auto img = capture("sstv-workbench-mid");
    const auto picture = layout.find("##rx-picture");
    ASSERT_TRUE(picture);
    const int coloured = count_in(img, picture->x0, picture->y0, picture->x1, picture->cy(), [](std::uint32_t c) {
      return std::max({red(c), green(c), blue(c)}) - std::min({red(c), green(c), blue(c)}) > 40;
    });
    EXPECT_GT(coloured, (picture->x1 - picture->x0) * (picture->cy() - picture->y0) / 4) << "the top half is drawn";
  }
  click_label("Signal audio");
  {
    const auto layout = layout_showing("Signal reçu · spectre et cascade");
    ASSERT_TRUE(wait_for([&] { return has_label_starting("Niveau RX "); }, 5s));
    std::this_thread::sleep_for(300ms);
    const auto img = capture("sstv-workbench-signal");
    const auto area = layout.find("##spectrum");
    ASSERT_TRUE(area);
    EXPECT_TRUE(layout.find("1200 sync"));
    EXPECT_FALSE(has_label_starting("Signal très faible")) << "a picture is coming in";
    const float z = layout.zoom;
    const float l = area->x0 + 36 * z, r = area->x1 - 12 * z, t = area->y0 + 20 * z, b = area->y1 - 22 * z;
    const auto curve = [](std::uint32_t c) { return green(c) > 150 && blue(c) > 120 && red(c) < 130; };
    EXPECT_GT(count_in(img, l, t, r, b, curve), 100) << "the curve";
    // Olive (80, 80, 45), also where the smoothed line shares its pixels with the dark fill.
    const auto mark = [](std::uint32_t c) {
      return red(c) > 25 && red(c) < 130 && std::abs(red(c) - green(c)) < 20 && red(c) >= blue(c) + 6;
    };
    EXPECT_GT(share_of_rows(img, l + 1200.0f / 3500 * (r - l), t, b, mark), 0.4) << "the 1200 Hz mark";
    EXPECT_TRUE(layout.find("##waterfall"));
  }
  click_label("RX + image à envoyer");

  // The end: stored by itself, PNG and sidecar read back.
  ASSERT_TRUE(wait_for([&] { return sidecars().size() == 1; }, 40s));
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Réception Robot 36 ajoutée à la mosaïque."); }, 5s));
  std::this_thread::sleep_for(500ms);
  capture("sstv-workbench-end");
  {
    const auto sidecar = sidecars()[0];
    const auto entry = nlohmann::json::parse(core::read_file(sidecar).value_or("{}"), nullptr, false);
    ASSERT_TRUE(entry.is_object());
    EXPECT_EQ(entry.value("mode", ""), "Robot 36");
    EXPECT_TRUE(entry.value("complete", false));
    auto stored = image::load_image_rgb(std::filesystem::path(sidecar).replace_extension(".png"));
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_EQ(stored->width, 320u);
    ASSERT_EQ(stored->height, 240u);
    const double quality = test_support::psnr(stored->rgb, card.rgb);
    RecordProperty("stored_psnr_db", std::to_string(quality));
    EXPECT_GT(quality, 15) << "the picture, not noise";
  }

  // Kept once more, then exported to the path the field holds.
  click_label("Conserver cette image");
  ASSERT_TRUE(wait_for([&] { return sidecars().size() == 2; }, 5s));
  click_label("Exporter RX");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Image exportée : "); }, 5s));
  std::optional<std::filesystem::path> exported;
  for (const auto& e : std::filesystem::directory_iterator(data_))
    if (e.path().filename().string().starts_with("reception-") && e.path().extension() == ".png") exported = e.path();
  ASSERT_TRUE(exported);
  const auto decoded = image::load_image_rgb(*exported);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 320u);
  player.wait_for(10s);

  // A second picture stopped halfway: kept as a partial picture.
  auto second = play(first_part);
  ASSERT_GT(second.pid, 0);
  ASSERT_TRUE(wait_for(
      [&] {
        const int lines = progress_lines();
        return lines >= 30 && lines < 240;
      },
      30s))
      << progress_lines();
  click_label("■ Arrêter RX");
  ASSERT_TRUE(wait_for([&] { return sidecars().size() == 3; }, 5s));
  ASSERT_TRUE(wait_for([&] { return has_label_starting("● Réception arrêtée"); }, 5s));
  capture("sstv-workbench-stopped");
  std::size_t partial = 0;
  for (const auto& path : sidecars()) {
    const auto entry = nlohmann::json::parse(core::read_file(path).value_or("{}"), nullptr, false);
    if (entry.is_object() && !entry.value("complete", true)) {
      ++partial;
      EXPECT_GE(entry.value("lines", 0), 30);
      EXPECT_LT(entry.value("lines", 0), 240);
    }
  }
  EXPECT_EQ(partial, 1u);
  second.terminate();
}

// The Synchro tab after a Martin 1 reception recorded with a clock 1000 ppm fast and stopped after
// some 70 lines: the measured deviation in the clock line and its button, the planes in the sync view.
TEST_F(SstvWorkbenchWindow, SyncTabAfterAReceptionWithAClockError) {
  ASSERT_NO_FATAL_FAILURE(use_pulse());
  const auto& mode = rx_fixtures::mode_named("Martin 1");
  const auto card = rx_fixtures::smooth_card(mode.width, mode.height);
  auto signal = rx_fixtures::transmit(card, mode);
  ASSERT_FALSE(signal.empty());
  for (auto& s : signal) s *= 0.5f;
  signal = dsp::resample(signal, 1.0 + 1000e-6);
  const std::string raw = pulse_->folder() + "/martin1.f32";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(signal.data()),
             static_cast<std::streamsize>(std::min<std::size_t>(signal.size(), 48000 * 40) * sizeof(float)));

  station::Station profile;
  profile.input = "pulse";
  start({}, profile);
  if (HasFatalFailure()) return;
  resize(1360, 1150);
  std::this_thread::sleep_for(1s);
  open_sstv_page();
  if (HasFatalFailure()) return;
  click_label("▶ Démarrer RX");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("1000–2500 Hz"); }, 15s)) << "no captured data";
  auto player = play(raw);
  ASSERT_GT(player.pid, 0);
  ASSERT_TRUE(wait_for([&] { return progress_lines() >= 60; }, 60s)) << progress_lines();
  click_label("■ Arrêter RX");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("● Réception arrêtée"); }, 5s));
  click_label("Synchro");
  const auto layout = layout_showing("Synchronisation et inclinaison");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Utiliser "); }, 5s)) << "a deviation was measured";
  EXPECT_FALSE(has_label_starting("Horloge : mesure en attente"));
  EXPECT_FALSE(has_label_starting("Dérive mesurée : en attente"));
  std::this_thread::sleep_for(300ms);
  const auto img = capture("sstv-sync-tab");
  const auto view = layout.find("##sync-view");
  ASSERT_TRUE(view);
  // The received rows at the top of the view are lit; the rows not received at its bottom are black.
  const auto lit = [](std::uint32_t c) { return std::max({red(c), green(c), blue(c)}) > 40; };
  const float h = view->y1 - view->y0;
  EXPECT_GT(count_in(img, view->x0 + 4, view->y0 + 2, view->x1 - 4, view->y0 + h / 5, lit),
            (view->x1 - view->x0) * h / 5 / 4);
  EXPECT_LT(count_in(img, view->x0 + 4, view->y1 - h / 5, view->x1 - 4, view->y1 - 2, lit),
            (view->x1 - view->x0) * h / 5 / 20);
  player.terminate();
}

// A received picture sent again: two null sinks (receive, transmit), rigctld's dummy rig as the PTT
// link, the transmit sink's monitor recorded and decoded, PTT watched by a second rigctld client
// (keyed for the lead, the sound and the tail), reception stopped before and started again after.
TEST_F(SstvWorkbenchWindow, ReceivedPictureSentOnTheAirWithPtt) {
  ASSERT_NO_FATAL_FAILURE(use_pulse({"quelmar_rx", "quelmar_tx"}));
  ASSERT_NO_FATAL_FAILURE(use_rigctld());
  auto& rigctld = rigctld_;
  const auto& mode = rx_fixtures::mode_named("Robot 36");
  const auto card = rx_fixtures::smooth_card(mode.width, mode.height);
  auto clean = rx_fixtures::transmit(card, mode);
  ASSERT_FALSE(clean.empty());
  for (auto& v : clean) v *= 0.5f;
  const std::string whole = pulse_->folder() + "/whole.f32";
  std::ofstream(whole, std::ios::binary)
      .write(reinterpret_cast<const char*>(clean.data()), static_cast<std::streamsize>(clean.size() * sizeof(float)));

  station::Station profile;
  profile.input = "pulse";   // PULSE_SOURCE: the receive sink's monitor
  profile.output = "pulse";  // PULSE_SINK: the transmit sink
  profile.backend = "Hamlib / rigctld";
  profile.host = "127.0.0.1";
  profile.port = static_cast<std::uint16_t>(rigctld->port());
  profile.rig_follow = false;
  profile.sstv_tx_mode = 8;
  profile.sstv_tx_cat = true;
  // Long enough to be told apart from the poll's resolution.
  constexpr std::uint32_t kLeadMs = 1000, kTailMs = 1500;
  profile.sstv_tx_lead_ms = kLeadMs;
  profile.sstv_tx_tail_ms = kTailMs;
  start({}, profile);
  if (HasFatalFailure()) return;
  resize(1360, 1200);  // the transmit buttons under the compose canvas
  std::this_thread::sleep_for(1s);
  open_sstv_page();
  if (HasFatalFailure()) return;

  click_label("▶ Démarrer RX");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("1000–2500 Hz"); }, 15s)) << "no captured data";
  auto player = play(whole);
  ASSERT_GT(player.pid, 0);
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Réception Robot 36 ajoutée à la mosaïque."); }, 60s));
  player.wait_for(10s);

  // The received picture pasted into the compose canvas becomes the picture to send.
  const std::string received_png = paste_received_into_canvas();
  ASSERT_FALSE(received_png.empty());
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Image collée et conservée dans la galerie RERO."); }, 20s));
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Image chargée. Préparer le signal avant émission."); }, 5s));
  auto received = image::load_image_rgb(received_png);
  ASSERT_TRUE(received) << received.error();
  click_label("TX · Préparer l’image");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Robot 36 prêt · "); }, 20s));
  std::string ready;
  for (const auto& p : test_support::read_layout(layout_file()).items)
    if (p.label.starts_with("Robot 36 prêt · ")) ready = p.label;
  EXPECT_TRUE(ready.ends_with(" s · 320 × 240")) << ready;

  // Reception stopped, so that its restart after the transmission shows.
  click_label("■ Arrêter RX");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("● Réception arrêtée"); }, 30s));

  // The transmit sink's monitor, recorded from its first data on; PTT polled by a second client,
  // each change with its instant.
  const std::string recorded = pulse_->folder() + "/sent.f32";
  auto recorder = record_sent(recorded);
  ASSERT_GT(recorder.pid, 0);
  ASSERT_TRUE(wait_for(
      [&] {
        std::error_code ec;
        return std::filesystem::file_size(recorded, ec) > 0 && !ec;
      },
      15s))
      << "the monitor records nothing";
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> polling{true};
  std::vector<std::string> ptt;
  std::vector<Clock::time_point> ptt_at;
  std::thread poller([&] {
    while (polling) {
      const std::string v = rigctld->ask("t");
      const auto now = Clock::now();
      if (ptt.empty() || ptt.back() != v) {
        ptt.push_back(v);
        ptt_at.push_back(now);
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  scroll_page(5);  // the button under the source row, the canvas and the preparation row
  click_label("▶ TX · Émettre l’image");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("● TX SSTV"); }, 10s));
  std::this_thread::sleep_for(8s);
  {
    const auto layout = layout_showing("##on-air-picture");
    capture("sstv-tx-on-air");
    EXPECT_TRUE(layout.find("##tx-progress"));
    EXPECT_TRUE(layout.find("■ STOP TX / PTT OFF"));
    EXPECT_TRUE(layout.find("##on-air-line"));
  }
  const bool ended = wait_for([&] { return has_label_starting("Image envoyée · commande PTT terminée."); }, 80s);
  polling = false;
  poller.join();
  ASSERT_TRUE(ended);
  // Released once the report came: the last poll may have been before the release.
  if (const std::string now = rigctld->ask("t"); ptt.empty() || ptt.back() != now) {
    ptt.push_back(now);
    ptt_at.push_back(Clock::now());
  }
  EXPECT_TRUE(wait_for([&] { return has_label_starting("● Réception active"); }, 10s)) << "reception restarted";
  EXPECT_TRUE(has_label_starting("▶ TX · Émettre l’image")) << "on the receive tab";
  std::this_thread::sleep_for(1500ms);
  capture("sstv-tx-back-to-receive");
  recorder.terminate();
  EXPECT_GE(ptt.size(), 3u);
  if (ptt.size() >= 3) {
    EXPECT_EQ(ptt.front(), "0");
    EXPECT_NE(std::find(ptt.begin(), ptt.end(), "1"), ptt.end());
    EXPECT_EQ(ptt.back(), "0");
  }

  // The monitor decodes to the sent picture.
  const auto bytes = core::read_file(recorded).value_or("");
  std::vector<float> heard(bytes.size() / sizeof(float));
  std::memcpy(heard.data(), bytes.data(), heard.size() * sizeof(float));
  ASSERT_GT(heard.size(), 48000u * 30);
  // PTT held for the lead, the whole sound and the tail: its span against the sound's length.
  const auto loud = [](float v) { return std::abs(v) > 0.05f; };
  const auto first_loud = std::find_if(heard.begin(), heard.end(), loud);
  const auto last_loud = std::find_if(heard.rbegin(), heard.rend(), loud);
  ASSERT_NE(first_loud, heard.end());
  const double sound_s = static_cast<double>(std::distance(first_loud, last_loud.base())) / 48000.0;
  const auto on = std::find(ptt.begin(), ptt.end(), "1");
  ASSERT_NE(on, ptt.end());
  const auto off = std::find(on, ptt.end(), "0");
  ASSERT_NE(off, ptt.end());
  const double keyed_s = std::chrono::duration<double>(ptt_at[static_cast<std::size_t>(off - ptt.begin())] -
                                                       ptt_at[static_cast<std::size_t>(on - ptt.begin())])
                             .count();
  const double around_s = (kLeadMs + kTailMs) / 1000.0;
  RecordProperty("sound_s", std::to_string(sound_s));
  RecordProperty("ptt_keyed_s", std::to_string(keyed_s));
  // The poll sees each change up to about 0.15 s late; the device's latency only lengthens the span.
  EXPECT_GE(keyed_s, sound_s + around_s - 0.25);
  EXPECT_LE(keyed_s, sound_s + around_s + 2.5);
  auto decoder = rx_fixtures::decoder();
  for (std::size_t at = 0; at < heard.size(); at += 4800)
    decoder.process(std::span<const float>(heard).subspan(at, std::min<std::size_t>(4800, heard.size() - at)));
  const auto pictures = decoder.take_finished();
  ASSERT_FALSE(pictures.empty());
  EXPECT_EQ(pictures.front().mode_name, "Robot 36");
  const double quality = test_support::psnr(pictures.front().rgb, sent_from_paste(*received, 320, 240).rgb);
  RecordProperty("sent_psnr_db", std::to_string(quality));
  EXPECT_GT(quality, 20) << "the received picture as the canvas sent it";

  // A second transmission, stopped from the journal page's top bar.
  scroll_page(5);
  click_label("▶ TX · Émettre l’image");
  ASSERT_TRUE(wait_for([&] { return rigctld->ask("t") == "1"; }, 10s));
  click_label("Journal");
  ASSERT_TRUE(wait_for([&] { return test_support::read_layout(layout_file()).page == 5; }, 5s));
  capture("sstv-tx-journal-top-bar");
  click_label("■ STOP TX / PTT OFF");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Émission arrêtée · commande PTT terminée."); }, 10s));
  EXPECT_EQ(rigctld->ask("t"), "0");
  EXPECT_EQ(test_support::read_layout(layout_file()).page, 2) << "back on the SSTV page";

  // The tune, measured on the transmit sink's monitor.
  scroll_page(5);  // back from the journal page, the SSTV page shows its top
  std::string tune_label;
  for (const auto& p : layout_showing("▶ TX · Émettre l’image").items)
    if (p.label.ends_with("Tune 1750 Hz")) tune_label = p.label;
  ASSERT_FALSE(tune_label.empty());
  click_label(tune_label);
  ASSERT_TRUE(wait_for([&] { return has_label_starting("● TUNE 1750 Hz"); }, 10s));
  ASSERT_TRUE(wait_for([&] { return rigctld->ask("t") == "1"; }, 5s));
  const std::string tone_file = pulse_->folder() + "/tune.f32";
  auto tone_rec = record_sent(tone_file);
  ASSERT_GT(tone_rec.pid, 0);
  std::this_thread::sleep_for(3s);
  capture("sstv-tx-tune");
  EXPECT_TRUE(layout_showing("● TUNE 1750 Hz").find("■ STOP TUNE"));
  tone_rec.terminate();
  click_label("■ STOP TUNE");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Tune terminé · PTT relâché."); }, 10s));
  EXPECT_EQ(rigctld->ask("t"), "0");
  const auto tone_bytes = core::read_file(tone_file).value_or("");
  std::vector<float> tone(tone_bytes.size() / sizeof(float));
  std::memcpy(tone.data(), tone_bytes.data(), tone.size() * sizeof(float));
  // Zero crossings over the loud part.
  std::size_t first = tone.size(), last = 0, crossings = 0;
  for (std::size_t i = 0; i < tone.size(); ++i)
    if (std::abs(tone[i]) > 0.05f) {
      first = std::min(first, i);
      last = i;
    }
  ASSERT_GT(last, first + 48000) << "a second of tone at least";
  for (std::size_t i = first + 1; i <= last; ++i) crossings += (tone[i - 1] < 0) != (tone[i] < 0);
  const double hz = static_cast<double>(crossings) / 2.0 / (static_cast<double>(last - first) / 48000.0);
  RecordProperty("tune_hz", std::to_string(hz));
  EXPECT_NEAR(hz, 1750.0, 5.0);
}

// A release refused by the rig: "Réessayer PTT OFF" in the top bar, then a retry once it accepts.
TEST_F(SstvWorkbenchWindow, ARefusedReleaseIsRetriedFromTheTopBar) {
  ASSERT_NO_FATAL_FAILURE(use_pulse({"quelmar_rx", "quelmar_tx"}));
  auto refuse = std::make_shared<std::atomic<bool>>(true);
  radio_test::ScriptPeer peer([refuse](const std::string& line) {
    if (line == "T 0") return radio_test::reply(refuse->load() ? "RPRT -9\n" : "RPRT 0\n");
    if (line == "f") return radio_test::reply("145800000\n");
    return radio_test::reply("RPRT 0\n");
  });
  station::Station profile;
  profile.output = "pulse";
  profile.backend = "Hamlib / rigctld";
  profile.host = "127.0.0.1";
  profile.port = peer.port();
  profile.rig_follow = false;
  profile.sstv_tx_cat = true;
  start({}, profile);
  if (HasFatalFailure()) return;
  resize(1360, 1200);  // the transmit buttons under the source row and the canvas
  std::this_thread::sleep_for(1s);
  open_sstv_page();
  if (HasFatalFailure()) return;
  std::string tune_label;
  for (const auto& p : layout_showing("TX · Préparer l’image").items)
    if (p.label.ends_with("Tune 1750 Hz")) tune_label = p.label;
  ASSERT_FALSE(tune_label.empty());
  click_label(tune_label);
  ASSERT_TRUE(wait_for([&] { return has_label_starting("● TUNE 1750 Hz"); }, 10s));
  std::this_thread::sleep_for(1s);
  click_label("■ STOP TUNE");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Réessayer PTT OFF"); }, 15s));
  // Shown in the top bar: the first place is above the page.
  {
    const auto layout = layout_showing("Réessayer PTT OFF");
    const auto first = layout.find("Réessayer PTT OFF");
    const auto page = layout.find("Atelier SSTV");
    ASSERT_TRUE(first && page);
    EXPECT_LT(first->y1, 60 * layout.zoom) << "in the top bar";
  }
  capture("sstv-tx-release-pending");
  refuse->store(false);
  click_label("Réessayer PTT OFF");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("PTT OFF acquitté."); }, 10s));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(has_label_starting("Réessayer PTT OFF"));
  capture("sstv-tx-release-acknowledged");
}

// An FSK ID heard on the live input fills the QSO panel of the SSTV header and the correspondents'
// file; a name typed in the panel is saved at once.
TEST_F(SstvWorkbenchWindow, AnFskIdHeardFillsTheQsoPanel) {
  ASSERT_NO_FATAL_FAILURE(use_pulse());
  sstv_tx::TxSignal id;
  id.rate = 48000;
  id.samples = std::make_shared<std::vector<float>>(24000, 0.0f);
  sstv_tx::append_identification(id, {.fsk_callsign = "F4XYZ", .cw_text = std::nullopt});
  id.samples->resize(id.samples->size() + 24000, 0.0f);
  for (auto& s : *id.samples) s *= 0.5f;
  const std::string raw = pulse_->folder() + "/fsk.f32";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(id.samples->data()),
             static_cast<std::streamsize>(id.samples->size() * sizeof(float)));

  station::Station profile;
  profile.input = "pulse";
  profile.callsign = "F1OWN";
  profile.callbook.auto_lookup = false;  // no lookup answer over the FSK-ID's status line
  start({}, profile);
  if (HasFatalFailure()) return;
  open_sstv_page();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(layout_showing("##qso-panel").find("##call"));
  click_label("▶ Démarrer RX");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("1000–2500 Hz"); }, 15s)) << "no captured data";
  auto player = play(raw);
  ASSERT_GT(player.pid, 0);
  ASSERT_TRUE(wait_for([&] { return has_label_starting("FSK-ID reçu : F4XYZ"); }, 20s));

  const std::string file = data_ + "/correspondants.json";
  auto stored = records::read_contact_store_map(core::read_file(file).value_or(""));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->current.other, "F4XYZ");
  EXPECT_EQ(stored->current.report, "595");
  EXPECT_EQ(stored->current.callsign, "F1OWN");
  ASSERT_FALSE(stored->recent.empty());
  EXPECT_EQ(stored->recent[0].other, "F4XYZ");

  // Typed into "Nom": in the file by the next frame.
  const auto name = layout_showing("##name").find("##name");
  ASSERT_TRUE(name);
  click(*name);
  for (const char* key : {"p", "a", "u", "l"}) conn_->key(win_, key);
  ASSERT_TRUE(wait_for(
      [&] {
        auto now = records::read_contact_store_map(core::read_file(file).value_or(""));
        return now && now->current.name == "paul";
      },
      5s));
  rest_pointer();
  std::this_thread::sleep_for(500ms);
  const auto layout = test_support::read_layout(layout_file());
  const auto img = capture("sstv-qso-panel");
  const auto panel = layout.find("##qso-panel");
  ASSERT_TRUE(panel);
  // The panel lies beside the receive strip, inside the window, with its fields drawn.
  const auto strip_rect = layout.find("##rx-strip");
  ASSERT_TRUE(strip_rect);
  EXPECT_GE(panel->x0, strip_rect->x1);
  EXPECT_LE(panel->x1, static_cast<float>(img.width));
  for (const char* label : {"Call", "Nom", "Report", "QTH", "Locator", "Pays", "Mémoriser", "Nouveau QSO", "⚙ Logs"})
    EXPECT_TRUE(layout.find(label)) << label;
  player.terminate();
}

}  // namespace
