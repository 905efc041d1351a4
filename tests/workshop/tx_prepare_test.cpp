// The send side of the workshops over a fake modem and a fake playback: the four preparation jobs
// and their one result, the transport-id rule, the per-file options, the BSR request and the BSR
// received, the end-of-transmission texts, the parts sent one after the other, the send log and
// the refusal of a second transmission.
#include "workshop/tx_prepare.hpp"

#include <gtest/gtest.h>

#include <set>

#include "radio/rig.hpp"
#include "rx_fakes.hpp"
#include "tx_fakes.hpp"
#include "ui/frame_harness.hpp"
#include "workshop/tx_sources.hpp"

namespace {

using namespace workshop_test;
using drm_workshop::DrmWorkshop;
using drm_workshop::SentItem;
using sstv_tx_audio::TxReport;
namespace fs = std::filesystem;

struct Bench {
  frames::Harness gui;
  TempFolder dir;
  std::shared_ptr<FakeModem> modem = std::make_shared<FakeModem>();
  std::shared_ptr<FakeAir> air = std::make_shared<FakeAir>();
  DrmWorkshop drm = DrmWorkshop::new_drm(dir.path);
  DrmWorkshop turbo = DrmWorkshop::new_turbo(dir.path);
  station::Station station;
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);

  Bench() {
    station.callsign = "F4ABC";
    station.output = "Haut-parleur";
    station.sstv_tx_cat = false;  // PTT by VOX: no rig link
    for (DrmWorkshop* w : {&drm, &turbo}) {
      w->started = true;  // no automatic listening
      w->tx_seams.build_signal = fake_builder(modem);
      w->tx_seams.start_playback = fake_playback(air);
    }
  }
  void tick() {
    now += std::chrono::milliseconds(16);
    gui.window_frame([&] {
      drm_workshop::update(drm, gui.context(), station, {}, now);
      drm_workshop::update(turbo, gui.context(), station, {}, now);
    });
  }
  // Frames until the DRM workshop's preparation result was taken.
  bool settle() {
    for (int i = 0; i < 2000 && drm.tx_ready; ++i) {
      tick();
      if (drm.tx_ready) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return !drm.tx_ready;
  }
  // A signal prepared for `name` and put on the air.
  void on_air(const std::string& name, std::optional<std::size_t> part = std::nullopt) {
    drm_workshop::start_preparation(drm, station, name, {1, 2, 3}, part);
    ASSERT_TRUE(settle());
    drm_workshop::start_emission(drm, station);
    ASSERT_TRUE(drm.playback);
  }
};

SentItem item(std::uint16_t id, std::string name = "photo.jpg") {
  return SentItem{std::move(name), {9, 8, 7}, station::Choice{}, drm_workshop::file_placeholder(), id};
}

drm_mot::Bytes text_bytes(std::string_view text) { return drm_mot::Bytes(text.begin(), text.end()); }

// Two preparations of one file draw two ids; the first result, built after the second started, is lost.
TEST(TxPreparation, SecondPreparationDropsTheFirst) {
  Bench b;
  b.modem->hold = true;
  drm_workshop::start_preparation(b.drm, b.station, "carte.txt", {1, 2}, std::nullopt);
  ASSERT_TRUE(b.modem->wait_calls(1));
  drm_workshop::start_preparation(b.drm, b.station, "carte.txt", {1, 2}, std::nullopt);
  ASSERT_TRUE(b.modem->wait_calls(2));
  const auto calls = b.modem->seen();
  ASSERT_NE(calls[0].transport_id, calls[1].transport_id);
  b.modem->release();
  ASSERT_TRUE(b.settle());
  ASSERT_TRUE(b.drm.prepared_job);
  EXPECT_EQ(b.drm.prepared_job->transport_id, calls[1].transport_id);
  EXPECT_EQ(b.drm.tx_text, "Essai carte.txt · 3 s : prêt à émettre.");
  for (int i = 0; i < 20; ++i) b.tick();  // the first worker's send found its channel closed
  EXPECT_EQ(b.drm.prepared_job->transport_id, calls[1].transport_id);
}

// A new item to send chosen while the previous one is prepared: that preparation's signal is
// dropped, so "▶ TX" cannot send what the page no longer shows. A re-send is not tied to it.
TEST(TxPreparation, ASourceChangedDuringThePreparationDropsItsSignal) {
  Bench b;
  b.modem->hold = true;
  drm_workshop::start_preparation(b.drm, b.station, "carte.txt", {1, 2}, std::nullopt);
  ASSERT_TRUE(b.modem->wait_calls(1));
  drm_workshop::set_tx_source(b.drm, b.gui.context(), sstv::RgbPicture{2, 2, std::vector<std::uint8_t>(12, 200)});
  b.modem->release();
  ASSERT_TRUE(b.settle());
  EXPECT_FALSE(b.drm.prepared_signal);
  EXPECT_FALSE(b.drm.prepared_job);
  EXPECT_EQ(b.drm.tx_text, "Image chargée : préparer le signal DRM.");

  b.modem->hold = true;
  drm_workshop::start_resend(b.drm, b.station, item(7), std::vector<std::uint64_t>{1});
  ASSERT_TRUE(b.modem->wait_calls(2));
  ++b.drm.tx_source_serial;
  b.modem->release();
  ASSERT_TRUE(b.settle());
  EXPECT_TRUE(b.drm.prepared_signal);
}

// Ids avoid the eight logged ones and stay within 3..65532.
TEST(TxPreparation, IdsAvoidTheSendLog) {
  Bench b;
  std::set<std::uint16_t> logged;
  for (std::uint16_t id = 3; id < 11; ++id) {
    b.drm.send_log.push_back(item(id));
    logged.insert(id);
  }
  for (int i = 0; i < 2000; ++i) {
    const std::uint16_t id = drm_workshop::new_transport_id(b.drm);
    ASSERT_FALSE(logged.contains(id)) << id;
    ASSERT_GE(id, 3);
    ASSERT_LE(id, 65532);
  }
}

// What each job hands the modem, and what comes back with the signal.
TEST(TxPreparation, JobsAndTheirItems) {
  Bench b;
  b.station.drm_tx.rs = 3;
  b.station.drm_tx.mode = 0;

  drm_workshop::start_preparation(b.drm, b.station, "notes.longext", {4, 5}, 2);
  EXPECT_EQ(b.drm.tx_text, "Préparation du signal DRM…");
  ASSERT_TRUE(b.settle());
  auto call = b.modem->seen().back();
  EXPECT_EQ(call.name, "notes.longext");
  EXPECT_EQ(call.choice.rs, 0);  // no short extension: no outer code
  EXPECT_EQ(call.callsign, "F4ABC");
  EXPECT_EQ(call.picture_red, 30);
  EXPECT_FALSE(call.segments);
  ASSERT_TRUE(b.drm.prepared_choice);
  EXPECT_EQ(b.drm.prepared_choice->rs, 3);  // the profile's options, not the per-file copy
  EXPECT_EQ(b.drm.preparing_part, 2u);
  ASSERT_TRUE(b.drm.prepared_job);
  EXPECT_EQ(b.drm.prepared_job->transport_id, call.transport_id);
  EXPECT_EQ(b.drm.prepared_job->bytes, (std::vector<std::uint8_t>{4, 5}));

  sstv::RgbPicture picture;
  picture.width = 40;
  picture.height = 30;
  picture.rgb.assign(40 * 30 * 3, 200);
  drm_workshop::start_picture_preparation(b.drm, b.station, picture);
  ASSERT_TRUE(b.settle());
  call = b.modem->seen().back();
  EXPECT_TRUE(call.name.ends_with("-F4ABC.jpg")) << call.name;
  EXPECT_EQ(call.picture_width, 40u);
  EXPECT_EQ(call.choice.rs, 3);
  EXPECT_FALSE(b.drm.preparing_part);  // a picture is never a part
  ASSERT_TRUE(b.drm.prepared_job);
  EXPECT_EQ(b.drm.prepared_job->name, call.name);
  EXPECT_EQ(b.drm.prepared_job->bytes, call.bytes);
  EXPECT_EQ(b.drm.prepared_job->picture.width, 40u);
}

// A re-send keeps the item's id, name, bytes and options whatever the profile says now; no item comes back.
TEST(TxPreparation, ResendKeepsTheItem) {
  Bench b;
  SentItem sent = item(777, "20250101-F4ABC.jpg");
  sent.choice.mode = 0;
  sent.choice.qam = 64;
  b.drm.send_log = {item(500), sent};
  b.drm.resend_offer.emplace(1, std::vector<std::uint64_t>{2, 5});
  b.station.drm_tx.mode = 2;
  b.station.callsign = "F4XYZ";
  drm_workshop::start_resend(b.drm, b.station, sent, {2, 5, 90000});
  EXPECT_EQ(b.drm.tx_text, "Préparation du renvoi des segments demandés…");
  EXPECT_FALSE(b.drm.resend_offer);
  ASSERT_TRUE(b.settle());
  const auto call = b.modem->seen().back();
  EXPECT_EQ(call.transport_id, 777);
  EXPECT_EQ(call.name, "20250101-F4ABC.jpg");
  EXPECT_EQ(call.bytes, sent.bytes);
  EXPECT_EQ(call.choice, sent.choice);
  EXPECT_EQ(call.callsign, "F4XYZ");
  EXPECT_EQ(call.segments, (std::vector<std::uint64_t>{2, 5, 90000}));
  EXPECT_TRUE(b.drm.prepared_signal);
  EXPECT_FALSE(b.drm.prepared_job);
  EXPECT_FALSE(b.drm.prepared_choice);
  drm_workshop::start_emission(b.drm, b.station);  // no item: the log stays as it was
  ASSERT_EQ(b.drm.send_log.size(), 2u);
  EXPECT_EQ(b.drm.send_log[1].transport_id, 777);
}

// With the real modem, a re-send of segments the item does not have neither fails nor hangs: the
// numbers it has are sent, the others left out.
TEST(TxPreparation, ResendOfSegmentsBeyondTheItem) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> segments;
  };
  const Case cases[] = {{"one inside, others beyond", {1, 5000, 32766}}, {"all beyond", {900, 32766}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.drm.tx_seams.build_signal = {};
    SentItem sent = item(4321, "carte.txt");
    sent.bytes.assign(1500, 0x5A);
    sent.choice.rs = 0;
    drm_workshop::start_resend(b.drm, b.station, sent, c.segments);
    ASSERT_TRUE(b.settle());
    ASSERT_TRUE(b.drm.prepared_signal) << b.drm.tx_text;
    EXPECT_TRUE(b.drm.tx_text.ends_with(" s : prêt à émettre.")) << b.drm.tx_text;
    ASSERT_TRUE(b.drm.prepared_signal->timeline);
    for (const auto e : b.drm.prepared_signal->timeline->entries)
      EXPECT_LT(e, static_cast<std::int64_t>(b.drm.prepared_signal->timeline->segments));
  }
}

