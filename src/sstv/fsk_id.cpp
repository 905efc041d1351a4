/*
 * Builds callsign frames as tone sequences for sending, and finds such frames in received samples.
 * process() pushes every sample into the correlator, stores one mark-minus-space metric per step,
 * then tries frame starts one metric apart. A start that still lacks metrics stops the search and
 * is read again from its first bit on the next call, so a frame may span several blocks. Metric
 * indices are absolute; first_metric_ is that of the queue's front.
 */
#include "sstv/fsk_id.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/callsign.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"

namespace fsk_id {

std::optional<std::string> normalize_callsign(std::string_view text) {
  std::string call = text_case::to_upper(core::trim(text));
  if (!callsign::is_fsk_id_callsign(call)) return std::nullopt;
  return call;
}

std::optional<std::vector<std::uint8_t>> callsign_frame(std::string_view text) {
  const auto call = normalize_callsign(text);
  if (!call) return std::nullopt;
  std::vector<std::uint8_t> frame;
  frame.reserve(call->size() + 3);
  frame.push_back(FRAME_START);
  std::uint8_t check = 0;
  for (const char c : *call) {
    // Subtracting 0x20 fits a character into the 6 bits that are sent: 'A' (0x41) becomes 0x21.
    // The checksum covers these text bytes only, not the marks, and try_frame computes it the same
    // way.
    const auto b = static_cast<std::uint8_t>(c - 0x20);
    frame.push_back(b);
    check ^= b;
  }
  frame.push_back(FRAME_END);
  frame.push_back(check);
  return frame;
}

std::optional<std::vector<double>> encode_callsign(std::string_view text) {
  const auto frame = callsign_frame(text);
  if (!frame) return std::nullopt;
  std::vector<double> tones;
  tones.reserve(frame->size() * 6);
  for (const std::uint8_t b : *frame)
    for (int bit = 0; bit < 6; ++bit) tones.push_back((b >> bit) & 1 ? MARK_HZ : SPACE_HZ);
  return tones;
}

}  // namespace fsk_id

// ---- Receiver ------------------------------------------------------------------------------------

