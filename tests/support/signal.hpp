// Signal helpers for tests: tone power, noise at a given SNR, clock-error resampling,
// frequency translation and picture PSNR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace test_support {

// Power of the tone `hz` in samples [begin, end) by the Goertzel recurrence, as the squared
// amplitude of that component: a sine of amplitude A on the tone reads about A².
double goertzel_power(std::span<const float> samples, double hz, double rate);

}  // namespace test_support
