// A recorded pass with real audio: Robot 36 played into a private PulseAudio null sink during a
// simulated pass is captured from its monitor by the live receive worker, offered through the tap,
// written by the pass recorder and read back; decoding the recording again dates its picture inside
// the pass.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "app_harness.hpp"
#include "platform/audio_portaudio.hpp"
#include "shell/pass_link.hpp"
#include "shell/station_app.hpp"
#include "shell/working_frequency.hpp"
#include "sstv/rx_fixtures.hpp"
#include "support/elements.hpp"
#include "support/iss_over_paris.hpp"
#include "support/process.hpp"
#include "support/pulse.hpp"
#include "tracking/catalogue.hpp"
#include "tracking/locator_frequency.hpp"
#include "tracking/passes.hpp"
#include "workbench/sstv_reception.hpp"

namespace fs = std::filesystem;
using namespace quelmar;
using namespace std::chrono_literals;

namespace {

std::vector<float> read_wav(const fs::path& path, SF_INFO& info) {
  info = {};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  if (!sf) return {};
  std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_read_float(sf, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(sf);
  return samples;
}

std::size_t first_loud(const std::vector<float>& s, std::size_t from = 0) {
  for (std::size_t i = from; i < s.size(); ++i)
    if (std::abs(s[i]) > 0.05f) return i;
  return s.size();
}

// The samples at `to` Hz, by linear interpolation (the SSTV tones lie far below both rates).
std::vector<float> resampled(const std::vector<float>& s, std::uint32_t from, std::uint32_t to) {
  if (from == to || to == 0) return s;
  std::vector<float> out(static_cast<std::size_t>(static_cast<double>(s.size()) * to / from));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) * from / to;
    const auto k = static_cast<std::size_t>(t);
    const double f = t - static_cast<double>(k);
    out[i] = static_cast<float>(s[k] * (1.0 - f) + (k + 1 < s.size() ? s[k + 1] : 0.0f) * f);
  }
  return out;
}

// The normalised correlation of 50 ms of `played`, `at` seconds after its first sound, with the
// recording at the best lag within `reach` samples of `lag` (counted between the first sounds), and
// that lag.
std::pair<double, long> correlation_at(const std::vector<float>& played, const std::vector<float>& recorded,
                                       std::uint32_t rate, double at, long lag, long reach) {
  const std::size_t window = rate / 20;
  const std::size_t p0 = first_loud(played) + static_cast<std::size_t>(at * rate);
  const long r0 = static_cast<long>(first_loud(recorded) + static_cast<std::size_t>(at * rate));
  std::pair<double, long> best{0.0, lag};
  for (long l = lag - reach; l <= lag + reach; ++l) {
    const long start = r0 + l;
    if (start < 0 || static_cast<std::size_t>(start) + window > recorded.size() || p0 + window > played.size())
      continue;
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i < window; ++i) {
      const double x = played[p0 + i];
      const double y = recorded[static_cast<std::size_t>(start) + i];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    if (xx > 0 && yy > 0 && xy / std::sqrt(xx * yy) > best.first) best = {xy / std::sqrt(xx * yy), l};
  }
  return best;
}

class PassRecordingAudio : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-pass-audio");
    start_app(dir_ / "ui-state.ron");
    app_->library = sstv_library::open_library(dir_ / "data");
    app_->station.sstv_auto_save = true;
    app_->station.sstv_auto_clock = true;
  }
  void TearDown() override {
    sstv_reception::save_pending_receptions(app_->sstv_rx, app_->library, app_->station);
    passes::shutdown_pass_recording(app_->passes);
    app_.reset();
    gui_.reset();
    fs::remove_all(dir_);
  }
  template <class F>
  bool frames_until(F done, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      frame();
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  fs::path dir_;
};

