/*
 * Feeds blocks of samples to PassWriter and reads the WAV back to check what it stored. The blocks
 * carry the index of their first sample, from which the writer finds gaps, and a clock held by the
 * test stands in for the wall clock when that index starts again. Most tests call add() directly,
 * then finish() for the report, and compare the report with the samples in the file. The last one
 * runs the writer on its own thread behind channels and examines the file before the writer has
 * ended.
 */
#include "tracking/pass_writer.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One second of audio is kRate samples, so the tables below can state gaps as seconds times kRate.
constexpr std::uint32_t kRate = 8000;

struct Wav {
  std::uint32_t rate = 0;
  int channels = 0;
  int format = 0;
  std::vector<std::int16_t> samples;
};

// What libsndfile reads back from a file.
Wav read_wav(const fs::path& path) {
  // libsndfile expects `format` to be zero when a file is opened for reading, hence the zeroed
  // struct.
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  if (!sf) {
    // ASSERT_ macros need a function that returns void, so the failure is recorded and an empty
    // Wav returned. The null handle asks libsndfile for the error of the last failed open.
    ADD_FAILURE() << "unreadable WAV " << path << ": " << sf_strerror(nullptr);
    return {};
  }
  Wav wav{static_cast<std::uint32_t>(info.samplerate), info.channels, info.format, {}};
  wav.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  // Fails on a short read, when the file holds fewer samples than its header declares.
  EXPECT_EQ(sf_read_short(sf, wav.samples.data(), static_cast<sf_count_t>(wav.samples.size())),
            static_cast<sf_count_t>(wav.samples.size()));
  sf_close(sf);
  return wav;
}

// The RIFF and "data" sizes that the header declares (a 44-byte canonical header); none when the
// file does not start with such a header.
std::optional<std::pair<std::uint32_t, std::uint32_t>> header_sizes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char h[44] = {};
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return std::nullopt;
  if (std::string(reinterpret_cast<char*>(h + 36), 4) != "data") return std::nullopt;
  // Builds a little-endian number byte by byte, whatever the machine's own order. The top byte is
  // made unsigned before the shift by 24, since a set high bit would not fit in an int.
  const auto u32 = [&](int at) {
    return static_cast<std::uint32_t>(h[at] | h[at + 1] << 8 | h[at + 2] << 16 |
                                      static_cast<std::uint32_t>(h[at + 3]) << 24);
  };
  // In this layout the RIFF size is at offset 4 and the size of the audio data at offset 40, just
  // after the "data" tag checked above.
  return std::pair{u32(4), u32(40)};
}

// A constant value makes the RMS level and the stored 16-bit number easy to predict. `first` is
// the block's position in the worker's own sample count.
audio::AudioChunk block(std::uint64_t first, std::size_t length, float value = 0.25f, std::uint32_t rate = kRate) {
  return {std::vector<float>(length, value), first, rate};
}

class PassWriterTest : public ::testing::Test {
 protected:
  fs::path folder = test_support::make_temp_dir("pass-writer");
  fs::path wav = folder / "20250307-184205_ISS-ZARYA_el63.wav";
  std::shared_ptr<core::TimePoint> clock = std::make_shared<core::TimePoint>(core::TimePoint{} + 20000h);
  // The lambda holds its own pointer to the shared time, so assigning *clock in a test moves the
  // time the writer sees. `clock` must be declared before `now`, as this initialiser reads it.
  std::function<core::TimePoint()> now = [c = clock] { return *c; };
  void TearDown() override { fs::remove_all(folder); }
};

