// Input spectrum measurement for the receive panels: the newest samples of one receiver and their
// magnitude spectrum up to 3500 Hz, with RMS, peak and clip indication.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace spectrum {

// The newest input samples of one receiver; never more than `capacity`, never NaN or infinite.
struct SpectrumRing {
  std::deque<float> samples;
  std::uint64_t capacity = 1024;  // also the FFT size, a power of two
  std::uint32_t sample_rate = 0;
};

struct SpectrumFrame {
  std::vector<float> bins_db;  // bins 0 .. K−1, dB relative to a full-scale sine, at least −100
  float bin_hz = 0.0f;
  float rms_dbfs = 0.0f;
  float peak_dbfs = 0.0f;
  bool clipped = false;
  bool operator==(const SpectrumFrame&) const = default;
};

// Ring capacity for a rate: about 85 ms rounded up to a power of two, within 1024 .. 16384.
std::uint64_t ring_capacity(std::uint32_t sample_rate);

// An empty ring sized by the rule above.
SpectrumRing make_ring(std::uint32_t sample_rate);

// The frame of the last `capacity` samples; the empty frame while the ring is not yet full.
SpectrumFrame compute_frame(const SpectrumRing& ring);

}  // namespace spectrum

namespace sstv {

// Appends in order, dropping the oldest sample when full; NaN and infinity are stored as 0.0.
void push_sample_ring(spectrum::SpectrumRing& ring, std::span<const float> samples);

}  // namespace sstv
