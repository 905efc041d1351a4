// The pass the LRPT job benches decode: the test generator's three channels, 5 kHz off with a
// Doppler sweep, a 50 ppm clock error, 1 s of noise before the signal and 0.2 s after it; 10 dB
// unless told.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "support/lrpt_pass.hpp"

namespace lrpt_bench {

inline test_support::lrpt::PassSpec bench_pass(double rate, bool oqpsk, double seconds, double es_n0_db = 10.0,
                                               std::uint64_t seed = 1) {
  namespace lrpt = test_support::lrpt;
  return {.channels = lrpt::test_pictures(static_cast<std::size_t>(seconds * 1.5) + 1, seed),
          .signal_s = seconds,
          .modulation = {.sample_rate = rate, .oqpsk = oqpsk},
          .channel = {.phase_rad = 1.3,
                      .offset_hz = 5000.0,
                      .doppler_peak_hz = 3000.0,
                      .doppler_rate_hz_s = 50.0,
                      .doppler_centre_s = seconds / 2,
                      .clock_ppm = 50.0,
                      .es_n0_db = es_n0_db,
                      .lead_s = 1.0,
                      .tail_s = 0.2,  // the receiver's filters still hold the last symbols
                      .seed = seed}};
}

}  // namespace lrpt_bench
