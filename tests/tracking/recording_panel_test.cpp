// The pass recording panel in headless frames: an empty list, the rows of the recorded passes, the
// re-decode buttons (disabled while recording, without a WAV or an audio start), a chosen pass handed
// to the SSTV workshop, the retention limits kept in range, and the passes folder opened with a fake
// xdg-open on PATH.
#include "tracking/recording_panel.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "tracking/panel_frames.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using panel_frames::PanelFrames;

// The texts expected in the tests come from these values: the duration of 628.4 shows as "628 s",
// the two empty images as "2", and the larger of the two elevations, 43.2, as "43°".
records::PassRecord sheet(std::string wav, std::string aos = "2025-03-07T18:42:05Z") {
  records::PassRecord r;
  r.satellite = "ISS (ZARYA)";
  r.norad = 25544;
  r.orbit = 49871;
  r.aos = std::move(aos);
  r.los = "2025-03-07T18:52:35Z";
  r.predicted_maximum = 43.2;
  r.maximum = 41.6;
  r.wav = std::move(wav);
  r.audio_start = "2025-03-07T18:42:07Z";
  r.sample_rate = 48000;
  r.duration_s = 628.4;
  r.images = {records::PassImage{}, records::PassImage{}};
  return r;
}

// PATH with only a fake xdg-open in front, which records its argument; restored after.
class FakeOpener {
 public:
  explicit FakeOpener(const fs::path& dir, int exit_code = 0) : log_(dir / "opened.txt") {
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    // The stream is a temporary, closed at the end of the statement. That matters because Linux
    // refuses to execute a file that is still open for writing. The script appends its first
    // argument as one line, then exits with the requested code.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << log_.string() << "\"\nexit "
                                    << exit_code << "\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // Copied into a string at once, because the pointer from getenv may stop being valid after the
    // setenv below.
    saved_ = path ? path : "";
    // The fake folder comes first, so it is found before a real xdg-open, while the rest of PATH
    // stays usable.
    setenv("PATH", (bin.string() + ":" + saved_).c_str(), 1);
  }
  ~FakeOpener() { setenv("PATH", saved_.c_str(), 1); }
  // The lines recorded, once the detached opener has written them (5 s at most).
  std::string opened() const {
    // The log is opened afresh on each try, as the script may not have created it yet. An empty
    // result means that nothing was written in time.
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(log_);
      std::stringstream text;
      text << in.rdbuf();
      if (!text.str().empty()) return text.str();
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }

 private:
  fs::path log_;
  std::string saved_;
};

class RecordingPanel : public ::testing::Test {
 protected:
  // Sets the path without creating the folder, so a test can start from a missing one. Tests that
  // need it on disk call files().
  void SetUp() override { recorder_.folder = root_ / "Passages"; }
  void TearDown() override {
    std::error_code ec;
    // The error_code form does not throw, so a failed clean-up cannot fail a test.
    fs::remove_all(root_, ec);
  }
  void draw() { passes::show_recording_settings(recorder_, frames_.context(), profile_); }
  // The folder with a WAV file for each name.
  void files(std::initializer_list<const char*> names) {
    // An empty list of names still creates the folder, which is enough for the button that opens
    // it to appear. The content is a bare "RIFF" because these tests need the files to exist, not
    // to be playable.
    fs::create_directories(recorder_.folder);
    for (const char* n : names) std::ofstream(recorder_.folder / n) << "RIFF";
  }
  void recording() {
    // A value in `current` is what makes the panel treat a recording as under way. No writer runs
    // behind it.
    recorder_.current =
        passes::ActiveRecording{.record = sheet("20250307-200000_ISS-ZARYA_el20.wav"), .reports = {}, .started = {}};
  }

  fs::path root_ = test_support::make_temp_dir("quelmar-recording-panel");
  station::Station profile_;
  passes::PassRecorder recorder_;
  // Declared last because its callback draws with the recorder and the profile: they are built
  // before it and destroyed after it.
  PanelFrames frames_{[this] { draw(); }};
};

