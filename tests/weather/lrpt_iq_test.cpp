// The IQ recording reader and the decode job's own steps: the open checks and their texts, sample
// scaling, sizes the header cannot be trusted with, read failures part-way, stop and progress.
// Recordings are written by hand (header and samples) into a temporary folder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "support/lrpt_pass.hpp"
#include "support/process.hpp"
#include "weather/meteor_lrpt.hpp"

namespace {

namespace lrpt = test_support::lrpt;
namespace fs = std::filesystem;
using lrpt::WavLayout;
using lrpt::WavSamples;

struct TempFolder {
  fs::path path{test_support::make_temp_dir("quelmar-lrpt")};
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path write(const std::string& name, std::span<const std::uint8_t> bytes) const {
    std::ofstream(path / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path / name;
  }
};

// Interleaved samples of a slow ramp, channel after channel.
std::vector<float> ramp(std::size_t frames, std::size_t channels) {
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(static_cast<double>(i % 512) / 512.0 - 0.5);
  return out;
}

const std::string kStereo =
    "Enregistrement IQ attendu : WAV stéréo (I à gauche, Q à droite). Un WAV audio mono ne contient pas le signal "
    "LRPT.";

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
      {"three channels", {.channels = 3, .rate = 250000}, kStereo},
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
    const auto path = dir.write("t.wav", lrpt::wav_bytes(c.layout, ramp(100, c.layout.channels)));
    const auto reader = meteor_lrpt::open_iq_wav(path.string());
    if (c.text.empty()) {
      ASSERT_TRUE(reader.has_value()) << reader.error();
      EXPECT_EQ(reader->sample_rate, c.layout.rate);
      EXPECT_EQ(reader->total_pairs, 100u);
    } else {
      ASSERT_FALSE(reader.has_value());
      EXPECT_EQ(reader.error(), c.text);
    }
  }
}

TEST(LrptIq, UnreadableFilesNameThePath) {
  const TempFolder dir;
  const std::vector<std::uint8_t> junk(300, 0x5A);
  for (const auto& path : {dir.write("junk.wav", junk), dir.path / "absent.wav"}) {
    const auto reader = meteor_lrpt::open_iq_wav(path.string());
    ASSERT_FALSE(reader.has_value());
    EXPECT_TRUE(reader.error().starts_with(path.string() + " : ")) << reader.error();
    EXPECT_GT(reader.error().size(), path.string().size() + 3);
    // The decode job passes the text on unchanged.
    const auto decoded = meteor_lrpt::decode_recording(path.string(), false, nullptr, nullptr);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), reader.error());
  }
}

TEST(LrptIq, SamplesAreScaledToFullScale) {
  const TempFolder dir;
  struct Case {
    WavSamples format;
    std::vector<std::uint8_t> data;  // one I, Q pair after another, as stored
    std::vector<float> want;
  };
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
    const auto block = meteor_lrpt::read_iq_block(*reader, 10);
    ASSERT_TRUE(block.has_value());
    ASSERT_EQ(block->size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_EQ((*block)[k].real(), c.want[2 * k]) << k;
      EXPECT_EQ((*block)[k].imag(), c.want[2 * k + 1]) << k;
    }
    EXPECT_EQ(reader->pairs_read, 2u);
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

TEST(LrptIq, SizesTheHeaderCannotBeTrustedWith) {
  const TempFolder dir;
  struct Case {
    const char* what;
    std::size_t samples;                    // in the file
    std::optional<std::uint32_t> declared;  // the RIFF data size, when not the true one
    bool rf64;
    std::uint64_t pairs;
  };
  const Case cases[] = {
      {"exact", 20000, std::nullopt, false, 10000},
      {"odd sample count", 20001, std::nullopt, false, 10000},
      {"truncated data chunk", 20000, 4'000'000, false, 10000},
      {"truncated, odd", 20001, 4'000'000, false, 10000},
      {"0xFFFFFFFF", 20000, 0xFFFFFFFFu, false, 10000},
      {"RF64", 20000, std::nullopt, true, 10000},
      {"RF64, odd", 20001, std::nullopt, true, 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto data = counting_samples(c.samples);
    auto bytes = lrpt::wav_header({.rf64 = c.rf64, .declared_data = c.declared}, data.size());
    bytes.insert(bytes.end(), data.begin(), data.end());
    auto reader = meteor_lrpt::open_iq_wav(dir.write("z.wav", bytes).string());
    ASSERT_TRUE(reader.has_value()) << reader.error();
    EXPECT_EQ(reader->total_pairs, c.pairs);
    std::uint64_t pairs = 0;
    bool in_order = true;
    while (true) {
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
  }
}

// A RIFF WAV past 4 GiB (sparse) with the recorder's 0xFFFFFFFF size: every pair to the end counts.
TEST(LrptIq, DataSizeOfAllOnesRunsPastFourGigabytes) {
  const TempFolder dir;
  const auto header = lrpt::wav_header({.declared_data = 0xFFFFFFFFu}, 0);
  const auto path = dir.write("big.wav", header);
  const std::uint64_t size = (std::uint64_t{9} << 29) + 2;  // 4.5 GiB and half a pair
  std::error_code error;
  fs::resize_file(path, size, error);
  if (error) GTEST_SKIP() << "no sparse file here: " << error.message();
  auto reader = meteor_lrpt::open_iq_wav(path.string());
  ASSERT_TRUE(reader.has_value()) << reader.error();
  EXPECT_EQ(reader->total_pairs, (size - header.size()) / 4);
  const auto block = meteor_lrpt::read_iq_block(*reader, 4);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->size(), 4u);
}

// The raw read of an untrusted data chunk scales every sample format as the header's own read
// does; an odd-sized chunk before it is padded; a chunk announced past the file holds no pairs.
TEST(LrptIq, UntrustedDataSizesInEveryFormat) {
  const TempFolder dir;
  std::vector<float> samples(40);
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
    const auto want = meteor_lrpt::read_iq_block(*reader, 100);
    ASSERT_TRUE(want.has_value());
    ASSERT_EQ(want->size(), 20u);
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
    const std::uint8_t odd[] = {'j', 'u', 'n', 'k', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    header.insert(header.begin() + 12, std::begin(odd), std::end(odd));
    const auto path = dir.write("odd.wav", header);
    const std::uint64_t size = (std::uint64_t{9} << 29) + 2;
    std::error_code error;
    fs::resize_file(path, size, error);
    if (error) GTEST_SKIP() << "no sparse file here: " << error.message();
    const auto reader = meteor_lrpt::open_iq_wav(path.string());
    ASSERT_TRUE(reader.has_value()) << reader.error();
    EXPECT_EQ(reader->total_pairs, (size - header.size()) / 4);
  }
}

TEST(LrptIq, EmptyDataStopAndProgress) {
  const TempFolder dir;
  // No data at all: a flushed decoder with every counter at 0, and no status written.
  {
    auto status = std::make_shared<core::Locked<meteor_lrpt::LrptStatus>>();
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
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    v = static_cast<float>(static_cast<double>(x >> 40) / 16777216.0 - 0.5) * 0.4f;
  }
  const auto path = dir.write("noise.wav", lrpt::wav_bytes({}, noise));
  {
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

}  // namespace
