// Hostile audio into the digital receiver. The first byte picks the capture rate and the block
// size, the second what the rest means (with its bit 1 set, the next four bytes are the capture
// rate instead, any 32-bit value a file may declare, and the samples follow):
//   even: 16-bit samples, repeated to 1.6 s so that a search window runs over them, with the
//         extreme codes read as NaN (-32768) and infinities (32767, -32767);
//   odd:  a short valid transmission at 12 kHz, the capture rate the front end costs least at
//         (locked in its first search window, then frame decoding, de-interleaving, MSC and
//         MOT), with one sample replaced per 3 input bytes (position, value), so the corrupted
//         frames reach every decoder. Unchanged, it must lock.
// The receiver must never read out of bounds, and its buffers must stay within their bounds.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "modem/drm_rx.hpp"
#include "modem/drm_tx_frames.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

float sample_of(std::int16_t v) {
  if (v == -32768) return std::numeric_limits<float>::quiet_NaN();
  if (v == 32767) return std::numeric_limits<float>::infinity();
  if (v == -32767) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v) / 32768.0f;
}

const std::vector<float>& transmission() {
  static const std::vector<float> audio = [] {
    drm_tx::DrmTxParams p;
    p.mode = 1;
    p.wide = false;
    p.qam = 1;
    p.rs = 0;
    p.label = "F4ABC";
    const std::vector<std::uint8_t> file(60, 0x5A);
    auto frames = drm_tx::modulate_object(p, "a.bin", 9, file, 1, std::nullopt);
    std::vector<float> x = frames ? std::move(*frames) : std::vector<float>{};
    // To 12 kHz by the mean of every four samples: the signal lies below 3 kHz.
    std::vector<float> y(x.size() / 4 + 2400, 0.0f);
    for (std::size_t i = 0; i + 3 < x.size(); i += 4) y[i / 4] = (x[i] + x[i + 1] + x[i + 2] + x[i + 3]) / 4.0f;
    return y;
  }();
  return audio;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static constexpr std::array<std::uint32_t, 4> kRates{8000, 12000, 44100, 48000};
  static constexpr std::array<std::size_t, 3> kBlocks{7, 480, 4801};
  const bool transmitted = data[1] & 1;
  const bool declared = !transmitted && (data[1] & 2) && size >= 6;
  std::uint32_t rate = transmitted ? 12000 : kRates[data[0] % kRates.size()];
  if (declared)
    rate = std::uint32_t{data[2]} << 24 | std::uint32_t{data[3]} << 16 | std::uint32_t{data[4]} << 8 | data[5];
  const std::size_t block = kBlocks[(data[0] / kRates.size()) % kBlocks.size()];
  const std::span<const std::uint8_t> rest(data + (declared ? 6 : 2), size - (declared ? 6 : 2));

  std::vector<float> audio;
  if (transmitted) {
    audio = transmission();
    for (std::size_t i = 0; i + 3 <= rest.size(); i += 3) {
      const std::size_t pos = (std::size_t{rest[i]} << 8 | rest[i + 1]) * 97 % audio.size();
      audio[pos] = sample_of(static_cast<std::int16_t>(rest[i + 2] << 8 | rest[i]));
    }
  } else {
    const std::size_t count = rest.size() / 2;
    if (count == 0) return 0;
    // 1.6 s, of 48 kHz at most: a declared rate may be of any size.
    audio.resize(static_cast<std::size_t>(std::min<std::uint32_t>(rate, 48000)) * 8 / 5);
    for (std::size_t i = 0; i < audio.size(); ++i) {
      std::int16_t v;
      std::memcpy(&v, rest.data() + 2 * (i % count), 2);
      audio[i] = sample_of(v);
    }
  }
  auto rx = drm_rx::Receiver::create(rate);
  check(rx.inspect().front.taps().size() <= drm_rx::MAX_CAPTURE_RATE / 100 + 1);
  for (std::size_t i = 0; i < audio.size(); i += block) {
    rx.process(std::span(audio).subspan(i, std::min(block, audio.size() - i)));
    check(rx.inspect().baseband.size() <= 480000 + 12000 + block);
    check(rx.inspect().front.pending() <= 4);
    check(rx.inspect().symbol_cache.size() <= 20 + 12);  // a frame and six symbols either side
    check(rx.inspect().frame_cells.size() <= 5);
    check(rx.locked() == rx.status().synced);
    check(rx.status().constellation.size() <= 600);
  }
  if (transmitted && rest.size() < 3) check(rx.status().fac_ok > 0);
  return 0;
}
