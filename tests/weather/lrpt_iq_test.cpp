// The IQ recording reader and the decode job's own steps: the open checks and their texts, sample
// scaling, sizes the header cannot be trusted with, read failures part-way, stop and progress.
// Recordings are written by hand (header and samples) into a temporary folder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <unistd.h>

#include "support/lrpt_pass.hpp"
#include "support/process.hpp"
#include "weather/meteor_lrpt.hpp"

namespace {

namespace lrpt = test_support::lrpt;
namespace fs = std::filesystem;
using lrpt::WavLayout;
using lrpt::WavSamples;

// Each test owns one folder. The recordings it writes go when the object leaves scope, also when
// an ASSERT or GTEST_SKIP returns from the test early.
struct TempFolder {
  fs::path path{test_support::make_temp_dir("quelmar-lrpt")};
  ~TempFolder() {
    // remove_all without an error_code throws on failure, and an exception leaving a destructor
    // ends the whole test program. A failed clean-up is therefore dropped here.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path write(const std::string& name, std::span<const std::uint8_t> bytes) const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed back to be opened. Writing the same name again replaces the earlier
    // content, which lets the case loops reuse one file name.
    std::ofstream(path / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path / name;
  }
};

// Interleaved samples of a slow ramp, channel after channel.
std::vector<float> ramp(std::size_t frames, std::size_t channels) {
  std::vector<float> out(frames * channels);
  // The index runs over single samples, not frames, so neighbouring channels differ by 1/512.
  // Sample 0 is -0.5, sample 256 is 0, and sample 512 wraps back to -0.5, which keeps the values
  // inside ±1 for any length.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(static_cast<double>(i % 512) / 512.0 - 0.5);
  return out;
}

// Expected for one channel only. Three or six channels get the same first sentence but a second
// one that names their count.
const std::string kStereo =
    "Enregistrement IQ attendu : WAV stéréo (I à gauche, Q à droite). Un WAV audio mono ne contient pas le signal "
    "LRPT.";

// The table pins which refusal wins when a file has several faults: the 64-bit float format is
// named before a wrong channel count, and a wrong channel count before a low rate. Mono at 96 kHz
// must thus give the stereo text, not the rate text. The rate limit is inclusive, with 139999 Hz
// refused and 140000 Hz opened.
TEST(LrptIq, OpenChecksInOrder) {
  const TempFolder dir;
  struct Case {
    const char* what;
    WavLayout layout;
    std::string text;  // empty: opens
  };
  const std::string rate_96k =
      "Fréquence d’échantillonnage 96000 Hz trop basse : il faut au moins 140 kHz d’IQ (250 kHz à 1 MHz conseillés).";
  const Case cases[] = {
      {"mono", {.channels = 1, .rate = 250000}, kStereo},
      {"mono at 96 kHz: channels first", {.channels = 1, .rate = 96000}, kStereo},
      {"three channels",
       {.channels = 3, .rate = 250000},
       "Enregistrement IQ attendu : WAV stéréo (I à gauche, Q à droite). Ce WAV a 3 canaux."},
      {"six channels at 96 kHz",
       {.channels = 6, .rate = 96000},
       "Enregistrement IQ attendu : WAV stéréo (I à gauche, Q à droite). Ce WAV a 6 canaux."},
      {"96 kHz stereo", {.rate = 96000}, rate_96k},
      {"139 999 Hz",
       {.rate = 139999},
       "Fréquence d’échantillonnage 139999 Hz trop basse : il faut au moins 140 kHz d’IQ (250 kHz à 1 MHz "
       "conseillés)."},
      {"140 kHz", {.rate = 140000}, ""},
      {"64-bit float", {.samples = WavSamples::Float64}, "Lecture WAV impossible : échantillons flottants de 64 bits"},
      {"64-bit float mono",
       {.samples = WavSamples::Float64, .channels = 1},
       "Lecture WAV impossible : échantillons flottants de 64 bits"},
      {"RF64 at 1.024 MHz", {.rate = 1024000, .rf64 = true}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The ramp is sized from the layout's own channel count, so the file holds 100 frames whatever
    // that count is. For the stereo cases that open, 100 frames are the 100 pairs checked below.
    const auto path = dir.write("t.wav", lrpt::wav_bytes(c.layout, ramp(100, c.layout.channels)));
    const auto reader = meteor_lrpt::open_iq_wav(path.string());
    if (c.text.empty()) {
      ASSERT_TRUE(reader.has_value()) << reader.error();
      EXPECT_EQ(reader->sample_rate, c.layout.rate);
      EXPECT_EQ(reader->total_pairs, 100u);
    } else {
      // error() may be read only when there is no value, so this has to be an ASSERT that leaves
      // the test rather than an EXPECT that goes on.
      ASSERT_FALSE(reader.has_value());
      EXPECT_EQ(reader.error(), c.text);
    }
  }
}

// Files that cannot be read and content the WAV reader refuses: the French prefix, the path, then
// the file system's reason or the refusal with the reader's own detail.
TEST(LrptIq, UnreadableFilesNameThePathAndTheReason) {
  const TempFolder dir;
  const std::string not_wav = "le fichier n’est pas un WAV lisible (";
  struct Case {
    const char* what;
    fs::path path;
    std::string reason;  // after "{path} : "; a refusal ends with the reader's detail and ")"
  };
  const auto locked = dir.write("locked.wav", lrpt::wav_bytes({}, ramp(10, 2)));
  auto header = lrpt::wav_header({}, 0);
  // Thirty bytes stop short of the 44 that the smallest PCM WAV header takes, so the file begins
  // like a WAV but ends before its sample data is announced.
  header.resize(30);
  // The rights are taken away only after the content is written, or the write itself would fail.
  // The folder can still be removed at the end, because deleting a file needs rights on its folder
  // and not on the file.
  fs::permissions(locked, fs::perms::none);
  const Case cases[] = {
      {"absent", dir.path / "absent.wav", "fichier ou dossier introuvable (No such file or directory)"},
      {"a folder", dir.path, "est un dossier (Is a directory)"},
      {"under a file", dir.write("plain.wav", std::vector<std::uint8_t>(50, 1)) / "x.wav",
       "n’est pas un dossier (Not a directory)"},
      {"no permission", locked, "permission refusée (Permission denied)"},
      {"junk", dir.write("junk.wav", std::vector<std::uint8_t>(300, 0x5A)), not_wav},
      {"empty file", dir.write("empty.wav", {}), not_wav},
      {"header cut short", dir.write("short.wav", header), not_wav},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.reason.starts_with("permission") && ::geteuid() == 0) continue;  // root reads everything
    const auto reader = meteor_lrpt::open_iq_wav(c.path.string());
    ASSERT_FALSE(reader.has_value());
    const std::string head = "Lecture WAV impossible : " + c.path.string() + " : ";
    // The detail inside the parentheses comes from the WAV reader, so its wording is not fixed
    // here. Only the text before it and the closing parenthesis are.
    if (c.reason == not_wav) {
      EXPECT_TRUE(reader.error().starts_with(head + not_wav)) << reader.error();
      EXPECT_TRUE(reader.error().ends_with(")")) << reader.error();
      // With an empty detail the text would be exactly the head, the prefix and ")" long. Being
      // strictly longer proves that at least one byte of detail stands between the parentheses.
      EXPECT_GT(reader.error().size(), head.size() + not_wav.size() + 1);
    } else {
      EXPECT_EQ(reader.error(), head + c.reason);
    }
    // The decode job passes the text on unchanged.
    const auto decoded = meteor_lrpt::decode_recording(c.path.string(), false, nullptr, nullptr);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), reader.error());
  }
}

