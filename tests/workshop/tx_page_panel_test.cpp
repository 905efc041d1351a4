// The send page in headless frames: the estimate and its cache, the stale-signal check,
// the block reasons, the picture's size, the progress bar, the timeline choice, the composer
// hand-off and the parts the busy state disables.
#include "workshop/tx_page.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "gallery_fixtures.hpp"
#include "platform/audio_fake.hpp"
#include "rx_fakes.hpp"
#include "ui/frame_harness.hpp"
#include "workshop/thumbnail_grid.hpp"
#include "workshop/tx_sources.hpp"

namespace {

namespace fs = std::filesystem;
using drm_workshop::DrmWorkshop;
using workshop_test::TempFolder;

// Three bytes per pixel, all at 120: a flat grey. The tests look at dimensions and byte counts, so
// the content does not matter.
sstv::RgbPicture picture(std::size_t width, std::size_t height) {
  sstv::RgbPicture p;
  p.width = width;
  p.height = height;
  p.rgb.assign(width * height * 3, 120);
  return p;
}

// One send page with its fakes. The order of the members matters: `dir` comes before `w`, which is
// built on its path. The constructor's lambdas capture `this` and `sstv` points at the page's own
// members, so a Page must stay where it was built and not be copied or moved.
struct Page {
  frames::Harness gui;
  TempFolder dir;
  DrmWorkshop w = DrmWorkshop::new_drm(dir.path);
  station::Station station;
  drm_workshop::SstvTxSide sstv;
  int encodes = 0;
  std::optional<std::string> jpeg_failure;
  std::optional<sstv::RgbPicture> background;
  // Starts non-empty so that a hand-off clearing it to "" can be told from no hand-off at all.
  std::string preview_tag = "ancien";
  int canvas_frames = 0;
  bool canvas_disabled = false;