TEST_F(PassRecordingAudio, LivePassRecordedAndDecodedAgainInsideThePass) {
  test_support::PulseServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  server.export_client_env();
  ASSERT_TRUE(frames_until([&] { return !app_->rig.detected_devices.in_progress; }, 20s));
  audio::install_default_host(nullptr);

  // Fresh elements whose node and mean anomaly put the ISS over Paris now, for some minutes: the
  // pictures of the live receiver carry the wall clock's times.
  const core::TimePoint now = core::now();
  auto& profile = app_->station;
  profile.locator = "JN18DU";
  profile.orbital_data = test_support::iss_over_paris(now, 150);
  ASSERT_FALSE(profile.orbital_data.empty());
  profile.satellite_id = 25544;
  profile.min_elevation = 10.0f;
  profile.pass_record = true;
  profile.rig_follow = false;
  profile.alerts = false;
  profile.input = "pulse";
  app_->tracking = tracking::new_tracking_state(profile);
  app_->tracking.start_pass_worker = [](tracking::PassJob) { return core::Status{}; };
  app_->passes = passes::new_pass_recorder(app_->sstv_rx.shared.pass_tap, dir_ / "data");
  auto& recorder = app_->passes;
  ASSERT_EQ(recorder.folder, dir_ / "Passages");

  const auto& mode = rx_fixtures::mode_named("Robot 36");
  const auto card = rx_fixtures::smooth_card(mode.width, mode.height);
  auto signal = rx_fixtures::transmit(card, mode);
  ASSERT_FALSE(signal.empty());
  signal.resize(signal.size() + 48000, 0.0f);
  const std::string raw = server.folder() + "/robot36.f32";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(signal.data()), static_cast<std::streamsize>(signal.size() * sizeof(float)));

  auto& rx = app_->sstv_rx;
  rx.audio_host = audio::portaudio_host();
  sstv_reception::start_sstv_rx(rx, app_->library, profile, std::nullopt, std::nullopt);
  ASSERT_TRUE(rx.listens_live());
  // The recording starts at the first check above the threshold; its file with the first block.
  ASSERT_TRUE(frames_until([&] { return recorder.current.has_value(); }, 10s)) << recorder.status;
  const std::string wav = recorder.current->record.wav;
  EXPECT_EQ(main::working_frequency(*app_), profile.doppler_nominal);
  ASSERT_TRUE(frames_until([&] { return fs::exists(recorder.folder / wav) || !rx.running(); }, 20s)) << rx.status;
  // The status follows at the next once-a-second check, which may come after the file.
  EXPECT_TRUE(frames_until([&] { return recorder.status.starts_with("Enregistrement en cours : " + wav); }, 5s))
      << recorder.status;

  auto player = test_support::spawn({"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000",
                                     "--channels=1", "--device=" + server.sink(), raw},
                                    server.client_env());
  ASSERT_GT(player.pid, 0);
  EXPECT_TRUE(frames_until([&] { return !app_->library.entries.empty() || !rx.running(); }, 120s)) << rx.status;
  EXPECT_EQ(player.wait_for(30s), 0);
  ASSERT_EQ(app_->library.entries.size(), 1u) << rx.picture.status;
  // Linked live to the recording in progress.
  ASSERT_TRUE(recorder.current) << recorder.status;
  main::report_pass_link(*app_);
  ASSERT_TRUE(app_->library.entries[0].pass);
  EXPECT_EQ(app_->library.entries[0].pass->recording, passes::wav_stem(wav));
  ASSERT_EQ(recorder.current->record.images.size(), 1u);

  // The pass ends: the writer finishes, the sheet is complete.
  sstv_reception::save_pending_receptions(rx, app_->library, profile);
  profile.pass_record = false;
  ASSERT_TRUE(frames_until([&] { return !recorder.current && recorder.finishing.empty(); }, 20s)) << recorder.status;
  ASSERT_EQ(recorder.sheets.size(), 1u) << recorder.status;
  const records::PassRecord sheet = recorder.sheets[0];
  EXPECT_EQ(sheet.wav, wav);
  EXPECT_EQ(recorder.status, fmt::format("Passage enregistré : {} ({:.0f} s, 1 image(s)).", wav, sheet.duration_s));
  EXPECT_GT(sheet.duration_s, static_cast<double>(signal.size()) / 48000 - 1.0);
  EXPECT_GT(sheet.peak_dbfs, -10.0f);
  const auto audio_start = core::parse_iso(sheet.audio_start);
  ASSERT_TRUE(audio_start);
  EXPECT_GE(*audio_start + 1s, *core::parse_iso(sheet.aos));
  EXPECT_LE(*audio_start, *core::parse_iso(sheet.los));

  // Read back: libsndfile and soxi agree with the sheet, and the audio is the played one.
  SF_INFO info;
  const auto recorded = read_wav(recorder.folder / wav, info);
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(static_cast<std::uint32_t>(info.samplerate), sheet.sample_rate);
  EXPECT_EQ(static_cast<double>(info.frames) / info.samplerate, sheet.duration_s);
  const auto soxi_rate = test_support::run({"soxi", "-r", (recorder.folder / wav).string()});
  EXPECT_EQ(soxi_rate.status, 0);
  EXPECT_EQ(std::stoul(soxi_rate.out), sheet.sample_rate);
  const auto soxi_samples = test_support::run({"soxi", "-s", (recorder.folder / wav).string()});
  EXPECT_EQ(std::stoull(soxi_samples.out), static_cast<unsigned long long>(info.frames));
  EXPECT_EQ(sheet.silence_filled_s, 0.0);
  // The played audio, sample for sample at the capture rate: aligned once, then the same alignment
  // holds to the end (no block lost or doubled on the way).
  const auto played = resampled(signal, 48000, sheet.sample_rate);
  const auto [aligned, lag] = correlation_at(played, recorded, sheet.sample_rate, 1.0, 0, sheet.sample_rate / 2);
  EXPECT_GT(aligned, 0.95);
  for (const double at : {5.0, 20.0, 35.0}) {
    const auto [correlation, same_lag] = correlation_at(played, recorded, sheet.sample_rate, at, lag, 20);
    std::printf("recorded audio at %.0f s: correlation %.4f, lag %ld (%ld at 1 s)\n", at, correlation, same_lag, lag);
    EXPECT_GT(correlation, 0.95) << at;
  }

  // Decoded again through the frame: its picture carries the pass's times and joins the sheet.
  recorder.redecode_pass = sheet;
  recorder.redecode_request = passes::RedecodeRequest{(recorder.folder / wav).string(), *audio_start};
  frame();
  ASSERT_TRUE(rx.worker);
  EXPECT_FALSE(rx.worker->live);
  ASSERT_TRUE(frames_until([&] { return app_->library.entries.size() == 2 || !rx.running(); }, 120s));
  frame();
  ASSERT_EQ(app_->library.entries.size(), 2u);
  main::report_pass_link(*app_);
  const auto& again = app_->library.entries[0];
  ASSERT_TRUE(again.pass);
  EXPECT_EQ(again.pass->recording, passes::wav_stem(wav));
  const auto reread = passes::read_pass_sheet(recorder.folder / passes::sheet_name(wav));
  ASSERT_TRUE(reread);
  ASSERT_EQ(reread->images.size(), 2u);
  EXPECT_FALSE(reread->images[0].redecoded);
  EXPECT_TRUE(reread->images[1].redecoded);
  const auto decoded_at = core::parse_iso(reread->images[1].time);
  ASSERT_TRUE(decoded_at);
  EXPECT_GE(*decoded_at, *core::parse_iso(sheet.aos));
  EXPECT_LE(*decoded_at, *core::parse_iso(sheet.los));
}

}  // namespace
