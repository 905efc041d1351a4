/*
 * Pins down how pass recordings are named, described in JSON sheets, numbered by orbit and purged.
 * A WAV and its sheet belong together by sharing a file stem, so the name tests fix the stem
 * format that the purge tests then rely on to tell recordings from the user's own files. The
 * folder tests put real files in a temporary folder, call the functions and check both the results
 * and what is left on disk. The name and orbit tests compare returned values alone.
 */
#include "tracking/pass_sheets.hpp"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The conversion result is dereferenced unchecked, so the arguments must form a real calendar date
// and time.
core::TimePoint utc(int y, int mo, int d, int h, int mi, int s) {
  return *core::from_date_time({.year = y, .month = mo, .day = d, .hour = h, .minute = mi, .second = s});
}

// Replaces any existing content and does not create the parent folder. The stream closes on
// return, so a read that follows sees the whole text.
void write(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// 62.5 rounds up to el63. In the name, the space and opening parenthesis become a single dash, and
// the closing parenthesis leaves nothing behind.
TEST(PassNames, StemAndSheetOfARecording) {
  const std::string stem = passes::pass_stem(utc(2025, 3, 7, 18, 42, 5), "ISS (ZARYA)", 62.5);
  EXPECT_EQ(stem, "20250307-184205_ISS-ZARYA_el63");
  EXPECT_EQ(passes::sheet_name(stem + ".wav"), "20250307-184205_ISS-ZARYA_el63.json");
  EXPECT_TRUE(passes::is_recording_stem(stem));
}

// Letters are put in upper case, a run of other characters becomes one dash, and dashes at either
// end go: "--A  b--" gives "A-B". When nothing remains, the part is SAT, so a stem never has an
// empty name, which is_recording_stem would refuse.
TEST(PassNames, NamePartOfTheDisplayName) {
  // The last case shows that leading separators use up none of the 32 places: 26 letters and the
  // digits 012345 fill them exactly.
  struct Case {
    std::string label;
    std::string part;
  } cases[] = {
      {"ISS (ZARYA)", "ISS-ZARYA"},
      {"NORAD 25544", "NORAD-25544"},
      {"--A  b--", "A-B"},
      {"sO-50", "SO-50"},
      {"!!! ???", "SAT"},
      {"\xC3\x89t\xC3\xA9", "T"},   // "Été": each non-ASCII letter is a dash
      {"\xC3\x89\xC3\x89", "SAT"},  // only non-ASCII letters
      {"", "SAT"},
      {std::string(40, 'x'), std::string(32, 'X')},
      // cut after 32 characters, then the trailing dash removed
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE FGH", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE"},
      {"   ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
  };
  for (const auto& c : cases) EXPECT_EQ(passes::name_part(c.label), c.part) << c.label;
}

// Halves round up and the result is held within 0 to 90, with NaN taken as 0. The upper bound
// matters for the purge: a part such as el100 would make a stem that is_recording_stem refuses.
TEST(PassNames, ElevationPartRoundedAndBounded) {
  struct Case {
    double degrees;
    const char* part;
  } cases[] = {{62.5, "el63"},        {62.49, "el62"},
               {-3.0, "el0"},         {-0.5, "el0"},
               {0.0, "el0"},          {89.5, "el90"},
               {90.0, "el90"},        {91.0, "el90"},
               {std::nan(""), "el0"}, {std::numeric_limits<double>::infinity(), "el90"}};
  for (const auto& c : cases) EXPECT_EQ(passes::elevation_part(c.degrees), c.part) << c.degrees;
}

// wav_stem removes one lower-case ".wav" from the end and leaves other names as they are, so
// "a.wav.wav" keeps its inner extension and "a.WAV" is unchanged.
TEST(PassNames, WavStemAndRecordingStems) {
  struct StemCase {
    const char* wav;
    const char* stem;
  } stems[] = {{"a.wav", "a"}, {"a.WAV", "a.WAV"}, {".wav", ""}, {"wav", "wav"}, {"a.wav.wav", "a.wav"}};
  for (const auto& c : stems) EXPECT_EQ(passes::wav_stem(c.wav), c.stem) << c.wav;

  // The refused stems lack a part, have a part of the wrong form or carry text in front.
  // "2025030-1842055" is as long as a valid date and time, 15 characters, so the place of the dash
  // has to be checked and not just the length.
  struct Case {
    const char* stem;
    bool recording;
  } cases[] = {
      {"20250307-184205_ISS-ZARYA_el63", true},
      {"20250307-184205_SAT_el0", true},
      {"20250307-184205_NORAD-25544_el90", true},
      {"0001", false},
      {"notes", false},
      {"20250307-184205_ISS-ZARYA", false},
      {"20250307-184205_ISS-ZARYA_el100", false},
      {"20250307-184205__el5", false},
      {"2025030-1842055_ISS_el5", false},
      {"20250307-184205_iss_el5", false},
      {"20250307-184205_ISS_el", false},
      {"x20250307-184205_ISS_el5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(passes::is_recording_stem(c.stem), c.recording) << c.stem;
}

// The last component is replaced, not extended. The trailing slash needs care, because
// parent_path() of "op/Quelmar/" is "op/Quelmar" and the result would land inside the data folder.
TEST(PassNames, FolderBesideTheDataFolder) {
  EXPECT_EQ(passes::passes_folder("op/.local/share/Quelmar"), fs::path("op/.local/share/Passages"));
  EXPECT_EQ(passes::passes_folder("op/Quelmar/"), fs::path("op/Passages"));
  EXPECT_EQ(passes::passes_folder("Quelmar"), fs::path("Passages"));
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and
// cannot see files left by another.
class PassFolder : public ::testing::Test {
 protected:
  fs::path folder = test_support::make_temp_dir("pass-sheets");
  void TearDown() override { fs::remove_all(folder); }

  // The stem reaches the disk through `wav`, from which the sheet's file name follows. The other
  // fields are the same for every stem, including `aos`, whatever date the stem carries.
  records::PassRecord sheet(const std::string& stem) {
    records::PassRecord r;
    r.satellite = "ISS (ZARYA)";
    r.norad = 25544;
    r.wav = stem + ".wav";
    r.aos = "2025-03-07T18:42:05Z";
    return r;
  }
  // A recording of `bytes` (sparse) with its sheet.
  void recording(const std::string& name, std::uintmax_t bytes, bool with_sheet = true) {
    // resize_file needs an existing file, hence the empty write first. Growing it writes no data,
    // so 500 MB recordings cost little where the file system supports sparse files.
    write(folder / name, "");
    fs::resize_file(folder / name, bytes);
    if (with_sheet) {
      // The sheet's `wav` field always ends in ".wav", even when the file on disk ends in ".WAV".
      // A failed assertion here leaves this helper but not the calling test.
      ASSERT_TRUE(passes::write_pass_sheet(folder, sheet(fs::path(name).stem().string())));
    }
  }
};

// Both sheets hold the same `aos`, so their order in the list cannot come from that field.
TEST_F(PassFolder, SheetsWrittenReadAndListedNewestFirst) {
  auto older = sheet("20250307-184205_ISS-ZARYA_el63");
  records::PassImage image;
  image.id = "20250307-184301";
  image.mode = "Robot 36";
  image.complete = true;
  image.lines = 240;
  older.images.push_back(image);
  const auto newer = sheet("20250308-090000_ISS-ZARYA_el12");
  ASSERT_TRUE(passes::write_pass_sheet(folder, older));
  ASSERT_TRUE(passes::write_pass_sheet(folder, newer));
  ASSERT_TRUE(fs::exists(folder / "20250307-184205_ISS-ZARYA_el63.json"));
  // A failed read compares unequal to a record, so this line covers both success and content,
  // including the nested image.
  EXPECT_EQ(passes::read_pass_sheet(folder / "20250307-184205_ISS-ZARYA_el63.json"), older);

  // This copy is a valid sheet with the latest date in its name. If the upper-case extension were
  // accepted, it would make a third entry.
  write(folder / "20250309-090000_ISS_el20.JSON", *core::read_file(folder / "20250308-090000_ISS-ZARYA_el12.json"));
  write(folder / "broken.json", "{\"satellite\": ");
  write(folder / "notes.txt", "{}");
  fs::create_directory(folder / "dir.json");
  const auto listed = passes::list_pass_sheets(folder);
  // Stops the test before the indexing below if the list is shorter than expected.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], newer);
  EXPECT_EQ(listed[1], older);
  EXPECT_TRUE(fs::exists(folder / "broken.json"));  // never repaired or deleted

  // A missing folder gives an empty list here, whereas purge_recordings reports it as an error.
  EXPECT_TRUE(passes::list_pass_sheets(folder / "absent").empty());
  EXPECT_FALSE(passes::read_pass_sheet(folder / "absent.json"));
}

TEST_F(PassFolder, SheetReplacedWholeAndNoTemporaryLeft) {
  auto r = sheet("20250307-184205_ISS-ZARYA_el63");
  ASSERT_TRUE(passes::write_pass_sheet(folder, r));
  r.los = "2025-03-07T18:52:05Z";
  ASSERT_TRUE(passes::write_pass_sheet(folder, r));
  EXPECT_EQ(passes::read_pass_sheet(folder / "20250307-184205_ISS-ZARYA_el63.json"), r);
  // Listing the whole folder catches a leftover temporary file whatever its name.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"20250307-184205_ISS-ZARYA_el63.json"});

  EXPECT_FALSE(passes::write_pass_sheet(folder / "absent", r));
  // A name from a sheet on disk never leads outside the folder.
  auto outside = sheet("../escaped");
  const auto refused = passes::write_pass_sheet(folder / "sub", outside);
  EXPECT_FALSE(refused);
  EXPECT_FALSE(fs::exists(folder / "escaped.json"));
}

// The expected numbers are rev_at_epoch plus the floor of the starting phase and the revolutions
// since. The phase is the sum of the two angles, brought into 0 to 360° and divided by 360. Half a
// day at 15 revolutions a day is 7.5, so 100 becomes 107. One millisecond before the epoch gives
// 99, where rounding towards zero would give 100.
TEST(PassOrbit, RevolutionsSinceTheEpoch) {
  elements::OrbitalElements e;
  e.epoch = utc(2025, 3, 7, 0, 0, 0);
  e.mean_motion = 15.0;
  e.rev_at_epoch = 100;
  struct Case {
    const char* name;
    double pericentre, anomaly;
    std::chrono::milliseconds after;
    std::uint64_t orbit;
  } cases[] = {
      {"at epoch", 0, 0, 0ms, 100},
      {"half a day", 0, 0, 12h, 107},
      {"phase carries over", 200, 100, 0ms, 100},            // 300° of 360°
      {"phase plus a fraction", 200, 100, 1h + 12min, 101},  // 0.75 rev + 0.8333
      {"negative angles", -30, 0, 0ms, 100},                 // -30° counts as 330°
      {"an hour before", 0, 0, -1h, 99},
      {"a millisecond before", 0, 0, -1ms, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e.arg_of_pericenter = c.pericentre;
    e.mean_anomaly = c.anomaly;
    EXPECT_EQ(passes::orbit_number(e, e.epoch + c.after), c.orbit);
  }
  e.arg_of_pericenter = e.mean_anomaly = 0;
  e.rev_at_epoch = 5;
  // 10,000 days at 15 a day is 150,000 revolutions, far more than the 5 counted at the epoch, so
  // the result stops at 0 instead of wrapping round.
  EXPECT_EQ(passes::orbit_number(e, e.epoch - std::chrono::hours(24 * 10000)), 0u);  // epoch far in the future
  // Eight hours are a third of a day, hence five revolutions, and 5 - 5 reaches 0 without being
  // clamped.
  EXPECT_EQ(passes::orbit_number(e, e.epoch - 8h), 0u);                              // exactly 0
  e.mean_motion = std::nan("");
  EXPECT_EQ(passes::orbit_number(e, e.epoch), 0u);
  e.mean_motion = 15.0;
  e.rev_at_epoch = std::numeric_limits<std::uint64_t>::max();
  // Fifteen more revolutions would wrap an unsigned counter round to 14, so the sum has to
  // saturate.
  EXPECT_EQ(passes::orbit_number(e, e.epoch + 24h), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(PassFolder, PurgeByCountOldestFirstWithTheirSheets) {
  const char* stems[] = {"20250301-100000_ISS_el10", "20250302-100000_ISS_el20", "20250303-100000_ISS_el30",
                         "20250304-100000_ISS_el40", "20250305-100000_ISS_el50"};
  for (const char* s : stems) recording(std::string(s) + ".wav", 1000);
  write(folder / "0001.wav", "mine");
  write(folder / "notes.wav", "mine too");
  // Its date is older than all the recordings, so it would be the first to go if sheets without a
  // WAV were counted.
  ASSERT_TRUE(passes::write_pass_sheet(folder, sheet("20250228-100000_ISS_el5")));  // a sheet without WAV

  // The second argument is the number of recordings to keep and the third a size limit in bytes,
  // where 0 switches a limit off. Five recordings with three kept means that the two oldest go.
  const auto purged = passes::purge_recordings(folder, 3, 0);
  ASSERT_TRUE(purged) << purged.error();
  EXPECT_EQ(*purged, (std::vector<std::string>{"20250301-100000_ISS_el10", "20250302-100000_ISS_el20"}));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(fs::exists(folder / (std::string(stems[i]) + ".wav")), i >= 2) << stems[i];
    EXPECT_EQ(fs::exists(folder / (std::string(stems[i]) + ".json")), i >= 2) << stems[i];
  }
  // The user's own files and the lone sheet are neither counted nor touched.
  EXPECT_TRUE(fs::exists(folder / "0001.wav"));
  EXPECT_TRUE(fs::exists(folder / "notes.wav"));
  EXPECT_TRUE(fs::exists(folder / "20250228-100000_ISS_el5.json"));
  // Three recordings are left, exactly the limit, so a second purge finds nothing to do.
  EXPECT_EQ(passes::purge_recordings(folder, 3, 0)->size(), 0u);
}

// The returned stem has no extension, so the purge must delete the file by the name found on disk.
// On a case-sensitive file system, stem + ".wav" would name no file here.
TEST_F(PassFolder, CapitalExtensionDeletedUnderItsOwnName) {
  recording("20250301-100000_ISS_el10.WAV", 10);
  recording("20250302-100000_ISS_el20.wav", 10);
  const auto purged = passes::purge_recordings(folder, 1, 0);
  ASSERT_TRUE(purged) << purged.error();
  EXPECT_EQ(*purged, std::vector<std::string>{"20250301-100000_ISS_el10"});
  EXPECT_FALSE(fs::exists(folder / "20250301-100000_ISS_el10.WAV"));
  EXPECT_FALSE(fs::exists(folder / "20250301-100000_ISS_el10.json"));
  EXPECT_TRUE(fs::exists(folder / "20250302-100000_ISS_el20.wav"));
}

TEST_F(PassFolder, PurgeBySizeCountsTheSheetsAndKeepsTheNewest) {
  recording("20250301-100000_ISS_el10.wav", 500'000'000);
  recording("20250302-100000_ISS_el20.wav", 500'000'000);
  recording("20250303-100000_ISS_el30.wav", 500'000'000);
  // 1.5 GB and three sheets: without the oldest, 1 GB plus two sheets is still above 1 GB.
  auto purged = passes::purge_recordings(folder, 0, 1'000'000'000);
  ASSERT_TRUE(purged) << purged.error();
  EXPECT_EQ(purged->size(), 2u);
  EXPECT_TRUE(fs::exists(folder / "20250303-100000_ISS_el30.wav"));

  // However small the limit, the newest stays.
  recording("20250304-100000_ISS_el40.wav", 10);
  purged = passes::purge_recordings(folder, 0, 1);
  ASSERT_TRUE(purged);
  // Only the 3 March recording survived the first purge. With the new one added the total is above
  // 1 byte, so the older goes, and the newest stays although it still exceeds the limit with its
  // sheet.
  EXPECT_EQ(*purged, std::vector<std::string>{"20250303-100000_ISS_el30"});
  EXPECT_TRUE(fs::exists(folder / "20250304-100000_ISS_el40.wav"));
  EXPECT_EQ(passes::purge_recordings(folder, 1, 1)->size(), 0u);

  // No limits: nothing goes.
  recording("20250305-100000_ISS_el50.wav", 10);
  // Two recordings are present here, so the empty result comes from the limits being off and not
  // from the rule that keeps the newest.
  EXPECT_EQ(passes::purge_recordings(folder, 0, 0)->size(), 0u);
}

// A missing folder must not look like a purge with nothing to delete, so the result carries an
// error instead of an empty list.
TEST_F(PassFolder, PurgeOfAMissingFolderFails) {
  const auto purged = passes::purge_recordings(folder / "absent", 1, 0);
  ASSERT_FALSE(purged);
  EXPECT_NE(purged.error().find("fichier ou dossier introuvable"), std::string::npos) << purged.error();
}

}  // namespace