// Unsigned 8-bit samples are centred on 128 and divided by 128; signed ones are divided by 2 to
// the power of their bits minus one. The lowest code thus gives exactly -1, while the highest
// stays one step below +1.
TEST(LrptIq, SamplesAreScaledToFullScale) {
  const TempFolder dir;
  struct Case {
    WavSamples format;
    std::vector<std::uint8_t> data;  // one I, Q pair after another, as stored
    std::vector<float> want;
  };
  // Bytes are little-endian. In the Int16 row FD FF is -3, giving -3/32768; in the Int24 row 00 00
  // C0 is -4194304, and divided by 8388608 that is -0.5. The divisors are powers of two and the
  // chosen values fit a float's 24-bit significand, so the results can be compared exactly with no
  // tolerance.
  const Case cases[] = {
      {WavSamples::U8, {0, 128, 255, 64}, {-1.0f, 0.0f, 127.0f / 128, -0.5f}},
      {WavSamples::Int16,
       {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x40, 0xFD, 0xFF},
       {-1.0f, 32767.0f / 32768, 0.5f, -3.0f / 32768}},
      {WavSamples::Int24,
       {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0x00, 0x00, 0xC0},
       {-1.0f, 8388607.0f / 8388608, 1.0f / 8388608, -0.5f}},
      {WavSamples::Int32,
       {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0},
       {-1.0f, 0.5f, 256.0f / 2147483648.0f, -0.25f}},
      {WavSamples::Float32,
       {0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x80, 0xBE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3E},
       {1.5f, -0.25f, 0.0f, 0.25f}},  // floats unchanged, beyond ±1 too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    auto bytes = lrpt::wav_header({.samples = c.format}, c.data.size());
    bytes.insert(bytes.end(), c.data.begin(), c.data.end());
    auto reader = meteor_lrpt::open_iq_wav(dir.write("s.wav", bytes).string());
    ASSERT_TRUE(reader.has_value()) << reader.error();
    ASSERT_EQ(reader->total_pairs, 2u);
    // Ten pairs are asked for and two are there: a short block is a normal result, not an error.
    const auto block = meteor_lrpt::read_iq_block(*reader, 10);
    ASSERT_TRUE(block.has_value());
    ASSERT_EQ(block->size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_EQ((*block)[k].real(), c.want[2 * k]) << k;
      EXPECT_EQ((*block)[k].imag(), c.want[2 * k + 1]) << k;
    }
    EXPECT_EQ(reader->pairs_read, 2u);
    // The end of the data is a value holding an empty block, not an error, and asking again leaves
    // pairs_read alone. The reading loop in the next test depends on this to stop.
    const auto after = meteor_lrpt::read_iq_block(*reader, 10);
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->empty());
    EXPECT_EQ(reader->pairs_read, 2u);
  }
}

