// Received objects on disk: the saved names (ordinary and hostile), part names and the reading of
// parts, the history lines and the history file.
#include "workshop/rx_objects.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/file.hpp"
#include "core/text.hpp"
#include "image/image_export.hpp"
#include "image/image_load.hpp"
#include "rx_fakes.hpp"

namespace {

using namespace drm_workshop;
using workshop_test::TempFolder;

// Checks the received-object helpers with fixed names and small files. The naming tests are plain
// calls that share this local time, the source of the `20261215-130229` prefix in the expected
// names. The part, history and picture tests mostly write files into a `TempFolder` of their own,
// then read them back through the helpers and compare. The `ParisTime` tests also change the
// process's time zone, so that fixture puts the old one back after each of them.
const core::DateTime kLocal{2026, 12, 15, 13, 2, 29};

TEST(ReceivedNames, OrdinaryNames) {
  struct Case {
    std::string_view name, label, saved;
  };
  // A saved name is time, label and stem joined by underscores, then the extension. The label's
  // slash turns into a hyphen, and an empty label becomes `DRM`. In the stem, spaces, dots and the
  // curly apostrophe turn into underscores while accented letters stay. Only the last dot starts
  // the extension, and a name without one gets `bin`.
  const Case cases[] = {
      {"Photo de l’été.JPG", "F4XXX/P", "20261215-130229_F4XXX-P_Photo_de_l_été.jpg"},
      {"carte.PNG", "F4XXX", "20261215-130229_F4XXX_carte.png"},
      {"README", "F4XXX", "20261215-130229_F4XXX_README.bin"},
      {"notes.tar.gz", "F4XXX", "20261215-130229_F4XXX_notes_tar.gz"},
      {"voix.jpg", "", "20261215-130229_DRM_voix.jpg"},
      {"x.ogg", "", "20261215-130229_DRM_x.ogg"},
  };
  for (const Case& c : cases) EXPECT_EQ(object_names(c.name, c.label, kLocal).saved_name, c.saved) << c.name;
  // `saved_stem` stops before the extension, so a sibling file such as the `.png` preview can be
  // named from it.
  const ObjectNames n = object_names("notes.tar.gz", "F4XXX", kLocal);
  EXPECT_EQ(n.clean_stem, "notes_tar");
  EXPECT_EQ(n.extension, "gz");
  EXPECT_EQ(n.saved_stem, "20261215-130229_F4XXX_notes_tar");
}

TEST(ReceivedNames, ExtensionKeepsAsciiLettersAndDigitsOnly) {
  struct Case {
    std::string_view name, extension;
  };
  // The extension is lowercased, loses whatever is not an ASCII letter or digit, is cut at 8
  // characters, and falls back to `bin` when nothing is left. `a.p/n\g` gives `bin` rather than
  // `png`, so a dot before a path separator does not count. Nor does a leading dot, as in
  // `.bashrc`. The NUL case gives its length, 6, because a view made from the bare literal would
  // end at the NUL.
  const Case cases[] = {
      {"a.JPG", "jpg"},       {"a.", "bin"},      {"a.é", "bin"},
      {"a.p/n\\g", "bin"},    {"a.tar.GZ", "gz"}, {"a.abcdefghijkl", "abcdefgh"},
      {"a.j p:g\x01", "jpg"}, {".bashrc", "bin"}, {std::string_view("a.p\0ng", 6), "png"},
  };
  for (const Case& c : cases) EXPECT_EQ(object_names(c.name, "F4XXX", kLocal).extension, c.extension) << c.name;
}

// Whatever the name, the saved name (and its ".png" preview) is one bare component within 255 bytes.
TEST(ReceivedNames, HostileNamesStayBareAndShort) {
  const std::string long_letters(300, 'a');
  // Each `é` takes two bytes in UTF-8, so this is 600 bytes long and a cut at an odd offset would
  // split a character.
  std::string long_accents;
  for (int i = 0; i < 300; ++i) long_accents += "é";
  // One literal is split after `\x7f` because a hex escape takes in the hex digits that follow it,
  // and the `b` of `b.jpg` is one. The name with a NUL passes its length, 7, to keep what comes
  // after the NUL.
  const std::string names[] = {"../../etc/passwd",
                               "/etc/passwd",
                               "..\\..\\boot.ini",
                               "C:\\x:y.jpg",
                               "a\x01\x1f\x7f"
                               "b.jpg",
                               std::string("a\0b.jpg", 7),
                               "..",
                               ".",
                               "",
                               "...",
                               "\xff\xfe.jpg",
                               long_letters,
                               long_letters + ".jpg",
                               long_accents + ".jpg",
                               "\xe2\x80\xae"
                               "gpj.exe"};
  for (const std::string& name : names) {
    for (const std::string_view label : {"", "F4XXX/P", "../../x", "a\\b:c\x01"}) {
      const ObjectNames n = object_names(name, label, kLocal);
      // The preview name is checked as well: a stem cut to fit beside a short extension could pass
      // the limit once `.png` is added.
      for (const std::string& saved : {n.saved_name, n.saved_stem + ".png"}) {
        EXPECT_LE(saved.size(), kMaxSavedNameBytes) << name;
        // The explicit length, 4, puts the NUL in the set of forbidden characters; without it the
        // set would end at the colon.
        EXPECT_EQ(saved.find_first_of(std::string("/\\:\0", 4)), std::string::npos) << saved;
        EXPECT_NE(saved, "..");
        EXPECT_EQ(fs::path(saved).filename().string(), saved);
        // The cast matters where `char` is signed: the bytes of an accented letter would be
        // negative there and fail the comparison.
        for (const char c : saved) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << saved;
      }
    }
  }
  // The cut keeps whole characters.
  const ObjectNames n = object_names(long_accents + ".jpg", "F4XXX", kLocal);
  EXPECT_TRUE(core::is_valid_utf8(n.saved_name));
  // This stem holds nothing but two-byte letters, so an odd size would mean half a character was
  // left at the end.
  EXPECT_EQ(n.clean_stem.size() % 2, 0u);
}

TEST(ReceivedNames, SafeNameChars) {
  // Letters of other scripts are kept, while a dot becomes an underscore, which leaves the
  // extension's dot as the only one in a saved name. A byte that is not valid UTF-8 also gives one
  // underscore.
  EXPECT_EQ(safe_name_chars("Photo de l’été"), "Photo_de_l_été");
  EXPECT_EQ(safe_name_chars("a.b_c-d"), "a_b_c-d");
  EXPECT_EQ(safe_name_chars("Ωμέγα-Ж9"), "Ωμέγα-Ж9");
  EXPECT_EQ(safe_name_chars("a\xff"), "a_");
}

TEST(ReceivedObjects, VoiceMessageTest) {
  // 36 is the shortest size that holds both marks: `OpusHead` starts at byte 28 and takes 8.
  // Everything between the marks is zero and still passes, so the test looks at the marks alone.
  // Dropping one byte cuts the second mark, and a lowercase `o` breaks the first.
  std::vector<std::uint8_t> bytes(36, 0);
  const std::string_view ogg = "OggS", opus = "OpusHead";
  std::copy(ogg.begin(), ogg.end(), bytes.begin());
  std::copy(opus.begin(), opus.end(), bytes.begin() + 28);
  EXPECT_TRUE(is_voice_message(bytes));
  EXPECT_FALSE(is_voice_message(std::span(bytes).first(35)));
  bytes[0] = 'o';
  EXPECT_FALSE(is_voice_message(bytes));
}

TEST(ReceivedParts, PartNames) {
  struct Case {
    std::string_view name;
    bool part;
    std::string_view base;
    unsigned number;
  };
  // A part name is a base that has an extension of its own, then a dot and exactly three digits.
  // `photo.001` fails because its base would have no extension. Number 000 is accepted by the
  // parser. Accents, spaces, slashes, a leading dot and two dots in a row are refused. Rows marked
  // false leave base and number unused, as the loop skips them.
  const Case cases[] = {
      {"photo.jpg.001", true, "photo.jpg", 1},
      {"archive.zip.012", true, "archive.zip", 12},
      {"photo.jpg.000", true, "photo.jpg", 0},
      {"a_b-c.tar.gz.999", true, "a_b-c.tar.gz", 999},
      {"photo.001", false, "", 0},
      {"photo.jpg.01", false, "", 0},
      {"été.jpg.001", false, "", 0},
      {"..jpg.001", false, "", 0},
      {".photo.jpg.001", false, "", 0},
      {"a..jpg.001", false, "", 0},
      {"x/photo.jpg.001", false, "", 0},
      {"photo.jpg.0a1", false, "", 0},
      {"photo.jpg.0001", false, "", 0},
      {"photo jpg.001", false, "", 0},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_part_name(c.name);
    ASSERT_EQ(parsed.has_value(), c.part) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->base, c.base);
    EXPECT_EQ(parsed->number, c.number);
  }
}

