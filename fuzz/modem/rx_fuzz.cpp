// Arbitrary audio into the digital receiver: the first byte picks the capture rate and the block
// size, the rest are 16-bit samples, repeated to 1.6 s so that a search window runs over them.
// The receiver must never read out of bounds, and its buffers must stay within their bounds.
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "modem/drm_rx.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static constexpr std::array<std::uint32_t, 4> kRates{8000, 12000, 44100, 48000};
  static constexpr std::array<std::size_t, 3> kBlocks{7, 480, 4801};
  const std::uint32_t rate = kRates[data[0] % kRates.size()];
  const std::size_t block = kBlocks[(data[0] / kRates.size()) % kBlocks.size()];
  const std::size_t count = (size - 1) / 2;
  std::vector<float> audio(static_cast<std::size_t>(rate) * 8 / 5);
  for (std::size_t i = 0; i < audio.size(); ++i) {
    std::int16_t v;
    std::memcpy(&v, data + 1 + 2 * (i % count), 2);
    audio[i] = static_cast<float>(v) / 32768.0f;
  }
  auto rx = drm_rx::Receiver::create(rate);
  for (std::size_t i = 0; i < audio.size(); i += block) {
    rx.process(std::span(audio).subspan(i, std::min(block, audio.size() - i)));
    check(rx.baseband.size() <= 480000 + 12000 + block);
    check(rx.filtered.size() <= 4);
    check(rx.symbol_cache.size() <= 20 + 12);  // a frame and six symbols either side
    check(rx.locked() == rx.status.synced);
  }
  return 0;
}