// Pairs i of the test data: I = i / 32768, Q = −i / 32768.
std::vector<std::uint8_t> counting_samples(std::size_t samples) {
  std::vector<float> v(samples);
  for (std::size_t s = 0; s < samples; ++s)
    v[s] = static_cast<float>((s % 2 ? -1.0 : 1.0) * static_cast<double>((s / 2) % 30000) / 32768.0);
  std::vector<std::uint8_t> out;
  lrpt::append_samples(out, v, WavSamples::Int16);
  return out;
}

// Every size the header cannot be trusted with reads the pairs the file holds; a cut recording
// (a header that announces more, or data that ends inside a sample) is said so in the end text.
TEST(LrptIq, SizesTheHeaderCannotBeTrustedWith) {
  const TempFolder dir;
  struct Case {
    const char* what;
    std::size_t samples;                    // written
    std::optional<std::uint32_t> declared;  // the RIFF data size, when not the one written
    bool rf64;
    std::size_t cut;  // bytes then taken off the end of the file
    std::uint64_t pairs;
    std::string warning;
  };
  const std::string cut = " · enregistrement tronqué : l’en-tête annonce ";
  // A pair is 4 bytes here, so 20000 samples are 40000 bytes or 10000 pairs. Cutting 401 bytes
  // leaves 39599, which is 9899 pairs and 3 bytes over, so the end lies inside a sample. An odd
  // sample count leaves 2 bytes over, a whole I, and that alone gives no mid-sample note. A size
  // of 0xFFFFFFFF counts as no announcement: no warning appears unless the data ends inside a
  // sample, and then no announced count is quoted.
  const Case cases[] = {
      {"exact", 20000, std::nullopt, false, 0, 10000, ""},
      {"odd sample count", 20001, std::nullopt, false, 0, 10000, ""},
      {"header announces more", 20000, 4'000'000, false, 0, 10000,
       cut + "1000000 paires IQ, le fichier en contient 10000"},
      {"announces more, odd", 20001, 4'000'000, false, 0, 10000,
       cut + "1000000 paires IQ, le fichier en contient 10000"},
      {"cut between pairs", 20000, std::nullopt, false, 400, 9900,
       cut + "10000 paires IQ, le fichier en contient 9900"},
      {"cut mid-sample", 20000, std::nullopt, false, 1, 9999,
       cut + "10000 paires IQ, le fichier en contient 9999, coupé au milieu d’un échantillon"},
      {"announces one pair, holds none", 2, std::nullopt, false, 4, 0, cut + "1 paire IQ, le fichier en contient 0"},
      {"0xFFFFFFFF", 20000, 0xFFFFFFFFu, false, 0, 10000, ""},
      {"0xFFFFFFFF, mid-sample", 20000, 0xFFFFFFFFu, false, 3, 9999,
       " · enregistrement tronqué au milieu d’un échantillon"},
      {"RF64", 20000, std::nullopt, true, 0, 10000, ""},
      {"RF64, odd", 20001, std::nullopt, true, 0, 10000, ""},
      {"RF64, cut mid-sample", 20000, std::nullopt, true, 401, 9899,
       cut + "10000 paires IQ, le fichier en contient 9899, coupé au milieu d’un échantillon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto data = counting_samples(c.samples);
    // The header is built from the full size before the cut below, so a shortened file still
    // announces what it held before. That difference is what the warning reports.
    auto bytes = lrpt::wav_header({.rf64 = c.rf64, .declared_data = c.declared}, data.size());
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.resize(bytes.size() - c.cut);
    const auto path = dir.write("z.wav", bytes);
    auto reader = meteor_lrpt::open_iq_wav(path.string());
    ASSERT_TRUE(reader.has_value()) << reader.error();
    EXPECT_EQ(reader->total_pairs, c.pairs);
    std::uint64_t pairs = 0;
    // Mismatches are gathered in one flag, so a shift in the data gives one failure instead of
    // thousands.
    bool in_order = true;
    while (true) {
      // Blocks of at most 3000 pairs mean that 10000 pairs take several reads. A pair lost or
      // repeated where two blocks meet would shift the count and clear in_order.
      const auto block = meteor_lrpt::read_iq_block(*reader, 3000);
      ASSERT_TRUE(block.has_value()) << block.error();
      if (block->empty()) break;
      for (const auto& s : *block) {
        const float want = static_cast<float>(static_cast<double>(pairs % 30000) / 32768.0);
        in_order = in_order && s == std::complex<float>(want, -want);
        ++pairs;
      }
    }
    EXPECT_TRUE(in_order);
    EXPECT_EQ(pairs, c.pairs);
    EXPECT_EQ(reader->pairs_read, c.pairs);
    // The same file goes through the whole job as well, so that its pair count and end text are
    // held to what the reader delivered.
    const auto decoded = meteor_lrpt::decode_recording(path.string(), false, nullptr, nullptr);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->pairs, c.pairs);
    EXPECT_EQ(meteor_lrpt::decode_warning(*decoded), c.warning);
  }
}

