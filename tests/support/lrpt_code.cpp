/*
 * Feeds information bits through a shift register to get two channel bits per bit, then maps pairs
 * of channel bits to signed soft values with optional distortions. The encoder state lives in the
 * caller's ConvEncoder, so successive encode calls continue one stream, while soft_values restarts
 * its noise from the seed on each call.
 */
#include "support/lrpt_code.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace test_support::lrpt {

namespace {

unsigned parity(unsigned v) {
  v ^= v >> 4;
  v ^= v >> 2;
  v ^= v >> 1;
  return v & 1u;
}

std::int8_t saturate(double v) { return static_cast<std::int8_t>(std::clamp(std::lround(v), -128L, 127L)); }

}  // namespace

std::vector<std::uint8_t> encode(ConvEncoder& e, std::span<const std::uint8_t> bits) {
  std::vector<std::uint8_t> out;
  out.reserve(2 * bits.size());
  for (const std::uint8_t b : bits) {
    // From a zero register, a 1 gives 0x40: both parities are 1, and with the second inverted the
    // pair is 1, 0.
    e.reg = static_cast<std::uint8_t>(((b & 1u) << 6) | (e.reg >> 1));
    out.push_back(static_cast<std::uint8_t>(parity(e.reg & 0x79u)));
    out.push_back(static_cast<std::uint8_t>(parity(e.reg & 0x5Bu) ^ (e.invert_second ? 1u : 0u)));
  }
  return out;
}

std::vector<std::int8_t> soft_values(std::span<const std::uint8_t> bits, const SoftChannel& c) {
  const std::size_t symbols = (bits.size() + 1) / 2;
  std::mt19937_64 rng(c.seed);
  // Per rail, Es/N0 = 2A² / (2σ²).
  const double sigma = c.es_n0_db ? c.amplitude / std::sqrt(std::pow(10.0, *c.es_n0_db / 10.0)) : 0.0;
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<std::int8_t> out;
  out.reserve(2 * symbols);
  for (std::size_t k = 0; k < symbols; ++k) {
    double i = bits[2 * k] ? -c.amplitude : c.amplitude;
    double q = (2 * k + 1 < bits.size() && bits[2 * k + 1]) ? -c.amplitude : c.amplitude;
    if (c.swap) std::swap(i, q);
    for (int r = 0; r < (c.rotation & 3); ++r) {  // · j
      const double t = i;
      i = -q;
      q = t;
    }
    if (sigma > 0.0) {
      i += sigma * noise(rng);
      q += sigma * noise(rng);
    }
    out.push_back(saturate(i));
    out.push_back(saturate(q));
  }
  // Dropping the value last leaves 2 * symbols - 1 values, with noise and rotation as without the
  // slip.
  if (c.slip && !out.empty()) out.erase(out.begin());
  return out;
}

}  // namespace test_support::lrpt
