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
#include "modem/drm_tx_picture.hpp"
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
      out.with_objects.push_back(rx.status());
    }
  out.status = rx.status();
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
      EXPECT_EQ(got.status.label, "F4ABC");  // a short send can deliver before the last third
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

std::string mode_name(std::uint64_t mode, bool wide) {
  return std::string(1, "ABE"[mode]) + (wide ? "Wide" : "Narrow");
}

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
          SCOPED_TRACE(::testing::Message()
                       << "qam " << qam << " long " << li << " protection " << protection << " rs " << rs);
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

namespace {

TEST(RxStatus, PrintedForms) {
  drm_rx::Fac fac;
  fac.frame = 1;
  fac.bandwidth = drm_cells::Bandwidth::Wide;
  fac.long_interleave = false;
  fac.qam = drm_cells::Qam::Q16;
  fac.protection = 1;
  fac.label = {65, 66, 67};
  EXPECT_EQ(drm_rx::format_fac(fac),
            "Fac { frame: 1, bandwidth: Wide, long_interleave: false, qam: Q16, protection: 1, label: [65, 66, 67], "
            "turbo: None }");
  fac = drm_rx::Fac{};
  fac.long_interleave = true;
  fac.qam = drm_cells::Qam::Q64;
  fac.turbo = 2;
  EXPECT_EQ(drm_rx::format_fac(fac),
            "Fac { frame: 0, bandwidth: Narrow, long_interleave: true, qam: Q64, protection: 0, label: [0, 0, 0], "
            "turbo: Some(2) }");
  EXPECT_EQ(std::string({drm_rx::mode_letter(0), drm_rx::mode_letter(1), drm_rx::mode_letter(2)}), "ABE");
  EXPECT_EQ(drm_rx::qam_name(drm_cells::Qam::Q4), "Q4");
}

TEST(RxStatus, InitialValues) {
  const auto rx = Receiver::create(48000);
  const auto& s = rx.status();
  EXPECT_FALSE(s.synced);
  EXPECT_EQ(s.mode, 255);
  EXPECT_EQ(s.qam, 255);
  EXPECT_FALSE(s.bandwidth);
  EXPECT_EQ(s.fac_ok, 0u);
  EXPECT_EQ(s.fac_errors, 0u);
  EXPECT_EQ(s.snr_db, 0.0f);
  EXPECT_EQ(s.mer_db, 0.0f);
  EXPECT_FALSE(s.turbo);
  EXPECT_TRUE(s.label.empty());
  EXPECT_TRUE(s.constellation.empty());
  EXPECT_FALSE(s.progress);
  EXPECT_FALSE(s.missing);
  EXPECT_TRUE(s.segment_flags.empty());
  EXPECT_FALSE(s.object_name);
  EXPECT_FALSE(s.total_known);
}

TEST(RxFrames, RatioAndConstellationOfTheDataCells) {
  using drm_cells::Qam;
  EXPECT_EQ(drm_rx::modulation_error_ratio(Qam::Q16, {}), -std::numeric_limits<float>::infinity());
  // Exact points: the error floor 10^-9 over the points' energy.
  const auto amp = drm_fec::amplitudes(Qam::Q4);
  const std::vector<drm_rx::Complex> exact(10, {amp[0], amp[1]});
  EXPECT_NEAR(drm_rx::modulation_error_ratio(Qam::Q4, exact), 100.0, 0.01);
  // Every cell off its point by a tenth of the unit: 20 dB.
  std::vector<drm_rx::Complex> off;
  for (const float a : amp) off.push_back({a + 0.1f * a, a - 0.1f * a});
  EXPECT_NEAR(drm_rx::modulation_error_ratio(Qam::Q4, off), 20.0, 0.01);
  // A cell exactly between two amplitudes is decided to the one listed first (3 before -1 in 16-QAM).
  const auto a16 = drm_fec::amplitudes(Qam::Q16);
  const drm_rx::Complex mid((a16[0] + a16[2]) / 2, a16[0]);
  const float expect = static_cast<float>(10 * std::log10((2 * a16[0] * a16[0]) / std::norm(mid.real() - a16[0])));
  EXPECT_NEAR(drm_rx::modulation_error_ratio(Qam::Q16, std::span(&mid, 1)), expect, 0.01);

  const auto a_narrow = drm_cells::CellPlan::create(drm_cells::RobustnessMode::A, false);
  ASSERT_EQ(a_narrow.count(drm_cells::CELL_DATA), 647u);
  struct Case {
    std::size_t cells, points;
  };
  for (const auto c : {Case{647, 324}, Case{600, 600}, Case{601, 301}, Case{1, 1}, Case{0, 0}, Case{1800, 600}}) {
    std::vector<drm_rx::Complex> cells(c.cells);
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = {static_cast<float>(i), 0.0f};
    const auto points = drm_rx::constellation_points(cells);
    EXPECT_EQ(points.size(), c.points) << c.cells;
    if (c.points > 1) {
      EXPECT_EQ(points[1].real() - points[0].real(), static_cast<float>((c.cells + 599) / 600));
    }
  }
}

// The station label is shown once all three thirds since the lock form a valid callsign.
TEST(RxFrames, StationLabel) {
  const auto thirds = [](std::string_view text) {
    std::array<drm_rx::Fac, 3> out{};
    for (std::size_t f = 0; f < 3; ++f) {
      out[f].frame = f;
      for (std::size_t c = 0; c < 3; ++c)
        out[f].label[c] = 3 * f + c < text.size() ? static_cast<std::uint8_t>(text[3 * f + c]) : 0;
    }
    return out;
  };
  // The receiver's label parts and bytes since the lock, and the label its status shows.
  struct Label {
    std::array<bool, 3> parts{};
    std::array<std::uint8_t, 9> bytes{};
    std::string shown;
    void add(const drm_rx::Fac& fac) {
      if (auto text = drm_rx::add_label_third(parts, bytes, fac)) shown = std::move(*text);
    }
  };
  Label rx;
  const auto call = thirds("F4ABC");
  rx.add(call[1]);
  rx.add(call[0]);
  EXPECT_EQ(rx.shown, "");
  rx.add(call[0]);
  EXPECT_EQ(rx.shown, "");
  rx.add(call[2]);
  EXPECT_EQ(rx.shown, "F4ABC");
  // Not a callsign: the status keeps the last valid one.
  for (const auto& f : thirds("HELLO")) rx.add(f);
  EXPECT_EQ(rx.shown, "F4ABC");
  for (const auto& f : thirds("q1abc")) rx.add(f);
  EXPECT_EQ(rx.shown, "F4ABC");
  for (const auto& f : thirds("DL1XYZ/P")) rx.add(f);
  EXPECT_EQ(rx.shown, "DL1XYZ/P");
  // A label that is not a callsign never reaches the status of a real reception.
  Label fresh;
  for (const auto& f : thirds("NOT A CALL")) fresh.add(f);
  EXPECT_EQ(fresh.shown, "");
}

// Frames whose packets come out: with long interleaving the first one when frame 4 since the lock
// is decoded, and four frames pass without one after a resynchronisation that moves the timing.
TEST(RxFrames, InterleaverDelay) {
  for (const bool li : {false, true}) {
    SCOPED_TRACE(li);
    auto tx = transmission(Tx{1, false, 1, li, std::nullopt}, 3000);
    // Two frames drowned, then three symbols cut out of the signal: a resynchronisation follows.
    const std::size_t damaged = tx.frames_start + 8 * drm_cells::FRAME_SAMPLES;
    const auto burst = test_support::white_noise(2 * drm_cells::FRAME_SAMPLES, 1.0, 5);
    std::copy(burst.begin(), burst.end(), tx.audio.begin() + static_cast<std::ptrdiff_t>(damaged));
    tx.audio.erase(tx.audio.begin() + static_cast<std::ptrdiff_t>(damaged + burst.size()),
                   tx.audio.begin() + static_cast<std::ptrdiff_t>(damaged + burst.size() + 3 * 1280));
    std::vector<std::uint64_t> tapped;
    auto rx = Receiver::create(48000, [&](std::uint64_t f, std::span<const std::uint8_t>) { tapped.push_back(f); });
    std::vector<std::uint64_t> moved;  // frames decoded next after the timing moved
    double t0 = 0.0;
    for (std::size_t i = 0; i < tx.audio.size(); i += 480) {
      const auto before = rx.inspect().frame_index;
      rx.process(std::span(tx.audio).subspan(i, std::min<std::size_t>(480, tx.audio.size() - i)));
      if (rx.locked() && before > 2 && std::abs(rx.inspect().t0 - t0) > 100) moved.push_back(before);
      t0 = rx.inspect().t0;
    }
    ASSERT_FALSE(tapped.empty());
    EXPECT_EQ(tapped.front(), li ? 4u : 0u);
    ASSERT_EQ(moved.size(), 1u);
    // Every frame gives a packet except the four after the resynchronisation (long interleaving).
    std::vector<std::uint64_t> gaps;
    for (std::size_t i = 1; i < tapped.size(); ++i)
      if (tapped[i] != tapped[i - 1] + 1) gaps.push_back(tapped[i] - tapped[i - 1] - 1);
    if (li) {
      ASSERT_EQ(gaps.size(), 1u);
      EXPECT_EQ(gaps[0], 4u);
    } else {
      EXPECT_TRUE(gaps.empty());
    }
  }
}

}  // namespace