// Writes `size` copies of `fill`, replacing a file of the same name. The stream is a temporary, so
// the file is closed and complete before the next statement reads it.
void put(const fs::path& folder, const std::string& name, std::size_t size, char fill) {
  fs::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary) << std::string(size, fill);
}

TEST(ReceivedParts, ReadingStopsAtAnotherCut) {
  TempFolder dir;
  const fs::path parts = dir.path / "parties";
  // Parts 4 and 5 of an earlier transfer cut at another size.
  put(parts, "F4XXX_image.jpg.004", 30000, 'o');
  put(parts, "F4XXX_image.jpg.005", 100, 'o');
  put(parts, "F4XXX_image.jpg.001", 10000, 'a');
  put(parts, "F4XXX_image.jpg.002", 10000, 'b');
  // Part 3 is absent, so the run ends after two parts of 10000 bytes, and neither is shorter than
  // the first to mark an end.
  EXPECT_FALSE(read_parts(parts, "F4XXX", "image.jpg").complete);
  put(parts, "F4XXX_image.jpg.003", 10000, 'c');
  const PartsRead read = read_parts(parts, "F4XXX", "image.jpg");
  EXPECT_FALSE(read.complete);  // part 4 is longer than part 1: another cut
  // One entry per part read: the three of 10000 bytes are kept and the 30000-byte part is left
  // out.
  EXPECT_EQ(read.bytes.size(), 3u);
  // Another sender's parts of the same base never count.
  put(parts, "F5YYY_image.jpg.001", 10000, 'x');
  put(parts, "F5YYY_image.jpg.002", 10, 'x');
  EXPECT_TRUE(read_parts(parts, "F5YYY", "image.jpg").complete);
  // The listing goes by name and not by size, so parts 4 and 5 of the other cut appear here
  // although `read_parts` stops before them.
  EXPECT_EQ(present_parts(parts, "F4XXX", "image.jpg"), (std::vector<unsigned>{1, 2, 3, 4, 5}));
  EXPECT_EQ(present_parts(parts, "F5YYY", "image.jpg"), (std::vector<unsigned>{1, 2}));
}

