// The decode job: a recording read block by block through the demodulator and the decoder.
#include "weather/meteor_lrpt.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

namespace meteor_lrpt {

namespace {

// Returned as the error text when the stop flag is raised, so a stopped decode reaches the caller
// as a failure rather than as a partial result.
constexpr std::string_view kStopped = "Décodage arrêté.";

}  // namespace

std::string read_warning(const std::string& reader_text) {
  return fmt::format(" · fin de l’enregistrement illisible : {}", reader_text);
}

// Builds a suffix of independent notes, each opening with " · ", so the result can be appended to
// another message; it is empty when nothing went wrong. A sample cut in half is a clause of the
// truncation note when the header announced a size, and a note of its own otherwise.
std::string decode_warning(const LrptDecode& decoded) {
  std::string out;
  if (decoded.announced_pairs) {
    const std::uint64_t n = *decoded.announced_pairs;
    out += fmt::format(" · enregistrement tronqué : l’en-tête annonce {} paire{} IQ, le fichier en contient {}", n,
                       n < 2 ? "" : "s", decoded.held_pairs);
    if (decoded.partial_sample) out += ", coupé au milieu d’un échantillon";
  } else if (decoded.partial_sample) {
    out += " · enregistrement tronqué au milieu d’un échantillon";
  }
  if (const std::uint64_t n = decoded.zeroed_pairs; n == 1)
    out += " · 1 paire IQ aberrante (valeur non finie ou hors d’échelle) comptée comme 0";
  else if (n > 1)
    out += fmt::format(" · {} paires IQ aberrantes (valeurs non finies ou hors d’échelle) comptées comme 0", n);
  if (decoded.read_error) out += read_warning(*decoded.read_error);
  return out;
}

// Takes the decoder by value and moves it into the result. An error comes back only for a stop or
// a failed first block; a later read failure returns the result with `read_error` set.
core::Result<LrptDecode> decode_reader(IqReader& reader, bool oqpsk, const SharedStatus& status, const StopFlag& stop,
                                       LrptDecoder decoder) {
  auto demod = meteor_dsp::design_demodulator(reader.sample_rate, oqpsk, 72000.0f);
  LrptDecode result{.decoder = std::move(decoder),
                    .announced_pairs = reader.announced_pairs,
                    .held_pairs = reader.total_pairs,
                    .partial_sample = reader.partial_sample};
  auto& d = result.decoder;
  // What the demodulator counted, at every return with a decoder.
  const auto ending = [&] {
    // The decoder is finished before the counters are copied, and both ways of returning a result
    // go through here, so they are filled alike.
    finish(d);
    result.pairs = reader.pairs_read;
    result.zeroed_pairs = demod.status().zeroed_pairs;
  };
  std::vector<std::complex<float>> block;
  std::vector<meteor_dsp::SoftSymbol> soft;
  bool fed = false;
  while (true) {
    // Tested once per block: a stop takes effect after the block in progress and drops what was
    // decoded.
    if (stop && stop->load()) return core::fail(std::string(kStopped));
    if (auto read = read_iq_block_into(reader, IQ_BLOCK, block); !read) {
      if (!fed) return core::fail(read.error());
      // What came before is kept: the caller builds and saves it and warns.
      ending();
      result.read_error = read.error();
      return result;
    }
    // A short last block is decoded first; the read after it gives this empty one. A recording
    // without samples therefore ends here too, as a result with zero pairs.
    if (block.empty()) {
      ending();
      return result;
    }
    fed = true;
    soft.clear();
    meteor_dsp::demodulate(demod, block, soft);
    feed_soft_symbols(d, soft);
    if (!status) continue;
    // Divided in double because a float cannot hold every pair count above 16,777,216. With
    // 3,000,000 of 12,000,000 pairs read, progress is 0.25; the floor of 1 avoids dividing by
    // zero.
    const float progress = static_cast<float>(static_cast<double>(reader.pairs_read) /
                                              static_cast<double>(std::max<std::uint64_t>(reader.total_pairs, 1)));
    const auto carrier = demod.status();
    const LrptStatus counts = d.status();
    // Both status copies are made before locking, so the mutex is held only for the assignments.
    std::lock_guard lock(status->mutex);
    auto& s = status->value;
    s.progress = progress;
    s.first_packet_time = counts.first_packet_time;
    s.symbols_fed = counts.symbols_fed;
    s.cadus_found = counts.cadus_found;
    s.frames_ok = counts.frames_ok;
    s.rs_corrections = counts.rs_corrections;
    s.image_packets = counts.image_packets;
    s.last_packet_time = counts.last_packet_time;
    s.code_error_rate = counts.code_error_rate;
    s.code_locked = counts.code_locked;
    s.carrier_offset_hz = carrier.carrier_offset_hz;
    s.carrier_locked = carrier.carrier_locked;
  }
}

core::Result<LrptDecode> decode_recording(const std::string& path, bool oqpsk, const SharedStatus& status,
                                          const StopFlag& stop) {
  auto reader = open_iq_wav(path);
  if (!reader) return core::fail(reader.error());
  return decode_reader(*reader, oqpsk, status, stop);
}

}  // namespace meteor_lrpt
