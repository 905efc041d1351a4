// The receive status card in headless frames: which buttons it offers and when, the state line's
// text and colour, and the Turbo card drawing on the Turbo values.
#include "workshop/rx_status_card.hpp"

#include <gtest/gtest.h>

#include "platform/audio_fake.hpp"
#include "rx_fakes.hpp"
#include "ui/frame_harness.hpp"

namespace {

using namespace workshop_test;
using drm_workshop::DrmWorkshop;

struct Card {
  frames::Harness gui;
  std::shared_ptr<audio::fake::FakeHost> host = std::make_shared<audio::fake::FakeHost>();
  std::shared_ptr<ReceiverLog> log = std::make_shared<ReceiverLog>();
  DrmWorkshop drm = DrmWorkshop::new_drm("données");
  DrmWorkshop turbo = DrmWorkshop::new_turbo("données");
  station::Station station;

  Card() {
    host->add(audio::fake::input_device("Micro", {1, 48000, audio::SampleFormat::F32}));
    for (DrmWorkshop* w : {&drm, &turbo}) w->rx_seams = {fake_receivers(log), {}, host};
  }
  // The card as its page draws it: the Turbo one with the profile exchanged.
  void frame(ui::Page page = ui::Page::DrmWorkshop) {
    DrmWorkshop& w = page == ui::Page::TurboWorkshop ? turbo : drm;
    gui.window_frame([&] {
      const drm_workshop::TurboSwap swap(station, w.turbo);
      drm_workshop::rx_status_card(w, station);
    });
  }
  bool click(std::string_view label) {
    return gui.click_label(label, [&] { frame(); });
  }
  bool shows(std::string_view label) { return ui::probe::find(label).has_value(); }
};

drm_workshop::RxShared attach(DrmWorkshop& w, bool live) {
  auto [tx, rx] = core::make_channel<drm_workshop::DrmRxMessage>();
  drm_workshop::RxShared shared;
  w.rx.emplace(std::move(rx), shared, live);
  return shared;
}

// The state line by the reception's state, with the input or the hint to choose one.
TEST(RxStatusCard, StateLine) {
  struct Case {
    const char* what;
    int link;  // 0 none, 1 running, 2 done
    bool locked;
    std::string_view text;
    ImU32 colour;
  };
  const Case cases[] = {
      {"stopped", 0, false, "Réception DRM arrêtée", drm_workshop::kStoppedColour},
      {"listening", 1, false, "À l’écoute, aucun signal DRM pour l’instant", drm_workshop::kListeningColour},
      {"locked", 1, true, "Signal DRM accroché", drm_workshop::kLockedColour},
      {"ended", 2, true, "Réception DRM arrêtée", drm_workshop::kStoppedColour},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Card card;
    if (c.link) {
      const auto shared = attach(card.drm, true);
      shared.done->store(c.link == 2);
    }
    card.drm.status.synced = c.locked;
    card.frame();
    card.frame();
    EXPECT_TRUE(card.shows(c.text));
    EXPECT_TRUE(frames::Harness::drew_colour(c.colour));
    EXPECT_TRUE(card.shows("· entrée : (à choisir dans Radio & audio)"));
    EXPECT_EQ(card.shows("▶ Démarrer RX DRM"), c.link != 1);
    EXPECT_EQ(card.shows("■ Arrêter RX DRM"), c.link == 1);
  }
}

// Start and stop from the card, with their texts; "Décoder le WAV" needs a path and no live link.
TEST(RxStatusCard, ButtonRules) {
  Card card;
  card.frame();
  ASSERT_TRUE(card.click("▶ Démarrer RX DRM"));
  EXPECT_FALSE(card.drm.rx);
  EXPECT_TRUE(card.shows("Choisir l’entrée audio de réception dans Radio & audio."));

  card.station.input = "Micro";
  ASSERT_TRUE(card.click("▶ Démarrer RX DRM"));
  ASSERT_TRUE(card.drm.rx);
  EXPECT_TRUE(card.station.drm_listen);
  card.frame();
  EXPECT_TRUE(card.shows("Écoute DRM sur Micro"));
  EXPECT_TRUE(card.shows("· entrée : Micro"));

  // Disabled while live, even once the live thread has ended.
  card.drm.rx_wav_path = "  ";
  card.frame();
  ASSERT_TRUE(card.click("Décoder le WAV"));
  EXPECT_TRUE(card.drm.rx->live);
  card.drm.rx_wav_path = "enregistrement.wav";
  card.drm.rx->shared.done->store(true);
  card.frame();
  ASSERT_TRUE(card.click("Décoder le WAV"));
  EXPECT_TRUE(card.drm.rx->live);

  ASSERT_TRUE(card.click("▶ Démarrer RX DRM"));  // an ended link is replaced
  EXPECT_FALSE(card.drm.rx->is_done());
  card.frame();
  ASSERT_TRUE(card.click("■ Arrêter RX DRM"));
  EXPECT_FALSE(card.drm.rx);
  EXPECT_FALSE(card.station.drm_listen);
  card.frame();
  EXPECT_TRUE(card.shows("Réception DRM arrêtée."));

  // Enabled during a decode: a second decode replaces the first.
  ASSERT_TRUE(card.click("Décoder le WAV"));
  ASSERT_TRUE(card.drm.rx);
  EXPECT_FALSE(card.drm.rx->live);
  const auto first = card.drm.rx->shared.stop;
  ASSERT_TRUE(card.click("Décoder le WAV"));
  EXPECT_TRUE(first->load());
  card.frame();
  EXPECT_TRUE(card.shows("Décodage DRM de enregistrement.wav…"));

  // A second "Parcourir…" while the dialog is open opens nothing.
  auto [tx, rx] = core::make_channel<drm_workshop::RecordingAnswer>(1);
  card.drm.recording_dialog = std::move(rx);
  ASSERT_TRUE(card.click("Parcourir…"));
  tx.send(drm_workshop::RecordingAnswer(std::optional<std::filesystem::path>("premier.wav")));
  ASSERT_TRUE(card.drm.recording_dialog);
  EXPECT_EQ(card.drm.recording_dialog->try_recv().value().value(), std::filesystem::path("premier.wav"));
}

// The Turbo card starts the Turbo workshop and sets the Turbo listen switch.
TEST(RxStatusCard, TurboCardUsesTheTurboSwitch) {
  Card card;
  card.station.input = "Micro";
  card.frame(ui::Page::TurboWorkshop);
  ASSERT_TRUE(card.gui.click_label("▶ Démarrer RX DRM", [&] { card.frame(ui::Page::TurboWorkshop); }));
  EXPECT_TRUE(card.turbo.rx);
  EXPECT_FALSE(card.drm.rx);
  EXPECT_TRUE(card.station.turbo_listen);
  EXPECT_FALSE(card.station.drm_listen);
}

}  // namespace
