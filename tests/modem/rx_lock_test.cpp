// The receiver on transmissions of the transmit chain: lock across modes, bandwidths,
// constellations, interleavings, capture rates and block sizes; through the synthetic channel;
// resynchronisation and loss of lock; no lock on noise or SSTV; the buffer bound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <numeric>
#include <sstream>

#include "dsp/resampler.hpp"
#include "modem/drm_rx.hpp"
#include "modem/drm_tx.hpp"
#include "modem/drm_tx_frames.hpp"
#include "modem/drm_tx_signal.hpp"
#include "modem/rx_support.hpp"
#include "support/channel.hpp"
#include "support/signal.hpp"

namespace {

using drm_rx::Receiver;
using namespace rx_support;

// What a run of the receiver showed.
struct Seen {
  std::optional<std::size_t> lock_sample;  // input samples fed when the lock was first seen
  std::uint8_t mode = 255;
  double offset_at_lock = 0.0;
  double t0 = 0.0;
  std::uint64_t fac_ok = 0, fac_errors = 0;
  bool synced_at_end = false;
  std::optional<drm_cells::Bandwidth> bandwidth;
  std::uint8_t qam = 255;
  bool long_interleave = false;
  std::optional<std::uint64_t> turbo{};
  double final_offset = 0.0;
  std::size_t largest_buffer = 0;
  bool lost = false;
  std::vector<drm_mot::MotObject> objects;
};

Seen run(Receiver& rx, std::span<const float> audio, std::size_t block) {
  Seen r;
  for (std::size_t i = 0; i < audio.size(); i += block) {
    for (auto& o : rx.process(audio.subspan(i, std::min(block, audio.size() - i)))) r.objects.push_back(std::move(o));
    r.largest_buffer = std::max(r.largest_buffer, rx.inspect().baseband.size());
    if (rx.status().synced && !r.lock_sample) {
      r.lock_sample = std::min(i + block, audio.size());
      r.mode = rx.status().mode;
      r.offset_at_lock = rx.status().freq_offset;
      r.t0 = rx.inspect().t0;
    }
    if (r.lock_sample && !rx.status().synced) r.lost = true;
  }
  r.fac_ok = rx.status().fac_ok;
  r.fac_errors = rx.status().fac_errors;
  r.synced_at_end = rx.status().synced;
  r.bandwidth = rx.status().bandwidth;
  r.qam = rx.status().qam;
  r.long_interleave = rx.status().long_interleave;
  r.turbo = rx.status().turbo;
  r.final_offset = rx.status().freq_offset;
  return r;
}

Seen receive(std::span<const float> audio, std::uint32_t rate, std::size_t block = 4800) {
  auto rx = Receiver::create(rate);
  return run(rx, audio, block);
}

// One instance per (mode, bandwidth): every constellation and interleaving, at three capture
// rates, in blocks of 4800, 480 and 1 samples.
class RxLockLayout : public ::testing::TestWithParam<std::tuple<std::uint64_t, bool>> {};

TEST_P(RxLockLayout, CleanSignalsAtEveryRateAndBlockSize) {
  const auto [mode, wide] = GetParam();
  for (std::uint64_t qam = 0; qam < 3; ++qam)
    for (const bool li : {false, true}) {
      const Tx t{mode, wide, qam, li, std::nullopt};
      const auto tx = transmission(t);
      for (const std::uint32_t rate : {48000u, 44100u, 12000u}) {
        SCOPED_TRACE(::testing::Message() << "qam " << qam << " long " << li << " at " << rate);
        const auto audio = at_rate(tx.audio, rate);
        std::optional<Seen> first;
        for (const std::size_t block : {4800u, 480u, 1u}) {
          const auto r = receive(audio, rate, block);
          ASSERT_TRUE(r.lock_sample) << block;
          if (first) {
            EXPECT_NEAR(r.t0, first->t0, 1e-3) << block;
            EXPECT_NEAR(r.final_offset, first->final_offset, 1e-3) << block;
            EXPECT_EQ(r.fac_ok, first->fac_ok) << block;
            EXPECT_EQ(r.fac_errors, first->fac_errors) << block;
            ASSERT_EQ(r.objects.size(), first->objects.size()) << block;
            continue;
          }
          first = r;
          // The file comes out byte-exact.
          ASSERT_EQ(r.objects.size(), 1u);
          EXPECT_EQ(r.objects[0].name, "photo.jpg");
          EXPECT_EQ(r.objects[0].bytes, tx.file);
          EXPECT_EQ(r.objects[0].transport_id, 0x2345);
          EXPECT_EQ(r.mode, mode);
          EXPECT_NEAR(r.offset_at_lock, 0.0, 1.0);
          EXPECT_EQ(r.bandwidth, wide ? drm_cells::Bandwidth::Wide : drm_cells::Bandwidth::Narrow);
          EXPECT_EQ(r.qam, qam);
          EXPECT_EQ(r.long_interleave, li);
          EXPECT_FALSE(r.turbo);
          // The second window locks (0.7 s of silence lead), and every frame decodes its FAC; in a
          // wide one the first frame is decoded twice, on the narrow plan and then on its own.
          EXPECT_LE(static_cast<double>(*r.lock_sample) / rate, 23200 / 12000.0 + 0.41);
          EXPECT_EQ(r.fac_ok, tx.frames + (wide ? 1 : 0));
          EXPECT_LE(r.fac_errors, 2u);  // the silence after the last frame
        }
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RxLockLayout, ::testing::Combine(::testing::Values(0u, 1u, 2u), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(1, "ABE"[std::get<0>(info.param)]) +
                                  (std::get<1>(info.param) ? "Wide" : "Narrow");
                         });

}  // namespace

namespace {

TEST(RxLock, SameResultAtEveryRateAndBlockSize) {
  struct Case {
    Tx tx;
    double lead;     // seconds of silence before the frames
    double lock_at;  // seconds of input when the lock comes
  };
  // The first window is searched once 18400 baseband samples are in (1.53 s), the next ones every
  // 4800 samples (0.4 s). Frames from the start lock in the first window; after 0.7 s of silence
  // the first window's run of symbols starts too early to hold two frames, the second locks.
  const Case cases[] = {{Tx{0, false, 0, false, std::nullopt}, 0.0, 18400 / 12000.0},
                        {Tx{1, true, 1, true, std::nullopt}, 0.7, 23200 / 12000.0},
                        {Tx{2, false, 2, false, std::nullopt}, 0.0, 18400 / 12000.0},
                        {Tx{1, false, 2, false, 2}, 0.7, 23200 / 12000.0}};
  for (const auto& c : cases) {
    const auto tx = transmission(c.tx, 400, c.lead);
    for (const std::uint32_t rate : {48000u, 44100u, 12000u, 96000u}) {
      SCOPED_TRACE(::testing::Message() << "mode " << c.tx.mode << " at " << rate);
      const auto audio = at_rate(tx.audio, rate);
      std::optional<Seen> first;
      for (const std::size_t block : {4800u, 480u, 1u}) {
        const auto r = receive(audio, rate, block);
        ASSERT_TRUE(r.lock_sample) << block;
        EXPECT_EQ(r.mode, c.tx.mode);
        EXPECT_EQ(r.turbo, c.tx.turbo);
        const double lock_s = static_cast<double>(*r.lock_sample) / rate;
        EXPECT_GE(lock_s, c.lock_at - 0.001) << block;
        EXPECT_LE(lock_s, c.lock_at + 0.001 + static_cast<double>(block) / rate) << block;
        if (!first) {
          first = r;
          continue;
        }
        EXPECT_NEAR(r.t0, first->t0, 1e-3) << block;
        EXPECT_NEAR(r.offset_at_lock, first->offset_at_lock, 1e-3) << block;
        EXPECT_EQ(r.fac_ok, first->fac_ok) << block;
        EXPECT_EQ(r.fac_errors, first->fac_errors) << block;
        EXPECT_NEAR(r.final_offset, first->final_offset, 1e-3) << block;
      }
    }
  }
}

double band_hz(const Tx& t) {
  const auto plan = drm_cells::CellPlan::create(static_cast<drm_cells::RobustnessMode>(t.mode), t.wide);
  return static_cast<double>(plan.carriers()) * 48000.0 / static_cast<double>(plan.fft_len);
}

TEST(RxLock, ThroughTheSyntheticChannel) {
  using test_support::AudioChannel;
  using test_support::Echo;
  struct Case {
    const char* name;
    Tx tx;
    AudioChannel channel;
  };
  const Tx a{0, false, 1, false, std::nullopt}, b{1, false, 1, false, std::nullopt},
      e{2, false, 1, false, std::nullopt};
  const Case cases[] = {
      {"A +400 Hz", a, {.offset_hz = 400}},
      {"A -400 Hz", a, {.offset_hz = -400}},
      {"B +400 Hz", b, {.offset_hz = 400}},
      {"B -400 Hz", b, {.offset_hz = -400}},
      {"B +37.5 Hz", b, {.offset_hz = 37.5}},
      {"E +700 Hz", e, {.offset_hz = 700}},
      {"E -700 Hz", e, {.offset_hz = -700}},
      {"A +100 ppm", a, {.clock_ppm = 100}},
      {"B -100 ppm", b, {.clock_ppm = -100}},
      {"E +100 ppm", e, {.clock_ppm = 100}},
      {"A echo 2.7 ms", a, {.echo = Echo{.delay_s = 0.0027, .gain = 0.5}}},
      {"B echo 5.3 ms", b, {.echo = Echo{.delay_s = 0.0053, .gain = 0.5}}},
      {"E echo 6.7 ms drifting", e, {.echo = Echo{.delay_s = 0.0067, .gain = 0.5, .drift_hz = 0.1}}},
      {"A +400 Hz, noise", a, {.offset_hz = 400, .snr_db = 9}},
      {"B -400 Hz, noise", b, {.offset_hz = -400, .snr_db = 9}},
      {"E +700 Hz, noise", e, {.offset_hz = 700, .snr_db = 9}},
      {"A -100 ppm, noise", a, {.clock_ppm = -100, .snr_db = 9}},
      {"B +100 ppm, noise", b, {.clock_ppm = 100, .snr_db = 9}},
      {"E -100 ppm, noise", e, {.clock_ppm = -100, .snr_db = 9}},
      {"A echo, noise", a, {.echo = Echo{.delay_s = 0.0027, .gain = 0.5}, .snr_db = 12}},
      {"B echo, noise", b, {.echo = Echo{.delay_s = 0.0053, .gain = 0.5, .drift_hz = 0.1}, .snr_db = 12}},
      {"E echo, noise", e, {.echo = Echo{.delay_s = 0.0067, .gain = 0.5}, .snr_db = 12}},
      {"B all at once",
       b,
       {.echo = Echo{.delay_s = 0.004, .gain = 0.4, .drift_hz = 0.1},
        .offset_hz = -250,
        .clock_ppm = 80,
        .snr_db = 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tx = transmission(c.tx, 3000);
    auto channel = c.channel;
    channel.band_hz = band_hz(c.tx);
    channel.signal_power = tx.power;
    channel.seed = 17;
    const auto audio = test_support::through_channel(tx.audio, 48000, channel);
    auto rx = Receiver::create(48000);
    // Up to the end of the frames: the lock must hold throughout.
    const auto r = run(rx, std::span(audio).first(tx.frames_start + tx.frames * drm_cells::FRAME_SAMPLES), 4800);
    ASSERT_TRUE(r.lock_sample);
    EXPECT_EQ(r.mode, c.tx.mode);
    EXPECT_FALSE(r.lost);
    EXPECT_TRUE(r.synced_at_end);
    EXPECT_GE(r.fac_ok + 3, tx.frames - 4) << r.fac_ok << " of " << tx.frames;
    // A receiver clock fast by ε sees every frequency lower by the factor 1 + ε.
    const double truth = c.channel.offset_hz - 1560.0 * c.channel.clock_ppm * 1e-6;
    EXPECT_NEAR(r.final_offset, truth, 2.0);
  }
}

}  // namespace

namespace {

// The integer search spans ten carriers either side of the fine estimate, which itself reaches
// ±6000/Tu Hz: A ±437.5 Hz, B ±492.2 Hz, E ±787.5 Hz in all. Beyond, the carriers are misread
// and no FAC decodes.
TEST(RxLock, CaptureRangeOfTheOffsetSearch) {
  struct Case {
    std::uint64_t mode;
    double offset_hz;
    bool locks;
  };
  const Case cases[] = {{0, -425, true}, {0, 430, true},  {1, 480, true},   {1, -485, true}, {2, -760, true},
                        {2, 775, true},  {0, 520, false}, {1, -560, false}, {2, 900, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " " << c.offset_hz << " Hz");
    const auto tx = transmission(Tx{c.mode, false, 1, false, std::nullopt});
    const auto audio = test_support::shift_frequency(tx.audio, c.offset_hz, 48000);
    const auto r = receive(audio, 48000);
    EXPECT_EQ(r.lock_sample.has_value(), c.locks);
    if (c.locks) {
      EXPECT_NEAR(r.final_offset, c.offset_hz, 2.0);
    }
  }
}

// Listening starts in the middle of a transmission, at any frame of a group of three and at any
// point of a frame: the first two whole frames lock, also when they are frames 2 and 0.
TEST(RxLock, JoiningATransmissionUnderWay) {
  const auto tx = transmission(Tx{2, true, 0, false, std::nullopt}, 1500, 0.0);
  for (const double frames_in : {1.0, 2.0, 3.0, 1.37, 2.81}) {
    SCOPED_TRACE(frames_in);
    const auto cut = static_cast<std::size_t>(frames_in * drm_cells::FRAME_SAMPLES);
    const auto r = receive(std::span(tx.audio).subspan(cut), 48000);
    ASSERT_TRUE(r.lock_sample);
    EXPECT_EQ(r.mode, 2);
    EXPECT_LE(static_cast<double>(*r.lock_sample) / 48000, 18400 / 12000.0 + 0.41);
    // Every whole frame after the cut decodes; the first, wide, is decoded twice.
    const auto whole = tx.frames - static_cast<std::size_t>(std::ceil(frames_in));
    EXPECT_GE(r.fac_ok, whole);
    EXPECT_LE(r.fac_ok, whole + 1);
  }
}

// The transmission's audio from the start of frame `frame` on moved by `hz` (phase-continuous) and
// `samples` earlier (cut out; negative: silence put in) at 48 kHz.
std::vector<float> changed_from(const Transmission& tx, std::size_t frame, double hz, std::ptrdiff_t samples) {
  const std::size_t cut = tx.frames_start + frame * drm_cells::FRAME_SAMPLES;
  std::vector<float> out(tx.audio.begin(), tx.audio.end());
  if (hz != 0.0) {
    const auto z = test_support::analytic_signal(tx.audio, 48000);
    for (std::size_t i = cut; i < out.size(); ++i)
      out[i] = static_cast<float>((std::complex<double>(z[i]) *
                                   std::polar(1.0, 2 * std::numbers::pi * hz * static_cast<double>(i - cut) / 48000))
                                      .real());
  }
  const auto at = out.begin() + static_cast<std::ptrdiff_t>(cut);
  if (samples > 0) out.erase(at, at + samples);
  if (samples < 0) out.insert(at, static_cast<std::size_t>(-samples), 0.0f);
  return out;
}

// Once locked, the frame step pulls a wrong offset or timing back: half the measured frequency
// error per frame, and 0.3 of the timing error into t0 with a little into the symbol period. The
// signal moves at a frame boundary, so that the receiver's offset or timing is wrong by the case's
// figures from there on.
TEST(RxLock, TrackingPullsOffsetAndTimingBack) {
  struct Case {
    double offset_hz;
    double timing;
  };
  const auto tx = transmission(Tx{1, false, 1, false, std::nullopt}, 3000);
  constexpr std::size_t kFrame = 7;  // the first frame of the moved signal
  for (const auto& c : {Case{2.5, 0}, Case{-2.5, 0}, Case{0, 2.0}, Case{0, -2.0}, Case{1.5, -1.5}}) {
    SCOPED_TRACE(::testing::Message() << c.offset_hz << " Hz, " << c.timing << " samples");
    // A receiver offset too high by o sees a signal o lower; one late by t a signal t earlier.
    const auto moved_audio = changed_from(tx, kFrame, -c.offset_hz, static_cast<std::ptrdiff_t>(4 * c.timing));
    const std::size_t cut = tx.frames_start + kFrame * drm_cells::FRAME_SAMPLES;
    auto reference = Receiver::create(48000);
    auto rx = Receiver::create(48000);
    std::optional<std::uint64_t> moved_at;
    for (std::size_t i = 0; i + 480 <= tx.audio.size(); i += 480)
      reference.process(std::span(tx.audio).subspan(i, 480));
    for (std::size_t i = 0; i + 480 <= moved_audio.size(); i += 480) {
      if (!moved_at && i + 480 > cut) {
        ASSERT_TRUE(rx.locked());
        ASSERT_GE(rx.inspect().frame_index, 3u);
        moved_at = rx.inspect().frame_index;
      }
      rx.process(std::span(moved_audio).subspan(i, 480));
    }
    ASSERT_TRUE(moved_at);
    ASSERT_TRUE(rx.locked());
    ASSERT_EQ(rx.inspect().frame_index, reference.inspect().frame_index);
    EXPECT_GE(rx.inspect().frame_index, *moved_at + 15);
    EXPECT_NEAR(rx.inspect().freq_offset, reference.inspect().freq_offset - c.offset_hz, 0.2);
    // Timing is followed by t0 and the symbol period together: compare where the next frame starts.
    const auto next_frame = [](const Receiver& r) {
      const auto& s = r.inspect();
      return s.t0 + static_cast<double>(s.frame_index * 15) * s.ts;
    };
    EXPECT_NEAR(next_frame(rx), next_frame(reference) - c.timing, 0.3);
    EXPECT_EQ(rx.status().fac_errors, reference.status().fac_errors);
  }
}

// The resynchronisation traces of a run with DRM_DEBUG set: (fractional shift, symbol shift).
std::vector<std::pair<double, int>> resyncs_of(std::span<const float> audio) {
  setenv("DRM_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  auto rx = Receiver::create(48000);
  for (std::size_t i = 0; i < audio.size(); i += 480)
    rx.process(audio.subspan(i, std::min<std::size_t>(480, audio.size() - i)));
  unsetenv("DRM_DEBUG");
  std::vector<std::pair<double, int>> out;
  std::istringstream lines(::testing::internal::GetCapturedStderr());
  for (std::string line; std::getline(lines, line);) {
    double off = 0.0;
    int c = 0;
    if (std::sscanf(line.c_str(), "resync: %lf samples, %d symbols", &off, &c) == 2) out.emplace_back(off, c);
  }
  EXPECT_TRUE(rx.locked());
  return out;
}

// A long mode B transmission with the first ten symbols of frame 4 drowned in noise and the
// signal from frame 5 on `slip` samples (at 12 kHz) earlier (cut out; negative: the end of frame
// 4 said again): the receiver, locked with its FAC stored, is `slip` late when it tries to
// resynchronise after the failed frame.
TEST(RxResync, FindsTheFrameAgainAfterATimingSlip) {
  const Tx b{1, false, 1, false, std::nullopt};
  const auto tx = transmission(b, 3000);
  const auto drowned = [&](double slip) {
    const std::size_t at = tx.frames_start + 4 * drm_cells::FRAME_SAMPLES;
    std::vector<float> audio(tx.audio.begin(), tx.audio.begin() + static_cast<std::ptrdiff_t>(at));
    const auto noise = test_support::white_noise(10 * drm_cells::FRAME_SAMPLES / 15, 0.3, 5);
    audio.insert(audio.end(), noise.begin(), noise.end());
    const auto from = static_cast<std::ptrdiff_t>(at + drm_cells::FRAME_SAMPLES) + std::lround(4 * slip);
    audio.insert(audio.end(), tx.audio.begin() + static_cast<std::ptrdiff_t>(at + noise.size()),
                 tx.audio.begin() + static_cast<std::ptrdiff_t>(at + drm_cells::FRAME_SAMPLES));
    audio.insert(audio.end(), tx.audio.begin() + from, tx.audio.end());
    return audio;
  };
  const double ts = 320.0;
  // Shifts of up to S div 2 = 7 symbols either way, with fractions of a symbol.
  for (const double slip : {0.0, 3.5, -7.0, -ts, ts + 5, -2 * ts - 40, 7 * ts, -7 * ts + 2}) {
    SCOPED_TRACE(slip);
    const auto resyncs = resyncs_of(drowned(slip));
    if (slip == 0.0) {
      // Found at shift 0 with a fraction below half a sample: nothing moves (no trace).
      EXPECT_TRUE(resyncs.empty());
      continue;
    }
    // Whole symbols come back exactly; the fraction to the guard correlation's whole samples.
    ASSERT_EQ(resyncs.size(), 1u);
    EXPECT_NEAR(resyncs[0].second * ts + resyncs[0].first, -slip, 1.5);
  }
  // Eight symbols late is nearer the next frame: t0 moves on by seven, to one whole frame later.
  const auto far = resyncs_of(drowned(8 * ts));
  ASSERT_EQ(far.size(), 1u);
  EXPECT_NEAR(far[0].second * ts + far[0].first, -8 * ts + 15 * ts, 1.5);
}

TEST(RxResync, DamagedFramesAreBridgedAndTheReceiverRecovers) {
  // Two frames of the transmission drowned in strong noise, then a slip of 3 symbols: the lock
  // holds through the failures, a resynchronisation finds the frames again, FACs decode after.
  const Tx b{1, false, 1, false, std::nullopt};
  auto tx = transmission(b, 3000);
  const std::size_t damaged = tx.frames_start + 6 * drm_cells::FRAME_SAMPLES;
  const auto burst = test_support::white_noise(2 * drm_cells::FRAME_SAMPLES, 1.0, 5);
  for (std::size_t i = 0; i < burst.size(); ++i) tx.audio[damaged + i] = burst[i];
  std::vector<float> slipped(tx.audio.begin(), tx.audio.begin() + static_cast<std::ptrdiff_t>(damaged + burst.size()));
  slipped.insert(slipped.end(), tx.audio.begin() + static_cast<std::ptrdiff_t>(damaged + burst.size() + 3 * 1280),
                 tx.audio.end() - 48000);
  auto rx = Receiver::create(48000);
  const auto r = run(rx, slipped, 4800);
  ASSERT_TRUE(r.lock_sample);
  EXPECT_FALSE(r.lost);
  // Without the resynchronisation every frame after the slip would fail and the lock would go
  // after sixteen of them.
  ASSERT_GE(tx.frames, 6u + 2 + 20);
  EXPECT_GE(r.fac_errors, 2u);
  EXPECT_LE(r.fac_errors, 6u);
  EXPECT_GE(r.fac_ok + r.fac_errors, tx.frames - 4);
}

// After a decoded FAC the lock holds through fifteen failed frames and goes at the sixteenth. (A
// lock whose first frames all fail, lost at the ninth, has no clean input that reaches it: the
// frame step decodes frame 0 from the same samples as the search's first FAC.)
TEST(RxLoss, LockIsLostAfterSixteenFailures) {
  const Tx b{1, false, 1, false, std::nullopt};
  const auto tx = transmission(b, 3000);
  auto rx = Receiver::create(48000);
  std::size_t i = 0;
  for (; !(rx.locked() && rx.inspect().frame_index >= 3); i += 480) rx.process(std::span(tx.audio).subspan(i, 480));
  ASSERT_TRUE(rx.stored_fac());
  const auto errors = rx.status().fac_errors;
  const auto noise = test_support::white_noise(48000 * 12, 0.2, 9);
  std::uint64_t failures_at_loss = 0;
  for (std::size_t j = 0; j < noise.size() && rx.locked(); j += 480) {
    rx.process(std::span(noise).subspan(j, 480));
    failures_at_loss = rx.status().fac_errors - errors;
  }
  EXPECT_FALSE(rx.locked());
  EXPECT_FALSE(rx.status().synced);
  EXPECT_EQ(failures_at_loss, 16u);
  // The status keeps the last parameters; the search starts after the failed frame.
  EXPECT_EQ(rx.status().mode, 1);
  EXPECT_EQ(rx.status().qam, 1);
  EXPECT_FALSE(rx.inspect().plan);
  EXPECT_TRUE(rx.inspect().symbol_cache.empty());
  EXPECT_GT(rx.inspect().next_search, rx.inspect().base);
}

}  // namespace

namespace {

// Whole prepared transmissions as the workshop plays them: waterfall texts, clipping and the
// band-pass filter; the default picture send and the fast default.
TEST(RxLock, PreparedTransmissions) {
  auto turbo = station::default_turbo_choice();
  station::Choice drm;
  for (auto* choice : {&drm, &turbo}) {
    choice->wf_start = true;
    choice->wf_start_text = "CQ DE F4ABC";
    choice->wf_end = true;
    choice->wf_end_text = "73";
  }
  drm.clip = 1;
  turbo.clip = 2;
  std::vector<std::uint8_t> file(2500);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 13);
  for (const auto* choice : {&drm, &turbo}) {
    SCOPED_TRACE(choice->turbo ? "turbo" : "drm");
    const auto signal = drm_tx::build_tx_signal(sstv::RgbPicture::filled(16, 16, 9, 9, 9), "photo.jpg", std::nullopt,
                                                file, *choice, "f4abc", std::nullopt);
    ASSERT_TRUE(signal);
    const auto r = receive(*signal->samples, 48000);
    ASSERT_TRUE(r.lock_sample);
    EXPECT_EQ(r.mode, std::min<std::uint8_t>(choice->mode, 2));
    EXPECT_EQ(r.bandwidth, choice->wide ? drm_cells::Bandwidth::Wide : drm_cells::Bandwidth::Narrow);
    EXPECT_EQ(r.qam, static_cast<std::uint8_t>(drm_cells::qam_from_points(choice->qam)));
    EXPECT_EQ(r.turbo.has_value(), choice->turbo);
    EXPECT_NEAR(r.offset_at_lock, 0.0, 1.0);
  }
}

}  // namespace
