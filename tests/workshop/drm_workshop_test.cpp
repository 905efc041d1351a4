// The workshops' state and per-frame poll: the profile exchange, the Choice migration, automatic
// listening, the folders, starting and stopping, the end texts, the label hand-off and the waterfall.
#include "workshop/drm_workshop.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/audio_fake.hpp"
#include "rx_fakes.hpp"
#include "ui/frame_harness.hpp"

namespace {

using namespace workshop_test;
using drm_workshop::DrmWorkshop;
namespace fs = std::filesystem;

// A workshop whose threads use a fake receiver, and live input from a fake host with "Micro".
struct Bench {
  frames::Harness gui;
  std::shared_ptr<audio::fake::FakeHost> host = std::make_shared<audio::fake::FakeHost>();
  std::shared_ptr<ReceiverLog> log = std::make_shared<ReceiverLog>();
  TempFolder dir;
  DrmWorkshop drm = DrmWorkshop::new_drm(dir.path);
  DrmWorkshop turbo = DrmWorkshop::new_turbo(dir.path);
  station::Station station;
  std::vector<std::string> handed;
  bool transmitting = false;
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);

  Bench() {
    host->add(audio::fake::input_device("Micro", {1, 48000, audio::SampleFormat::F32}));
    for (DrmWorkshop* w : {&drm, &turbo}) w->rx_seams = {fake_receivers(log), {}, host};
  }
  drm_workshop::LabelHandOff hand_off() {
    return {.sstv_transmitting = transmitting, .on_label = [this](const std::string& l) { handed.push_back(l); }};
  }
  // One frame of both workshops, `step` later than the last.
  void tick(std::chrono::milliseconds step = std::chrono::milliseconds(16)) {
    now += step;
    gui.window_frame([&] {
      drm_workshop::update(drm, gui.context(), station, hand_off(), now);
      drm_workshop::update(turbo, gui.context(), station, hand_off(), now);
    });
  }
};

// A link the test drives by hand: no thread behind it.
drm_workshop::RxShared attach(DrmWorkshop& w, bool live) {
  auto [tx, rx] = core::make_channel<drm_workshop::DrmRxMessage>();
  drm_workshop::RxShared shared;
  w.rx.emplace(std::move(rx), shared, live);
  return shared;
}

void publish(const drm_workshop::RxShared& shared, const std::string& label, std::uint64_t frames = 0) {
  std::lock_guard lock(shared.status->mutex);
  shared.status->value.label = label;
  shared.status->value.fac_ok = frames;
}

