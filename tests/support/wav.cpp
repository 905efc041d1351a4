/*
 * Writes samples as a 16-bit mono WAV, built whole in memory by lrpt::wav_bytes and then written
 * at once.
 */
#include "support/wav.hpp"

#include <fstream>

#include "support/lrpt_pass.hpp"

namespace test_support {

bool write_mono_wav(const std::filesystem::path& path, std::span<const float> samples, std::uint32_t rate) {
  const auto bytes = lrpt::wav_bytes({.samples = lrpt::WavSamples::Int16, .channels = 1, .rate = rate}, samples);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Flushing before the test brings out write errors still held in the buffer; a failed open also
  // ends up here as false.
  return static_cast<bool>(out.flush());
}

}  // namespace test_support
