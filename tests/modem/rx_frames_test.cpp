// The receiver's frame decoding: objects of the transmit chain back byte-exact through every
// coding choice, capture rate and block size; the label, the ratios, the constellation, the
// interleaver's delay, losses of lock and what the status keeps; the printed FAC and the traces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "modem/drm_mot.hpp"
#include "modem/drm_rx.hpp"
#include "modem/drm_tx_frames.hpp"
#include "modem/drm_tx_signal.hpp"
#include "modem/rx_support.hpp"
#include "support/channel.hpp"
#include "support/signal.hpp"

namespace {

using drm_rx::Receiver;
using namespace rx_support;

// Everything a run returns and shows at its end.
struct Outcome {
  std::vector<drm_mot::MotObject> objects;
  std::vector<drm_rx::DrmRxStatus> with_objects;  // the status copied when each object came
  drm_rx::DrmRxStatus status;
};

Outcome receive_all(std::span<const float> audio, std::uint32_t rate, std::size_t block) {
  auto rx = Receiver::create(rate);
  Outcome out;
  for (std::size_t i = 0; i < audio.size(); i += block)
    for (auto& o : rx.process(audio.subspan(i, std::min(block, audio.size() - i)))) {
      out.objects.push_back(std::move(o));
      out.with_objects.push_back(rx.status);
    }
  out.status = rx.status;
  return out;
}

void expect_same_status(const drm_rx::DrmRxStatus& a, const drm_rx::DrmRxStatus& b) {
  EXPECT_EQ(a.synced, b.synced);
  EXPECT_EQ(a.mode, b.mode);
  EXPECT_NEAR(a.freq_offset, b.freq_offset, 1e-3);
  EXPECT_NEAR(a.snr_db, b.snr_db, 0.05);
  EXPECT_EQ(a.fac_ok, b.fac_ok);
  EXPECT_EQ(a.fac_errors, b.fac_errors);
  EXPECT_EQ(a.bandwidth, b.bandwidth);
  EXPECT_EQ(a.qam, b.qam);
  EXPECT_EQ(a.long_interleave, b.long_interleave);
  EXPECT_EQ(a.protection, b.protection);
  EXPECT_EQ(a.turbo, b.turbo);
  EXPECT_EQ(a.label, b.label);
  EXPECT_EQ(a.constellation.size(), b.constellation.size());
  EXPECT_EQ(a.progress, b.progress);
  EXPECT_EQ(a.segment_flags, b.segment_flags);
  EXPECT_EQ(a.object_name, b.object_name);
  EXPECT_EQ(a.total_known, b.total_known);
}

// One transmission received at the given rates and block sizes: the file byte-exact under its
// sent name, the same objects and status whatever the block size.
void round_trip(const Tx& t, std::initializer_list<std::uint32_t> rates, std::initializer_list<std::size_t> blocks) {
  const auto tx = transmission(t);
  for (const std::uint32_t rate : rates) {
    const auto audio = at_rate(tx.audio, rate);
    std::optional<Outcome> first;
    for (const std::size_t block : blocks) {
      SCOPED_TRACE(::testing::Message() << "at " << rate << " in blocks of " << block);
      auto got = receive_all(audio, rate, block);
      ASSERT_EQ(got.objects.size(), 1u);
      EXPECT_EQ(got.objects[0].name, "photo.jpg");
      EXPECT_EQ(got.objects[0].bytes, tx.file);
      const auto& seen = got.with_objects[0];
      EXPECT_EQ(seen.label, "F4ABC");
      EXPECT_EQ(seen.qam, t.qam);
      EXPECT_EQ(seen.turbo, t.turbo);
      EXPECT_EQ(seen.protection, t.turbo ? 0u : t.protection ? 1u : 0u);
      EXPECT_TRUE(seen.total_known);
      EXPECT_FALSE(seen.progress);  // delivered
      EXPECT_FALSE(seen.missing);
      EXPECT_TRUE(std::all_of(seen.segment_flags.begin(), seen.segment_flags.end(), [](auto v) { return v == 1; }));
      EXPECT_EQ(seen.object_name, t.rs ? "photo.rs2" : "photo.jpg");
      EXPECT_GT(seen.mer_db, 20.0f);
      EXPECT_GT(seen.snr_db, 25.0f);
      if (first) {
        expect_same_status(seen, first->with_objects[0]);
        expect_same_status(got.status, first->status);
      } else {
        first = std::move(got);
      }
    }
  }
}

std::string mode_name(std::uint64_t mode, bool wide) { return std::string(1, "ABE"[mode]) + (wide ? "Wide" : "Narrow"); }

// The convolutional code, one instance per (mode, bandwidth): every constellation, interleaving,
// protection and outer-code level at 48 and 44.1 kHz in blocks of 4800 and 480 (protection 1
// without the outer code also runs at 12 kHz and in blocks of 1 in the lock tests); blocks of 1
// for one choice per instance.
class RxRoundTrip : public ::testing::TestWithParam<std::tuple<std::uint64_t, bool>> {};

TEST_P(RxRoundTrip, EveryCodingChoice) {
  const auto [mode, wide] = GetParam();
  for (std::uint64_t qam = 0; qam < 3; ++qam)
    for (const bool li : {false, true})
      for (const bool protection : {false, true})
        for (const std::uint64_t rs : {0u, 2u}) {
          if (protection && rs == 0) continue;  // the lock tests' case
          SCOPED_TRACE(::testing::Message() << "qam " << qam << " long " << li << " protection " << protection
                                            << " rs " << rs);
          round_trip(Tx{mode, wide, qam, li, std::nullopt, protection, rs}, {48000u, 44100u}, {4800u, 480u});
        }
  const std::uint64_t qam = (mode + (wide ? 1 : 0)) % 3;
  SCOPED_TRACE("blocks of 1");
  round_trip(Tx{mode, wide, qam, mode == 1, std::nullopt, false, 2}, {48000u, 44100u}, {4800u, 1u});
}

INSTANTIATE_TEST_SUITE_P(Modes, RxRoundTrip, ::testing::Combine(::testing::Values(0u, 1u, 2u), ::testing::Bool()),
                         [](const auto& info) { return mode_name(std::get<0>(info.param), std::get<1>(info.param)); });

// The fast-mode code, one instance per rate: every mode, bandwidth and constellation at 48 kHz,
// with and without the outer code, 44.1 kHz and the three block sizes on one of each.
class RxTurboRoundTrip : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(RxTurboRoundTrip, EveryModeAndConstellation) {
  const std::uint64_t rate = GetParam();
  for (std::uint64_t mode = 0; mode < 3; ++mode)
    for (const bool wide : {false, true})
      for (std::uint64_t qam = 0; qam < 3; ++qam) {
        SCOPED_TRACE(::testing::Message() << mode_name(mode, wide) << " qam " << qam);
        const bool li = (mode + qam) % 2 == 1;
        round_trip(Tx{mode, wide, qam, li, rate, true, (qam + rate) % 2 == 0 ? 2u : 0u}, {48000u}, {4800u});
      }
  SCOPED_TRACE("rates and block sizes");
  round_trip(Tx{rate % 3, rate % 2 == 1, 2 - rate % 3, true, rate, true, 2}, {48000u, 44100u}, {4800u, 480u, 1u});
}

INSTANTIATE_TEST_SUITE_P(Rates, RxTurboRoundTrip, ::testing::Values(0u, 1u, 2u, 3u));

}  // namespace