// A RIFF WAV past 4 GiB (sparse) with the recorder's 0xFFFFFFFF size: every pair to the end counts.
TEST(LrptIq, DataSizeOfAllOnesRunsPastFourGigabytes) {
  const TempFolder dir;
  const auto header = lrpt::wav_header({.declared_data = 0xFFFFFFFFu}, 0);
  const auto path = dir.write("big.wav", header);
  // 9 × 2^29 is 4831838208, above the 4294967295 that a 32-bit size can hold. A byte count kept in
  // 32 bits would wrap and give far too few pairs.
  const std::uint64_t size = (std::uint64_t{9} << 29) + 2;  // 4.5 GiB and half a pair
  std::error_code error;
  // Growing the file fills it with zeros that take no disk space where sparse files are supported.
  // Where the call fails the test is skipped, not failed.
  fs::resize_file(path, size, error);
  if (error) GTEST_SKIP() << "no sparse file here: " << error.message();
  auto reader = meteor_lrpt::open_iq_wav(path.string());
  ASSERT_TRUE(reader.has_value()) << reader.error();
  EXPECT_EQ(reader->total_pairs, (size - header.size()) / 4);
  // Four pairs are enough to show that reading starts; going through the more than 1.2 billion
  // announced by total_pairs would take far too long.
  const auto block = meteor_lrpt::read_iq_block(*reader, 4);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->size(), 4u);
}