TEST_F(RecordingPanel, WithoutRecordedPassesNorFolder) {
  frames_.settle();
  for (const char* shown :
       {"Enregistrement des passages", "Enregistrer l’audio de chaque passage", "Garder les",
        "derniers passages, au plus", "(0 = sans limite)", "Aucun passage enregistré.",
        "Fichiers AAAAMMJJ-HHMMSS_<satellite>_el<élévation max>.wav (heure UTC) et fiche JSON (orbite, AOS/LOS, "
        "azimuts, fréquence, niveaux, images). La purge supprime les plus anciens WAV et leur fiche, jamais les "
        "images de la galerie."})
    EXPECT_TRUE(frames_.shows(shown)) << shown;
  // The folder does not exist yet, so there is nothing to open and the button is left out.
  EXPECT_FALSE(frames_.shows(passes::kOpenFolder));
  EXPECT_FALSE(frames_.shows("AOS (UTC)"));
  ASSERT_TRUE(frames_.click("Enregistrer l’audio de chaque passage"));
  EXPECT_TRUE(profile_.pass_record);

  // Creating the folder is enough to bring the button out. The list still counts as empty, because
  // its rows come from recorder_.sheets and not from the disk.
  fs::create_directories(recorder_.folder);
  frames_.settle();
  EXPECT_TRUE(frames_.shows(passes::kOpenFolder));
  EXPECT_TRUE(frames_.shows("Aucun passage enregistré."));
}

// The elevation is the larger of the measured and predicted maxima, rounded: 41.6 and 43.2 give
// 43°, 43.6 and 43.2 give 44°. A NaN prediction is passed over, so 41.6 alone gives 42°. The date
// cell repeats the day and time as the sheet states them, without applying the offset, and stays
// blank when the text is not a date.
TEST(RecordingPanelCells, TheRowOfASheet) {
  auto nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string aos;
    double maximum, predicted;
    std::string aos_cell, elevation;
  };
  for (const auto& c : {Case{"2025-03-07T18:42:05Z", 41.6, 43.2, "07/03 18:42:05", "43°"},
                        Case{"2025-03-07T20:42:05+02:00", 43.6, 43.2, "07/03 20:42:05", "44°"},
                        Case{"2025-03-07T16:12:05-02:30", 41.6, nan, "07/03 16:12:05", "42°"},
                        Case{"pas une date", 41.6, 43.2, "", "43°"}, Case{"", 41.6, 43.2, "", "43°"}}) {
    auto s = sheet("a.wav", c.aos);
    s.maximum = c.maximum;
    s.predicted_maximum = c.predicted;
    const auto cells = passes::sheet_cells(s);
    EXPECT_EQ(cells[0], c.aos_cell) << c.aos;
    EXPECT_EQ(cells[1], "ISS (ZARYA) · orbite 49871");
    EXPECT_EQ(cells[2], c.elevation) << c.maximum << " " << c.predicted;
    EXPECT_EQ(cells[3], "628 s");
    EXPECT_EQ(cells[4], "2");
  }
}

TEST(RecordingPanelTable, TheSatelliteCellIsNotClippedInANarrowCard) {
  // About the card's width in a 1000-point window: six equal columns were narrower than the cell.
  const std::vector<records::PassRecord> sheets = {sheet("a.wav")};
  std::optional<records::PassRecord> chosen;
  PanelFrames frames([&] { passes::show_passes_table("Passages", sheets, false, chosen); }, ImVec2(700, 400));
  frames.settle();
  const auto satellite = ui::probe::find("ISS (ZARYA) · orbite 49871");
  const auto elevation = ui::probe::find("43°");
  // Both texts must have been drawn before their positions are used, since a missing one would be
  // dereferenced below.
  ASSERT_TRUE(satellite && elevation);
  // The satellite text has to end to the left of where the next column's text begins, which fails
  // if its column is too narrow for it.
  EXPECT_LT(satellite->max.x, elevation->min.x);
}