TEST(ReceivedParts, EqualSizesNeverComplete) {
  TempFolder dir;
  // The end is known only by a part shorter than the first. After 500 and 500 bytes another part
  // could still follow; the third, at 499, closes the object.
  put(dir.path, "DRM_a.bin.001", 500, 'a');
  EXPECT_FALSE(read_parts(dir.path, "DRM", "a.bin").complete);
  put(dir.path, "DRM_a.bin.002", 500, 'b');
  EXPECT_FALSE(read_parts(dir.path, "DRM", "a.bin").complete);
  put(dir.path, "DRM_a.bin.003", 499, 'c');
  EXPECT_TRUE(read_parts(dir.path, "DRM", "a.bin").complete);
}

TEST(ReceivedFiles, WriteRefusesAnythingButABareName) {
  TempFolder dir;
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  // The backslash is refused too, though on POSIX systems it is an ordinary character in a file
  // name.
  for (const std::string_view name : {"", ".", "..", "../x", "a/b", "a\\b"})
    EXPECT_FALSE(write_received(dir.path / "recues", name, bytes)) << name;
  // Neither `recues` nor `deep` has been made by the test, so success here also shows that missing
  // folders are created.
  ASSERT_TRUE(write_received(dir.path / "recues" / "deep", "ok.bin", bytes));
  EXPECT_EQ(core::read_file(dir.path / "recues" / "deep" / "ok.bin").value(), "\x01\x02\x03");
  // A file in place of the folder: the system's reason.
  put(dir.path, "plain", 1, 'x');
  const auto failed = write_received(dir.path / "plain", "x.bin", bytes);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
}