namespace {

// Symbols of frame 1 and six either side whose every cell is its reference value times one
// channel value: the pilots match exactly.
drm_rx::SymbolMap exact_symbols(const drm_cells::CellPlan& plan, drm_rx::Complex h) {
  drm_rx::SymbolMap map;
  for (std::uint64_t j = plan.symbols - 6; j < 2 * plan.symbols + 6; ++j) {
    const auto row = j % plan.symbols;
    std::vector<drm_rx::Complex> v(plan.carriers());
    for (std::size_t k = 0; k < v.size(); ++k)
      v[k] = h * drm_rx::Complex(static_cast<float>(plan.pilots[row][k].real()),
                                 static_cast<float>(plan.pilots[row][k].imag()));
    map.emplace(j, std::move(v));
  }
  return map;
}

TEST(RxPilotRatio, ExactPilotsAndCellNoise) {
  for (std::size_t m = 0; m < 3; ++m)
    for (const bool wide : {false, true}) {
      SCOPED_TRACE(::testing::Message() << m << wide);
      const auto plan = drm_cells::CellPlan::create(static_cast<drm_cells::RobustnessMode>(m), wide);
      EXPECT_EQ(drm_rx::pilot_snr_db(plan, exact_symbols(plan, {1.0f, 0.0f}), plan.symbols), 40.0);
      // Noise of a chosen ratio per unit cell on a channel of gain 0.5: the ratio comes back.
      for (const double snr : {5.0, 15.0, 30.0}) {
        auto map = exact_symbols(plan, {0.3f, -0.4f});
        double sum = 0.0;
        for (std::uint64_t seed = 1; seed <= 20; ++seed) {
          for (auto& [j, v] : map)
            v = test_support::add_cell_noise(exact_symbols(plan, {0.3f, -0.4f}).at(j), snr, seed * 1000 + j, 0.25);
          sum += drm_rx::pilot_snr_db(plan, map, plan.symbols);
        }
        EXPECT_NEAR(sum / 20, snr, 0.5) << snr;
      }
    }
}

// Through the audio channel: noise at a ratio per data cell (unit energy) from 5 to 30 dB, after a
// clean start so that the lock is made; the mean of the frames' ratios follows it.
TEST(RxPilotRatio, FollowsTheChannelNoise) {
  struct Case {
    std::uint64_t mode;
    bool wide;
  };
  for (const auto c : {Case{1, false}, Case{0, true}, Case{2, false}}) {
    const Tx t{c.mode, c.wide, 0, false, std::nullopt};
    const auto tx = transmission(t, 4000);
    const auto plan = drm_cells::CellPlan::create(static_cast<drm_cells::RobustnessMode>(c.mode), c.wide);
    const double k = static_cast<double>(plan.carriers());
    const double mean_cell = drm_tx::frame_power(plan) / k;  // energy of the mean cell, data cells 1
    for (const double snr : {5.0, 10.0, 15.0, 20.0, 25.0, 30.0}) {
      SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " wide " << c.wide << " at " << snr << " dB");
      test_support::AudioChannel channel;
      channel.snr_db = snr + 10 * std::log10(mean_cell);
      channel.band_hz = k * 48000.0 / static_cast<double>(plan.fft_len);
      channel.signal_power = tx.power;
      channel.seed = 3 + static_cast<std::uint64_t>(snr);
      const auto noisy = test_support::through_channel(tx.audio, 48000, channel);
      const std::size_t clean = tx.frames_start + 4 * drm_cells::FRAME_SAMPLES;
      std::vector<float> audio(tx.audio.begin(), tx.audio.begin() + static_cast<std::ptrdiff_t>(clean));
      audio.insert(audio.end(), noisy.begin() + static_cast<std::ptrdiff_t>(clean),
                   noisy.begin() + static_cast<std::ptrdiff_t>(tx.frames_start + tx.frames * drm_cells::FRAME_SAMPLES));
      auto rx = Receiver::create(48000);
      double sum = 0.0;
      std::size_t n = 0;
      for (std::size_t i = 0; i < audio.size(); i += 4800) {
        const auto before = rx.status().fac_ok + rx.status().fac_errors;
        rx.process(std::span(audio).subspan(i, std::min<std::size_t>(4800, audio.size() - i)));
        // Frames wholly in the noisy part, one value per call (a call decodes one or two frames).
        if (rx.locked() && rx.inspect().frame_index > 6 && rx.status().fac_ok + rx.status().fac_errors > before) {
          sum += rx.status().snr_db;
          ++n;
        }
      }
      ASSERT_GT(n, 10u);
      EXPECT_NEAR(sum / static_cast<double>(n), snr, 1.5);
    }
  }
}

}  // namespace

