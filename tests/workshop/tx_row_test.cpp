// The emit row and the re-send offer row in headless frames: which prepare button shows and when
// it works, the transmit and tune buttons with the block reasons, the stop button's two texts, and
// the offer's line with its two buttons.
#include "workshop/tx_row.hpp"

#include <gtest/gtest.h>

#include "rx_fakes.hpp"
#include "tx_fakes.hpp"
#include "ui/frame_harness.hpp"
#include "workshop/tx_prepare.hpp"

namespace {

using namespace workshop_test;
using drm_workshop::DrmWorkshop;
using drm_workshop::PrepareChoice;

// Draws the emit row and the offer row against a fake modem and a fake air, so a test decides when
// a preparation finishes and when a playback ends. A frame polls the workshop and then draws both
// rows; clicks run such frames, and their effect is read from the workshop's state, the fakes'
// records or the labels on screen. A test that ends a playback or releases the modem must run
// another frame before the workshop takes notice. The prepare-choice test skips the frames and
// calls the decision function directly.
struct Row {
  frames::Harness gui;
  TempFolder dir;
  std::shared_ptr<FakeModem> modem = std::make_shared<FakeModem>();
  std::shared_ptr<FakeAir> air = std::make_shared<FakeAir>();
  DrmWorkshop w = DrmWorkshop::new_drm(dir.path);
  station::Station station;
  std::optional<std::string> block;

