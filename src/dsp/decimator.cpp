/*
 * Runs a decimating FIR over one linear buffer: the kept samples first, then a block of new ones,
 * which must be in place before filter is called. count_ carries the decimation phase from call to
 * call, so results do not depend on how the input is cut.
 */
#include "dsp/decimator.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/dot.hpp"

namespace dsp {

core::Result<DecimatingFir> DecimatingFir::create(std::vector<float> taps, std::size_t factor, std::size_t block) {
  if (taps.empty()) return core::fail("Filtre sans coefficient");
  if (!std::all_of(taps.begin(), taps.end(), [](float v) { return std::isfinite(v); }))
    return core::fail("Coefficient de filtre invalide");
  if (factor == 0 || block == 0) return core::fail("Facteur de décimation invalide");
  return DecimatingFir(std::move(taps), factor, block);
}

DecimatingFir::DecimatingFir(std::vector<float> taps, std::size_t factor, std::size_t block)
    : taps_(std::move(taps)),
      paired_(paired_taps(taps_)),
      history_(taps_.size() - 1 + block),
      keep_(taps_.size() - 1),
      factor_(factor),
      block_(block) {}

std::size_t DecimatingFir::filter(std::size_t count, std::complex<float>* out) {
  std::complex<float>* line = history_.data();
  // The output completed by new sample k has its window at line[k .. k + keep].
  std::size_t held = 0, k = factor_ - 1 - count_;
  // The fourth window, 3 * factor_ further on, must also end within the new samples.
  for (; k + 3 * factor_ < count; k += 4 * factor_, held += 4) dot4(paired_, line + k, factor_, out + held);
  for (; k < count; k += factor_) out[held++] = dot(paired_, line + k);
  count_ = (count_ + count) % factor_;
  // The regions overlap when count is below keep_, hence memmove.
  std::memmove(line, line + count, keep_ * sizeof(std::complex<float>));
  return held;
}

void DecimatingFir::process(std::span<const std::complex<float>> in, std::vector<std::complex<float>>& out) {
  for (std::size_t i = 0; i < in.size(); i += block_) {
    const std::size_t m = std::min(block_, in.size() - i);
    std::copy_n(in.data() + i, m, history_.data() + keep_);
    const std::size_t held = out.size();
    // Makes room for the most outputs possible; the next resize trims to the real number.
    out.resize(held + m / factor_ + 1);
    out.resize(held + filter(m, out.data() + held));
  }
}

void DecimatingFir::reset() {
  std::fill(history_.begin(), history_.end(), std::complex<float>{});
  count_ = 0;
}

}  // namespace dsp