namespace {

// Runs a receiver over the audio with DRM_DEBUG set to `debug` (unset for none) and returns what
// it wrote to standard error.
std::string traced(std::span<const float> audio, const char* debug, Receiver& rx) {
  if (debug)
    setenv("DRM_DEBUG", debug, 1);
  else
    unsetenv("DRM_DEBUG");
  ::testing::internal::CaptureStderr();
  for (std::size_t i = 0; i < audio.size(); i += 4800)
    rx.process(audio.subspan(i, std::min<std::size_t>(4800, audio.size() - i)));
  unsetenv("DRM_DEBUG");
  return ::testing::internal::GetCapturedStderr();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    out.push_back(text.substr(from, nl - from));
  EXPECT_EQ(from, text.size());  // every line ends with a line feed
  return out;
}

// A wide transmission into silence: the lock on the narrow plan, frame 0 decoded twice, the
// frames, the failures on the silence and the loss of lock; the status keeps what it showed.
TEST(RxTraces, LinesAndTheStatusAfterTheLossOfLock) {
  const auto tx = transmission(Tx{1, true, 1, false, std::nullopt}, 400);
  std::vector<float> audio = tx.audio;
  audio.resize(audio.size() + 48000 * 8, 0.0f);

  auto quiet = Receiver::create(48000);
  EXPECT_EQ(traced(audio, nullptr, quiet), "");
  auto rx = Receiver::create(48000);
  const auto lines = lines_of(traced(audio, "", rx));
  EXPECT_EQ(quiet.status().fac_ok, rx.status().fac_ok);

  ASSERT_GT(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("search: mode B metric ")) << lines[0];
  EXPECT_NE(lines[0].find(" o 0 frame start "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" fac Fac { frame: "), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(", bandwidth: Wide, long_interleave: false, qam: Q16, protection: 1, label: [" +
                                 std::string(lines[0].find("frame: 0") != std::string::npos   ? "70, 52, 65"
                                             : lines[0].find("frame: 1") != std::string::npos ? "66, 67, 0"
                                                                                              : "0, 0, 0") +
                                 "], turbo: None }"))
      << lines[0];
  // The first frame on the narrow plan, then again on the wide one.
  EXPECT_TRUE(lines[1].starts_with("frame 0 t0 ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("frame 0 t0 ")) << lines[2];
  EXPECT_TRUE(lines[1].ends_with(", Q16, true))")) << lines[1];
  std::size_t frames = 0, failed = 0;
  for (const auto& l : lines) {
    if (!l.starts_with("frame ")) continue;
    ++frames;
    failed += l.ends_with(" fac None");
    // "frame 3 t0 1234.56 ts 320.0000 freq 0.012 snr 38.2 fac Some((0, Q16, true))"
    const auto t0 = l.find(" t0 "), ts = l.find(" ts "), freq = l.find(" freq "), snr = l.find(" snr ");
    ASSERT_TRUE(t0 != std::string::npos && ts != std::string::npos && freq != std::string::npos &&
                snr != std::string::npos)
        << l;
    EXPECT_EQ(ts - l.find('.', t0), 3u) << l;
    EXPECT_EQ(freq - l.find('.', ts), 5u) << l;
    EXPECT_EQ(snr - l.find('.', freq), 4u) << l;
    EXPECT_EQ(l.find(" fac ") - l.find('.', snr), 2u) << l;
  }
  EXPECT_EQ(rx.status().fac_ok + rx.status().fac_errors, frames);
  EXPECT_EQ(rx.status().fac_ok, tx.frames + 1);
  EXPECT_EQ(failed, 16u);  // a FAC was stored: the sixteenth failure loses the lock
  EXPECT_TRUE(lines.back().ends_with(" fac None"));

  // After the loss of lock the status keeps everything but `synced`.
  const auto& s = rx.status();
  EXPECT_FALSE(s.synced);
  EXPECT_EQ(s.mode, 1);
  EXPECT_EQ(s.bandwidth, drm_cells::Bandwidth::Wide);
  EXPECT_EQ(s.qam, 1);
  EXPECT_EQ(s.protection, 1u);
  EXPECT_EQ(s.label, "F4ABC");
  EXPECT_FALSE(s.constellation.empty());
  EXPECT_TRUE(std::isfinite(s.mer_db));
  EXPECT_EQ(s.object_name, "photo.jpg");
  EXPECT_TRUE(s.total_known);
}

TEST(RxTraces, ResynchronisationLine) {
  // Frame 6 drowned, then 2 symbols and 3 samples (at 12 kHz) cut out of the signal: the receiver's
  // t0 is late by 643 samples and the resynchronisation after the drowned frame moves it back.
  auto tx = transmission(Tx{1, false, 1, false, std::nullopt}, 3000);
  const std::size_t damaged = tx.frames_start + 6 * drm_cells::FRAME_SAMPLES;
  const auto burst = test_support::white_noise(drm_cells::FRAME_SAMPLES, 1.0, 5);
  std::copy(burst.begin(), burst.end(), tx.audio.begin() + static_cast<std::ptrdiff_t>(damaged));
  const auto cut = tx.audio.begin() + static_cast<std::ptrdiff_t>(damaged + burst.size());
  tx.audio.erase(cut, cut + 4 * (2 * 320 + 3));
  auto rx = Receiver::create(48000);
  std::vector<std::string> resyncs;
  for (const auto& line : lines_of(traced(tx.audio, "1", rx)))
    if (line.starts_with("resync:")) resyncs.push_back(line);
  // The fraction to the guard correlation's whole samples (t0 carries the tracking's fraction).
  ASSERT_EQ(resyncs.size(), 1u);
  EXPECT_TRUE(resyncs[0] == "resync: -3.0 samples, -2 symbols" || resyncs[0] == "resync: -2.0 samples, -2 symbols")
      << resyncs[0];
}

}  // namespace

namespace {

// Whole prepared transmissions as the workshop sends them (waterfall texts, clipping, band-pass):
// a picture with the default choice, a binary file in the fast mode, a re-send report.
TEST(RxRoundTrip, PictureFileAndReport) {
  auto picture = sstv::RgbPicture::filled(320, 240, 0, 0, 0);
  for (std::size_t i = 0; i < picture.rgb.size(); ++i) picture.rgb[i] = static_cast<std::uint8_t>((i * 7) % 251);
  station::Choice drm;
  drm.wf_start = true;
  drm.wf_start_text = "CQ DE F4ABC";
  drm.clip = 1;
  const auto file = drm_tx::encode_picture_jpeg(picture, drm, "f4abc", core::now());
  ASSERT_TRUE(file);

  auto turbo = station::default_turbo_choice();
  turbo.clip = 2;
  std::vector<std::uint8_t> binary(5000);
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>((i * i * 31 + 7) >> 3);

  drm_mot::MissingReport report;
  report.missing = {3, 4, 5, 9};
  report.segment_size = 186;
  report.total = 40;
  report.transport_id = 0x1234;
  const auto bsr = drm_mot::build_bsr(report);

  struct Case {
    const char* name;
    std::string sent;
    const std::vector<std::uint8_t>* bytes;
    const station::Choice* choice;
  };
  const Case cases[] = {{"picture", file->name, &file->bytes, &drm},
                        {"binary", "carnet.bin", &binary, &turbo},
                        {"report", "bsr.bin", &bsr, &drm}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto signal =
        drm_tx::build_tx_signal(picture, c.sent, std::nullopt, *c.bytes, *c.choice, "f4abc", std::nullopt);
    ASSERT_TRUE(signal);
    const auto got = receive_all(*signal->samples, 48000, 4800);
    ASSERT_EQ(got.objects.size(), 1u);
    EXPECT_EQ(got.objects[0].name, c.sent);
    EXPECT_EQ(got.objects[0].bytes, *c.bytes);
    EXPECT_EQ(got.status.label, "F4ABC");
  }
  // The report reads back as the request it was.
  const auto got = receive_all(
      *drm_tx::build_tx_signal(picture, "bsr.bin", std::nullopt, bsr, drm, "f4abc", std::nullopt)->samples, 48000, 480);
  ASSERT_EQ(got.objects.size(), 1u);
  const auto request = drm_mot::parse_bsr(got.objects[0].bytes);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->transport_id, 0x1234);
  EXPECT_EQ(request->segments, (std::vector<std::uint64_t>{3, 4, 5, 9}));
}

}  // namespace
