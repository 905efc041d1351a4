// Whole synthetic Meteor-M LRPT passes for tests and benches, the top of the test generator:
// channel pictures → image packets → transfer frames (Reed-Solomon, randomiser, marker) → optional
// NRZ-M → convolutional code → QPSK or OQPSK → impairments → an IQ WAV, written as it is made.
// The ground truth comes with it: every frame and packet sent and where it lies in the recording.
// WAV headers are written by hand (RIFF or RF64, any declared data size), so the reader's refusals
// and its handling of sizes can be shown; nothing is shared with the receiver.
//
//   auto pass = lrpt::generate_pass({.channels = lrpt::test_pictures(20), .signal_s = 15,
//                                    .channel = {.offset_hz = 5000, .es_n0_db = 10}},
//                                   dir / "pass.wav");
//   // pass.frames: every frame sent; pass.packets: the packets wholly sent, with their frames
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <vector>

#include "support/lrpt_picture.hpp"
#include "support/lrpt_signal.hpp"

namespace test_support::lrpt {

enum class WavSamples : std::uint8_t { U8, Int16, Int24, Int32, Float32, Float64 };

struct WavLayout {
  WavSamples samples = WavSamples::Int16;
  std::uint16_t channels = 2;
  std::uint32_t rate = 250000;
  bool rf64 = false;
  // Written as the RIFF data size instead of the true one (0xFFFFFFFF, a size past the end).
  std::optional<std::uint32_t> declared_data{};
};

// The header of a WAV whose data chunk holds `data_bytes` bytes (the data follows it).
std::vector<std::uint8_t> wav_header(const WavLayout& layout, std::uint64_t data_bytes);

// Samples (full scale ±1) coded little-endian as `format` says: integers rounded and clipped,
// 8-bit ones offset by 128.
void append_samples(std::vector<std::uint8_t>& out, std::span<const float> samples, WavSamples format);

// A whole WAV in memory.
std::vector<std::uint8_t> wav_bytes(const WavLayout& layout, std::span<const float> interleaved);

// Writes an IQ WAV as its samples come (I left, Q right, each times `scale`); the header's sizes
// are set by `close`.
class IqWavWriter {
 public:
  IqWavWriter(const std::filesystem::path& path, WavLayout layout, double scale);
  void write(std::span<const std::complex<float>> samples);
  void close();

 private:
  std::ofstream out_;
  WavLayout layout_;
  double scale_ = 1.0;
  std::uint64_t data_bytes_ = 0;
  std::vector<float> interleaved_{};
  std::vector<std::uint8_t> bytes_{};
};

// Three channels (APIDs 64, 65, 68) of `strips` strips each: smooth gradients, bars and a seeded
// texture, different per channel, so that packets carry a realistic amount of data.
std::vector<ChannelPicture> test_pictures(std::size_t strips, std::uint64_t seed = 1);

struct PassSpec {
  std::vector<ChannelPicture> channels{};
  PassOptions packets{};
  // When above 0: the frames are cut, or completed with fill frames, to this much signal (s).
  double signal_s = 0.0;
  bool nrz_m = false;
  Modulation modulation{};
  Channel channel{};
  WavSamples samples = WavSamples::Int16;
};

struct SentFrame {
  std::uint8_t vcid = 5;
  double start_s = 0.0, end_s = 0.0;  // its first and past its last symbol, in the recording
};

struct SentPacket {
  std::size_t index = 0;  // in pass.packets
  std::size_t first_frame = 0, last_frame = 0;
};

struct GeneratedPass {
  Pass pass{};
  std::vector<SentFrame> frames{};
  std::vector<SentPacket> packets{};  // the packets wholly sent, in order
  IqSignal signal{};                  // its description, without the samples
  double end_s = 0.0;                 // length of the recording
};

// Codes and modulates the pass and writes it to `path` at the modulation's rate.
GeneratedPass generate_pass(const PassSpec& spec, const std::filesystem::path& path);

// The passes of the quality measurements (the decode job's quality test and the bench table):
// 16 s of signal at 250 kHz, 5 kHz off with a Doppler sweep of ±3 kHz and a 50 ppm clock error,
// 1 s of noise before it and 0.2 s after. Tracking: 12 dB for the first 4 s of signal, then
// `es_n0_db`, and the frames sent from 4.1 s of signal on are counted; otherwise `es_n0_db`
// throughout, and the frames sent from 2 s on are counted.
struct QualityPass {
  PassSpec spec;
  double counted_from_s = 0.0;  // in the recording
};
QualityPass quality_pass(bool oqpsk, double es_n0_db, bool tracking, std::uint64_t seed);

}  // namespace test_support::lrpt