// The second block starts `gap` samples after the end of the first. For 25 s that is 200,000
// samples, of which 80,000 are written as zeros. The starting index of 5000 adds no silence:
// positions count from the first block received.
TEST_F(PassWriterTest, GapsBecomeSilenceOfAtMostTenSeconds) {
  struct Case {
    const char* name;
    std::uint64_t gap;
    std::uint64_t zeros;
  } cases[] = {
      {"none", 0, 0},
      {"3 s", 3 * kRate, 3 * kRate},
      {"10 s", 10 * kRate, 10 * kRate},
      {"25 s", 25 * kRate, 10 * kRate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(wav);
    passes::PassWriter writer(wav, now);
    writer.add(block(5000, 800, 0.5f));
    writer.add(block(5000 + 800 + c.gap, 400, -0.5f));
    const auto report = writer.finish(0, 0);
    EXPECT_FALSE(report.error);
    EXPECT_EQ(report.silence, c.zeros);
    EXPECT_EQ(report.samples, 1200 + c.zeros);
    EXPECT_FLOAT_EQ(report.rms, 0.5f);  // the inserted silence is not audio
    const Wav read = read_wav(wav);
    ASSERT_EQ(read.samples.size(), 1200 + c.zeros);
    // 0.5 × 32767 is 16383.5 and the fraction is dropped. Truncation towards zero makes the
    // negative block -16383 rather than -16384.
    EXPECT_EQ(read.samples[799], 16383);
    if (c.zeros) {
      EXPECT_EQ(read.samples[800], 0);
      EXPECT_EQ(read.samples[800 + c.zeros - 1], 0);
    }
    EXPECT_EQ(read.samples[800 + c.zeros], -16383);
  }
}

// When the index falls back to 0 it no longer tells how much audio was lost, so the silence is the
// time elapsed since audio_start less the audio already held and the new block. At 30 s, 31 s are
// due and 2 s are held, and the missing 29 s are cut to 10. At 0 s, 1 s is due against 2 s held,
// and the negative difference counts as none.
TEST_F(PassWriterTest, RestartedWorkerMeasuredByTheWallClock) {
  struct Case {
    const char* name;
    std::chrono::milliseconds later;  // from the first block's arrival to the restarted one's
    std::uint64_t zeros;
  } cases[] = {
      // The file starts 1 s before the first block arrived: 6 s later 7 s are due and 2 s are held.
      {"5 s missing", 6000ms, 5 * kRate},
      {"as much audio as time", 1000ms, 0},
      {"more audio than time", 0ms, 0},
      {"over 10 s missing", 30000ms, 10 * kRate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(wav);
    const core::TimePoint t0 = *clock;
    passes::PassWriter writer(wav, now);
    writer.add(block(2'000'000, kRate));
    // The first block lasts 1 s and is taken to end when it arrives, so the audio began 1 s
    // earlier.
    EXPECT_EQ(writer.report().audio_start, t0 - 1s);
    *clock = t0 + c.later;
    writer.add(block(0, kRate));  // the worker counts from 0 again
    // Continues from the restarted count. The expected totals hold only if the writer has adopted
    // the new numbering and adds no second silence.
    writer.add(block(kRate, 100));
    const auto report = writer.finish(0, 0);
    EXPECT_EQ(report.silence, c.zeros);
    EXPECT_EQ(report.samples, 2 * kRate + 100 + c.zeros);
    EXPECT_EQ(read_wav(wav).samples.size(), report.samples);
    *clock = t0;
  }
}

TEST_F(PassWriterTest, SamplesClampedAndTruncatedPeakCountsTheClampedValue) {
  passes::PassWriter writer(wav, now);
  writer.add({{1.5f, 1.0f, -1.0f, -1.5f, 0.5f, -0.25f, 0.00002f, -0.00002f}, 0, kRate});
  const auto report = writer.finish(0, 0);
  EXPECT_FLOAT_EQ(report.peak, 1.0f);
  const Wav read = read_wav(wav);
  EXPECT_EQ(read.rate, kRate);
  EXPECT_EQ(read.channels, 1);
  EXPECT_EQ(read.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(read.samples, (std::vector<std::int16_t>{32767, 32767, -32767, -32767, 16383, -8191, 0, 0}));
}

// A NaN is written as 0 but still takes its place, so the sample count and the timing are kept.
// Infinity is clamped to 1. The squares then add up to 0.25 + 1 + 0.25 = 1.5 over five samples.
TEST_F(PassWriterTest, SamplesThatAreNotANumberWrittenAsZero) {
  passes::PassWriter writer(wav, now);
  const float nan = std::nanf("");
  writer.add({{0.5f, nan, -nan, std::numeric_limits<float>::infinity(), 0.5f}, 0, kRate});
  const auto report = writer.finish(0, 0);
  EXPECT_FALSE(report.error);
  EXPECT_EQ(report.samples, 5u);
  EXPECT_FLOAT_EQ(report.peak, 1.0f);
  EXPECT_FLOAT_EQ(report.rms, std::sqrt(1.5f / 5.0f));  // the levels stay numbers
  EXPECT_EQ(read_wav(wav).samples, (std::vector<std::int16_t>{16383, 0, 0, 32767, 16383}));
}

// The level is 20 × log10 of the value with a floor of -120: 1e-7 would be -140. Zero and negative
// values have no logarithm and take the floor too.
TEST_F(PassWriterTest, LevelsInDbfs) {
  struct Case {
    float linear;
    float dbfs;
  } cases[] = {{1.0f, 0.0f}, {0.5f, -6.0206f}, {0.001f, -60.0f}, {1e-7f, -120.0f}, {0.0f, -120.0f}, {-1.0f, -120.0f}};
  for (const auto& c : cases) EXPECT_NEAR(passes::level_dbfs(c.linear), c.dbfs, 1e-3) << c.linear;

  passes::PassWriter writer(wav, now);
  writer.add(block(0, 4000, 0.0f));
  const auto report = writer.finish(0, 0);
  EXPECT_EQ(report.samples, 4000u);
  EXPECT_EQ(report.rms, 0.0f);
  EXPECT_EQ(passes::level_dbfs(report.rms), -120.0f);
}

TEST_F(PassWriterTest, FirstBlockFixesTheRateAndTheStart) {
  passes::PassWriter writer(wav, now);
  EXPECT_FALSE(fs::exists(wav));  // the file waits for audio
  writer.add(block(7, 4000, 0.1f, 48000));
  EXPECT_TRUE(fs::exists(wav));
  writer.add(block(4007, 4000, 0.1f, 44100));  // another rate: dropped
  // Has the same index as the dropped block. No silence and 4480 samples in all show that the
  // dropped block did not move the expected position.
  writer.add(block(4007, 480, 0.1f, 48000));
  const auto report = writer.finish(0, 0);
  EXPECT_EQ(report.sample_rate, 48000u);
  EXPECT_EQ(report.samples, 4480u);
  EXPECT_EQ(report.silence, 0u);
  // 4000 samples at 48 kHz: 83,333 µs before the block arrived.
  EXPECT_EQ(report.audio_start, *clock - 83333us);
  EXPECT_EQ(read_wav(wav).rate, 48000u);
}

// The parent folder is missing and the writer does not create it. The error from the first block
// is kept until finish(), and the report counts no samples and no rate, as nothing was stored.
TEST_F(PassWriterTest, UncreatableFileStopsTheWriting) {
  passes::PassWriter writer(folder / "absent" / "x.wav", now);
  writer.add(block(0, 800));
  writer.add(block(800, 800));
  const auto report = writer.finish(3, 0);
  ASSERT_TRUE(report.error);
  EXPECT_NE(report.error->find("création de « x.wav » impossible"), std::string::npos) << *report.error;
  EXPECT_EQ(report.samples, 0u);
  EXPECT_EQ(report.sample_rate, 0u);
}

// A writer whose thread never reaches its end (the program died mid-pass) leaves a file that
// still reads back with the audio written so far.
TEST_F(PassWriterTest, FileReadableBeforeTheWriterEnds) {
  auto [chunks_tx, chunks_rx] = core::make_channel<audio::AudioChunk>(passes::kTapCapacity);
  auto [reports_tx, reports_rx] = core::make_channel<passes::WriterReport>();
  std::thread thread(passes::run_pass_writer,
                     passes::WriterJob{std::move(chunks_rx), wav, 0, 0, std::move(reports_tx), now});
  std::vector<float> sent;
  for (std::uint64_t i = 0; i < 10; ++i) {
    // Each block has its own level, from 0 to 0.45, so blocks lost or swapped show up in the
    // comparison below.
    auto b = block(i * 800, 800, static_cast<float>(i) / 20.0f);
    sent.insert(sent.end(), b.samples.begin(), b.samples.end());
    ASSERT_EQ(chunks_tx.try_send(std::move(b)), core::SendStatus::Sent);
  }
  // Wait until the writer has taken all ten blocks into the file (44-byte header, 2 bytes a sample)
  // and has written the header that follows them (the data lands before its header).
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::error_code ec;
  const auto data_declared = [&] {
    const auto sizes = header_sizes(wav);
    return sizes && sizes->second == 2 * sent.size();
  };
  // The error_code form returns a huge value instead of throwing while the file does not exist
  // yet. The deadline turns a stuck writer into a failed test rather than an endless wait.
  while ((fs::file_size(wav, ec) != 44 + 2 * sent.size() || !data_declared()) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  const fs::path copy = folder / "copy.wav";
  fs::copy_file(wav, copy);  // the file as a crash would leave it
  // Readers that trust the header (not only libsndfile, which mends it) see the audio.
  const auto sizes = header_sizes(copy);
  ASSERT_TRUE(sizes);
  EXPECT_EQ(sizes->second, 2 * sent.size());
  // 8000 samples take 16,000 bytes. The RIFF size adds the 36 header bytes that follow its own
  // field, giving 16,036 in a file of 16,044 bytes.
  EXPECT_EQ(sizes->first, 36 + 2 * sent.size());
  const Wav read = read_wav(copy);
  ASSERT_EQ(read.samples.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); i += 800)
    EXPECT_EQ(read.samples[i], static_cast<std::int16_t>(sent[i] * 32767.0f)) << i;

  // Dropping the sender closes the channel, which lets the writer finish. It has to come before
  // join(), which would otherwise wait for a thread still expecting blocks. After the join the
  // report is already in its channel, so try_recv is enough.
  chunks_tx = {};
  thread.join();
  const auto report = reports_rx.try_recv();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->samples, sent.size());
}

}  // namespace