// A pass can be decoded again when no recording is running, its WAV is a regular file inside the
// folder and its audio start is a full date and time. The first case meets all three conditions
// and the others break one each.
TEST_F(RecordingPanel, WhenAPassMayBeDecodedAgain) {
  files({"20250307-184205_ISS-ZARYA_el43.wav", "notes.txt"});
  // Has the right extension and sits in the right folder, so existence alone must not be enough.
  fs::create_directories(recorder_.folder / "dossier.wav");
  // This file does exist, so "../outside.wav" is refused for leaving the folder and not for being
  // missing.
  std::ofstream(root_ / "outside.wav") << "RIFF";
  struct Case {
    const char* wav;
    const char* audio_start;
    bool recording;
    bool enabled;
  };
  for (const auto& c :
       {Case{"20250307-184205_ISS-ZARYA_el43.wav", "2025-03-07T18:42:07Z", false, true},
        Case{"20250307-184205_ISS-ZARYA_el43.wav", "2025-03-07T18:42:07Z", true, false},
        Case{"20250307-184205_ISS-ZARYA_el43.wav", "18:42:07", false, false},
        Case{"20250307-184205_ISS-ZARYA_el43.wav", "", false, false},
        Case{"20250101-000000_ISS-ZARYA_el10.wav", "2025-03-07T18:42:07Z", false, false},
        Case{"dossier.wav", "2025-03-07T18:42:07Z", false, false},
        Case{"../outside.wav", "2025-03-07T18:42:07Z", false, false}, Case{"", "2025-03-07T18:42:07Z", false, false}}) {
    auto s = sheet(c.wav);
    s.audio_start = c.audio_start;
    EXPECT_EQ(passes::can_redecode(recorder_.folder, s, c.recording), c.enabled)
        << c.wav << " " << c.audio_start << " " << c.recording;
  }
}

TEST_F(RecordingPanel, EveryButtonIsDisabledWhileRecording) {
  // Both WAV files exist and both sheets have a valid audio start, which leaves the recording in
  // progress as the only reason for the buttons to be disabled.
  files({"20250307-184205_ISS-ZARYA_el43.wav", "20250306-101010_ISS-ZARYA_el12.wav"});
  recorder_.sheets = {sheet("20250307-184205_ISS-ZARYA_el43.wav"), sheet("20250306-101010_ISS-ZARYA_el12.wav")};
  recording();
  frames_.settle();
  ASSERT_EQ(frames_.count(passes::kRedecodeButton), 2u);
  // A true result does not mean that the button acted: it is returned here for disabled buttons
  // too. The proof is in the recorder, whose request, pass and status stay empty.
  for (std::size_t i = 0; i < 2; ++i) ASSERT_TRUE(frames_.click(passes::kRedecodeButton, i));
  EXPECT_FALSE(recorder_.redecode_request);
  EXPECT_FALSE(recorder_.redecode_pass);
  EXPECT_TRUE(recorder_.status.empty());
  ASSERT_TRUE(frames_.shows(passes::kRedecodeButton));
  // Hovering over a disabled button must still bring up the explanation. Index 1 picks the second
  // row.
  frames::hover(passes::kRedecodeButton, [this] { frames_.frame(); }, 1);
  EXPECT_TRUE(frames_.shows(passes::kRedecodeUnavailable));
}

