// The file to send without a window: the read and its limits, the name it goes out under, the photo
// copies, the part size and the split, the parts list and bar, and the preview's facts.
#include "workshop/tx_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numeric>

#include "image/image_export.hpp"
#include "radio/voice.hpp"
#include "rx_fakes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace drm_workshop;
using workshop_test::TempFolder;

using Bytes = std::vector<std::uint8_t>;

// Copies the characters alone, without a terminating zero.
Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Writes in blocks of at most 64 KiB, so a file of several megabytes needs no string of its size.
// An earlier file is truncated, which lets a test reuse one path, and a size of 0 leaves an empty
// file.
void write(const fs::path& path, std::size_t size, char fill = 'a') {
  std::ofstream out(path, std::ios::binary);
  const std::string block(std::min<std::size_t>(size, 1 << 16), fill);
  for (std::size_t left = size; left > 0;) {
    const std::size_t n = std::min(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

TEST(FileToSend, SizeLimits) {
  const TempFolder dir;
  struct Case {
    std::size_t size;
    std::string text;  // loaded_file_text, or the refusal
    bool loaded;
  };
  // Sizes are shown in Ko of 1024 bytes, rounded up: 1 byte reads 1 Ko and 409 601 bytes 401 Ko.
  // 409 600 is 400 × 1024, the last size that goes in one piece; 5 242 880 is 5120 × 1024, the
  // last one accepted at all.
  const Case cases[] = {
      {1, "Fichier chargé : f.txt (1 Ko). Préparer le signal DRM.", true},
      {409'600, "Fichier chargé : f.txt (400 Ko). Préparer le signal DRM.", true},
      {409'601, "Fichier chargé : f.txt (401 Ko). Plus de 400 Ko : il part en plusieurs parties.", true},
      {5'242'880, "Fichier chargé : f.txt (5120 Ko). Plus de 400 Ko : il part en plusieurs parties.", true},
      {5'242'881, too_long_text(5'242'881), false},
      {0, "Fichier vide.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const fs::path path = dir.path / "f.txt";
    write(path, c.size);
    const auto file = read_file_to_send(path);
    ASSERT_EQ(file.has_value(), c.loaded);
    if (c.loaded) {
      EXPECT_EQ(file->bytes.size(), c.size);
      EXPECT_EQ(loaded_file_text(*file), c.text);
    } else {
      EXPECT_EQ(file.error(), c.text);
    }
  }
  // The table compares the refusal with the function that makes it, so the wording is pinned here
  // once as a literal.
  EXPECT_EQ(too_long_text(5'242'881),
            "Fichier de 5121 Ko : trop long pour la radio (5 Mo au plus, en plusieurs parties ; compresser en ZIP ou "
            "réduire).");
}

TEST(FileToSend, HugeFileRefusedFromItsSize) {
  const TempFolder dir;
  const fs::path path = dir.path / "disque.img";
  {
    std::ofstream touch(path);
  }
  // Growing the file this way gives it 20 GiB without writing them. The refusal has to come from
  // the size: 20 × 1024 × 1024 = 20 971 520 Ko.
  fs::resize_file(path, std::uintmax_t{20} << 30);  // sparse: nothing to read in a test's time
  const auto file = read_file_to_send(path);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), too_long_text(std::size_t{20} << 30));
  EXPECT_NE(file.error().find("20971520 Ko"), std::string::npos);
}

TEST(FileToSend, UnreadableFiles) {
  const TempFolder dir;
  // A missing file and a directory take the same refusal.
  for (const fs::path& path : {dir.path / "absent.txt", dir.path}) {
    const auto file = read_file_to_send(path);
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().starts_with("Fichier illisible : ")) << file.error();
    // Something must follow the prefix, namely the cause.
    EXPECT_GT(file.error().size(), std::string_view("Fichier illisible : ").size());
  }
}

TEST(FileToSend, NameMapping) {
  // The last dot separates stem and extension; earlier dots become "_", as in archive_tar.gz. In
  // the stem, a space or an accented letter gives one "_" per character, not per byte: " été "
  // turns into "__t__". The stem is cut at 40 characters, the extension at 8 and put in lower
  // case. An empty stem becomes "fichier" and an empty extension "bin".
  const std::pair<std::string, std::string> cases[] = {
      {"Compte-rendu été 2024.PDF", "Compte-rendu__t__2024.pdf"},
      {".bashrc", "fichier.bashrc"},
      {"sans-extension", "sans-extension.bin"},
      {"point-final.", "point-final.bin"},
      {"archive.tar.gz", "archive_tar.gz"},
      {"a_b c.TxT", "a_b_c.txt"},
      {std::string(50, 'x') + ".txt", std::string(40, 'x') + ".txt"},
      {"f.ABCDEFGHIJK", "f.abcdefgh"},
      {"caf\xE9\xFF.txt", "caf__.txt"},  // not UTF-8: one "_" per replaced byte
      {"日本.é", "__._"},
      {"dossier/", "fichier.bin"},
      {"", "fichier.bin"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(name_to_send(fs::path("/tmp") / in), out) << in;
}

TEST(FileToSend, PhotoCopiesTakeFreeNames) {
  const TempFolder src, gallery;
  const fs::path soleil = src.path / "soleil.jpg";
  write(soleil, 10, 's');
  const fs::path to_send = gallery.path / "DRM" / "a-envoyer";  // created by the first copy
  const std::vector<fs::path> one{soleil};
  EXPECT_EQ(copy_photos(to_send, one), 1u);
  EXPECT_EQ(copy_photos(to_send, one), 1u);
  // The missing file and the path without a file name are passed over and not counted, and do not
  // stop the rest. The same photo given twice is copied twice, under the next two numbers.
  const std::vector<fs::path> mixed{src.path / "absent.jpg", soleil, fs::path("dossier/"), soleil};
  EXPECT_EQ(copy_photos(to_send, mixed), 2u);
  for (const char* name : {"soleil.jpg", "soleil-1.jpg", "soleil-2.jpg", "soleil-3.jpg"})
    EXPECT_EQ(fs::file_size(to_send / name), 10u) << name;
  // 1 + 1 + 2 copies, with no leftover from the sources that were skipped.
  EXPECT_EQ(std::distance(fs::directory_iterator(to_send), {}), 4);

  // A dangling link holds its name; a name without extension is numbered as it is.
  fs::create_symlink(src.path / "nulle-part", to_send / "lune");
  EXPECT_EQ(free_name_in(to_send, "lune"), to_send / "lune-1");
  // A name nobody holds comes back unchanged.
  EXPECT_EQ(free_name_in(to_send, "mars.png"), to_send / "mars.png");
}

// ---- Parts -----------------------------------------------------------------------------------------

std::vector<std::size_t> part_lengths(std::size_t length, std::uint32_t kb) {
  const Bytes bytes(length, 7);
  std::vector<std::size_t> out;
  // Goes through both rules: part_size turns the setting into a size, then split_file may shorten
  // it for the actual cut.
  for (const TxPart& p : split_file("f.bin", bytes, part_size(length, kb))) out.push_back(p.bytes.size());
  return out;
}

TEST(FileParts, PartSizeRule) {
  struct Case {
    std::size_t length;
    std::uint32_t kb;
    std::size_t size;
  };
  // The setting is held between 2 and 200 Ko: 0 and 1 give 2048, 500 gives 204 800. The size then
  // rises where 999 parts would not be enough: 5 242 880 / 999 is 5248.1, so 5249 instead of 2048.
  // At 20 Ko, 5 000 000 bytes need only 245 parts and the setting stands.
  const Case cases[] = {
      {100'000, 20, 20'480},   {100'000, 0, 2'048},     {100'000, 1, 2'048},   {100'000, 500, 204'800},
      {100'000, 200, 204'800}, {5'000'000, 20, 20'480}, {5'242'880, 2, 5'249}, {0, 20, 20'480},
  };
  for (const Case& c : cases) EXPECT_EQ(part_size(c.length, c.kb), c.size) << c.length << " at " << c.kb;
}

TEST(FileParts, SplitTable) {
  using V = std::vector<std::size_t>;
  EXPECT_EQ(part_lengths(100'000, 20), (V{20'480, 20'480, 20'480, 20'480, 18'080}));
  // 40 960 is exactly 2 × 20 480. The cut is made one byte shorter so that the last part stays
  // shorter than the others: 2 × 20 479 + 2. A file that fits in one part, as in the next check,
  // is not shortened.
  EXPECT_EQ(part_lengths(40'960, 20), (V{20'479, 20'479, 2}));
  EXPECT_EQ(part_lengths(20'480, 20), (V{20'480}));
  EXPECT_EQ(part_lengths(20'481, 20), (V{20'480, 1}));

  const auto biggest = part_lengths(5'242'880, 2);
  ASSERT_EQ(biggest.size(), 999u);
  // What is left after 998 full parts: 5 242 880 - 998 × 5249 = 4378.
  EXPECT_EQ(biggest.back(), 4'378u);
  EXPECT_EQ(biggest.front(), 5'249u);
}

TEST(FileParts, NamesAndBytesJoinBack) {
  Bytes bytes(100'000);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  const auto parts = split_file("rapport.pdf", bytes, 20'480);
  ASSERT_EQ(parts.size(), 5u);
  Bytes joined;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    // Numbers start at 001; three digits are enough for the limit of 999 parts.
    EXPECT_EQ(parts[k].name, fmt::format("rapport.pdf.{:03}", k + 1));
    joined.insert(joined.end(), parts[k].bytes.begin(), parts[k].bytes.end());
  }
  EXPECT_EQ(joined, bytes);
  // A length equal to the part size is still one part, and keeps its own name without a number.
  const auto whole = split_file("rapport.pdf", bytes, 100'000);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].name, "rapport.pdf");
  EXPECT_EQ(whole[0].bytes, bytes);
}

// A length of 999 × the part size once gave chunks one byte short and a thousandth part.
TEST(FileParts, NeverMoreThan999Parts) {
  // 2 997 000 is 999 × 3000. Parts of 2999 bytes would leave 999 bytes after the 999th, so
  // shortening an even cut by one byte is not enough here.
  const auto f4 = part_lengths(2'997'000, 2);
  EXPECT_LE(f4.size(), 999u);
  EXPECT_LT(f4.back(), f4.front());
  for (std::uint32_t kb = 2; kb <= 5; ++kb) {
    const std::size_t setting = std::size_t{kb} * 1024;
    // The lengths sit on the edge where the limit starts to raise the part size, and one byte to
    // each side. 998 × the setting also divides evenly, but has room for one more part.
    for (const std::size_t length : {999 * setting, 999 * setting - 1, 999 * setting + 1, 998 * setting}) {
      const auto lengths = part_lengths(length, kb);
      EXPECT_LE(lengths.size(), 999u) << length;
      // Whatever the cut, the parts must add up to the file.
      EXPECT_EQ(std::accumulate(lengths.begin(), lengths.end(), std::size_t{0}), length);
    }
  }
  // Every length the poll accepts, by a step that meets many divisors, at the smallest setting.
  for (std::size_t length = 1; length <= kMaxFileBytes; length += 997) {
    const std::size_t size = part_size(length, 2);
    // Such a file goes whole, so there is no cut to check.
    if (length <= size) continue;
    const std::size_t c = chunk_size(length, size);
    // A remainder other than 0 means a shorter last part, and makes the number of parts the
    // quotient plus one, as the next check counts it.
    ASSERT_NE(length % c, 0u);
    ASSERT_LE(length / c + 1, 999u) << length;
  }
}

TEST(FileParts, ListRowsAndBar) {
  const drm_tx::DrmTxParams params;
  const std::vector<TxPart> parts{{"a.001", Bytes(1025)}, {"a.002", Bytes(3)}};
  const auto rows = parts_table_rows(parts, {true}, params, 1);  // a flag list shorter than the parts
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].facts.starts_with("2 Ko · ")) << rows[0].facts;
  // Segments and duration are worked out with the same parameters and the same last argument as
  // the rows, so the test checks that the row puts them together, not the figures themselves.
  EXPECT_EQ(rows[0].facts, fmt::format("2 Ko · {} segments · {}", drm_tx::count_segments(params, 1025),
                                       format_duration(drm_tx::estimate_airtime(params, 1025, 1))));
  EXPECT_TRUE(rows[0].sent);
  EXPECT_FALSE(rows[1].sent);

  const std::size_t sizes[] = {100, 300, 0};
  // 400 bytes over 400 points is one point per byte: the first part covers 10 to 110 and the
  // second 110 to 410, each drawn one point short.
  const auto spans = parts_bar_spans(sizes, 10, 400);
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_FLOAT_EQ(spans[0].x0, 10);
  EXPECT_FLOAT_EQ(spans[0].x1, 109);  // one point of gap
  EXPECT_FLOAT_EQ(spans[1].x0, 110);
  EXPECT_FLOAT_EQ(spans[1].x1, 409);
  EXPECT_FLOAT_EQ(spans[2].x0, 410);  // an empty part: one point wide, no hover range
  EXPECT_FLOAT_EQ(spans[2].x1, 411);
  EXPECT_FLOAT_EQ(spans[2].w, 0);
  const std::size_t nothing[] = {0};
  EXPECT_FLOAT_EQ(parts_bar_spans(nothing, 0, 400)[0].x1, 1);  // a sum of 0 counts as 1

  // The index counts from 0 and the text from 1. 1025 bytes round up to 2 Ko, and 2048 are exactly
  // 2.
  EXPECT_EQ(part_hover_text(0, 3, "a.001", 1025, false), "Partie 1 / 3 : a.001\n2 Ko");
  EXPECT_EQ(part_hover_text(2, 3, "a.003", 2048, true), "Partie 3 / 3 : a.003\n2 Ko · envoyée");
}

TEST(FileParts, DurationTexts) {
  // Seconds are rounded before they are split up, so 59.5 becomes one full minute and not "60 s".
  // From an hour on the seconds are dropped: 7325 s is 2 h 2 min 5 s. Negative and NaN values
  // count as 0.
  const std::pair<double, std::string> cases[] = {
      {59.4, "59 s"},       {59.5, "1 min 00 s"}, {3599, "59 min 59 s"}, {3600, "1 h 00 min"},
      {7325, "2 h 02 min"}, {-3, "0 s"},          {0.5, "1 s"},          {std::nan(""), "0 s"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_duration(seconds), text) << seconds;
  // Far beyond what an integer can hold; only some text is asked for, not a particular one.
  EXPECT_FALSE(format_duration(1e300).empty());
}

// ---- Preview ---------------------------------------------------------------------------------------

Bytes ogg_head(std::size_t size, std::string_view codec) {
  // The codec's name starts at byte 28, after an Ogg page header of 27 bytes and a one-entry
  // segment table. The size must be at least 28, as the subtraction below is unsigned; a name that
  // does not fit is cut.
  Bytes b(size, 0);
  std::memcpy(b.data(), "OggS", 4);
  std::memcpy(b.data() + 28, codec.data(), std::min(codec.size(), size - 28));
  return b;
}

// For pieces longer than one byte, such as a character of two bytes in UTF-8, which the string
// constructor cannot repeat.
std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(FilePreview, Kinds) {
  struct Case {
    const char* what;
    Bytes bytes;
    FileKind kind;
  };
  const std::string a4096(4096, 'a');
  // Only the first 4096 bytes decide. With 4095 letters before it, a two-byte é is split by that
  // limit and no longer reads as UTF-8; with 4094 it just fits. Control characters may make up 5 %
  // of the characters, not the bytes: six U+0086 in 100 are too many. Line ends, tabs and U+0085
  // do not count as controls. At 35 bytes, OpusHead lacks its last letter.
  const Case cases[] = {
      {"empty", {}, FileKind::Text},
      {"35 bytes of OggS", ogg_head(35, "OpusHead"), FileKind::Other},
      {"OpusHead at 28", ogg_head(36, "OpusHead"), FileKind::Voice},
      {"Ogg Vorbis", ogg_head(58, "\x01vorbis"), FileKind::Other},
      {"plain text", bytes_of("Bonjour,\r\nvoici le compte-rendu.\n\tFin.\n"), FileKind::Text},
      {"4096 bytes of text", bytes_of(a4096), FileKind::Text},
      {"text, é cut at byte 4096", bytes_of(std::string(4095, 'a') + "é suite"), FileKind::Other},
      {"text, é ending at byte 4096", bytes_of(std::string(4094, 'a') + "é suite"), FileKind::Text},
      {"5 % controls", bytes_of(std::string(95, 'a') + std::string(5, '\x01')), FileKind::Text},
      {"6 % controls", bytes_of(std::string(94, 'a') + std::string(6, '\x01')), FileKind::Other},
      {"6 % U+0085", bytes_of(std::string(94, 'a') + repeated("\u0085", 6)), FileKind::Text},
      {"6 % U+0086", bytes_of(std::string(94, 'a') + repeated("\u0086", 6)), FileKind::Other},
      {"6 % DEL", bytes_of(std::string(94, 'a') + std::string(6, '\x7f')), FileKind::Other},
      {"invalid UTF-8", bytes_of("caf\xE9"), FileKind::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(file_kind(c.bytes, false), c.kind) << c.what;
  // The flag goes before the content: these bytes would otherwise be a voice message.
  EXPECT_EQ(file_kind(ogg_head(36, "OpusHead"), true), FileKind::Picture);
  EXPECT_EQ(kind_text(FileKind::Other), "fichier binaire (ZIP, PDF, programme…)");
  EXPECT_EQ(kind_text(FileKind::Voice), "message vocal");
}

TEST(FilePreview, TextExcerpt) {
  // Ten lines filling exactly 4096 bytes: 9 × 410 + 406.
  std::string ten;
  for (int i = 0; i < 9; ++i) ten += std::string(409, static_cast<char>('a' + i)) + "\n";
  ten += std::string(405, 'j') + "\n";
  ASSERT_EQ(ten.size(), 4096u);
  std::string eleven = ten;
  // The length stays at 4096, so the eleventh line alone must set more.
  eleven[200] = '\n';  // the first line cut in two
  std::string ten_open = ten;
  ten_open.back() = 'j';  // the last line without its line feed still counts as one

  struct Case {
    const char* what;
    std::string text;
    std::size_t lines;
    bool more;
  };
  // More is set either by an eleventh line or by text past 4096 bytes. In the long case only three
  // lines are begun, the third being the cut run of x.
  const Case cases[] = {
      {"ten lines in 4096 bytes", ten, 10, false},
      {"eleven lines", eleven, 10, true},
      {"ten, the last open", ten_open, 10, false},
      {"eleven, the last open", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11", 10, true},
      {"longer than 4096 bytes, two lines", "un\ndeux\n" + std::string(5000, 'x'), 3, true},
      {"empty", "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TextExcerpt e = text_excerpt(bytes_of(c.text));
    EXPECT_EQ(e.more, c.more);
    // Counts separators plus one, so the excerpt may not end with a line feed: ten lines need
    // exactly nine. An empty excerpt has no line at all.
    EXPECT_EQ(e.text.empty() ? 0 : std::ranges::count(e.text, '\n') + 1, static_cast<std::ptrdiff_t>(c.lines));
  }
  // A carriage return goes only together with the line feed after it; the lone one at the end
  // stays.
  EXPECT_EQ(text_excerpt(bytes_of("un\r\ndeux\r\ntrois\r")).text, "un\ndeux\ntrois\r");
}

TEST(FilePreview, ThumbnailAndDuration) {
  image::RgbPicture wide = image::RgbPicture::filled(40, 10, 200, 30, 30);
  const auto png = image::encode_png(40, 10, wide.rgb);
  ASSERT_TRUE(png);
  const auto thumbnail = preview_thumbnail(bytes_of(*png));
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(thumbnail->width, kPreviewWidth);  // stretched, proportions not kept
  EXPECT_EQ(thumbnail->height, kPreviewHeight);
  // The source has a single colour, so stretching it must leave this value at any point.
  EXPECT_EQ(thumbnail->pixel(100, 75)[0], 200);
  EXPECT_FALSE(preview_thumbnail(bytes_of("pas une image")));
  EXPECT_FALSE(preview_thumbnail({}));

  const std::vector<float> second(48000, 0.1f);
  // 48 000 samples at 48 000 per second make the one second read back below.
  const auto ogg = voice::encode_message(second, 48000, 6000);
  ASSERT_TRUE(ogg);
  EXPECT_EQ(file_kind(*ogg, false), FileKind::Voice);
  EXPECT_EQ(voice_duration_text(*ogg), "Durée : 1 s");
  // A header alone is enough to be taken for a voice message, but holds nothing to give a duration
  // from.
  EXPECT_FALSE(voice_duration_text(ogg_head(36, "OpusHead")));
}

TEST(FilePreview, TagFollowsTheContent) {
  Bytes a(300'000, 1);
  Bytes b = a;
  // 150 000 % 4096 is 2544, so the changed byte is number 147 456, a multiple of 4096. Moved to a
  // position the tag does not sample, the change would go unnoticed and the check would fail.
  b[150'000 - 150'000 % 4096] = 2;  // a word the tag samples, in the middle
  Bytes c = a;
  c.back() = 3;
  // The copy lies at another address, so the tag must come from the bytes and not from where they
  // are.
  EXPECT_EQ(preview_tag("p.png", a), preview_tag("p.png", Bytes(a)));
  EXPECT_NE(preview_tag("p.png", a), preview_tag("p.png", b));
  EXPECT_NE(preview_tag("p.png", a), preview_tag("p.png", c));
  EXPECT_NE(preview_tag("p.png", a), preview_tag("q.png", a));
  // Name and length come first. a, b and c share both, so the differences checked above have to
  // come from the part after them.
  EXPECT_TRUE(preview_tag("p.png", a).starts_with("p.png|300000|"));
  // An empty file still gets a tag, with nothing to sample.
  EXPECT_TRUE(preview_tag("vide", {}).starts_with("vide|0|"));
}

}  // namespace