TEST(ReceptionHistory, ModeTexts) {
  drm_rx::DrmRxStatus s;
  // An untouched status has no mode, constellation or bandwidth: the first two show question
  // marks, and the bandwidth is left out with its separator.
  EXPECT_EQ(mode_text(s), "? · QAM?");
  s.mode = 1;
  s.qam = 1;
  s.bandwidth = drm_cells::Bandwidth::Wide;
  EXPECT_EQ(mode_text(s), "B · QAM16 · 2,5 kHz");
  s.mode = 0;
  s.qam = 2;
  s.bandwidth = drm_cells::Bandwidth::Narrow;
  EXPECT_EQ(mode_text(s), "A · QAM64 · 2,2 kHz");
  s.mode = 2;
  s.qam = 0;
  s.bandwidth.reset();
  EXPECT_EQ(mode_text(s), "E · QAM4");
}

TEST(ReceptionHistory, LinesAreByteExactAndAppended) {
  TempFolder dir;
  const fs::path received = dir.path / "DRM" / "recues";
  fs::create_directories(received);
  drm_rx::DrmRxStatus s;
  s.label = "F4XXX/P";
  s.mode = 1;
  s.qam = 1;
  const auto t = core::from_unix_seconds(1797339749);  // 2026-12-15T13:02:29Z
  append_history_line(received, reception_line(s, 14233000, "soleil.jpg", "x.png", t));
  // A missing frequency is written as `null` and a missing label as an empty string, so each line
  // carries the same keys.
  append_history_line(received, reception_line(drm_rx::DrmRxStatus{}, std::nullopt, "a", "b", t));
  EXPECT_EQ(history_path(received), dir.path / "DRM" / "historique.jsonl");
  // The whole file is compared, which fixes the key order, the absence of spaces and the newline
  // after each record. The file sits beside the received folder, in its parent, not inside it.
  EXPECT_EQ(core::read_file(history_path(received)).value(),
            "{\"utc\":\"2026-12-15T13:02:29Z\",\"call\":\"F4XXX/P\",\"hz\":14233000,\"mode\":\"B · QAM16\","
            "\"file\":\"soleil.jpg\",\"png\":\"x.png\"}\n"
            "{\"utc\":\"2026-12-15T13:02:29Z\",\"call\":\"\",\"hz\":null,\"mode\":\"? · QAM?\",\"file\":\"a\","
            "\"png\":\"b\"}\n");
  // Deleted while running: the next line makes a new file holding it alone.
  fs::remove(history_path(received));
  append_history_line(received, reception_line(s, std::nullopt, "c", "d", t));
  EXPECT_EQ(read_history(received).size(), 1u);
}

TEST(ReceptionHistory, BadLinesAreSkipped) {
  TempFolder dir;
  const fs::path received = dir.path / "recues";
  EXPECT_TRUE(read_history(received).empty());  // no file
  // Of these, only the first and last lines are usable: one ends in CRLF, the other lacks `hz`.
  // The blank line, the object without its closing brace and the plain text are dropped without
  // losing what follows them.
  std::ofstream(dir.path / "historique.jsonl")
      << "{\"utc\":\"u\",\"call\":\"A\",\"hz\":null,\"mode\":\"m\",\"file\":\"f\",\"png\":\"p\"}\r\n"
      << "\n{\"utc\":\"u\",\"call\":\"B\"\n"
      << "not json\n"
      << "{\"utc\":\"u\",\"call\":\"C\",\"mode\":\"m\",\"file\":\"f\",\"png\":\"p\"}\n";
  const auto records = read_history(received);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].call, "A");
  EXPECT_EQ(records[1].call, "C");
  EXPECT_FALSE(records[1].hz);
}

}  // namespace