  Page() {
    station.callsign = "F4ABC";
    station.output = "Haut-parleur";
    // The voice card lists and opens microphones of a scripted host, never the machine's.
    auto host = std::make_shared<audio::fake::FakeHost>();
    host->set_default_device(audio::Direction::Input, host->add(audio::fake::input_device("Micro")));
    w.tx_seams.audio_host = host;
    // Stands in for the JPEG encoder with a size that can be worked out by hand: a quarter of the
    // pixel count plus the quality. The counter goes up before the failure check, so failed
    // encodes count too.
    w.estimate_jpeg = [this](const sstv::RgbPicture& p, int quality) -> core::Result<std::vector<std::uint8_t>> {
      ++encodes;
      if (jpeg_failure) return core::fail(*jpeg_failure);
      return std::vector<std::uint8_t>(p.width * p.height / 4 + static_cast<std::size_t>(quality), 0);
    };
    sstv.composer_background = &background;
    sstv.composer_preview_tag = &preview_tag;
    // A canvas that draws nothing and hands back no picture. It notes that it was called and
    // whether the toolkit's disabled flag was on at that moment, which is how the busy test sees a
    // lock placed around the canvas by the page.
    sstv.canvas = [this](ui::GuiContext&) -> std::optional<sstv::RgbPicture> {
      ++canvas_frames;
      canvas_disabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
      return std::nullopt;
    };
  }
  // Draws the whole page once. State set by a test takes effect here, and the label lookups read
  // what this frame drew, hence a frame between a change and its check.
  void frame() {
    gui.window_frame([&] { drm_workshop::show_tx_page(w, gui.context(), station, sstv); });
  }
  bool click(std::string_view label) {
    return gui.click_label(label, [&] { frame(); });
  }
  bool shows(std::string_view label) { return ui::probe::find(label).has_value(); }
  // The label is drawn in this colour.
  bool drawn_in(std::string_view label, ImU32 colour) {
    // A label that was not drawn gives false, the same as one drawn in another colour.
    const auto r = ui::probe::find(label);
    return r && frames::Harness::drew_colour_in(colour, *r);
  }
};

// The estimate is cached under a tag made of the source serial and the printed options. Holding
// both still for a hundred frames must cost one encode; moving either one costs exactly one more.
TEST(SendPage, PictureEstimateEncodesOncePerTag) {
  Page p;
  p.w.tx_picture = picture(320, 240);
  p.w.tx_source_serial = 4;
  for (int i = 0; i < 100; ++i) p.frame();
  EXPECT_EQ(p.encodes, 1);
  const auto* ready = std::get_if<drm_workshop::EstimateReady>(&p.w.tx_estimate.result);
  ASSERT_TRUE(ready);
  // 320 × 240 / 4 = 19200, plus the default quality 60, gives 19260 bytes. Divided by 1024 that is
  // 18.8, shown as 19 Ko in the line below.
  EXPECT_EQ(ready->bytes, 320u * 240 / 4 + 60);
  const std::string line = drm_workshop::estimate_text(p.w, p.station, *ready);
  EXPECT_TRUE(line.starts_with("Image à envoyer : 19 Ko en JPEG qualité 60 · ")) << line;
  EXPECT_TRUE(p.drawn_in(line, drm_workshop::kEstimateColour));
  EXPECT_TRUE(p.w.tx_estimate.tag.starts_with("4|Choice {"));

  p.station.drm_tx.quality = 80;  // any option
  for (int i = 0; i < 100; ++i) p.frame();
  EXPECT_EQ(p.encodes, 2);
  ++p.w.tx_source_serial;  // a new source
  for (int i = 0; i < 100; ++i) p.frame();
  EXPECT_EQ(p.encodes, 3);

  // A failure is cached with its tag, shown in red.
  p.jpeg_failure = "Encodage JPEG impossible : image vide";
  // Without a new serial the cached success would still match its tag, and the failing encoder
  // would not be called.
  ++p.w.tx_source_serial;
  for (int i = 0; i < 100; ++i) p.frame();
  EXPECT_EQ(p.encodes, 4);
  EXPECT_TRUE(p.drawn_in("Encodage JPEG impossible : image vide", drm_workshop::kErrorColour));
  // The encoder works again, but neither the serial nor the options moved, so the cached error
  // stays and the count remains 4.
  p.jpeg_failure.reset();
  p.frame();
  EXPECT_EQ(p.encodes, 4) << "tried again only when the tag changes";
}

// The estimate of a file: its whole length, and the Reed-Solomon note for long extensions.
TEST(SendPage, FileEstimateAndTheReedSolomonNote) {
  constexpr std::string_view kNote = " (sans Reed-Solomon : extension de plus de 3 lettres)";
  struct Case {
    std::string name;
    std::uint8_t rs;
    bool note;
  };
  // The extension is what follows the last dot: "gz" for archive.tar.gz, and empty for "nom.",
  // both short enough for no note. A name without a dot, such as LISEZMOI, is treated like a long
  // extension. With rs at 0 there is no Reed-Solomon to lose, so the note stays away whatever the
  // name.
  const Case cases[] = {{"notes.txt", 2, false}, {"archive.tar.gz", 2, false}, {"photo.jpeg", 2, true},
                        {"LISEZMOI", 1, true},   {"nom.", 2, false},           {"photo.jpeg", 0, false},
                        {"LISEZMOI", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} rs {}", c.name, c.rs));
    Page p;
    p.station.drm_tx.rs = c.rs;
    p.w.tx_file.emplace(c.name, std::vector<std::uint8_t>(5000, 7));
    // Half of the file is marked for sending, yet the estimate must still report 5000 bytes and
    // not 2500.
    p.w.parts_to_send = drm_workshop::PartsToSend{c.name, 5000, 2500, {}};  // the whole file still counts
    p.frame();
    const auto* ready = std::get_if<drm_workshop::EstimateReady>(&p.w.tx_estimate.result);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->bytes, 5000u);
    EXPECT_GT(ready->segments, 0u);
    // A file is sized from its own bytes, so the JPEG encoder is left alone.
    EXPECT_EQ(p.encodes, 0);
    const std::string line = drm_workshop::estimate_text(p.w, p.station, *ready);
    EXPECT_TRUE(line.starts_with(fmt::format("Fichier à envoyer : 5 Ko{} · {} segments à recevoir · environ ",
                                             c.note ? kNote : "", ready->segments)))
        << line;
    EXPECT_TRUE(p.shows(line));
  }
}