// The raw read of an untrusted data chunk scales every sample format as the header's own read
// does; an odd-sized chunk before it is padded; a chunk announced past the file holds no pairs.
TEST(LrptIq, UntrustedDataSizesInEveryFormat) {
  const TempFolder dir;
  std::vector<float> samples(40);
  // The values run from -0.3 to about 0.31, so both signs occur and no integer format clips. Forty
  // samples make the 20 pairs expected below.
  for (std::size_t s = 0; s < samples.size(); ++s) samples[s] = static_cast<float>(static_cast<double>(s) / 64.0 - 0.3);
  for (const auto format :
       {WavSamples::U8, WavSamples::Int16, WavSamples::Int24, WavSamples::Int32, WavSamples::Float32}) {
    SCOPED_TRACE(static_cast<int>(format));
    std::vector<std::uint8_t> data;
    lrpt::append_samples(data, samples, format);
    auto trusted = lrpt::wav_header({.samples = format}, data.size());
    trusted.insert(trusted.end(), data.begin(), data.end());
    auto reader = meteor_lrpt::open_iq_wav(dir.write("t.wav", trusted).string());
    ASSERT_TRUE(reader.has_value()) << reader.error();
    // The block read under a correct header serves as the reference, so no expected values are
    // written out per format.
    const auto want = meteor_lrpt::read_iq_block(*reader, 100);
    ASSERT_TRUE(want.has_value());
    ASSERT_EQ(want->size(), 20u);
    // Both sizes exceed the real data, which is 160 bytes at most. The first is the all-ones
    // marker and the second an ordinary number that is too large; they must give the same pairs.
    for (const std::uint32_t declared : {0xFFFFFFFFu, 1000000u}) {
      auto bytes = lrpt::wav_header({.samples = format, .declared_data = declared}, data.size());
      bytes.insert(bytes.end(), data.begin(), data.end());
      auto untrusted = meteor_lrpt::open_iq_wav(dir.write("u.wav", bytes).string());
      ASSERT_TRUE(untrusted.has_value()) << untrusted.error();
      EXPECT_EQ(untrusted->total_pairs, 20u);
      const auto got = meteor_lrpt::read_iq_block(*untrusted, 100);
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *want);
    }
  }
  // All ones and nothing behind the header: no pairs, a decoder with no counters.
  {
    const auto path = dir.write("none.wav", lrpt::wav_header({.declared_data = 0xFFFFFFFFu}, 0));
    const auto reader = meteor_lrpt::open_iq_wav(path.string());
    ASSERT_TRUE(reader.has_value()) << reader.error();
    EXPECT_EQ(reader->total_pairs, 0u);
    const auto decoded = meteor_lrpt::decode_recording(path.string(), false, nullptr, nullptr);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->decoder.inspect().symbols_fed, 0u);
    EXPECT_FALSE(decoded->read_error.has_value());
  }
  // Past 4 GiB behind an odd-sized chunk and its pad byte.
  {
    auto header = lrpt::wav_header({.declared_data = 0xFFFFFFFFu}, 0);
    // The length field says 3, but the chunk takes 12 bytes: 8 of header, 3 of content and a pad
    // byte, since RIFF chunks start on even offsets. A reader that forgot the pad would look for
    // the next chunk one byte too early.
    const std::uint8_t odd[] = {'j', 'u', 'n', 'k', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    // Offset 12 is just behind the RIFF tag, its size and the WAVE tag, so the extra chunk comes
    // before the others.
    header.insert(header.begin() + 12, std::begin(odd), std::end(odd));
    const auto path = dir.write("odd.wav", header);
    const std::uint64_t size = (std::uint64_t{9} << 29) + 2;
    std::error_code error;
    fs::resize_file(path, size, error);
    if (error) GTEST_SKIP() << "no sparse file here: " << error.message();
    const auto reader = meteor_lrpt::open_iq_wav(path.string());
    ASSERT_TRUE(reader.has_value()) << reader.error();
    // header.size() already includes the 12 inserted bytes. Counting from the place where the data
    // would start without them would give 3 pairs too many.
    EXPECT_EQ(reader->total_pairs, (size - header.size()) / 4);
  }
}