// The modem's error as it came, an escaped exception, and a thread the system refused: never busy after.
TEST(TxPreparation, FailuresAnswerAndFree) {
  struct Case {
    const char* what;
    bool throws;
    std::optional<std::string> failure;
    bool refuse_thread;
    std::string text;
  };
  const Case cases[] = {
      {"modem error", false, "Trop de segments pour ce fichier.", false, "Trop de segments pour ce fichier."},
      {"exception", true, std::nullopt, false, "Préparation impossible : erreur interne (modem en panne)"},
      {"no thread", false, std::nullopt, true, "Préparation impossible : plus de threads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.modem->throws = c.throws;
    b.modem->failure = c.failure;
    if (c.refuse_thread)
      b.drm.tx_seams.spawn = [](std::move_only_function<void()>) -> core::Status {
        return core::fail("plus de threads");
      };
    b.drm.prepared_signal = std::make_shared<const drm_tx::DrmTxSignal>();
    drm_workshop::start_preparation(b.drm, b.station, "a.txt", {1}, std::nullopt);
    ASSERT_TRUE(b.settle());
    EXPECT_EQ(b.drm.tx_text, c.text);
    EXPECT_FALSE(b.drm.prepared_signal);
    EXPECT_FALSE(b.drm.prepared_job);
    EXPECT_FALSE(drm_workshop::tx_busy(b.drm));
  }
}

// The window never waits for a worker: frames go on while a slow preparation works.
TEST(TxPreparation, FramesRunWhileAPreparationWorks) {
  Bench b;
  b.modem->hold = true;
  drm_workshop::start_preparation(b.drm, b.station, "lent.bin", {1}, std::nullopt);
  ASSERT_TRUE(b.modem->wait_calls(1));
  for (int i = 0; i < 100; ++i) b.tick();  // would hang here if the poll waited
  EXPECT_TRUE(b.drm.tx_ready);
  EXPECT_TRUE(drm_workshop::tx_busy(b.drm));
  b.modem->release();
  ASSERT_TRUE(b.settle());
  EXPECT_TRUE(b.drm.prepared_signal);
}

TEST(TxOptions, ChoiceForFile) {
  struct Case {
    std::optional<std::string_view> name;
    std::uint8_t rs;
  };
  const Case cases[] = {{std::nullopt, 3}, {"photo.jpg", 3}, {"a.jpeg", 0}, {"README", 0},  {"x.", 3},
                        {"x.tar.gz", 3},   {"voix.ogg", 3},  {".abcd", 0},  {"b.c.abcd", 0}};
  station::Choice choice;
  choice.rs = 3;
  choice.quality = 77;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name.value_or("(none)")));
    const station::Choice out = drm_workshop::choice_for_file(choice, c.name);
    EXPECT_EQ(out.rs, c.rs);
    EXPECT_EQ(out.quality, 77);
  }
}