TEST_F(RecordingPanel, AChosenPassIsHandedToTheSstvWorkshopAtOnce) {
  files({"20250307-184205_ISS-ZARYA_el43.wav", "20250306-101010_ISS-ZARYA_el12.wav"});
  recorder_.sheets = {sheet("20250307-184205_ISS-ZARYA_el43.wav"), sheet("20250306-101010_ISS-ZARYA_el12.wav")};
  // Gives the second sheet a start of its own, so the request shows which row was used.
  recorder_.sheets[1].audio_start = "2025-03-06T10:10:12Z";
  frames_.settle();
  EXPECT_TRUE(frames_.shows("07/03 18:42:05"));
  EXPECT_TRUE(frames_.shows("43°"));
  ASSERT_TRUE(frames_.click(passes::kRedecodeButton, 1));
  ASSERT_TRUE(recorder_.redecode_request);
  EXPECT_EQ(recorder_.redecode_request->path, (recorder_.folder / "20250306-101010_ISS-ZARYA_el12.wav").string());
  // This is 10:10:12 UTC on 6 March 2025, the sheet's audio start. The sheet's `aos` is a day
  // later, so taking that field by mistake would be noticed.
  EXPECT_EQ(recorder_.redecode_request->start, core::from_unix_seconds(1'741'255'812));
  EXPECT_EQ(recorder_.status, "Redécodage de 20250306-101010_ISS-ZARYA_el12.wav dans l’Atelier SSTV.");
  ASSERT_TRUE(recorder_.redecode_pass);
  EXPECT_EQ(*recorder_.redecode_pass, recorder_.sheets[1]);
  EXPECT_TRUE(frames_.shows("Redécodage de 20250306-101010_ISS-ZARYA_el12.wav dans l’Atelier SSTV."));

  // Another choice replaces the first.
  recorder_.redecode_request.reset();
  ASSERT_TRUE(frames_.click(passes::kRedecodeButton, 0));
  EXPECT_EQ(*recorder_.redecode_pass, recorder_.sheets[0]);
  EXPECT_EQ(recorder_.status, "Redécodage de 20250307-184205_ISS-ZARYA_el43.wav dans l’Atelier SSTV.");
}

// Both fields are held between 0 and 500: 600 passes become 500, 1000 GB become 500 and -3 becomes
// 0, which the panel presents as no limit. Each case checks both values, so typing in one field
// must leave the other at its starting 20 or 5.
TEST_F(RecordingPanel, TheRetentionLimitsStayInTheirRange) {
  frames_.settle();
  struct Case {
    const char* field;
    const char* typed;
    std::uint32_t keep;
    float gb;
  };
  for (const auto& c : {Case{"##pass-keep", "600", 500, 5.0f}, Case{"##pass-keep", "0", 0, 5.0f},
                        Case{"##pass-keep", "37", 37, 5.0f}, Case{"##pass-max-gb", "1000", 20, 500.0f},
                        Case{"##pass-max-gb", "-3", 20, 0.0f}, Case{"##pass-max-gb", "1.5", 20, 1.5f}}) {
    profile_.pass_keep = 20;
    profile_.pass_max_gb = 5.0f;
    // Lets the panel take in the reset values before typing, so that a case does not start from
    // the previous one's text.
    frames_.settle();
    ASSERT_TRUE(frames_.type_into(c.field, c.typed)) << c.field;
    EXPECT_EQ(profile_.pass_keep, c.keep) << c.field << " " << c.typed;
    EXPECT_FLOAT_EQ(profile_.pass_max_gb, c.gb) << c.field << " " << c.typed;
  }
}

TEST_F(RecordingPanel, TheFolderButtonStartsXdgOpenWithTheFolder) {
  files({});
  const FakeOpener opener(root_);
  frames_.settle();
  ASSERT_TRUE(frames_.click(passes::kOpenFolder));
  // xdg-open must receive the absolute path as a single argument. The comparison of the whole log
  // also shows that it ran once.
  EXPECT_EQ(opener.opened(), fs::absolute(recorder_.folder).string() + "\n");
}

TEST_F(RecordingPanel, AFailedOpeningIsIgnored) {
  files({});
  recorder_.status = "Enregistrement terminé";
  for (const int exit_code : {1, 127}) {
    // Each exit code has its own folder and so its own log. With a shared one, the line from the
    // first round would satisfy the second wait before the script had run.
    const FakeOpener opener(root_ / std::to_string(exit_code), exit_code);
    frames_.settle();
    ASSERT_TRUE(frames_.click(passes::kOpenFolder));
    // Waits until the script has run, so the frames drawn next come after the opener was really
    // started.
    EXPECT_FALSE(opener.opened().empty());
    frames_.settle();
    EXPECT_EQ(recorder_.status, "Enregistrement terminé");
    EXPECT_TRUE(frames_.shows(passes::kOpenFolder));
  }
  // No opener at all.
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  // The folder named here does not exist, so no xdg-open can be found and the start itself has to
  // fail quietly.
  setenv("PATH", (root_ / "nowhere").c_str(), 1);
  frames_.settle();
  // EXPECT rather than ASSERT, so that PATH is restored on the next line even when the click
  // fails.
  EXPECT_TRUE(frames_.click(passes::kOpenFolder));
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(recorder_.status, "Enregistrement terminé");
}

}  // namespace