namespace {

// Local times of the file names under a zone with daylight saving, set here.
class ParisTime : public ::testing::Test {
 protected:
  // The old value is copied into a string before `setenv`, because the pointer from `getenv` may
  // not survive the change. `tzset` makes the C library take up the new zone.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", "Europe/Paris", 1);
    ::tzset();
  }
  // An unset `TZ` is restored by unsetting it, since an empty value would not mean the same as
  // none.
  void TearDown() override {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(ParisTime, LocalTimesToUtc) {
  struct Case {
    core::DateTime local;
    std::optional<std::string_view> utc;
  };
  // Paris is one hour ahead of UTC in December and two in July. On 25 October 02:30 is 00:30 UTC
  // by summer time and 01:30 by winter time; on 29 March clocks jump from 02:00 to 03:00, so 02:30
  // has no UTC time.
  const Case cases[] = {
      {{2026, 12, 15, 13, 2, 29}, "2026-12-15T12:02:29Z"},
      {{2026, 7, 1, 12, 0, 0}, "2026-07-01T10:00:00Z"},
      {{2026, 10, 25, 2, 30, 0}, "2026-10-25T00:30:00Z"},  // occurs twice: the earlier
      {{2026, 3, 29, 2, 30, 0}, std::nullopt},             // skipped
  };
  for (const Case& c : cases) {
    const auto utc = local_to_utc(c.local);
    ASSERT_EQ(utc.has_value(), c.utc.has_value()) << c.local.month;
    if (utc) {
      EXPECT_EQ(core::format_iso_utc(*utc), *c.utc);
    }
  }
}

TEST_F(ParisTime, DetailsFromHistoryOrName) {
  const auto t = core::parse_iso("2026-12-15T12:02:29Z").value();
  // Two lines share `same.png`, and the later one is expected to win. The third has an unreadable
  // time but a picture name that could be parsed by itself, which shows that a matching line rules
  // out falling back on the name.
  const std::vector<records::Reception> history = {
      {"2026-12-15T12:00:00Z", "F1OLD", 7000000, "m", "x.jpg", "same.png"},
      {"2026-12-15T12:02:29Z", "F4XXX/P", 14233000, "m", "x.jpg", "same.png"},
      {"garbage", "F4XXX", 1, "m", "y.jpg", "20261215-130229_F5ZZZ_bad.png"},
  };
  struct Case {
    std::string_view name;
    std::optional<QsoContext> details;
  };
  // Without a matching line, the name is read back: local time to UTC, the label's hyphen to a
  // slash, `DRM` to an empty call, and no frequency. A time without seconds, month 13, an hour
  // skipped in spring or a missing label gives nothing.
  const Case cases[] = {
      {"same.png", QsoContext{"F4XXX/P", t, 14233000}},
      {"20261215-130229_F4XXX-P_photo.png", QsoContext{"F4XXX/P", t, std::nullopt}},
      {"20261215-130229_DRM_photo.png", QsoContext{"", t, std::nullopt}},
      {"20261215-130229_F4XXX", QsoContext{"F4XXX", t, std::nullopt}},
      {"20261215-130229_F5ZZZ_bad.png", std::nullopt},  // its line's time is unreadable
      {"photo.png", std::nullopt},
      {"20261215-1302_F4XXX_a.png", std::nullopt},
      {"20261315-130229_F4XXX_a.png", std::nullopt},
      {"20260329-023000_F4XXX_a.png", std::nullopt},
      {"20261215-130229", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(picture_details(history, c.name), c.details) << c.name;
}

TEST(ReceivedPictures, LoadingPictures) {
  TempFolder dir;
  const auto rgb = sstv::RgbPicture::filled(4, 3, 10, 20, 30).rgb;
  const std::string png = image::encode_png(4, 3, rgb).value();
  std::ofstream(dir.path / "a.png", std::ios::binary) << png;
  // PNG bytes under a `.JP2` name: the extension, in either case, picks the decoder, so the file
  // is refused although its content is a valid picture.
  std::ofstream(dir.path / "x.JP2", std::ios::binary) << png;  // not JPEG 2000
  const auto loaded = load_received_picture(dir.path / "a.png");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->width, 4u);
  EXPECT_EQ(load_received_picture(dir.path / "x.JP2").error(), "JPEG 2000 illisible");
  EXPECT_FALSE(load_received_picture(dir.path / "gone.jp2").error().empty());
  EXPECT_FALSE(load_received_picture(dir.path / "gone.png"));
}

// A JPEG 2000 file is read under the loader's cap, and a pipe named like one does not hold the reader.
TEST(ReceivedPictures, Jpeg2000FilesAreReadUnderTheLoadersCap) {
  TempFolder dir;
  const fs::path big = dir.path / "big.jp2";
  std::ofstream(big, std::ios::binary) << "x";
  fs::resize_file(big, image::kMaxDecodeBytes + 1);  // sparse: nothing written
  const auto refused = load_received_picture(big);
  ASSERT_FALSE(refused);
  // The content is no picture either, so only the message shows that the size caused the refusal.
  EXPECT_NE(refused.error().find(image::kFileTooBig), std::string::npos) << refused.error();

  const fs::path pipe = dir.path / "pipe.jp2";
  // Opening a pipe for reading normally waits for a writer, and none comes here: a loader that
  // waited would hang the test.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(load_received_picture(pipe).error(), "JPEG 2000 illisible");
}

}  // namespace
