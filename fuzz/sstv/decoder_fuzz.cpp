// Random and hostile audio into the SSTV decoder: raw samples (NaN and infinities included),
// tone runs the fuzzer can shape into leaders, headers and sync trains, manual starts, sample
// loss and auto slant switched during a picture. The decoder must never crash and its picture
// must stay consistent.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "sstv/sstv.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void check_picture(const sstv::RxPicture& p) {
  check(p.rgb.size() == p.width * p.height * 3);
  check(p.sync_offsets.size() <= sstv::max_sync_offsets);
  check(p.lines <= p.height + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  static constexpr std::uint32_t rates[] = {8000, 11025, 12000, 16000, 22050, 44100, 48000, 7999};
  const std::uint8_t flags = data[0];
  const std::uint32_t rate = rates[data[1] % 8];
  const auto ppm_raw = static_cast<std::int16_t>(data[2] | (data[3] << 8));
  const double ppm = ppm_raw * (6000.0 / 32768.0);
  std::optional<sstv::SstvMode> forced;
  if (flags & 2) forced = sstv_modes::MODES[(flags >> 2) % sstv_modes::MODES.size()];
  auto made = sstv::SstvDecoder::create(rate, ppm, flags & 1, forced);
  if (!made) return 0;
  sstv::SstvDecoder d = std::move(*made);
  d.set_auto_slant((flags & 0x40) == 0);

  const std::size_t max_samples = static_cast<std::size_t>(rate) * 40;
  std::size_t total = 0;
  std::vector<float> block;
  double phase = 0.0;
  std::size_t i = 4;
  while (i + 3 <= size && total < max_samples) {
    const std::uint8_t op = data[i], a = data[i + 1], b = data[i + 2];
    i += 3;
    block.clear();
    switch (op % 8) {
      case 5: {  // signed 8-bit samples
        const std::size_t n = std::min<std::size_t>(b, size - i);
        for (std::size_t k = 0; k < n; ++k) block.push_back(static_cast<std::int8_t>(data[i + k]) / 128.0f);
        i += n;
        break;
      }
      case 6: {  // raw floats, any bit pattern
        const std::size_t n = std::min<std::size_t>(b % 16, (size - i) / 4);
        for (std::size_t k = 0; k < n; ++k) {
          float f;
          std::memcpy(&f, data + i + 4 * k, 4);
          block.push_back(f);
        }
        i += 4 * n;
        break;
      }
      case 7:
        switch (a % 4) {
          case 0: sstv::start_manually(d); break;
          case 1: sstv::reset_after_sample_loss(d); break;
          case 2: d.set_auto_slant(!d.inspect().auto_slant); break;
          default: {
            const auto taken = d.take_finished();
            for (const auto& p : taken) check_picture(p);
          }
        }
        break;
      default: {  // a tone of 1000 … 2530 Hz (or silence) lasting 0.5 ms … 128 ms, or a long one
        const double hz = a == 0 ? 0.0 : 1000.0 + 6.0 * a;
        const double seconds = op % 8 == 4 ? (b + 1) * 0.01 : (b + 1) * 0.0005;
        const auto n = static_cast<std::size_t>(seconds * rate);
        for (std::size_t k = 0; k < n; ++k) {
          block.push_back(hz == 0.0 ? 0.0f : static_cast<float>(0.8 * std::sin(phase)));
          phase = std::fmod(phase + 2.0 * std::numbers::pi * hz / rate, 2.0 * std::numbers::pi);
        }
      }
    }
    total += block.size();
    d.process(block);
    check_picture(d.status());
  }
  for (const auto& p : d.take_finished()) check_picture(p);
  return 0;
}
