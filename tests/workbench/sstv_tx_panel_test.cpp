// The SSTV transmit panel in the application's own frames, headless: what each transmit state
// allows, the lock and missing-device warnings, the lock note, the colours, and the transmit status
// row at the top of the top bar on every page.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "platform/secret_store.hpp"
#include "shell/app_harness.hpp"
#include "shell/station_app.hpp"
#include "shell/tx_hold.hpp"
#include "support/process.hpp"
#include "ui/pages.hpp"
#include "workbench/sstv_tx_panel.hpp"

using namespace ui;

namespace fs = std::filesystem;
using namespace quelmar;
using sstv_workbench::kDisabledMark;

namespace {

// Texts exactly as the panel draws them. The tests find items by these strings, so a change of
// wording there, typographic apostrophes included, must be repeated here. The first two are labels
// of the same main button, before and after a signal is prepared.
constexpr std::string_view kPrepare = "TX · Préparer l’image";
constexpr std::string_view kSend = "▶ TX · Émettre l’image";
constexpr std::string_view kTune = "🎵 Tune 1750 Hz";
constexpr std::string_view kAllowed = "Mode TX indépendant de la réception : le RX peut rester actif.";
constexpr std::string_view kLocked = "Mode verrouillé pendant le TX / l’écoute ou la libération du PTT.";
constexpr std::string_view kNoDevice = "Émission indisponible : choisir la sortie audio TX dans Radio & audio.";
constexpr std::string_view kRigBusy = "Attendre la fin de la commande radio avant de lancer le TX.";

// Runs the whole application without a display and reads back what the last frame drew. A test
// changes app_'s state, draws frames, then asks the probe which labels are there. Each test starts
// on the SSTV page with an output named, so the missing-device warning appears only where a test
// clears it.
class TxPanel : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-txpanel");
    start_app(dir_ / "ui-state.ron", ImVec2(1360, 1900));
    app_->station.output = "Sortie TX";
    app_->station.input.clear();
    app_->page = Page::SstvWorkshop;
    frame();
  }
  void TearDown() override {
    // The order matters: the transmit state a test forced goes first, so the application is not
    // destroyed with a pretended transmission in it, then the application, then the GUI it drew
    // in, and last the folder of its state file.
    app_->sstv_tx = sstv_tx_ui::new_tx_state();
    app_.reset();
    gui_.reset();
    fs::remove_all(dir_);
  }
  static bool shown(std::string_view text) { return ui::probe::find(text).has_value(); }
  // A disabled item is found both under its plain label and under the label with the mark in
  // front, so shown() alone cannot tell the two apart. A label that is not drawn counts as not
  // enabled.
  static bool enabled(std::string_view text) { return shown(text) && !shown(fmt::format("{}{}", kDisabledMark, text)); }
  // A new background photo under the composition: the canvas renders it and hands it over.
  void give_picture() {
    app_->composer.background_photo = sstv::RgbPicture::filled(320, 240, 30, 60, 90);
    // Without a cleared stamp the canvas could take its preview as still up to date and not render
    // the new photo.
    app_->composer.preview_stamp.clear();
  }
  // Puts a finished signal in place by hand, without running a preparation. The frame comes first
  // so that the panel already holds the picture when the signal arrives.
  void give_prepared() {
    give_picture();
    frame();  // the picture is taken
    auto signal = std::make_shared<sstv_tx::TxSignal>();
    signal->picture = sstv::RgbPicture::filled(320, 240, 30, 60, 90);
    signal->mode = *sstv_modes::mode_by_vis(8);
    // 48000 × 36 = 1 728 000 silent samples, which the panel shows as "36.0 secondes" at 48 000
    // samples per second.
    signal->samples = std::make_shared<std::vector<float>>(48000 * 36, 0.0f);
    app_->sstv_tx.prepared = signal;
  }
  sstv_tx_ui::SstvTxPanel& tx() { return app_->sstv_tx; }

  fs::path dir_;
};

