// The recording reader of the digital receive thread: a WAV file read through libsndfile in blocks
// and mixed to mono as it is read, so that a file of any length costs one block of memory.
//
//   auto wav = drm_workshop::RxWav::open(path);
//   if (!wav) fail(wav.error());                     // "Lecture WAV impossible : …"
//   std::vector<float> block;
//   while (wav->read_mono(4800, block) && !block.empty()) feed(block);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace drm_workshop {

// The path as typed: white space trimmed at both ends, then double quotes stripped at both ends.
std::string clean_recording_path(std::string_view typed);

// Mixes interleaved samples to mono: each group of max(channels, 1) samples becomes its sum divided
// by the channel count; a shorter last group is still divided by the full count.
std::vector<float> mix_to_mono(std::span<const float> interleaved, std::uint32_t channels);

class RxWav {
 public:
  // Opens a WAV (RIFF, WAVE_FORMAT_EXTENSIBLE or RF64) of integer or 32-bit float samples.
  static core::Result<RxWav> open(const std::string& path);
  // The same over bytes held in memory (the fuzz target); the bytes must outlive the reader.
  static core::Result<RxWav> open_memory(std::span<const std::uint8_t> bytes);

  RxWav(RxWav&&) noexcept;
  RxWav& operator=(RxWav&&) noexcept;
  ~RxWav();

  std::uint32_t rate() const;
  std::uint32_t channels() const;

  // Up to `frames` mono samples into `out` (replaced); empty at the end of the file. Integer
  // samples are value / 2^(bits − 1). The last call may hold a short group of the final samples.
  core::Status read_mono(std::size_t frames, std::vector<float>& out);

 private:
  struct File;
  explicit RxWav(std::unique_ptr<File> file);
  std::unique_ptr<File> file_;
};

}  // namespace drm_workshop
