// The receiver's output to the bit over every mode and coding choice of the round trips: the
// objects, each MSC packet and the whole status after every block, reduced to one digest per
// group and compared with the digests recorded from a known-good build.
#include <gtest/gtest.h>

#include "modem/drm_rx.hpp"
#include "modem/rx_support.hpp"
#include "support/digest.hpp"

namespace {

using namespace rx_support;
using test_support::Digest;

void add_cells(Digest& d, std::span<const drm_rx::Complex> cells) {
  d.add(std::span<const float>(reinterpret_cast<const float*>(cells.data()), 2 * cells.size()));
}

void add_status(Digest& d, const drm_rx::DrmRxStatus& s) {
  d.add(s.synced).add(s.mode).add(s.freq_offset).add(s.snr_db).add(s.mer_db).add(s.fac_ok).add(s.fac_errors);
  d.add(s.bandwidth).add(s.qam).add(s.long_interleave).add(s.protection).add(s.turbo).add(s.label);
  add_cells(d, s.constellation);
  d.add(s.progress.has_value());
  if (s.progress) d.add(s.progress->first).add(s.progress->second);
  d.add(s.missing.has_value());
  if (s.missing)
    d.add(s.missing->missing)
        .add(s.missing->name)
        .add(s.missing->segment_size)
        .add(s.missing->total)
        .add(s.missing->transport_id);
  d.add(s.segment_flags).add(s.object_name).add(s.total_known);
}

// One transmission at `rate` in blocks of 4800 into the digest.
void receive(Digest& d, const Tx& t, std::uint32_t rate) {
  const auto audio = at_rate(transmission(t).audio, rate);
  auto rx = drm_rx::Receiver::create(
      rate, [&d](std::uint64_t frame, std::span<const std::uint8_t> packet) { d.add(frame).add(packet); });
  std::size_t objects = 0;
  for (std::size_t i = 0; i < audio.size(); i += 4800) {
    for (const auto& o : rx.process(std::span(audio).subspan(i, std::min<std::size_t>(4800, audio.size() - i)))) {
      d.add(o.name).add(o.bytes).add(o.transport_id);
      ++objects;
    }
    add_status(d, rx.status());
  }
  EXPECT_EQ(objects, 1u);
}

// The convolutional code: per mode and bandwidth, every constellation, interleaving, protection and
// outer-code level at 48 kHz; then one choice each at 44.1 and 12 kHz.
TEST(RxDigest, ConvolutionalCodeEveryChoice) {
  const char* expected[3][2] = {{"9b317dd0b4977876", "2ca25c9613effea1"},
                                {"3186ffe3f4711474", "81ccc462b120aeab"},
                                {"c362abe41be82df5", "38f5a4178f18333b"}};
  for (std::uint64_t mode = 0; mode < 3; ++mode)
    for (const bool wide : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << " wide " << wide);
      Digest d;
      for (std::uint64_t qam = 0; qam < 3; ++qam)
        for (const bool li : {false, true})
          for (const bool protection : {false, true})
            for (const std::uint64_t rs : {0u, 2u})
              receive(d, Tx{mode, wide, qam, li, std::nullopt, protection, rs}, 48000);
      const std::uint64_t qam = (mode + (wide ? 1 : 0)) % 3;
      receive(d, Tx{mode, wide, qam, mode == 1, std::nullopt, false, 2}, 44100);
      receive(d, Tx{mode, wide, qam, false, std::nullopt, true, 0}, 12000);
      EXPECT_EQ(d.hex(), expected[mode][wide]);
    }
}

// The fast-mode code: per rate, every mode, bandwidth and constellation at 48 kHz, then one at
// 44.1 and 96 kHz.
TEST(RxDigest, FastModeCodeEveryChoice) {
  const char* expected[4] = {"ac35d46fddbea479", "e12c6330422739fd", "c85a5f8ed6e8316d", "3c17a4234b53e266"};
  for (std::uint64_t rate = 0; rate < 4; ++rate) {
    SCOPED_TRACE(::testing::Message() << "rate " << rate);
    Digest d;
    for (std::uint64_t mode = 0; mode < 3; ++mode)
      for (const bool wide : {false, true})
        for (std::uint64_t qam = 0; qam < 3; ++qam)
          receive(d, Tx{mode, wide, qam, (mode + qam) % 2 == 1, rate, true, (qam + rate) % 2 == 0 ? 2u : 0u}, 48000);
    const Tx t{rate % 3, rate % 2 == 1, 2 - rate % 3, true, rate, true, 2};
    receive(d, t, 44100);
    receive(d, t, 96000);
    EXPECT_EQ(d.hex(), expected[rate]);
  }
}

}  // namespace