// The colours as drawn: each found among the vertices of its own item, so that another colour (or
// none) there fails.
TEST_F(TxPanel, Colours) {
  constexpr ImU32 kTxFill = IM_COL32(128, 45, 42, 255);
  constexpr ImU32 kTuneFill = IM_COL32(110, 80, 20, 255);
  constexpr ImU32 kOnAir = IM_COL32(255, 128, 128, 255);
  constexpr ImU32 kWarning = IM_COL32(255, 255, 0, 255);
  // Looks for the colour inside the label's own rectangle, widened by the margin. A label that is
  // not on screen gives false.
  const auto drawn_in = [](ImU32 colour, std::string_view label, float margin = 0) {
    const auto r = ui::probe::find(label);
    return r && frames::Harness::drew_colour_in(colour, *r, margin);
  };

  // The two buttons, enabled and not hovered.
  give_picture();
  frame();
  frame();
  // Both buttons must be there before the EXPECT_FALSE lines can prove anything, as drawn_in is
  // false for a missing label too.
  ASSERT_TRUE(enabled(kPrepare) && enabled(kTune));
  EXPECT_TRUE(drawn_in(kTxFill, kPrepare));
  EXPECT_FALSE(drawn_in(kTxFill, kTune));
  EXPECT_TRUE(drawn_in(kTuneFill, kTune));
  EXPECT_FALSE(drawn_in(kTuneFill, kPrepare));

  // The lock and the missing output device, in the warning colour.
  app_->station.receiver_only = true;
  frame();
  ASSERT_TRUE(tx().tx_lock);
  EXPECT_TRUE(drawn_in(kWarning, *tx().tx_lock));
  // The lock is lifted before the output is cleared, so that the yellow found next belongs to the
  // missing device and not to the lock.
  app_->station.receiver_only = false;
  app_->station.output.clear();
  frame();
  EXPECT_TRUE(drawn_in(kWarning, kNoDevice));
  EXPECT_FALSE(drawn_in(kWarning, kAllowed)) << "the note under the mode stays plain";

  // On the air: the status in the top bar and the line at the fraction sent over the picture.
  app_->station.output = "Sortie TX";
  tx_hold::playing(tx(), true);
  // The logo's texture serves as the picture on the air, since only the line drawn over it is
  // looked at. The line's item exists once there is such a texture to draw on.
  tx().on_air_texture =
      std::make_shared<const sstv_tx_ui::TxTexture>(sstv_tx_ui::TxTexture{app_->logo_texture, 320, 240});
  frame();
  frame();
  EXPECT_TRUE(drawn_in(kOnAir, "● TX SSTV"));
  ASSERT_TRUE(ui::probe::find("##on-air-line"));
  // The canvas's progress line: yellow 2 points thick over black 5 points thick.
  EXPECT_TRUE(drawn_in(IM_COL32(255, 255, 0, 255), "##on-air-line", 1.5f)) << "yellow within 1 point of the line";
  // Half of 5 points is 2.5, so the black edges lie beyond the 1.5 margin used for the yellow and
  // need 3.
  EXPECT_TRUE(drawn_in(IM_COL32(0, 0, 0, 255), "##on-air-line", 3.0f)) << "black within 2.5 points of the line";
  EXPECT_FALSE(drawn_in(kOnAir, "##on-air-line", 3.0f));
  EXPECT_FALSE(drawn_in(kOnAir, "##tx-progress"));
}

// Each row builds one transmit state and says what the panel must allow in it. Preparing blocks
// the two transmit buttons but leaves the settings open; playing or an unfinished PTT release
// locks those as well.
TEST_F(TxPanel, StateTable) {
  struct Row {
    const char* state;
    std::function<void()> set;
    std::string_view main_text;
    bool main_on, tune_on, settings_on;
    bool cancel_shown;
  };
  // "no picture" has to stay first: the loop renews the transmit state but not the composer, so a
  // photo given by one row is still there for the rows after it.
  const Row rows[] = {
      {"no picture", [] {}, kPrepare, false, true, true, false},
      {"picture, not prepared", [&] { give_picture(); }, kPrepare, true, true, true, false},
      {"preparing",
       [&] {
         give_picture();
         frame();
         tx_hold::preparing(tx(), true);
       },
       kPrepare, false, false, true, true},
      {"prepared", [&] { give_prepared(); }, kSend, true, true, true, false},
      {"on the air",
       [&] {
         give_prepared();
         tx_hold::playing(tx(), true);
       },
       kSend, false, false, false, false},
      {"release pending",
       [&] {
         give_prepared();
         // A link kept here is one whose PTT OFF is still to be confirmed. Nothing plays any more,
         // yet sending, tuning and the settings stay blocked.
         tx().pending_release = rig::RigLinkConfig{rig::RigLinkConfig::Hamlib{}};
       },
       kSend, false, false, false, false},
      {"retrying",
       [&] {
         give_prepared();
         tx().pending_release = rig::RigLinkConfig{rig::RigLinkConfig::Hamlib{}};
         tx_hold::ptt_retry(tx(), true);
       },
       kSend, false, false, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.state);
    // A fresh state for each row, so that no flag or prepared signal of the row before is left
    // over.
    app_->sstv_tx = sstv_tx_ui::new_tx_state();
    r.set();
    frame();
    // give_picture only makes the preview stale. The first frame renders it and hands it over, the
    // second draws the panel from the result.
    frame();
    EXPECT_TRUE(shown(r.main_text));
    EXPECT_EQ(enabled(r.main_text), r.main_on);
    EXPECT_EQ(enabled(kTune), r.tune_on);
    EXPECT_EQ(shown("Annuler la préparation"), r.cancel_shown);
    EXPECT_EQ(enabled("##tx-mode"), r.settings_on);
    // The mode list, the identification group and the note below the mode obey one rule, so the
    // single column settings_on is checked against them all.
    EXPECT_EQ(shown(fmt::format("{}##identification", kDisabledMark)), !r.settings_on);
    EXPECT_TRUE(shown(r.settings_on ? kAllowed : kLocked));
    // The retry button depends on the pending release alone: it stays on screen while a retry is
    // already running.
    EXPECT_EQ(shown("Réessayer PTT OFF"), tx().pending_release.has_value());
    EXPECT_EQ(shown("Choisir une image à envoyer dans la composition (« Image à envoyer »)."), !tx().picture)
        << "the hint points at the canvas above";
    if (tx().prepared) {
      EXPECT_TRUE(shown("Robot 36 · VIS 8 · 320 × 240 · 36.0 secondes"));
    }
    // The audio settings of the settings tab follow the same rule.
    app_->sstv_rx.tab = sstv_workbench::WorkbenchTab::Settings;
    frame();
    EXPECT_TRUE(shown("Niveau audio TX"));
    EXPECT_EQ(shown(fmt::format("{}##tx-audio-settings", kDisabledMark)), !r.settings_on);
    // Back to the reception tab, where the next row expects the canvas and the panel.
    app_->sstv_rx.tab = sstv_workbench::WorkbenchTab::Receive;
  }
}

