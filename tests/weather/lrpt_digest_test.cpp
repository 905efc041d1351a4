// The LRPT chain's output to the bit on generated passes: the demodulator's soft symbols and
// carrier estimate, and the decode job's frames, packets, counts, status, channels and pictures,
// reduced to digests recorded from a known-good build.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/digest.hpp"
#include "support/lrpt_pass.hpp"
#include "support/process.hpp"
#include "weather/meteor_lrpt.hpp"

namespace {

namespace lrpt = test_support::lrpt;
namespace fs = std::filesystem;
using test_support::Digest;

struct Case {
  const char* name;
  double rate;
  bool oqpsk;
  bool nrz_m;
  double signal_s;
  const char* soft;  // digest of the soft symbols and carrier estimates
  const char* job;   // digest of the decode job's output
};

lrpt::PassSpec spec_of(const Case& c, std::uint64_t seed) {
  lrpt::PassSpec spec{.channels = lrpt::test_pictures(static_cast<std::size_t>(c.signal_s * 1.5), seed),
                      .signal_s = c.signal_s,
                      .nrz_m = c.nrz_m,
                      .modulation = {.sample_rate = c.rate, .oqpsk = c.oqpsk},
                      .channel = {.phase_rad = 0.9 + static_cast<double>(seed),
                                  .offset_hz = 5000.0,
                                  .doppler_peak_hz = 3000.0,
                                  .doppler_rate_hz_s = 60.0,
                                  .doppler_centre_s = c.signal_s / 2 + 1,
                                  .clock_ppm = 50.0,
                                  .swap_iq = seed % 2 == 1,
                                  .es_n0_db = 9.0,
                                  .lead_s = 1.0,
                                  .tail_s = 0.2,
                                  .seed = seed}};
  return spec;
}

// The demodulator alone over the recording, in blocks of the job's size.
std::string soft_digest(const fs::path& wav, bool oqpsk) {
  // ASSERT macros need a void function, so a failed open is recorded with EXPECT and the function
  // returns early.
  auto reader = meteor_lrpt::open_iq_wav(wav.string());
  EXPECT_TRUE(reader.has_value());
  if (!reader) return {};
  auto demod = meteor_dsp::design_demodulator(reader->sample_rate, oqpsk, 72000.0f);
  Digest d;
  std::vector<std::complex<float>> block;
  std::vector<meteor_dsp::SoftSymbol> soft;
  while (meteor_lrpt::read_iq_block_into(*reader, meteor_lrpt::IQ_BLOCK, block) && !block.empty()) {
    soft.clear();
    meteor_dsp::demodulate(demod, block, soft);
    // The count goes in ahead of the values, so symbols that merely move from one block to the
    // next also change the digest. Changing the block size therefore calls for new recorded
    // values.
    d.add(soft.size()).bytes(soft.data(), 2 * soft.size());
    d.add(meteor_dsp::carrier_offset_hz(demod));
  }
  return d.hex();
}

std::string job_digest(const fs::path& wav, bool oqpsk) {
  auto reader = meteor_lrpt::open_iq_wav(wav.string());
  EXPECT_TRUE(reader.has_value());
  if (!reader) return {};
  // The taps hold a reference to this digest, so it is declared before the decoder and outlives
  // it. They add frames and packets while the job runs, which makes their interleaving part of the
  // result; the fields after the job follow in a fixed order that the recorded values depend on.
  Digest d;
  auto decoder = meteor_lrpt::new_decoder(
      {.frame_tap =
           [&d](std::span<const std::uint8_t, meteor_fec::FRAME_BYTES> f) { d.add(std::span<const std::uint8_t>(f)); },
       .packet_tap =
           [&d](std::span<const std::uint8_t, 6> header, std::span<const std::uint8_t> body) {
             d.add(std::span<const std::uint8_t>(header)).add(body);
           }});
  auto status = std::make_shared<core::Locked<meteor_lrpt::LrptStatus>>();
  const auto decoded = meteor_lrpt::decode_reader(*reader, oqpsk, status, std::make_shared<std::atomic<bool>>(false),
                                                  std::move(decoder));
  EXPECT_TRUE(decoded.has_value());
  if (!decoded) return {};
  const auto& s = status->value;
  d.add(s.first_packet_time).add(s.symbols_fed).add(s.cadus_found).add(s.frames_ok).add(s.rs_corrections);
  d.add(s.image_packets).add(s.last_packet_time).add(s.code_error_rate).add(s.code_locked).add(s.progress);
  d.add(s.carrier_offset_hz).add(s.carrier_locked);
  const auto& dec = decoded->decoder.inspect();
  // These counts are taken from the decoder itself as well as from the status, so a status that
  // stops following the decoder shows up too.
  d.add(dec.frames_ok).add(dec.cadus_found).add(dec.image_packets).add(dec.rs_corrections).add(dec.path);
  for (const auto& [apid, c] : dec.channels) d.add(apid).add(c.pixels).add(c.strip).add(c.position);
  for (const auto& product : meteor_lrpt::build_images(decoded->decoder))
    d.add(product.title).add(product.picture.width).add(product.picture.height).add(product.picture.rgb);
  // Keeps a pass that decodes nothing from matching a digest recorded in the same condition.
  EXPECT_GT(dec.frames_ok, 0u);
  return d.hex();
}

TEST(LrptDigest, GeneratedPasses) {
  const Case cases[] = {
      {"250 kHz QPSK", 250000, false, false, 7.0, "4d9dc7d94e854626", "9abda4285e003550"},
      {"250 kHz OQPSK", 250000, true, false, 9.0, "14955d678e8f998d", "f99ea6a50130b167"},
      {"1024 kHz QPSK", 1024000, false, false, 5.0, "d205e98a1d60e366", "4ae4ead98dc23676"},
      {"1024 kHz OQPSK", 1024000, true, false, 7.0, "e45d2ddc42c8a49b", "f9bf0091892add9f"},
      {"140 kHz OQPSK", 140000, true, false, 8.0, "e719863d5d22d9e1", "4295cda3c1230842"},
      {"250 kHz QPSK NRZ-M", 250000, false, true, 7.0, "ba5661b19dc65866", "6fad73d66db4a62c"},
      {"140 kHz QPSK", 140000, false, false, 8.0, "733f041d0e926404", "1ea5e7d4d3ef9a5b"},
      {"250 kHz OQPSK NRZ-M", 250000, true, true, 10.0, "fee1bfd442545a23", "05852f3738e36bc3"},
  };
  const fs::path dir = test_support::make_temp_dir("quelmar-lrpt-digest");
  // The seed rises by one per row, so inserting, removing or reordering rows changes the passes of
  // the rows after that point and invalidates their digests. New rows belong at the end.
  std::uint64_t seed = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round overwrites the same file, and both digests read that one recording. If the soft
    // digest still matches while the job digest differs, the change lies behind the demodulator.
    const fs::path wav = dir / "pass.wav";
    lrpt::generate_pass(spec_of(c, seed++), wav);
    EXPECT_EQ(soft_digest(wav, c.oqpsk), c.soft);
    EXPECT_EQ(job_digest(wav, c.oqpsk), c.job);
  }
  // The overload with an error code does not throw, so a failed cleanup cannot fail the test.
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
