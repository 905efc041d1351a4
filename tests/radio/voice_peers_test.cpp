// Voice messages against the Opus tools: opusinfo checks our files (pages, CRCs, headers,
// duration), opusdec decodes them, and our decoder reads what opusenc writes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <regex>

#include "radio/voice.hpp"
#include "support/process.hpp"
#include "support/signal.hpp"
#include "support/wav.hpp"

namespace {

namespace fs = std::filesystem;

// SetUp and TearDown run around each test, so each gets a folder of its own and no test depends on
// files another one left.
class VoicePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"opusinfo", "opusdec", "opusenc"}) {
      // GTEST_SKIP returns from SetUp at once and keeps the test body from running, so the folder
      // is made only when all three tools are found.
      if (!test_support::on_path(tool)) GTEST_SKIP() << tool << " absent (package opus-tools)";
    }
    dir_ = test_support::make_temp_dir("quelmar-voice");
  }
  void TearDown() override {
    // googletest calls TearDown even after a skip in SetUp; dir_ is then still empty and there is
    // nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

// The amplitude is the peak value. Each phase is computed from the index in double, so rounding
// does not build up over long tones such as the 480000-sample one.
std::vector<float> tone(std::size_t n, double hz, double rate, double amplitude) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  return x;
}

// Gives false when the file cannot be opened, because the write then leaves the stream in a failed
// state.
bool write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A file that cannot be opened reads as empty, so the callers' size checks are what catch a
// missing output.
voice::Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double amplitude_at(std::span<const float> x, double hz, double rate) {
  return std::sqrt(test_support::goertzel_power(x, hz, rate));
}

TEST_F(VoicePeers, OpusinfoAndOpusdecAcceptOurMessages) {
  // n must equal seconds * rate, for example 88200 / 44100 = 2.0, since the expected playback
  // length and the decoded size both come from seconds.
  struct Case {
    std::size_t n;  // at the rate below
    std::uint32_t rate;
    std::int32_t bitrate;
    double seconds;
  };
  // 30 s spans two audio pages; 44.1 kHz goes through the low-pass.
  for (const Case c :
       {Case{24000, 48000, 6000, 0.5}, Case{88200, 44100, 8000, 2.0}, Case{480000, 16000, 12000, 30.0}}) {
    SCOPED_TRACE(fmt::format("{} s at {} Hz, {} bit/s", c.seconds, c.rate, c.bitrate));
    const auto bytes = voice::encode_message(tone(c.n, 440.0, c.rate, 0.4), c.rate, c.bitrate);
    ASSERT_TRUE(bytes) << bytes.error();
    const fs::path file = dir_ / "message.ogg";
    ASSERT_TRUE(write_bytes(file, *bytes));

    const auto info = test_support::run({"opusinfo", file.string()});
    RecordProperty(fmt::format("opusinfo_{}", c.n), info.out);
    // Pages of up to 255 packets hold 15.3 s each, which opusinfo calls a high muxing delay; any
    // other warning (a CRC, a granule, a header) is a fault.
    const std::string checked =
        std::regex_replace(info.out, std::regex(".*WARNING: stream 1 has high muxing delay.*\n"), "");
    EXPECT_EQ(checked.find("WARNING"), std::string::npos) << info.out;
    EXPECT_EQ(checked.find("ERROR"), std::string::npos) << info.out;
    EXPECT_EQ(checked.find("CRC"), std::string::npos) << info.out;
    // opusinfo exits with 1 when it has warned. If the filter removed a line, the text differs and
    // 1 is expected; if it removed nothing, 0 is.
    EXPECT_EQ(info.status, checked == info.out ? 0 : 1) << "opusinfo fails on its warnings";
    EXPECT_NE(info.out.find("Encoded with Quelmar"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Original sample rate: 16000 Hz"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Packet duration:   60.0ms (max),   60.0ms (avg),   60.0ms (min)"), std::string::npos)
        << info.out;
    // For 0.5 s this gives minutes 0 and the text "0m:00.500s": the width of 6 pads the seconds
    // with zeros to two digits before the point.
    const auto minutes = static_cast<int>(c.seconds) / 60;
    EXPECT_NE(info.out.find(fmt::format("Playback length: {}m:{:06.3f}s", minutes, c.seconds - 60 * minutes)),
              std::string::npos)
        << info.out;

    const fs::path raw = dir_ / "message.raw";
    // Dither would add noise to the samples, and another rate would change their number; either
    // would spoil the sample-by-sample comparison below.
    const auto dec =
        test_support::run({"opusdec", "--quiet", "--no-dither", "--rate", "48000", file.string(), raw.string()});
    EXPECT_EQ(dec.status, 0) << dec.out;
    const auto pcm = read_bytes(raw);
    // Two bytes per mono sample: 0.5 s is 24000 samples, so 48000 bytes.
    EXPECT_EQ(pcm.size(), static_cast<std::size_t>(std::lround(c.seconds * 48000)) * 2);
    // opusdec hears what our decoder hears.
    const auto ours = voice::decode_message(*bytes);
    ASSERT_TRUE(ours) << ours.error();
    // Must stop the test on a mismatch, because the loop indexes both buffers by the size of ours.
    ASSERT_EQ(ours->size() * 2, pcm.size());
    double diff = 0.0, power = 0.0;
    for (std::size_t i = 0; i < ours->size(); ++i) {
      std::int16_t v;
      // Copying avoids reading the byte buffer through an int16_t pointer, which aliasing rules
      // forbid.
      std::memcpy(&v, pcm.data() + 2 * i, 2);
      const double theirs = v / 32768.0;
      diff += (theirs - (*ours)[i]) * (theirs - (*ours)[i]);
      power += theirs * theirs;
    }
    // The error must stay 40 dB under the signal. Silence from opusdec fails too, since nothing is
    // less than zero power.
    EXPECT_LT(diff, 1e-4 * power);
  }
}