namespace fsk_id {

namespace {
constexpr std::size_t kMaxFrameBytes = 20;
constexpr float kMatch = 0.25f, kContradict = 0.1f, kWeak = 0.1f, kMinContrast = 0.3f;
}  // namespace

// At 48000 Hz the window is 528 samples, the step 48 and a bit about 1056.1, so a bit spans some
// 22 metrics.
FskIdDecoder::FskIdDecoder(std::uint32_t sample_rate)
    : sample_rate_(sample_rate),
      window_len_(std::max<std::size_t>(11ull * sample_rate / 1000, 16)),
      step_(std::max<std::size_t>(sample_rate / 1000, 1)),
      bit_samples_(static_cast<double>(sample_rate) / BAUD) {
  const double rate = static_cast<double>(sample_rate ? sample_rate : 1);
  const double tones[] = {MARK_HZ, SPACE_HZ};
  // Always accepted: the window holds at least 16 samples and the rate is at least 1.
  if (auto c = dsp::ToneCorrelator::create(rate, window_len_, tones, dsp::ToneCorrelator::Precision::Double))
    correlator_ = std::move(*c);
}

void FskIdDecoder::reset() {
  correlator_.reset();
  step_count_ = 0;
  metrics_.clear();
  first_metric_ = 0;
  search_from_ = 0;
}

// Positive for mark, negative for space. An unfilled window or near silence gives 0, which counts
// as undecided.
float FskIdDecoder::metric() const {
  if (!correlator_.full()) return 0.0f;
  double e[2] = {};
  const double energy = correlator_.energies(e, 0.0);
  if (energy / static_cast<double>(window_len_) < 0.000000001) return 0.0f;
  return static_cast<float>(std::clamp(e[0] - e[1], -1.0, 1.0));
}

void FskIdDecoder::take(float x) {
  if (!std::isfinite(x)) x = 0.0f;
  correlator_.push(x);
  if (++step_count_ == step_) {
    step_count_ = 0;
    metrics_.push_back(metric());
  }
}

// A metric describes the window that ends at it, hence the half window added to the middle of bit
// k. At 48000 Hz with a = 0 and k = 0 this is 792.05 / 48, rounded to 17, and metrics 12, 14, 16,
// 18 and 20 are averaged. Absent until the last of them is stored.
std::optional<float> FskIdDecoder::bit_value(std::uint64_t a, std::size_t k) const {
  const double step = static_cast<double>(step_);
  const double c = std::round((static_cast<double>(a) * step + (static_cast<double>(k) + 0.5) * bit_samples_ +
                               static_cast<double>(window_len_) / 2.0) /
                              step);
  const auto centre = static_cast<std::uint64_t>(c);
  const std::uint64_t end = first_metric_ + metrics_.size();
  if (centre + 3 >= end) return std::nullopt;
  float sum = 0.0f;
  for (const int d : {-5, -3, -1, 1, 3}) {
    const std::int64_t idx = static_cast<std::int64_t>(centre) + d;
    // Metrics before the held ones were searched past already; they cannot belong to this frame.
    if (idx >= static_cast<std::int64_t>(first_metric_))
      sum += metrics_[static_cast<std::size_t>(static_cast<std::uint64_t>(idx) - first_metric_)];
  }
  return sum / 5.0f;
}

FskIdDecoder::Outcome FskIdDecoder::try_frame(std::uint64_t a, std::string& call, std::size_t& bytes) const {
  // Preamble 0x2A, least significant bit first: 0 1 0 1 0 1.
  int matches = 0;
  for (std::size_t k = 0; k < 6; ++k) {
    const auto v = bit_value(a, k);
    if (!v) return Outcome::Unavailable;
    const bool one = (FRAME_START >> k) & 1;
    // One bit clearly of the wrong sign rejects the start; five of the six must also be clearly
    // right, so a single faint bit is tolerated.
    if (one ? *v < -kContradict : *v > kContradict) return Outcome::Rejected;
    if (one ? *v >= kMatch : *v <= -kMatch) ++matches;
  }
  if (matches < 5) return Outcome::Rejected;

  std::vector<std::uint8_t> frame{FRAME_START};
  int weak = 0;
  float contrast = 0.0f;
  // The checksum's index is at most 19, which leaves room for 17 text characters.
  for (std::size_t p = 1; p < kMaxFrameBytes; ++p) {
    std::uint8_t byte = 0;
    for (std::size_t bit = 0; bit < 6; ++bit) {
      const auto v = bit_value(a, 6 * p + bit);
      if (!v) return Outcome::Unavailable;
      if (*v > 0.0f) byte |= static_cast<std::uint8_t>(1u << bit);
      if (std::abs(*v) < kWeak) ++weak;
      contrast += std::abs(*v);
    }
    frame.push_back(byte);
    // The first 0x01 ends the text, and the frame is complete only once the checksum after it has
    // been read.
    if (p < 2 || frame[p - 1] != FRAME_END) continue;

    // Complete: bytes 1 .. p-2 are the text, p-1 the end mark, p the checksum.
    std::uint8_t check = 0;
    std::string text;
    for (std::size_t i = 1; i + 1 < p; ++i) {
      check ^= frame[i];
      text.push_back(static_cast<char>(frame[i] + 0x20));
    }
    if (check != frame[p]) return Outcome::Rejected;
    // Mean over the 6 * p bits after the preamble, checksum included; noise can match a 6-bit XOR
    // by chance.
    if (contrast / static_cast<float>(6 * p) < kMinContrast) return Outcome::Rejected;
    if (weak >= 3) return Outcome::Rejected;
    if (!callsign::is_fsk_id_callsign(text)) return Outcome::Rejected;
    call = std::move(text);
    bytes = p + 1;
    return Outcome::Accepted;
  }
  return Outcome::Rejected;
}

std::vector<std::string> FskIdDecoder::process(std::span<const float> samples) {
  for (const float x : samples) take(x);
  std::vector<std::string> found;
  std::uint64_t a = search_from_;
  while (true) {
    std::string call;
    std::size_t bytes = 0;
    const Outcome outcome = try_frame(a, call, bytes);
    if (outcome == Outcome::Unavailable) break;
    if (outcome == Outcome::Rejected) {
      ++a;
      continue;
    }
    found.push_back(std::move(call));
    // At least one step, so a degenerate rate can never hold the search in place.
    const double advance =
        std::max(1.0, std::floor(static_cast<double>(bytes) * 6.0 * bit_samples_ / static_cast<double>(step_)));
    const double max = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
    const double next = static_cast<double>(a) + advance;
    a = next >= max ? std::numeric_limits<std::uint64_t>::max() : a + static_cast<std::uint64_t>(advance);
  }
  search_from_ = a;
  // After an accepted frame, a may lie past the last metric. The loop then stops at the empty
  // queue, where first_metric_ is the index of the next metric to be stored.
  while (first_metric_ < a && !metrics_.empty()) {
    metrics_.pop_front();
    ++first_metric_;
  }
  return found;
}

}  // namespace fsk_id
