// The receiver on long outside input: no lock on noise or SSTV audio, a buffer that stays within
// its 40 s bound over an hour, fed faster than real time, and long transmissions followed to their
// last frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "dsp/resampler.hpp"
#include "modem/drm_rx.hpp"
#include "modem/drm_tx.hpp"
#include "modem/drm_tx_frames.hpp"
#include "sstv/sstv_modes.hpp"
#include "sstv/sstv_tx.hpp"
#include "support/gradient_card.hpp"
#include "support/signal.hpp"

namespace {

using drm_rx::Receiver;

constexpr std::size_t kBlock = 4800;
// 40 s of baseband, the compaction step, and one block's worth.
constexpr std::size_t kBufferBound = 480000 + 12000 + kBlock / 4;

// Bytes that do not repeat with the segment size.
std::vector<std::uint8_t> file_of(std::size_t bytes) {
  std::vector<std::uint8_t> file(bytes);
  std::uint32_t x = 12345;
  for (auto& b : file) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return file;
}

// The frames of one object, half a second of silence before them and one after.
std::vector<float> on_air(const drm_tx::DrmTxParams& p, std::span<const std::uint8_t> file) {
  const auto frames = drm_tx::modulate_object(p, "archive.bin", 0x4242, file, 1, std::nullopt);
  EXPECT_TRUE(frames);
  if (!frames) return {};
  std::vector<float> audio(24000, 0.0f);
  audio.insert(audio.end(), frames->begin(), frames->end());
  audio.resize(audio.size() + 48000, 0.0f);
  return audio;
}

TEST(RxLong, ThirtyMinutesOfNoiseGiveNoLock) {
  auto rx = Receiver::create(48000);
  std::size_t largest = 0;
  for (std::uint64_t minute = 0; minute < 30; ++minute) {
    const auto noise = test_support::white_noise(48000 * 60, 0.1, 1000 + minute);
    for (std::size_t i = 0; i < noise.size(); i += kBlock) {
      rx.process(std::span(noise).subspan(i, kBlock));
      largest = std::max(largest, rx.inspect().baseband.size());
      ASSERT_FALSE(rx.status().synced) << "minute " << minute;
    }
  }
  EXPECT_EQ(rx.status().fac_ok + rx.status().fac_errors, 0u);
  EXPECT_EQ(rx.status().mode, 255);
  EXPECT_LE(largest, kBufferBound);
}

TEST(RxLong, SstvTransmissionsGiveNoLock) {
  const std::atomic<bool> cancel{false};
  const auto picture = test_support::gradient_card(320, 256);
  for (const char* name : {"Scottie 1", "Martin 1", "Robot 36", "PD50"}) {
    SCOPED_TRACE(name);
    const auto* mode = std::find_if(sstv_modes::MODES.begin(), sstv_modes::MODES.end(),
                                    [&](const auto& m) { return m.name == std::string_view(name); });
    ASSERT_NE(mode, sstv_modes::MODES.end());
    const auto tx = sstv_tx::generate(picture, *mode, 48000, cancel);
    ASSERT_TRUE(tx);
    const auto& audio = *tx->samples;
    auto rx = Receiver::create(48000);
    for (std::size_t i = 0; i < audio.size(); i += kBlock)
      rx.process(std::span(audio).subspan(i, std::min(kBlock, audio.size() - i)));
    EXPECT_FALSE(rx.status().synced);
    EXPECT_EQ(rx.status().fac_ok, 0u);
    EXPECT_EQ(rx.status().mode, 255);
  }
}

// An hour: noise with a digital transmission every ten minutes. Every transmission is found and
// left again, and the buffers never exceed their bounds.
TEST(RxLong, AnHourStaysWithinTheBufferBound) {
  drm_tx::DrmTxParams p;
  p.label = "F4ABC";
  std::vector<std::uint8_t> file(1500, 0x5A);
  const auto frames = drm_tx::modulate_object(p, "photo.jpg", 9, file, 1, std::nullopt);
  ASSERT_TRUE(frames);
  const auto noise = test_support::white_noise(48000 * 60, 0.02, 77);
  auto rx = Receiver::create(48000);
  std::size_t largest = 0, largest_cache = 0, locks = 0;
  bool was_synced = false;
  const auto feed = [&](std::span<const float> x) {
    for (std::size_t i = 0; i < x.size(); i += kBlock) {
      rx.process(x.subspan(i, std::min(kBlock, x.size() - i)));
      largest = std::max(largest, rx.inspect().baseband.size());
      largest_cache = std::max(largest_cache, rx.inspect().symbol_cache.size());
      if (rx.status().synced && !was_synced) ++locks;
      was_synced = rx.status().synced;
    }
  };
  for (std::uint64_t minute = 0; minute < 60; ++minute) {
    if (minute % 10 == 5) {
      std::vector<float> x(noise.begin(), noise.begin() + 48000 * 60 - static_cast<std::ptrdiff_t>(frames->size()));
      for (std::size_t i = 0; i < frames->size(); ++i) x.push_back((*frames)[i] + noise[x.size() % noise.size()]);
      feed(x);
    } else {
      feed(noise);
    }
  }
  EXPECT_EQ(locks, 6u);
  EXPECT_FALSE(rx.status().synced);
  EXPECT_LE(largest, kBufferBound);
  EXPECT_LE(largest_cache, 15u + 12u);
  EXPECT_LE(rx.inspect().front.pending(), 4u);
}

// Samples that are not numbers pass through the filter and the windows that hold them, and leave
// nothing behind: a transmission after them is found as usual.
TEST(RxLong, NonFiniteSamplesLeaveNoTrace) {
  drm_tx::DrmTxParams p;
  p.label = "F4ABC";
  const auto frames = drm_tx::modulate_object(p, "photo.jpg", 9, std::vector<std::uint8_t>(800, 7), 1, std::nullopt);
  ASSERT_TRUE(frames);
  auto audio = test_support::white_noise(48000 * 8, 0.02, 5);
  for (std::size_t i = 48000; i < 48000 * 3; i += 997)
    audio[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  audio.insert(audio.end(), frames->begin(), frames->end());
  auto rx = Receiver::create(48000);
  for (std::size_t i = 0; i < audio.size(); i += kBlock)
    rx.process(std::span(audio).subspan(i, std::min(kBlock, audio.size() - i)));
  EXPECT_TRUE(rx.status().synced);
  EXPECT_EQ(rx.status().mode, 1);
  EXPECT_TRUE(std::isfinite(rx.status().freq_offset));
}

// While locked, a frame whose channel estimate holds a non-finite value may still decode its FAC;
// its timing and frequency errors are not numbers then and must not reach t0, ts or the offset
// (with t0 lost, the lock went, the search went back to the start of the buffer and locked on the
// same frames again, without end). Fed in blocks shorter than a frame, so that the tracking is
// checked after every frame.
TEST(RxLong, NonFiniteSamplesWhileLockedKeepTheTrackingFinite) {
  for (const std::uint64_t mode : {0u, 1u, 2u}) {
    SCOPED_TRACE(mode);
    drm_tx::DrmTxParams p;
    p.mode = mode;
    p.label = "F4ABC";
    const auto frames = drm_tx::modulate_object(p, "photo.jpg", 9, std::vector<std::uint8_t>(1500, 7), 1, std::nullopt);
    ASSERT_TRUE(frames);
    auto audio = *frames;
    // One bad sample in each frame from the fourth on, somewhere else in each.
    constexpr std::size_t kFrame = drm_cells::FRAME_SAMPLES;
    for (std::size_t f = 3; (f + 1) * kFrame < audio.size(); ++f)
      audio[f * kFrame + f * 7919 % kFrame] =
          f % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    auto rx = Receiver::create(48000);
    bool locked = false;
    for (std::size_t i = 0; i < audio.size(); i += 480) {
      rx.process(std::span(audio).subspan(i, std::min<std::size_t>(480, audio.size() - i)));
      const auto& s = rx.inspect();
      if (rx.locked()) {
        locked = true;
        ASSERT_TRUE(std::isfinite(s.t0) && std::isfinite(s.ts) && std::isfinite(s.freq_offset))
            << "after frame " << s.frame_index;
      }
    }
    EXPECT_TRUE(locked);
    // And in blocks of several frames the same.
    auto whole = Receiver::create(48000);
    for (std::size_t i = 0; i < audio.size(); i += kBlock)
      whole.process(std::span(audio).subspan(i, std::min(kBlock, audio.size() - i)));
    EXPECT_TRUE(std::isfinite(whole.status().freq_offset));
  }
}

// Over hundreds of frames the tracked timing stays on the transmitter's frames: the start of the
// next frame, t0 + f·S·ts, keeps its distance to where the transmitter put frame f (f·S·Ts at
// 12 kHz, stretched with the capture clock) within a sample. A symbol period that turned about
// symbol 0 let its correction weigh more with every frame: the loop began to swing near frame 85
// and the swing outgrew half a guard interval near frame 1000 in mode B.
TEST(RxLong, TimingStaysOnTheFramesOfALongTransmission) {
  struct Case {
    std::uint64_t mode;
    bool wide;
    double ppm;  // capture clock faster than the transmitter's
  };
  constexpr std::uint64_t kFrames = 300;
  for (const auto& c : {Case{0, false, 0}, Case{1, true, 0}, Case{2, false, 0}, Case{1, true, 80}}) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", " << c.ppm << " ppm");
    drm_tx::DrmTxParams p;
    p.mode = c.mode;
    p.wide = c.wide;
    p.rs = 0;
    p.label = "F4ABC";
    auto audio = on_air(p, file_of(kFrames * (drm_tx::segment_size(p) - 14)));
    const double stretch = 1.0 + c.ppm * 1e-6;
    if (c.ppm != 0) audio = dsp::resample(audio, stretch);
    const auto plan = drm_tx::cell_plan(p);
    const double frame = static_cast<double>(plan.symbols * (plan.fft_len + plan.guard_len) / 4) * stretch;
    auto rx = Receiver::create(48000);
    bool locked = false, lost = false;
    double low = std::numeric_limits<double>::max(), high = std::numeric_limits<double>::lowest();
    std::uint64_t last_frame = 0;
    for (std::size_t i = 0; i < audio.size(); i += kBlock) {
      rx.process(std::span(audio).subspan(i, std::min(kBlock, audio.size() - i)));
      lost = lost || (locked && !rx.locked());
      locked = locked || rx.locked();
      const auto& s = rx.inspect();
      // From frame 20, once the period has settled, to the transmission's end.
      if (!rx.locked() || s.frame_index < 20 || s.frame_index > kFrames) continue;
      const double drift =
          s.t0 + static_cast<double>(s.frame_index * plan.symbols) * s.ts - static_cast<double>(s.frame_index) * frame;
      low = std::min(low, drift);
      high = std::max(high, drift);
      last_frame = s.frame_index;
    }
    ASSERT_TRUE(locked);
    EXPECT_FALSE(lost);
    EXPECT_GE(last_frame, kFrames - 5);
    EXPECT_LT(high - low, 1.0) << "from " << low << " to " << high;
  }
}

// A clean channel delivers every segment of a large object: 200 Ko in mode B without the outer
// code, so that a single lost segment leaves it undelivered (1375 segments, about ten minutes on
// air).
TEST(RxLong, ALargeObjectArrivesWhole) {
  drm_tx::DrmTxParams p;
  p.rs = 0;
  p.label = "F4ABC";
  const auto file = file_of(200 * 1024);
  ASSERT_EQ(drm_tx::count_segments(p, file.size()), 1375u);
  const auto audio = on_air(p, file);
  auto rx = Receiver::create(48000);
  std::vector<drm_mot::MotObject> objects;
  for (std::size_t i = 0; i < audio.size(); i += kBlock)
    for (auto& o : rx.process(std::span(audio).subspan(i, std::min(kBlock, audio.size() - i))))
      objects.push_back(std::move(o));
  ASSERT_EQ(objects.size(), 1u) << rx.status().segment_flags.size() << " segments known, "
                                << std::count(rx.status().segment_flags.begin(), rx.status().segment_flags.end(), 1)
                                << " received";
  EXPECT_EQ(objects[0].name, "archive.bin");
  EXPECT_TRUE(objects[0].bytes == file);
}

}  // namespace