TEST_F(VoicePeers, OurDecoderReadsOpusencFiles) {
  constexpr double kSeconds = 1.5;
  const auto x = tone(static_cast<std::size_t>(kSeconds * 48000), 600.0, 48000, 0.5);
  const fs::path wav = dir_ / "tone.wav";
  ASSERT_TRUE(test_support::write_mono_wav(wav, x, 48000));
  const fs::path file = dir_ / "tone.opus";
  // 20 ms frames differ from the 60 ms packets our encoder writes, so the decoder has to take the
  // frame length from the file.
  const auto enc = test_support::run({"opusenc", "--quiet", "--framesize", "20", "--bitrate", "24", "--comment",
                                      "TITLE=essai", wav.string(), file.string()});
  ASSERT_EQ(enc.status, 0) << enc.out;
  const auto bytes = read_bytes(file);
  ASSERT_GT(bytes.size(), 36u);

  const auto seconds = voice::message_seconds(bytes);
  ASSERT_TRUE(seconds);
  EXPECT_FLOAT_EQ(*seconds, static_cast<float>(kSeconds));
  const auto decoded = voice::decode_message(bytes);
  ASSERT_TRUE(decoded) << decoded.error();
  // Equal sizes (72000 samples) require the encoder's lead-in and the padding of the last packet
  // to be trimmed.
  ASSERT_EQ(decoded->size(), x.size());
  // Leaves out 0.25 s at each end, where the codec's start and stop would blur the level; 48000
  // samples, one second, remain.
  const std::span<const float> middle(decoded->data() + 12000, decoded->size() - 24000);
  const double level = amplitude_at(middle, 600.0, 48000);
  EXPECT_NEAR(20 * std::log10(level / 0.5), 0.0, 1.0) << level;
  // 600 * 16000 / 48000 = 200 Hz is where the tone would land if 48 kHz samples were taken for 16
  // kHz ones.
  EXPECT_LT(amplitude_at(middle, 600.0 * 16000 / 48000, 48000), 0.02 * level);
}

}  // namespace
