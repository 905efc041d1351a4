// Hostile IQ recordings: WAV headers and bodies read from memory through libsndfile's virtual I/O
// into the reader and, when it opens them, a short decode by the job. Either a French text or a
// decoder comes back; the status stays finite whatever the samples, pairs taken as 0 and cut data
// are reported, and a recording of nothing but pairs taken as 0 shows no carrier lock.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "weather/meteor_lrpt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reader = meteor_lrpt::open_iq_source(meteor_lrpt::memory_source({data, size}), "fuzz.wav");
  if (!reader) {
    if (reader.error().empty()) std::abort();
    return 0;
  }
  if (reader->pairs_read != 0) std::abort();
  auto status = std::make_shared<core::Locked<meteor_lrpt::LrptStatus>>();
  const auto decoded =
      meteor_lrpt::decode_reader(*reader, (size & 1) != 0, status, std::make_shared<std::atomic<bool>>(false));
  if (decoded) {
    if (reader->pairs_read > reader->total_pairs) std::abort();
    if (decoded->pairs != reader->pairs_read || decoded->zeroed_pairs > decoded->pairs) std::abort();
    const auto& s = status->value;
    if (!std::isfinite(s.carrier_offset_hz) || !std::isfinite(s.code_error_rate) || !std::isfinite(s.progress))
      std::abort();
    if (decoded->pairs != 0 && decoded->zeroed_pairs == decoded->pairs && s.carrier_locked) std::abort();
    const bool to_report = decoded->zeroed_pairs != 0 || decoded->announced_pairs || decoded->partial_sample;
    if (to_report && meteor_lrpt::decode_warning(*decoded).empty()) std::abort();
    const auto products = meteor_lrpt::build_images(decoded->decoder);
    if (decoded->decoder.inspect().frames_ok > decoded->decoder.inspect().cadus_found) std::abort();
    (void)products;
  } else if (decoded.error().empty()) {
    std::abort();
  }
  return 0;
}
