// Hostile recordings for the digital receive thread: WAV bytes read from memory through the
// streaming reader in blocks. Either a French text or mono samples come back, never more than a
// block at a time, and the reading ends.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "workshop/rx_wav.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view prefix = "Lecture WAV impossible : ";
  auto wav = drm_workshop::RxWav::open_memory({data, size});
  if (!wav) {
    if (!wav.error().starts_with(prefix) || wav.error().size() == prefix.size()) std::abort();
    return 0;
  }
  if (wav->channels() < 1 || wav->rate() < 1) std::abort();
  const std::size_t frames = 1 + size % 97;
  std::vector<float> block;
  std::size_t total = 0;
  for (;;) {
    auto read = wav->read_mono(frames, block);
    if (!read) {
      if (!read.error().starts_with(prefix)) std::abort();
      break;
    }
    if (block.empty()) break;
    if (block.size() > frames) std::abort();
    total += block.size();
    if (total > size) std::abort();  // every mono sample comes from at least one byte
  }
  return 0;
}