// Any of the sixteen options changed after the preparation drops the prepared signal.
TEST(SendPage, StaleSignalDropped) {
  using Change = std::function<void(station::Choice&)>;
  // Each entry alters one field and must give it a value other than its default. An entry that set
  // the default would leave the options equal, and the signal would rightly be kept.
  const std::pair<const char*, Change> changes[] = {
      {"mode", [](auto& c) { c.mode = 2; }},
      {"qam", [](auto& c) { c.qam = 64; }},
      {"wide", [](auto& c) { c.wide = !c.wide; }},
      {"protection", [](auto& c) { c.protection = 0; }},
      {"long_interleave", [](auto& c) { c.long_interleave = !c.long_interleave; }},
      {"rs", [](auto& c) { c.rs = 4; }},
      {"quality", [](auto& c) { c.quality = 30; }},
      {"repeat", [](auto& c) { c.repeat = !c.repeat; }},
      {"rs_v2", [](auto& c) { c.rs_v2 = !c.rs_v2; }},
      {"wf_start", [](auto& c) { c.wf_start = !c.wf_start; }},
      {"wf_start_text", [](auto& c) { c.wf_start_text = "CQ"; }},
      {"wf_end", [](auto& c) { c.wf_end = !c.wf_end; }},
      {"wf_end_text", [](auto& c) { c.wf_end_text = "73"; }},
      {"clip", [](auto& c) { c.clip = 3; }},
      {"turbo", [](auto& c) { c.turbo = !c.turbo; }},
      {"rate", [](auto& c) { c.rate = 0; }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    Page p;
    p.w.tx_picture = picture(32, 32);
    // The page compares this snapshot with the station's current options on each frame. The first
    // frame below is the control: equal options must keep the signal, so the later drop can come
    // from nothing but the change.
    p.w.prepared_choice = p.station.drm_tx;
    p.w.prepared_signal = std::make_shared<drm_tx::DrmTxSignal>();
    p.frame();
    ASSERT_TRUE(p.w.prepared_signal) << "unchanged options keep it";
    change(p.station.drm_tx);
    p.frame();
    EXPECT_FALSE(p.w.prepared_signal);
    EXPECT_FALSE(p.w.prepared_choice);
  }
}

// When several causes hold at once a single reason is shown, in this order: receiver only, then
// SSTV on the air, then no audio output.
TEST(SendPage, BlockReasonPriority) {
  struct Case {
    bool receiver_only, sstv_busy, no_output;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {true, true, true, "Récepteur seul (SDR) : émission désactivée."},
      {true, false, false, "Récepteur seul (SDR) : émission désactivée."},
      {false, true, true, "Émission SSTV en cours."},
      {false, false, true, "Choisir la sortie audio TX dans Radio & audio."},
      {false, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason.value_or("none"));
    Page p;
    p.station.receiver_only = c.receiver_only;
    p.sstv.idle = !c.sstv_busy;
    // The page is built with an output already chosen, so this cause has to be created by clearing
    // it.
    if (c.no_output) p.station.output.clear();
    p.frame();
    // All three texts are looked up in each case, so a lower reason drawn beside the winning one
    // fails too. With no reason expected, none of the three may appear.
    for (const char* reason : {"Récepteur seul (SDR) : émission désactivée.", "Émission SSTV en cours.",
                               "Choisir la sortie audio TX dans Radio & audio."})
      EXPECT_EQ(p.shows(reason), c.reason == reason) << reason;
    if (c.reason) {
      EXPECT_TRUE(p.drawn_in(*c.reason, drm_workshop::kGuidanceColour));
    }
  }
}

// The longer side becomes 220 and the other follows in proportion: 100 × 80 is scaled by 2.2 to
// 220 × 176. Small pictures are enlarged and big ones reduced to the same size, and an empty
// picture gives 0 × 0 rather than a division by zero.
TEST(SendPage, PictureDrawnWithItsLongerSide220) {
  Page p;
  drm_workshop::set_tx_source(p.w, p.gui.context(), picture(100, 80));
  p.frame();
  const auto r = ui::probe::find("##image-à-envoyer");
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(r->width(), 220);
  EXPECT_FLOAT_EQ(r->height(), 176);
  EXPECT_TRUE(p.shows("Image à envoyer · 100 × 80"));
  const std::pair<std::pair<std::size_t, std::size_t>, std::pair<float, float>> sizes[] = {
      {{100, 80}, {220, 176}}, {{80, 100}, {176, 220}}, {{1280, 1024}, {220, 176}}, {{0, 0}, {0, 0}}};
  for (const auto& [in, out] : sizes) {
    const ImVec2 s = drm_workshop::send_picture_size(in.first, in.second);
    EXPECT_FLOAT_EQ(s.x, out.first);
    EXPECT_FLOAT_EQ(s.y, out.second);
  }
}

TEST(SendPage, SourceBlockTexts) {
  Page p;
  p.frame();
  EXPECT_TRUE(p.drawn_in("Choisir l’image à envoyer : une photo de la galerie, l’image composée ou une image du PC.",
                         drm_workshop::kGuidanceColour));
  drm_workshop::set_tx_source(p.w, p.gui.context(), picture(40, 30));
  // One byte over 1024: the size is rounded up, so it reads 2 Ko. The file takes the place of the
  // picture on the page while the picture stays stored beneath it.
  p.w.tx_file.emplace("notes.txt", std::vector<std::uint8_t>(1025, 1));
  p.w.parts_to_send = drm_workshop::PartsToSend{"notes.txt", 1025, 600, {}};
  p.w.prepared_signal = std::make_shared<drm_tx::DrmTxSignal>();
  p.frame();
  EXPECT_TRUE(p.shows("📄 Fichier à envoyer : notes.txt · 2 Ko"));
  const std::uint64_t serial = p.w.tx_source_serial;
  ASSERT_TRUE(p.click("Revenir à l’image"));
  EXPECT_FALSE(p.w.tx_file);
  EXPECT_FALSE(p.w.parts_to_send);
  EXPECT_FALSE(p.w.prepared_signal);
  // Going back to the picture counts as a new source. The serial is part of the estimate's tag, so
  // the file's cached estimate cannot be shown for the picture.
  EXPECT_EQ(p.w.tx_source_serial, serial + 1);
  p.frame();
  EXPECT_TRUE(p.shows("Image à envoyer · 40 × 30"));
}

TEST(SendPage, InformationLine) {
  EXPECT_EQ(drm_workshop::station_info_line(""),
            "Niveau, PTT et délais : ceux de l’émission SSTV (Atelier SSTV › Réglages). Poste en USB, ALC au minimum : "
            "le DRM ne doit pas saturer. Indicatif envoyé : (à renseigner dans Ma station).");
  EXPECT_TRUE(drm_workshop::station_info_line("F4ABC").ends_with("Indicatif envoyé : F4ABC."));
}

// A transmission frozen at a chosen point. The page reads the shared counter that playback would
// normally advance, so no audio needs to run.
sstv_tx_audio::TxPlayback playback(std::uint64_t played, std::uint64_t total) {
  sstv_tx_audio::TxPlayback pb;
  pb.stop = std::make_shared<std::atomic<bool>>(false);
  pb.progress = std::make_shared<std::atomic<std::uint64_t>>(played);
  pb.total_samples = total;
  return pb;
}

TEST(SendPage, ProgressBar) {
  struct Case {
    std::uint64_t played, total;
    const char* text;
    double seconds;  // of a 100 s timeline
  };
  // The share sent is played / total, with a total of 0 counted as 1: 5 of 0 gives 500 %, neither
  // a division by zero nor a value capped at 100. The text is rounded, so 479 of 480, or 99.8 %,
  // already reads 100 %, while the seconds keep the exact share.
  const Case cases[] = {{0, 0, "Émission 0 %", 0},
                        {5, 0, "Émission 500 %", 500},
                        {240, 480, "Émission 50 %", 50},
                        {479, 480, "Émission 100 %", 479.0 / 480 * 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Page p;
    p.w.playback = playback(c.played, c.total);
    auto timeline = std::make_shared<drm_tx::SegmentTimeline>();
    // With a timeline of 100 s, the elapsed seconds equal the unrounded percentage.
    timeline->end = 100;
    p.w.on_air_timeline = timeline;
    p.frame();
    EXPECT_TRUE(p.shows(c.text));
    EXPECT_DOUBLE_EQ(p.w.on_air_seconds, c.seconds);
  }
  Page tune;
  tune.w.playback = playback(0, 0);
  tune.w.tuning = true;
  tune.frame();
  EXPECT_FALSE(tune.shows("Émission 0 %")) << "no bar for the tune";
}

// A timeline on the air wins over a prepared one. After the air it stays, with its elapsed time,
// until a signal carrying a different timeline is prepared; that one then starts from 0.
TEST(SendPage, TimelineChoice) {
  auto a = std::make_shared<drm_tx::SegmentTimeline>();
  auto p_own = std::make_shared<drm_tx::SegmentTimeline>();
  enum class Shown { None, A, P };
  struct Case {
    const char* what;
    bool on_air_timeline, transmitting, prepared, prepared_timeline, same;
    Shown shown;
    double elapsed;
    bool on_air;
  };
  const Case cases[] = {
      {"nothing", false, false, false, false, false, Shown::None, 0, false},
      {"prepared only", false, false, true, true, false, Shown::P, 0, false},
      {"prepared without timeline", false, false, true, false, false, Shown::None, 0, false},
      {"on air", true, true, true, true, false, Shown::A, 12.5, true},
      {"after the air, nothing prepared", true, false, false, false, false, Shown::A, 12.5, false},
      {"after the air, prepared without timeline", true, false, true, false, false, Shown::A, 12.5, false},
      {"after the air, the same signal", true, false, true, true, true, Shown::A, 12.5, false},
      {"after the air, a new signal", true, false, true, true, false, Shown::P, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    DrmWorkshop w = DrmWorkshop::new_drm(dir.path);
    if (c.on_air_timeline) w.on_air_timeline = a;
    // Set in every case, even those expecting 0, so that a prepared timeline wrongly taking over
    // the old elapsed time would show.
    w.on_air_seconds = 12.5;
    if (c.transmitting) w.playback = playback(1, 2);
    if (c.prepared) {
      auto signal = std::make_shared<drm_tx::DrmTxSignal>();
      // Both timelines are empty, so the pointer alone tells them apart: "the same signal" means
      // sharing the very object that was on the air.
      if (c.prepared_timeline) signal->timeline = c.same ? a : p_own;
      w.prepared_signal = signal;
    }
    const auto shown = drm_workshop::shown_timeline(w);
    ASSERT_EQ(shown.has_value(), c.shown != Shown::None);
    if (!shown) continue;
    EXPECT_EQ(shown->timeline, c.shown == Shown::A ? a : p_own);
    EXPECT_EQ(shown->elapsed, c.elapsed);
    EXPECT_EQ(shown->on_air, c.on_air);
  }
}

TEST(SendPage, ComposerHandOff) {
  Page p;
  drm_workshop::set_tx_source(p.w, p.gui.context(), picture(40, 30));
  // Two candidates of different widths, 40 for the picture to send and 8 for the waiting one, so
  // the background's width tells which was used.
  p.w.pending_background = picture(8, 8);
  p.frame();
  EXPECT_FALSE(p.background) << "not composing";
  EXPECT_EQ(p.canvas_frames, 0);
  ASSERT_TRUE(p.click("Ajouter du texte, un template ou des cliparts (comme en SSTV)"));
  ASSERT_TRUE(p.background);
  EXPECT_EQ(p.background->width, 40u) << "the picture to send goes under the composition";
  EXPECT_FALSE(p.w.pending_background) << "the waiting one is discarded";
  EXPECT_EQ(p.preview_tag, "");
  EXPECT_GT(p.canvas_frames, 0);
  // Nothing handed over: the composer's own preview stays, so it is not rendered every frame.
  p.preview_tag = "rendu";
  p.frame();
  EXPECT_EQ(p.preview_tag, "rendu");
  // Another photo while composing: under the composition on the next frame.
  p.preview_tag = "rendu";
  // Unlike the opening of the composer, a photo chosen while composing passes through the waiting
  // background, which the next frame hands over and empties.
  drm_workshop::choose_send_picture(p.w, p.gui.context(), picture(64, 48));
  p.frame();
  EXPECT_EQ(p.background->width, 64u);
  EXPECT_FALSE(p.w.pending_background);
  EXPECT_EQ(p.preview_tag, "");
  // Composing without a picture leaves the background as it was.
  Page empty;
  // No picture to send and none waiting: the 5 × 5 background must survive the opening of the
  // composer.
  empty.background = picture(5, 5);
  empty.frame();
  ASSERT_TRUE(empty.click("Ajouter du texte, un template ou des cliparts (comme en SSTV)"));
  ASSERT_TRUE(empty.background);
  EXPECT_EQ(empty.background->width, 5u);
}

// While a preparation runs or a transmission is on the air, the parts that start send-side work
// are disabled: the voice card, the options, the photo strip, the source buttons, the multi-part
// switch and the composer canvas.
TEST(SendPage, BusyDisables) {
  constexpr std::string_view kRepeat =
      "Envoyer chaque segment 2 fois (plus long, mais un évanouissement coûte rarement un segment)";
  // The idle pass is the control: it proves that each click really reaches its part, so no effect
  // in the busy pass means the part was disabled and not that the label was missing.
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "busy" : "idle");
    Page p;
    p.w.voice_message.emplace();
    p.w.voice_message->file_name = "20261228-F4ABC-vocal.ogg";
    p.w.voice_message->bitrate = p.station.voice_bitrate;
    p.w.voice_message->ogg = {1, 2, 3};
    if (busy) p.w.playback = playback(0, 10);
    p.frame();
    p.click("Envoyer ce message");
    EXPECT_EQ(p.w.tx_file.has_value(), !busy);
    // Each part's result is cleared before the next part is tried, so that a value left by an
    // earlier step cannot pass for the effect of a later click.
    p.w.tx_file.reset();
    p.frame();
    p.click("● Enregistrer");
    EXPECT_EQ(p.w.voice_recorder.has_value(), !busy);
    p.w.voice_recorder.reset();
    p.frame();
    p.click(kRepeat);
    EXPECT_EQ(p.station.drm_tx.repeat, !busy) << "the options";
    const fs::path photo = p.w.folders.to_send.folder / "photo.png";
    fs::create_directories(photo.parent_path());
    gallery_test::write_png(photo, 60, 40);
    // The folder is read again after the file is written, so that the strip of the next frame has
    // a thumbnail to click.
    p.w.folders.to_send.refresh();
    p.frame();
    p.click(drm_workshop::thumbnail_probe_label(photo));
    EXPECT_EQ(p.w.tx_picture.has_value(), !busy) << "the photo strip";
    // The source button below is judged by the same field as the photo strip, so the strip's
    // picture has to go first.
    p.w.tx_picture.reset();
    const sstv::RgbPicture composed = picture(16, 12);
    // The page holds a bare pointer to this local, so `composed` has to outlive the frames that
    // use it; it is set back to null before the canvas step.
    p.sstv.composed = &composed;
    p.frame();
    p.click("Image composée dans l’Atelier SSTV");
    EXPECT_EQ(p.w.tx_picture.has_value(), !busy) << "the source buttons";
    p.w.tx_file.emplace("notes.txt", std::vector<std::uint8_t>(5000, 1));
    p.frame();
    p.click("Envoyer en plusieurs parties");
    EXPECT_EQ(p.w.send_in_parts, !busy) << "the multi-part switch";
    p.w.tx_file.reset();
    p.sstv.composed = nullptr;
    // Composing is switched on directly, not by a click, so the canvas is drawn in the busy pass
    // as well and its disabled flag can be read.
    p.w.compose = true;
    p.frame();
    EXPECT_GT(p.canvas_frames, 0);
    EXPECT_EQ(p.canvas_disabled, busy) << "the composer canvas";
  }
}

}  // namespace