  Row() {
    station.callsign = "F4ABC";
    station.output = "Haut-parleur";
    station.sstv_tx_cat = false;
    w.started = true;
    w.tx_seams.build_signal = fake_builder(modem);
    w.tx_seams.start_playback = fake_playback(air);
  }
  void frame() {
    gui.window_frame([&] {
      drm_workshop::poll(w, gui.context(), station, {}, std::chrono::steady_clock::now());
      // Read once after the poll and shared by both rows, so a click in the first row that makes
      // the workshop busy reaches the second only on the next frame.
      const bool busy = drm_workshop::tx_busy(w);
      drm_workshop::tx_buttons(w, busy, station, block, gui.context());
      drm_workshop::resend_offer_row(w, busy, station);
    });
  }
  // A true result does not prove that the button acted, since a disabled one can be clicked too;
  // callers also check the state.
  bool click(std::string_view label) {
    return gui.click_label(label, [&] { frame(); });
  }
  bool shows(std::string_view label) { return ui::probe::find(label).has_value(); }
  // Runs frames until the preparation is taken in, because only the poll inside frame() clears
  // tx_ready. It gives up after 2000 turns, at least 4 s of sleeping, and then returns false.
  bool settle() {
    for (int i = 0; i < 2000 && w.tx_ready; ++i) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return !w.tx_ready;
  }
};

// Three parts, so the button's text can be checked as "2 / 3".
drm_workshop::PartsToSend three_parts() {
  return {"gros.bin", 9, 3, {{"gros.p1", {1}}, {"gros.p2", {2}}, {"gros.p3", {3}}}};
}

sstv::RgbPicture small_picture() {
  sstv::RgbPicture p;
  p.width = p.height = 8;
  p.rgb.assign(8 * 8 * 3, 90);
  return p;
}

// The prepare button: the next unsent part, the file, or the picture, each with when it works.
TEST(EmitRow, PrepareChoice) {
  struct Case {
    const char* what;
    bool file, picture, in_parts, parts, busy;
    // One flag per part, in the order of the parts; empty when the case has none.
    std::vector<bool> sent;
    PrepareChoice::Kind kind;
    std::string text;
    bool enabled;
  };
  using K = PrepareChoice::Kind;
  // The part offered is the first one not yet sent: {true, false, false} gives part 2 of 3. Once
  // all are sent the choice falls back to the file but stays disabled, whereas with the switch off
  // the same file is enabled even though parts exist.
  const Case cases[] = {
      {"picture", false, true, false, false, false, {}, K::Picture, "Préparer le signal DRM", true},
      {"no picture", false, false, false, false, false, {}, K::Picture, "Préparer le signal DRM", false},
      {"busy", false, true, false, false, true, {}, K::Picture, "Préparer le signal DRM", false},
      {"file", true, false, false, false, false, {}, K::File, "Préparer le signal DRM", true},
      {"file, parts switch, no parts", true, false, true, false, false, {}, K::File, "Préparer le signal DRM", false},
      {"second part", true, false, true, true, false, {true, false, false}, K::Part, "Préparer la partie 2 / 3", true},
      {"part while busy",
       true,
       false,
       true,
       true,
       true,
       {false, false, false},
       K::Part,
       "Préparer la partie 1 / 3",
       false},
      {"every part sent", true, false, true, true, false, {true, true, true}, K::File, "Préparer le signal DRM", false},
      {"parts, switch off",
       true,
       false,
       false,
       true,
       false,
       {false, false, false},
       K::File,
       "Préparer le signal DRM",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new row for each case, so no file, picture or part carries over to the next.
    Row r;
    if (c.file) r.w.tx_file.emplace("gros.bin", std::vector<std::uint8_t>{1, 2, 3});
    if (c.picture) r.w.tx_picture = small_picture();
    r.w.send_in_parts = c.in_parts;
    if (c.parts) r.w.parts_to_send = three_parts();
    r.w.parts_sent = c.sent;
    const PrepareChoice got = drm_workshop::prepare_choice(r.w, c.busy);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.enabled, c.enabled);
  }
}

// From the prepare click to the air and back: spinner while preparing, stop while playing.
TEST(EmitRow, PrepareTransmitStop) {
  Row r;
  r.w.tx_picture = small_picture();
  // Keeps the fake modem from finishing until release(), so the preparation is still under way
  // when the tune is tried.
  r.modem->hold = true;
  r.frame();
  EXPECT_TRUE(r.shows("Préparer le signal DRM"));
  // Holds whether the click misses or lands without effect; what counts is that no playback
  // exists.
  EXPECT_FALSE(r.click("▶ TX · Émettre en DRM") && r.w.playback);  // nothing prepared yet
  ASSERT_TRUE(r.click("Préparer le signal DRM"));
  EXPECT_EQ(r.w.tx_text, "Préparation du signal DRM…");
  EXPECT_TRUE(r.w.tx_ready);
  const std::size_t started = r.air->started.size();
  r.click("🎵 Tune 1750 Hz");  // a preparation under way does not block the tune
  ASSERT_EQ(r.air->started.size(), started + 1);
  r.frame();
  EXPECT_TRUE(r.shows("■ STOP TUNE"));
  EXPECT_FALSE(r.shows("■ Arrêter l’émission"));
  ASSERT_TRUE(r.click("■ STOP TUNE"));
  // The click only raises the stop flag. The playback ends when the fake air delivers its report,
  // which the next line does.
  EXPECT_TRUE(r.air->started.back().stop->load());
  // The tune is ended before the modem is let go, so settle() then runs frames that take in both
  // the report and the finished signal.
  r.air->end_last(stopped_report());
  r.modem->release();
  ASSERT_TRUE(r.settle());
  r.frame();
  EXPECT_FALSE(r.shows("■ STOP TUNE"));

  ASSERT_TRUE(r.click("▶ TX · Émettre en DRM"));
  ASSERT_TRUE(r.w.playback);
  EXPECT_FALSE(r.w.tuning);
  r.frame();
  EXPECT_TRUE(r.shows("■ Arrêter l’émission"));
  // Two playbacks have started by now, the tune and this transmission; a third would show that the
  // button still worked during playback.
  EXPECT_FALSE(r.click("▶ TX · Émettre en DRM") && r.air->started.size() > 2);  // one playback at a time
  EXPECT_EQ(r.air->started.size(), 2u);
  ASSERT_TRUE(r.click("■ Arrêter l’émission"));
  EXPECT_TRUE(r.air->started.back().stop->load());
  r.air->end_last(stopped_report());
  r.frame();
  EXPECT_EQ(r.w.tx_text, "Émission DRM arrêtée.");
  EXPECT_TRUE(r.w.prepared_signal);  // still ready: the transmit button stays on
  r.click("▶ TX · Émettre en DRM");
  // The third start reuses the signal prepared earlier, with no new preparation in between.
  EXPECT_EQ(r.air->started.size(), 3u);
}

// Receiver-only, no output or a busy SSTV panel: neither the transmit nor the tune button works.
TEST(EmitRow, BlockReasonsDisableTransmitAndTune) {
  struct Case {
    bool receiver_only, sstv_idle;
    std::string output;
  };
  // Each case has a single cause for the block, with the other two conditions in order, so every
  // reason is proved separately.
  const Case cases[] = {{true, true, "Haut-parleur"}, {false, true, ""}, {false, false, "Haut-parleur"}};
  for (const auto& c : cases) {
    Row r;
    r.station.receiver_only = c.receiver_only;
    r.station.output = c.output;
    r.block = drm_workshop::emission_block_reason(r.station, c.sstv_idle);
    ASSERT_TRUE(r.block);
    // Even an empty signal counts as prepared here, which leaves the block reason as the only
    // thing that can hold the transmit button back.
    r.w.prepared_signal = std::make_shared<const drm_tx::DrmTxSignal>();
    r.frame();
    // A blocked button is still drawn, so the labels must be found even though the clicks below
    // start nothing.
    ASSERT_TRUE(r.shows("▶ TX · Émettre en DRM"));
    ASSERT_TRUE(r.shows("🎵 Tune 1750 Hz"));
    r.click("▶ TX · Émettre en DRM");
    r.click("🎵 Tune 1750 Hz");
    EXPECT_TRUE(r.air->started.empty()) << *r.block;
    EXPECT_FALSE(r.w.playback);
  }
}

// The offer's line with its count and name; "Ignorer" always works, the re-send not while busy.
TEST(ResendOfferRow, LineAndButtons) {
  Row r;
  drm_workshop::SentItem item{
      "20250101-F4ABC.jpg", {1, 2, 3}, station::Choice{}, drm_workshop::file_placeholder(), 321};
  r.w.send_log = {item};
  // The first value is the item's index in the send log, the second the list of missing segments;
  // one segment gives the count of 1 in the line below.
  r.w.resend_offer.emplace(0, std::vector<std::uint64_t>{4});
  r.frame();
  EXPECT_TRUE(r.shows("📩 BSR reçu : 1 segment(s) manquant(s) de 20250101-F4ABC.jpg"));

  r.w.playback = sstv_tx_audio::TxPlayback{};  // on the air: busy
  // The sending end stays in scope without ever sending a report, so the polls find the playback
  // still running and the workshop stays busy.
  auto [report_tx, report_rx] = core::make_channel<sstv_tx_audio::TxReport>(1);
  r.w.playback->report = std::move(report_rx);
  r.click("Préparer le renvoi des segments");
  EXPECT_FALSE(r.w.tx_ready);
  ASSERT_TRUE(r.w.resend_offer);
  ASSERT_TRUE(r.click("Ignorer"));
  EXPECT_FALSE(r.w.resend_offer);
  r.frame();
  EXPECT_FALSE(r.shows("Ignorer"));

  // Dropping the playback lifts the busy state, so the same button that did nothing above can now
  // work.
  r.w.playback.reset();
  r.w.resend_offer.emplace(0, std::vector<std::uint64_t>{4, 5});
  r.frame();
  ASSERT_TRUE(r.click("Préparer le renvoi des segments"));
  // The offer is used up by the click itself, before the preparation has finished.
  EXPECT_FALSE(r.w.resend_offer);
  EXPECT_EQ(r.w.tx_text, "Préparation du renvoi des segments demandés…");
  ASSERT_TRUE(r.settle());
  // The job must carry the logged item's transport id, 321, and just the segments asked for, so
  // that the receiver can add them to the object it already holds.
  EXPECT_EQ(r.modem->seen().back().transport_id, 321);
  EXPECT_EQ(r.modem->seen().back().segments, (std::vector<std::uint64_t>{4, 5}));

  r.w.resend_offer.emplace(3, std::vector<std::uint64_t>{1});  // its index left the log
  r.frame();
  // The log holds one item, so index 3 points past its end; the row then draws nothing, not even
  // the button to dismiss the offer.
  EXPECT_FALSE(r.shows("Ignorer"));
}

}  // namespace