TEST(LrptIq, EmptyDataStopAndProgress) {
  const TempFolder dir;
  // No data at all: a flushed decoder with every counter at 0, and no status written.
  {
    auto status = std::make_shared<core::Locked<meteor_lrpt::LrptStatus>>();
    // The job is not expected to produce 0.25 itself, so finding it again afterwards shows that
    // progress was left alone.
    status->value.progress = 0.25f;
    const auto path = dir.write("empty.wav", lrpt::wav_header({}, 0));
    const auto decoded =
        meteor_lrpt::decode_recording(path.string(), true, status, std::make_shared<std::atomic<bool>>(false));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    const auto& d = decoded->decoder;
    EXPECT_EQ(d.inspect().symbols_fed + d.inspect().cadus_found + d.inspect().frames_ok + d.inspect().rs_corrections +
                  d.inspect().image_packets + d.inspect().last_packet_time,
              0u);
    EXPECT_FALSE(d.inspect().first_packet_time.has_value());
    EXPECT_FALSE(d.inspect().code_locked);
    EXPECT_FALSE(decoded->read_error.has_value());
    EXPECT_TRUE(meteor_lrpt::build_images(d).empty());
    EXPECT_EQ(status->value.progress, 0.25f);
  }
  // Noise of 2.5 blocks, odd sample count.
  std::vector<float> noise(2 * (2 * meteor_lrpt::IQ_BLOCK + 30000) + 1);
  std::uint64_t x = 1;
  for (float& v : noise) {
    // The fixed seed gives the same noise on each run, and the unsigned product wraps modulo 2^64
    // by definition. The shift keeps the top 24 bits, because the low bits of such a generator
    // repeat quickly. Divided by 2^24, centred and scaled, the samples lie from -0.2 up to just
    // under 0.2.
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    v = static_cast<float>(static_cast<double>(x >> 40) / 16777216.0 - 0.5) * 0.4f;
  }
  const auto path = dir.write("noise.wav", lrpt::wav_bytes({}, noise));
  {
    // The stop flag is already set when the job starts. The job must return the stop text as an
    // error and leave the seeded progress and the symbol count untouched.
    auto status = std::make_shared<core::Locked<meteor_lrpt::LrptStatus>>();
    status->value.progress = 0.25f;
    status->value.attempt = "QPSK";
    const auto decoded =
        meteor_lrpt::decode_recording(path.string(), false, status, std::make_shared<std::atomic<bool>>(true));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), "Décodage arrêté.");
    EXPECT_EQ(status->value.progress, 0.25f);
    EXPECT_EQ(status->value.symbols_fed, 0u);
  }
  {
    // A run to the end brings progress to 1 but keeps the attempt text, which belongs to whoever
    // started the job.
    auto status = std::make_shared<core::Locked<meteor_lrpt::LrptStatus>>();
    status->value.attempt = "QPSK (essai 2/2)";
    const auto decoded =
        meteor_lrpt::decode_recording(path.string(), false, status, std::make_shared<std::atomic<bool>>(false));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(status->value.progress, 1.0f);
    EXPECT_EQ(status->value.attempt, "QPSK (essai 2/2)");
    EXPECT_FALSE(decoded->decoder.inspect().code_locked);
    EXPECT_EQ(decoded->decoder.inspect().frames_ok, 0u);
    // Every pair was demodulated: 72 000 symbols a second, within the filters' delay.
    const double seconds = static_cast<double>(2 * meteor_lrpt::IQ_BLOCK + 30000) / 250000.0;
    EXPECT_NEAR(static_cast<double>(status->value.symbols_fed), seconds * 72000.0, 200.0);
    EXPECT_EQ(status->value.symbols_fed, decoded->decoder.inspect().symbols_fed);
  }
}