// The lock forbids what would put the radio on the air, not the computing of a signal: preparing
// stays open, and a signal already prepared is kept though it cannot be sent.
TEST_F(TxPanel, BlockedByTheLockText) {
  app_->station.receiver_only = true;
  give_picture();
  frame();
  frame();
  ASSERT_TRUE(tx().tx_lock);
  EXPECT_TRUE(shown(*tx().tx_lock)) << "shown as a warning";
  EXPECT_TRUE(enabled(kPrepare)) << "preparing stays possible";
  EXPECT_FALSE(enabled(kTune));
  give_prepared();
  frame();
  EXPECT_TRUE(tx().prepared) << "the prepared signal stays";
  EXPECT_FALSE(enabled(kSend));
  EXPECT_FALSE(enabled(kTune));
  EXPECT_FALSE(shown(kRigBusy));
}

// A busy radio blocks sending and tuning only for as long as the command lasts. The frame after
// its end enables them again, with the prepared signal still there.
TEST_F(TxPanel, BlockedByARunningRigCommand) {
  give_prepared();
  app_->rig.poll.command_busy = true;
  frame();
  EXPECT_TRUE(shown(kRigBusy));
  EXPECT_FALSE(enabled(kSend));
  EXPECT_FALSE(enabled(kTune));
  app_->rig.poll.command_busy = false;
  frame();
  EXPECT_FALSE(shown(kRigBusy));
  EXPECT_TRUE(enabled(kSend));
}

TEST_F(TxPanel, WithoutAnOutputDevice) {
  app_->station.output.clear();
  give_picture();
  frame();
  frame();
  EXPECT_TRUE(shown(kNoDevice));
  EXPECT_TRUE(enabled(kPrepare));
  EXPECT_FALSE(enabled(kTune));
  give_prepared();
  frame();
  EXPECT_FALSE(enabled(kSend));
}

// A profile may hold a mode number that the table does not know, here 1. The list then asks for a
// choice, and the button stays clickable but answers with a refusal in the status instead of
// preparing.
TEST_F(TxPanel, AStoredModeOutsideTheTable) {
  app_->station.sstv_tx_mode = 1;
  give_picture();
  frame();
  frame();
  EXPECT_TRUE(shown("##tx-mode-shown:Choisir un mode"));
  ASSERT_TRUE(click(kPrepare));
  EXPECT_EQ(tx().status, "Choisir une image et un mode SSTV avant de préparer le signal.");
}

TEST_F(TxPanel, PreparedFromTheButton) {
  app_->station.sstv_tx_mode = 8;
  give_picture();
  frame();
  frame();  // the page's scroll bar, once the picture makes it taller than the window
  ASSERT_TRUE(click(kPrepare));
  // The finished signal reaches the panel through its frames, so the wait has to keep drawing. 400
  // turns of 5 ms give it at least 2 seconds.
  for (int i = 0; i < 400 && !tx().prepared; ++i) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(tx().prepared) << tx().status;
  // Only the start and the end are compared; the duration between them is left open.
  EXPECT_TRUE(tx().status.starts_with("Robot 36 prêt · ")) << tx().status;
  EXPECT_TRUE(tx().status.ends_with(" s · 320 × 240")) << tx().status;
  frame();
  EXPECT_TRUE(shown(tx().status));
  EXPECT_TRUE(enabled(kSend));
}