void wait_done(const DrmWorkshop& w) {
  for (int i = 0; i < 1000 && w.rx && !w.rx->is_done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(Workshop, BuiltForItsKind) {
  const fs::path root = "données";
  const auto drm = DrmWorkshop::new_drm(root);
  const auto turbo = DrmWorkshop::new_turbo(root);
  EXPECT_FALSE(drm.turbo);
  EXPECT_TRUE(turbo.turbo);
  EXPECT_EQ(drm.folders.received.folder, root / "DRM" / "recues");
  EXPECT_EQ(drm.folders.to_send.folder, root / "DRM" / "a-envoyer");
  EXPECT_EQ(turbo.folders.received.folder, root / "Turbo" / "recues");
  EXPECT_EQ(turbo.folders.to_send.folder, root / "Turbo" / "a-envoyer");
  EXPECT_EQ(drm.folders.received.extensions, std::vector<std::string>{"png"});
  EXPECT_EQ(turbo.folders.to_send.extensions, (std::vector<std::string>{"jpg", "jpeg", "png", "bmp", "jp2"}));
  EXPECT_FALSE(fs::exists(root));  // nothing made on disk
  EXPECT_FALSE(drm.rx || drm.started || drm.waterfall_texture);
}

// Each workshop forces its own variant into its Choice; outside the call the profile is in its
// normal order; the Turbo workshop migrates and reads only its own values.
TEST(Workshop, TurboSwapAndForcedVariant) {
  Bench b;
  b.station.drm_tx.turbo = true;
  b.station.turbo_tx.turbo = false;
  b.station.drm_tx.quality = 11;
  b.station.turbo_tx.quality = 22;
  b.tick();
  EXPECT_FALSE(b.station.drm_tx.turbo);
  EXPECT_TRUE(b.station.turbo_tx.turbo);
  EXPECT_EQ(b.station.drm_tx.quality, 11);
  EXPECT_EQ(b.station.turbo_tx.quality, 22);

  // The exchange is undone when the scope is left by an exception.
  try {
    const drm_workshop::TurboSwap swap(b.station, true);
    EXPECT_EQ(b.station.drm_tx.quality, 22);
    throw std::runtime_error("sortie");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(b.station.drm_tx.quality, 11);
  EXPECT_EQ(b.station.turbo_tx.quality, 22);
}

TEST(Workshop, ReedSolomonMigration) {
  struct Case {
    bool rs_v2;
    std::uint8_t rs;
    std::uint8_t after;
  };
  for (const Case c : {Case{false, 0, 2}, Case{false, 3, 3}, Case{true, 0, 0}, Case{false, 1, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.rs_v2 << " " << int(c.rs));
    Bench b;
    b.station.drm_tx.rs_v2 = c.rs_v2;
    b.station.drm_tx.rs = c.rs;
    b.station.turbo_tx.rs_v2 = c.rs_v2;
    b.station.turbo_tx.rs = c.rs;
    b.tick();
    b.station.drm_tx.rs = c.rs == 0 ? 0 : b.station.drm_tx.rs;  // a later change is not migrated again
    b.tick();
    for (const station::Choice* choice : {&b.station.drm_tx, &b.station.turbo_tx}) EXPECT_TRUE(choice->rs_v2);
    EXPECT_EQ(b.station.turbo_tx.rs, c.after);
  }
}

// Automatic listening on the first poll only, for the workshop whose switch is on.
TEST(Workshop, ListensAtStartUpOnce) {
  {
    Bench b;
    b.station.input = "Micro";
    b.station.turbo_listen = true;
    b.tick();
    EXPECT_FALSE(b.drm.rx);
    ASSERT_TRUE(b.turbo.rx);
    EXPECT_TRUE(b.turbo.rx->live);
    EXPECT_EQ(b.turbo.rx_text, "Écoute DRM sur Micro");
    EXPECT_TRUE(b.station.turbo_listen);
    EXPECT_FALSE(b.station.drm_listen);
  }
  {
    Bench b;
    b.station.drm_listen = true;
    b.station.turbo_listen = true;
    b.tick();
    b.station.input = "Micro";
    b.tick();
    EXPECT_FALSE(b.drm.rx || b.turbo.rx);
    EXPECT_TRUE(b.drm.started && b.turbo.started);
    EXPECT_EQ(b.drm.rx_text, "");
  }
}

TEST(Workshop, StartAndStopTexts) {
  Bench b;
  b.tick();
  // No input: the message, nothing else changes.
  drm_workshop::start_rx(b.drm, b.station, std::nullopt);
  EXPECT_EQ(b.drm.rx_text, "Choisir l’entrée audio de réception dans Radio & audio.");
  EXPECT_FALSE(b.drm.rx);
  EXPECT_FALSE(b.station.drm_listen);

  b.station.input = "Micro";
  drm_workshop::start_rx(b.drm, b.station, std::nullopt);
  ASSERT_TRUE(b.drm.rx);
  const auto first_stop = b.drm.rx->shared.stop;
  EXPECT_TRUE(b.station.drm_listen);
  EXPECT_EQ(b.drm.rx_text, "Écoute DRM sur Micro");

  // A decode replaces the live thread, which sees its stop; status and waterfall start empty.
  b.drm.status.label = "F4OLD";
  b.drm.waterfall.rows.resize(3);
  drm_workshop::start_rx_from_file(b.drm, b.station, " \"absent.wav\" ");
  EXPECT_TRUE(first_stop->load());
  ASSERT_TRUE(b.drm.rx);
  EXPECT_FALSE(b.drm.rx->live);
  EXPECT_EQ(b.drm.rx_wav_path, " \"absent.wav\" ");
  EXPECT_EQ(b.drm.rx_text, "Décodage DRM de  \"absent.wav\" …");
  EXPECT_EQ(b.drm.status.label, "");
  EXPECT_TRUE(b.drm.waterfall.rows.empty());

  // Stopping a decode leaves the listen switch; stopping live listening clears it.
  drm_workshop::stop_rx(b.drm, b.station);
  EXPECT_FALSE(b.drm.rx);
  EXPECT_EQ(b.drm.rx_text, "Réception DRM arrêtée.");
  EXPECT_TRUE(b.station.drm_listen);
  drm_workshop::start_rx(b.drm, b.station, std::nullopt);
  drm_workshop::stop_rx(b.drm, b.station);
  EXPECT_FALSE(b.station.drm_listen);
}

// How a reception ends, as the poll reports it once `done` is set.
TEST(Workshop, EndTexts) {
  struct Case {
    const char* what;
    bool live;
    std::optional<std::string> end;
    std::string text;
  };
  const Case cases[] = {
      {"decode to its end", false, std::nullopt, "Fin du fichier WAV : 7 trame(s) décodée(s), 2 image(s) reçue(s)."},
      {"decode refused", false, "Lecture WAV impossible : échantillons flottants de 64 bits",
       "Réception DRM : Lecture WAV impossible : échantillons flottants de 64 bits"},
      {"capture error", true, "Capture audio interrompue", "Réception DRM : Capture audio interrompue"},
      {"live without text", true, std::nullopt, "avant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.tick();
    b.drm.pictures_received = 5;  // before this decode
    b.drm.pictures_at_start = 5;
    const auto shared = attach(b.drm, c.live);
    b.drm.rx_text = "avant";
    publish(shared, "", 7);
    b.drm.pictures_received += 2;  // received during it
    if (c.end) shared.end_text->value = c.end;
    b.tick();
    EXPECT_TRUE(b.drm.rx);
    shared.done->store(true);
    b.tick();
    EXPECT_FALSE(b.drm.rx);
    EXPECT_TRUE(shared.stop->load());
    EXPECT_EQ(b.drm.rx_text, c.text);
  }
}

// The end of a real decode counts the pictures of that decode only, not those since start-up.
TEST(Workshop, EndOfARecordingCountsItsOwnPictures) {
  Bench b;
  b.tick();
  const fs::path wav = b.dir.path / "court.wav";
  ASSERT_TRUE(write_wav(wav, std::vector<float>(4800, 0.1f), 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  b.drm.pictures_received = 3;
  drm_workshop::start_rx_from_file(b.drm, b.station, wav.string());
  wait_done(b.drm);
  b.tick();
  EXPECT_FALSE(b.drm.rx);
  EXPECT_EQ(b.drm.rx_text, "Fin du fichier WAV : 2 trame(s) décodée(s), 0 image(s) reçue(s).");
}

// A new label of three bytes or more is handed over once, unless an SSTV picture is on the air.
TEST(Workshop, LabelHandOff) {
  Bench b;
  b.tick();
  const auto shared = attach(b.drm, true);
  const auto step = [&](const std::string& label, bool transmitting = false) {
    publish(shared, label);
    b.transmitting = transmitting;
    b.tick();
    b.tick();
  };
  step("F4");
  step("F4XXX");
  step("F4XXX");
  step("F4YYY");
  step("F4XXX");
  step("F5ZZZ", true);
  step("F5ZZZ");
  EXPECT_EQ(b.handed, (std::vector<std::string>{"F4XXX", "F4YYY", "F4XXX"}));
  EXPECT_EQ(b.drm.status.label, "F5ZZZ");

  // A busy status lock keeps the previous snapshot for the frame.
  std::unique_lock hold(shared.status->mutex);
  shared.status->value.label = "F6AAA";
  b.tick();
  EXPECT_EQ(b.drm.status.label, "F5ZZZ");
  hold.unlock();
  b.tick();
  EXPECT_EQ(b.drm.status.label, "F6AAA");
}

// While the thread runs: a repaint within 100 ms and at most ten waterfall rows a second into the
// texture "drm-waterfall", newest on top.
TEST(Workshop, WaterfallRowsAndTexture) {
  Bench b;
  b.tick();
  const auto shared = attach(b.drm, true);
  b.tick(std::chrono::milliseconds(100));
  EXPECT_FALSE(b.drm.waterfall_texture);  // no spectrum yet
  {
    std::lock_guard lock(shared.spectrum->mutex);
    shared.spectrum->value.bins_db.assign(300, -90.0f);
    shared.spectrum->value.bins_db[100] = -10.0f;
    shared.spectrum->value.bin_hz = 11.71875f;
  }
  for (int i = 0; i < 40; ++i) b.tick(std::chrono::milliseconds(50));
  EXPECT_EQ(b.drm.waterfall.rows.size(), 20u);
  auto& textures = static_cast<ui::RecordingTextures&>(b.gui.context().textures());
  ASSERT_TRUE(textures.entries.contains("drm-waterfall"));
  EXPECT_EQ(textures.entries["drm-waterfall"].width, 320);
  EXPECT_EQ(textures.entries["drm-waterfall"].height, 20);
  EXPECT_EQ(textures.entries["drm-waterfall"].uploads, 20);
  EXPECT_TRUE(textures.entries["drm-waterfall"].linear);
  EXPECT_TRUE(b.gui.context().repaint().deadline());
  EXPECT_EQ(b.drm.spectrum.bins_db.size(), 300u);

  for (int i = 0; i < 400; ++i) b.tick(std::chrono::milliseconds(100));
  EXPECT_EQ(b.drm.waterfall.rows.size(), 160u);
  EXPECT_EQ(textures.entries["drm-waterfall"].height, 160);
  // The rows stay after the end; the Turbo workshop keeps a texture of its own.
  shared.done->store(true);
  b.tick();
  EXPECT_EQ(b.drm.waterfall.rows.size(), 160u);
  EXPECT_TRUE(b.drm.waterfall_texture);
  EXPECT_FALSE(textures.entries.contains(drm_workshop::waterfall_texture_name(true)));
}

// Rescanning a folder drops the thumbnails of files gone and releases their textures.
TEST(Workshop, FolderListingReleasesThumbnailsOfFilesGone) {
  Bench b;
  auto& listing = b.drm.folders.received;
  listing.refresh();
  EXPECT_TRUE(listing.loaded);
  EXPECT_TRUE(listing.entries.empty());
  fs::create_directories(listing.folder);
  for (const char* name : {"a.png", "b.PNG", "c.jpg"}) std::ofstream(listing.folder / name) << "x";
  listing.refresh();
  ASSERT_EQ(listing.entries.size(), 2u);
  auto& textures = static_cast<ui::RecordingTextures&>(b.gui.context().textures());
  for (const auto& path : listing.entries) {
    const ImTextureID id = textures.load_rgba(path.string(), 1, 1, std::array<std::uint8_t, 4>{}.data(), true);
    listing.thumbnails[path] = {ui::GuiTexture(textures, path.string(), id), 1, 1};
  }
  listing.page = 3;
  listing.current = listing.folder / "a.png";
  fs::remove(listing.folder / "a.png");
  listing.refresh();
  EXPECT_EQ(listing.entries, std::vector<fs::path>{listing.folder / "b.PNG"});
  EXPECT_EQ(listing.thumbnails.size(), 1u);
  EXPECT_FALSE(textures.entries.contains((listing.folder / "a.png").string()));
  EXPECT_TRUE(textures.entries.contains((listing.folder / "b.PNG").string()));
  EXPECT_EQ(listing.page, 3u);
  EXPECT_EQ(listing.current, listing.folder / "a.png");
}

// The picker's answers: a path starts its decode, a cancel changes nothing, no dialog is a text.
TEST(Workshop, RecordingPickerAnswers) {
  struct Case {
    const char* what;
    std::optional<drm_workshop::RecordingAnswer> answer;
    bool decoding;
    std::string text;
  };
  using Choice = std::optional<fs::path>;
  const Case cases[] = {
      {"chosen", drm_workshop::RecordingAnswer(Choice("/srv/drm/rx 1.wav")), true,
       "Décodage DRM de /srv/drm/rx 1.wav…"},
      {"cancelled", drm_workshop::RecordingAnswer(Choice()), false, "avant"},
      {"no zenity", drm_workshop::RecordingAnswer(core::fail(std::string("Boîte de dialogue impossible"))), false,
       "Boîte de dialogue impossible"},
      {"no answer", std::nullopt, false, "avant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.tick();
    b.drm.rx_text = "avant";
    auto [tx, rx] = core::make_channel<drm_workshop::RecordingAnswer>(1);
    b.drm.recording_dialog = std::move(rx);
    b.tick();
    EXPECT_TRUE(b.drm.recording_dialog);
    if (c.answer) tx.send(*c.answer);
    {
      auto gone = std::move(tx);
    }
    b.tick();
    EXPECT_FALSE(b.drm.recording_dialog);
    EXPECT_EQ(b.drm.rx.has_value(), c.decoding);
    EXPECT_EQ(b.drm.rx_text, c.text);
    if (c.decoding) {
      EXPECT_EQ(b.drm.rx_wav_path, "/srv/drm/rx 1.wav");
    }
  }
}

// "Parcourir…" through a zenity stand-in first on PATH: the title and the one filter "WAV".
TEST(Workshop, ThePickerAsksForAWav) {
  TempFolder dir;
  const fs::path log = dir.path / "args.txt";
  std::ofstream(dir.path / "zenity") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log.string()
                                     << "'\necho '/srv/drm/choisi.wav'\n";
  fs::permissions(dir.path / "zenity", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir.path.string() + ":" + old_path).c_str(), 1);
  Bench b;
  b.tick();
  drm_workshop::start_recording_picker(b.drm);
  ASSERT_TRUE(b.drm.recording_dialog);
  for (int i = 0; i < 1000 && b.drm.recording_dialog; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    b.tick();
  }
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(b.drm.rx_wav_path, "/srv/drm/choisi.wav");
  std::ifstream in(log);
  const std::string args{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(args, "--file-selection\n--title=Enregistrement DRM à décoder\n--file-filter=WAV | *.wav\n");
}

}  // namespace