TEST(TxOptions, TxParams) {
  struct Case {
    std::uint8_t mode, qam, protection, rs, rate;
    std::uint64_t p_mode, p_qam, p_rs, p_rate;
    bool p_protection;
  };
  const Case cases[] = {
      {0, 4, 0, 0, 0, 0, 0, 0, 0, false},
      {1, 16, 1, 2, 2, 1, 1, 2, 2, true},
      {2, 64, 3, 4, 3, 2, 2, 4, 3, true},
      {9, 32, 1, 9, 9, 2, 1, 4, 3, true},  // beyond the table: clamped, any other QAM reads 16
  };
  for (const auto& c : cases) {
    station::Choice choice;
    choice.mode = c.mode;
    choice.qam = c.qam;
    choice.protection = c.protection;
    choice.rs = c.rs;
    choice.rate = c.rate;
    const auto p = drm_workshop::tx_params(choice, " f4abc ");
    EXPECT_EQ(p.mode, c.p_mode);
    EXPECT_EQ(p.qam, c.p_qam);
    EXPECT_EQ(p.rs, c.p_rs);
    EXPECT_EQ(p.rate, c.p_rate);
    EXPECT_EQ(p.protection, c.p_protection);
    EXPECT_EQ(p.label, " f4abc ");  // as the caller gives it
  }
}

