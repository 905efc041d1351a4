// Blackman-windowed sinc low-pass design, for the decimating filters of the receivers.
//
//   auto taps = dsp::blackman_lowpass(240.0, 0.1, 481);          // centre, cut-off (cycles/sample), count
//   auto unity = dsp::blackman_lowpass_unity(240.0, 0.1, 481);   // the same, divided by their sum
#pragma once

#include <cstddef>
#include <vector>

namespace dsp {

// tap n = w(n)·sin(2π·fc·(n − c)) / (π·(n − c)), w(n)·2·fc at n = c, with the Blackman window
// w(n) = 0.42 − 0.5·cos(2πn/(N − 1)) + 0.08·cos(4πn/(N − 1)) (1 for a single tap); computed in
// double precision, stored as float. Not normalised.
std::vector<float> blackman_lowpass(double centre, double cutoff, std::size_t count);

// The same taps divided by their sum (summed in double precision): unity gain at 0 Hz.
std::vector<float> blackman_lowpass_unity(double centre, double cutoff, std::size_t count);

}  // namespace dsp