// Whole frames, the one of the click included, while the longest mode is prepared from the button.
TEST_F(TxPanel, FramesKeepTheirPaceWhilePd290IsPrepared) {
  app_->station.sstv_tx_mode = 94;
  sstv_composer::start_composition(app_->composer);  // at 800 × 616, rendered by the canvas
  app_->composer.composition->width = 800;
  app_->composer.composition->height = 616;
  frame();
  frame();  // the page's scroll bar, once the picture makes it taller than the window
  ASSERT_TRUE(ui::probe::find(kPrepare));
  using Clock = std::chrono::steady_clock;
  Clock::duration slowest{};
  // Times the application's update alone, not the rest of the GUI's frame, and keeps the worst
  // value seen.
  const auto timed = [&] {
    const auto t0 = Clock::now();
    app_->update(*gui_->gui);
    slowest = std::max(slowest, Clock::now() - t0);
  };
  // The free click function takes the frame to run, so the frames of the click are timed too. The
  // fixture's own click would leave them out.
  frames::click(ui::probe::find(kPrepare)->center(), [&] { gui_->frame(timed); });
  // Still under way right after the click: the work is done beside the frames, not inside the one
  // that was clicked.
  EXPECT_TRUE(tx().preparation) << tx().status;
  // The 60 seconds bound the whole preparation, the 100 ms further down bound a single frame. A
  // slow machine may use up much of the first without breaking the second.
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (!tx().prepared && Clock::now() < end) {
    gui_->frame(timed);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(tx().prepared) << tx().status;
  EXPECT_TRUE(tx().status.starts_with("PD290 prêt · ")) << tx().status;
  EXPECT_LT(slowest, std::chrono::milliseconds(100))
      << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
}

TEST_F(TxPanel, TheStatusRowIsInTheTopBarOnEveryPage) {
  for (const auto& nav : NAV_PAGES) {
    SCOPED_TRACE(nav.label);
    app_->page = nav.page;
    tx_hold::playing(tx(), true);
    tx().tuning = false;
    frame();
    frame();
    EXPECT_TRUE(shown("● TX SSTV"));
    EXPECT_TRUE(shown("##tx-progress"));
    EXPECT_TRUE(shown("■ STOP TX / PTT OFF"));
    // The tuning flag alone switches the row from picture to tone: other title, other stop button,
    // and no progress bar.
    tx().tuning = true;
    frame();
    EXPECT_TRUE(shown("● TUNE 1750 Hz"));
    EXPECT_FALSE(shown("##tx-progress"));
    EXPECT_TRUE(shown("■ STOP TUNE"));
    // Playing ends before the release is made pending, so that the row passes from the
    // transmission to the failed PTT OFF.
    tx_hold::playing(tx(), false);
    tx().pending_release = rig::RigLinkConfig{rig::RigLinkConfig::Hamlib{}};
    tx().status = "PTT OFF non confirmé";
    frame();
    EXPECT_FALSE(shown("● TX SSTV"));
    EXPECT_TRUE(shown("Réessayer PTT OFF"));
    EXPECT_TRUE(shown("PTT OFF non confirmé"));
    // A refused PTT points to where it is set; for rigctld also to its own PTT option.
    EXPECT_TRUE(shown(sstv_tx_ui::kPttHintRigctld));
    // The same failure over a serial link: the general hint is shown and the rigctld one, which
    // fits only the Hamlib link, goes away.
    tx().pending_release = rig::RigLinkConfig{rig::RigLinkConfig::Serial{}};
    frame();
    EXPECT_TRUE(shown(sstv_tx_ui::kPttHint));
    EXPECT_FALSE(shown(sstv_tx_ui::kPttHintRigctld));
    tx().pending_release.reset();
    frame();
    EXPECT_FALSE(shown("Réessayer PTT OFF"));
    EXPECT_FALSE(shown(sstv_tx_ui::kPttHint));
    // Cleared so that no wish to resume reception is carried over to the next page's turn.
    tx().resume_rx = false;
  }
  // Stopped from the journal page's top bar.
  app_->page = Page::Journal;
  tx_hold::playing(tx(), true);
  tx().tuning = false;
  frame();
  // Taken before the click, so that the check reads the flag itself and does not depend on the
  // playback still being in place afterwards.
  const auto stop = tx().playback->stop;
  ASSERT_TRUE(click("■ STOP TX / PTT OFF"));
  EXPECT_TRUE(stop->load());
  // The click only asks for the stop; the status says that the PTT is still being released.
  EXPECT_EQ(tx().status, "Arrêt demandé · libération du PTT…");
}

}  // namespace