// The BSR goes out in the received transmission's mode, QAM, bandwidth and code.
TEST(BsrRequest, ChoiceFromTheReceivedTransmission) {
  struct Case {
    const char* what;
    std::uint8_t mode, qam;
    std::optional<drm_cells::Bandwidth> bandwidth;
    std::uint64_t protection;
    std::optional<std::uint64_t> turbo;
    std::uint8_t c_mode, c_qam;
    bool c_wide;
    std::uint8_t c_protection;
    bool c_turbo;
    std::uint8_t c_rate;
  };
  const Case cases[] = {
      {"nothing known", 255, 255, std::nullopt, 0, std::nullopt, 1, 16, true, 0, false, 2},
      {"DRM A 64 narrow", 0, 2, drm_cells::Bandwidth::Narrow, 0x101, std::nullopt, 0, 64, false, 1, false, 2},
      {"Turbo rate 1", 2, 0, drm_cells::Bandwidth::Wide, 1, 1, 2, 4, true, 1, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drm_workshop::DrmRxStatus status;
    status.mode = c.mode;
    status.qam = c.qam;
    status.bandwidth = c.bandwidth;
    status.protection = c.protection;
    status.turbo = c.turbo;
    status.long_interleave = true;
    const station::Choice got = drm_workshop::bsr_choice(status);
    EXPECT_EQ(got.mode, c.c_mode);
    EXPECT_EQ(got.qam, c.c_qam);
    EXPECT_EQ(got.wide, c.c_wide);
    EXPECT_EQ(got.protection, c.c_protection);
    EXPECT_EQ(got.turbo, c.c_turbo);
    EXPECT_EQ(got.rate, c.c_rate);
    EXPECT_TRUE(got.long_interleave);
    EXPECT_EQ(got.rs, 0);
    EXPECT_EQ(got.quality, 60);
    EXPECT_FALSE(got.repeat || got.wf_start || got.wf_end);
  }
}

// The flag is consumed with nothing received; with an object, the report goes to the modem and a
// prepared signal is dropped.
TEST(BsrRequest, FlagTakenByThePoll) {
  Bench b;
  b.drm.bsr_requested = true;
  b.tick();
  EXPECT_FALSE(b.drm.bsr_requested);
  EXPECT_FALSE(b.drm.tx_ready);
  drm_mot::MissingReport missing{{3, 4, 5, 9}, "photo.jpg", 208, 12, 4242};
  b.drm.status.missing = missing;
  b.tick();  // the earlier press is not remembered
  EXPECT_FALSE(b.drm.tx_ready);

  b.drm.prepared_signal = std::make_shared<const drm_tx::DrmTxSignal>();
  b.drm.prepared_job = item(12);
  b.drm.bsr_requested = true;
  b.modem->hold = true;
  b.tick();
  EXPECT_EQ(b.drm.tx_text, "Préparation de la demande des segments manquants (BSR)…");
  EXPECT_FALSE(b.drm.prepared_signal);  // the send page has to prepare its item again
  EXPECT_FALSE(b.drm.prepared_job);
  b.modem->release();
  ASSERT_TRUE(b.settle());
  const auto call = b.modem->seen().back();
  EXPECT_EQ(call.name, "bsr.bin");
  EXPECT_FALSE(call.transport_id);
  EXPECT_EQ(call.bytes, drm_mot::build_bsr(missing));
  EXPECT_EQ(call.picture_red, 20);
  EXPECT_EQ(call.choice.rs, 0);
  EXPECT_TRUE(b.drm.prepared_signal);
  EXPECT_FALSE(b.drm.prepared_job);  // a BSR never enters the send log
}

// A received report: the first matching record, none of ours, unreadable, and a run far too long.
TEST(ReceivedBsr, MatchedAgainstTheSendLog) {
  struct Case {
    const char* what;
    std::string report;
    std::string sender;
    std::string text;
    std::optional<std::size_t> offer;
    std::size_t segments;
  };
  const Case cases[] = {
      {"first of two", "42\nH_OK\n208\n3\n-1\n6\n-99\n", "F4XYZ",
       "BSR de F4XYZ : il lui manque 4 segment(s) de premier.jpg.", 1, 4},
      {"single segment", "42\nH_OK\n208\n7\n-99\n", "",
       "BSR de le correspondant : il lui manque 1 segment(s) de premier.jpg.", 1, 1},
      {"not ours", "43\nH_OK\n208\n1\n-99\n", "F4XYZ",
       "BSR de F4XYZ reçu, pour une image qui n’est pas l’une des miennes.", std::nullopt, 0},
      {"second line", "42\nNOPE\n208\n1\n-99\n", "F4XYZ", "BSR de F4XYZ illisible.", std::nullopt, 0},
      {"huge run", "42\nH_OK\n208\n0\n-1\n9223372036854775807\n-99\n", "F4XYZ", "BSR de F4XYZ illisible.", std::nullopt,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.drm.send_log = {item(7, "autre.jpg"), item(42, "premier.jpg"), item(42, "second.jpg")};
    // Through the poll, as the receive thread hands it over.
    auto [tx, rx] = core::make_channel<drm_workshop::DrmRxMessage>();
    drm_workshop::RxShared shared;
    b.drm.rx.emplace(std::move(rx), shared, true);
    drm_workshop::DrmRxMessage message;
    message.object = {"bsr.bin", text_bytes(c.report), 2};
    message.status.label = c.sender;
    ASSERT_TRUE(tx.send(std::move(message)));
    const auto started = std::chrono::steady_clock::now();
    b.tick();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(b.drm.rx_text, c.text);
    ASSERT_EQ(b.drm.resend_offer.has_value(), c.offer.has_value());
    if (c.offer) {
      EXPECT_EQ(b.drm.resend_offer->first, *c.offer);
      EXPECT_EQ(b.drm.resend_offer->second.size(), c.segments);
    }
    EXPECT_FALSE(fs::exists(b.drm.folders.received.folder));  // no file, no history line
  }
}

// A report of another variant is not this workshop's; an earlier offer stays when a report is not ours.
TEST(ReceivedBsr, VariantAndEarlierOffer) {
  Bench b;
  b.drm.send_log = {item(42)};
  b.turbo.send_log = {item(42)};
  drm_workshop::DrmRxMessage message;
  message.object = {"bsr.bin", text_bytes("42\nH_OK\n208\n1\n-99\n"), 2};
  message.status.turbo = 1;
  drm_workshop::take_rx_message(b.drm, b.gui.context(), message);
  EXPECT_FALSE(b.drm.resend_offer);
  drm_workshop::take_rx_message(b.turbo, b.gui.context(), message);
  ASSERT_TRUE(b.turbo.resend_offer);

  drm_workshop::take_received_bsr(b.turbo, "F4XYZ", text_bytes("99\nH_OK\n208\n1\n-99\n"));
  ASSERT_TRUE(b.turbo.resend_offer);
  EXPECT_EQ(b.turbo.resend_offer->second, (std::vector<std::uint64_t>{1}));
}

// End texts in priority order; a stuck PTT always first, and `tuning` false afterwards.
TEST(TransmissionEnd, TextsInPriorityOrder) {
  struct Case {
    const char* what;
    bool tune, ptt_stuck, stopped;
    std::optional<std::string> error;
    std::string text;
  };
  const Case cases[] = {
      {"stuck tune", true, true, false, std::nullopt,
       "⚠ PTT peut-être resté en émission : couper l’émission sur le poste."},
      {"stuck, stopped, error", false, true, true, "carte son",
       "⚠ PTT peut-être resté en émission : couper l’émission sur le poste."},
      {"tune stopped", true, false, true, std::nullopt, "Tune terminé · PTT relâché."},
      {"stopped with error", false, false, true, "carte son", "Émission DRM arrêtée."},
      {"error", false, false, false, "carte son", "Émission DRM impossible : carte son"},
      {"completed", false, false, false, std::nullopt, "Émission DRM terminée."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    if (c.tune)
      drm_workshop::start_tune(b.drm, b.station);
    else
      b.on_air("a.txt");
    ASSERT_TRUE(b.drm.playback);
    EXPECT_EQ(b.drm.tuning, c.tune);
    TxReport report;
    report.ptt_off_failed = c.ptt_stuck;
    report.stopped = c.stopped;
    if (c.error) report.result = core::fail(*c.error);
    b.air->end_last(std::move(report));
    b.tick();
    EXPECT_EQ(b.drm.tx_text, c.text);
    EXPECT_FALSE(b.drm.playback);
    EXPECT_FALSE(b.drm.tuning);
  }
}

// A playback gone without its report is taken as a possibly stuck PTT, never left on the air.
TEST(TransmissionEnd, PlaybackGoneWithoutReport) {
  Bench b;
  b.on_air("a.txt");
  b.air->started.clear();  // the sender goes
  b.tick();
  EXPECT_FALSE(b.drm.playback);
  EXPECT_EQ(b.drm.tx_text, "⚠ PTT peut-être resté en émission : couper l’émission sur le poste.");
}

// Parts: the next unsent part is prepared (not sent) after one completes, out of order too; the
// last one ends the series; a stop or an error leaves the part unsent.
TEST(TransmissionEnd, PartsAdvance) {
  struct Case {
    const char* what;
    std::vector<bool> sent_before;
    std::size_t on_air;
    TxReport report;
    std::vector<bool> sent_after;
    std::optional<std::size_t> preparing;
    std::string text;
  };
  TxReport stopped;
  stopped.stopped = true;
  TxReport failed;
  failed.result = core::fail("carte son");
  const Case cases[] = {
      {"1 of 3",
       {false, false, false},
       0,
       {},
       {true, false, false},
       1,
       "Partie 1 / 3 envoyée. Préparation de la partie 2 : appuyer ensuite sur TX."},
      {"2 and 3 sent, then 1",
       {false, true, true},
       0,
       {},
       {true, true, true},
       std::nullopt,
       "Les 3 parties sont envoyées."},
      {"out of order: 3 then 1",
       {false, false, true},
       0,
       {},
       {true, false, true},
       1,
       "Partie 1 / 3 envoyée. Préparation de la partie 2 : appuyer ensuite sur TX."},
      {"last unsent", {true, false, true}, 1, {}, {true, true, true}, std::nullopt, "Les 3 parties sont envoyées."},
      {"stopped", {false, false, false}, 0, stopped, {false, false, false}, std::nullopt, "Émission DRM arrêtée."},
      {"error",
       {false, false, false},
       1,
       failed,
       {false, false, false},
       std::nullopt,
       "Émission DRM impossible : carte son"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.drm.parts_to_send =
        drm_workshop::PartsToSend{"gros.bin", 9, 3, {{"gros.p1", {1}}, {"gros.p2", {2}}, {"gros.p3", {3}}}};
    b.drm.parts_sent = c.sent_before;
    b.drm.send_in_parts = true;
    b.on_air(b.drm.parts_to_send->parts[c.on_air].name, c.on_air);
    EXPECT_EQ(b.drm.sending_part, c.on_air);
    EXPECT_FALSE(b.drm.preparing_part);
    const std::size_t builds = b.modem->seen().size();
    b.air->end_last(c.report);
    b.tick();
    EXPECT_EQ(b.drm.tx_text, c.text);
    EXPECT_EQ(b.drm.parts_sent, c.sent_after);
    EXPECT_FALSE(b.drm.sending_part);
    EXPECT_EQ(b.drm.preparing_part, c.preparing);
    ASSERT_TRUE(b.settle());
    EXPECT_FALSE(b.drm.playback);  // prepared only: the user starts each transmission
    if (c.preparing) {
      ASSERT_EQ(b.modem->seen().size(), builds + 1);
      EXPECT_EQ(b.modem->seen().back().name, b.drm.parts_to_send->parts[*c.preparing].name);
    } else {
      EXPECT_EQ(b.modem->seen().size(), builds);
    }
  }
}

// Newest first, eight at most, one per id; a second emission of one signal adds nothing; an
// emission withdraws the re-send offer.
TEST(SendLog, EntriesAndOffer) {
  Bench b;
  for (std::uint16_t id = 100; id < 108; ++id) drm_workshop::enter_send_log(b.drm, item(id));
  ASSERT_EQ(b.drm.send_log.size(), 8u);
  drm_workshop::enter_send_log(b.drm, item(108));
  ASSERT_EQ(b.drm.send_log.size(), 8u);
  EXPECT_EQ(b.drm.send_log.front().transport_id, 108);
  EXPECT_EQ(b.drm.send_log.back().transport_id, 101);  // 100 pushed out
  drm_workshop::enter_send_log(b.drm, item(103, "nouveau.jpg"));
  ASSERT_EQ(b.drm.send_log.size(), 8u);
  EXPECT_EQ(b.drm.send_log.front().name, "nouveau.jpg");
  EXPECT_EQ(std::ranges::count(b.drm.send_log, 103, &SentItem::transport_id), 1);

  b.drm.resend_offer.emplace(2, std::vector<std::uint64_t>{1});
  b.on_air("x.txt");
  EXPECT_FALSE(b.drm.resend_offer);
  const std::uint16_t id = b.drm.send_log.front().transport_id;
  EXPECT_EQ(b.drm.send_log.front().name, "x.txt");
  b.air->end_last();
  b.tick();
  EXPECT_TRUE(b.drm.prepared_signal);  // still there: it can go again
  drm_workshop::start_emission(b.drm, b.station);
  ASSERT_EQ(b.drm.send_log.size(), 8u);
  EXPECT_EQ(b.drm.send_log.front().transport_id, id);
  EXPECT_EQ(std::ranges::count(b.drm.send_log, id, &SentItem::transport_id), 1);
}

// The playback gets the shared prepared signal, the profile's output and no rig link for VOX PTT;
// the tune leaves the prepared signal and the log alone.
TEST(Emission, PlaybackAndTune) {
  Bench b;
  b.on_air("x.txt");
  ASSERT_EQ(b.air->started.size(), 1u);
  EXPECT_EQ(b.air->started[0].signal, b.drm.prepared_signal);
  EXPECT_EQ(b.air->started[0].output, "Haut-parleur");
  EXPECT_FALSE(b.air->started[0].link);
  EXPECT_EQ(b.drm.tx_text, "Émission DRM en cours…");
  drm_workshop::stop_transmission(b.drm);
  EXPECT_TRUE(b.air->started[0].stop->load());
  b.air->end_last(stopped_report());
  b.tick();

  const auto log = b.drm.send_log.size();
  drm_workshop::start_tune(b.drm, b.station);
  ASSERT_EQ(b.air->started.size(), 2u);
  EXPECT_TRUE(b.air->started[1].signal->looped);
  EXPECT_EQ(b.drm.tx_text, "Tune 1750 Hz en cours : régler la puissance et l’ALC, puis ■ STOP TUNE.");
  EXPECT_TRUE(b.drm.prepared_signal);
  EXPECT_EQ(b.drm.send_log.size(), log);
  EXPECT_FALSE(b.drm.on_air_timeline);
}

// The simulation backend forms no PTT link: its text, nothing keyed, nothing changed.
TEST(Emission, NoLinkNoChange) {
  Bench b;
  drm_workshop::start_preparation(b.drm, b.station, "x.txt", {1}, std::nullopt);
  ASSERT_TRUE(b.settle());
  b.station.sstv_tx_cat = true;
  b.station.backend = std::string(rig::kSimulation);
  drm_workshop::start_emission(b.drm, b.station);
  EXPECT_EQ(
      b.drm.tx_text,
      "Pour émettre, choisir une connexion radio réelle ou le PTT VOX/manuel. Pour vérifier le signal, exporter un "
      "WAV.");
  EXPECT_TRUE(b.air->started.empty());
  EXPECT_TRUE(b.drm.prepared_job);
}

// Another path on the air refuses both the emission and the tune with the one text.
TEST(Emission, OneTransmissionAtATime) {
  Bench b;
  bool other = true;
  b.drm.other_on_air = [&] { return other; };
  drm_workshop::start_preparation(b.drm, b.station, "x.txt", {1}, std::nullopt);
  ASSERT_TRUE(b.settle());
  drm_workshop::start_emission(b.drm, b.station);
  EXPECT_EQ(b.drm.tx_text, "Une émission est déjà en cours.");
  drm_workshop::start_tune(b.drm, b.station);
  EXPECT_EQ(b.drm.tx_text, "Une émission est déjà en cours.");
  EXPECT_TRUE(b.air->started.empty());
  EXPECT_TRUE(b.drm.prepared_job);
  other = false;
  drm_workshop::start_emission(b.drm, b.station);
  EXPECT_EQ(b.air->started.size(), 1u);
  drm_workshop::start_tune(b.drm, b.station);  // its own playback runs
  EXPECT_EQ(b.air->started.size(), 1u);
}

TEST(Emission, BlockReasons) {
  struct Case {
    bool receiver_only, sstv_idle;
    std::string output;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {true, false, "", "Récepteur seul (SDR) : émission désactivée."},
      {false, false, "", "Émission SSTV en cours."},
      {false, true, "", "Choisir la sortie audio TX dans Radio & audio."},
      {false, true, "Haut-parleur", std::nullopt},
  };
  for (const auto& c : cases) {
    station::Station s;
    s.receiver_only = c.receiver_only;
    s.output = c.output;
    EXPECT_EQ(drm_workshop::emission_block_reason(s, c.sstv_idle), c.reason);
  }
}

}  // namespace