// Pairs of a float WAV with a non-finite or absurd part are taken as 0, counted and reported; a
// recording of nothing but such pairs or zeros shows no carrier lock and a finite offset.
TEST(LrptIq, AbsurdPairsAreCountedInTheEndText) {
  const TempFolder dir;
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, std::complex<float>>> bad;  // pair index, value
    std::uint64_t zeroed;
    std::string warning;
    std::optional<float> everywhere{};  // every sample this value instead of the noise
  };
  // 1e6 is still accepted while 1e16 is not. One bad part condemns the whole pair, as with 1e16
  // beside 0.1, and a pair with two bad parts counts once, as with 3e38 twice. The text has
  // separate singular and plural forms.
  const Case cases[] = {
      {"none", {{1000, {1e6f, -1e6f}}}, 0, ""},
      {"1e16",
       {{1000, {1e16f, 0.1f}}},
       1,
       " · 1 paire IQ aberrante (valeur non finie ou hors d’échelle) comptée comme 0"},
      {"NaN, infinity, 3e38",
       {{10, {nan, 0.0f}}, {70000, {0.0f, -inf}}, {140000, {3e38f, 3e38f}}},
       3,
       " · 3 paires IQ aberrantes (valeurs non finies ou hors d’échelle) comptées comme 0"},
      {"all NaN",
       {},
       200000,
       " · 200000 paires IQ aberrantes (valeurs non finies ou hors d’échelle) comptées comme 0",
       nan},
      {"all zero", {}, 0, "", 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> samples(2 * 200000);
    std::uint64_t x = 7;
    for (float& v : samples) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      v = c.everywhere.value_or(static_cast<float>(static_cast<double>(x >> 40) / 16777216.0 - 0.5) * 0.4f);
    }
    // Bad values are put in after the noise, at samples 2 × at and 2 × at + 1. Pair 70000
    // therefore sits at samples 140000 and 140001.
    for (const auto& [at, value] : c.bad) {
      samples[2 * at] = value.real();
      samples[2 * at + 1] = value.imag();
    }
    const auto path = dir.write("f.wav", lrpt::wav_bytes({.samples = WavSamples::Float32}, samples));
    auto status = std::make_shared<core::Locked<meteor_lrpt::LrptStatus>>();
    const auto decoded =
        meteor_lrpt::decode_recording(path.string(), false, status, std::make_shared<std::atomic<bool>>(false));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->zeroed_pairs, c.zeroed);
    // Zeroed pairs stay in the total: they keep their place in time and are not removed from the
    // stream.
    EXPECT_EQ(decoded->pairs, 200000u);
    EXPECT_EQ(meteor_lrpt::decode_warning(*decoded), c.warning);
    // A NaN spreads through each sum it enters, so a single one reaching the carrier estimate
    // could leave the offset non-finite.
    EXPECT_TRUE(std::isfinite(status->value.carrier_offset_hz));
    if (c.everywhere) {
      EXPECT_FALSE(status->value.carrier_locked);
    }
  }
}

}  // namespace
