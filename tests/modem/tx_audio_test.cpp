// A digital transmission through real peers: the default send played by the transmit playback
// through PortAudio into a private PulseAudio null sink with PTT over Hamlib's rigctld, captured
// back from the sink's monitor and compared with the samples that were prepared.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "modem/drm_tx_signal.hpp"
#include "platform/audio_portaudio.hpp"
#include "radio/sstv_tx_audio.hpp"
#include "support/capture.hpp"
#include "support/pulse.hpp"
#include "support/rated_host.hpp"
#include "support/rigctld.hpp"

namespace {

using namespace std::chrono_literals;

// Correlation coefficient of a and b[lag ..] over n samples.
double correlation(std::span<const float> a, std::span<const float> b, std::size_t lag, std::size_t n) {
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = a[i], y = b[lag + i];
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

TEST(TxAudio, DefaultSendThroughPulseAudioWithRigctldPtt) {
  test_support::PulseServer pulse("quelmar_drm", 48000);
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.export_client_env();
  auto rigctld = test_support::RigctldServer::start();
  ASSERT_TRUE(rigctld) << "rigctld (libhamlib-utils) did not start";
  const rig::RigLinkConfig link{
      rig::RigLinkConfig::Hamlib{{net::ipv4_loopback(), static_cast<std::uint16_t>(rigctld->port())}}};

  std::vector<std::uint8_t> file(1000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 31 + 7);
  auto built = drm_tx::build_tx_signal(sstv::RgbPicture::filled(16, 16, 0, 0, 0), "photo.jpg", std::nullopt, file,
                                       station::Choice{}, "Q1AAA", std::nullopt);
  ASSERT_TRUE(built) << built.error();
  auto signal = std::make_shared<const drm_tx::DrmTxSignal>(std::move(*built));
  const auto& sent = *signal->samples;
  ASSERT_EQ(sent.size(), 54u * 19200);  // 52 packets and two copies, 21.6 s

  // The sink runs at 48 kHz; the devices open at its rate, as a sound card's would.
  auto host = std::make_shared<test_support::RatedHost>(audio::portaudio_host(),
                                                        std::map<std::string, std::uint32_t>{{"pulse", 48000}});
  test_support::Capture capture(*host, "pulse", false);
  ASSERT_TRUE(capture.error().empty()) << capture.error();
  // A new recording on a monitor delivers nothing for a while: wait for its first data.
  ASSERT_TRUE(capture.take(15s, [](const test_support::Capture& c) { return !c.samples().empty(); }))
      << capture.error();
  ASSERT_EQ(capture.rate(), 48000u);

  constexpr float kLevel = 0.5f;
  auto playback = sstv_tx_audio::start_playback(signal, "pulse", kLevel, link, 200, 200, host);
  EXPECT_EQ(playback.total_samples, sent.size());

  const std::size_t before = capture.samples().size();
  std::optional<sstv_tx_audio::TxReport> report;
  std::string ptt_during;
  const bool heard = capture.take(60s, [&](const test_support::Capture& c) {
    const auto& s = c.samples();
    // PTT is keyed while the sound plays: asked once, 2 s into it.
    if (ptt_during.empty() && s.size() > before + 2 * 48000 &&
        std::any_of(s.begin() + static_cast<std::ptrdiff_t>(before), s.end(), [](float v) { return v != 0.0f; }))
      ptt_during = rigctld->ask("t");
    if (!report) report = playback.report.try_recv();
    if (!report) return false;
    auto loud = std::find_if(s.rbegin(), s.rend(), [](float v) { return std::fabs(v) > 0.01f; });
    if (loud == s.rend() || static_cast<std::size_t>(s.rend() - loud) <= before) return false;
    return static_cast<double>(loud - s.rbegin()) > 0.5 * c.rate();
  });
  capture.close();
  playback.join();
  ASSERT_TRUE(report) << "no report";
  ASSERT_TRUE(report->result.has_value()) << report->result.error();
  EXPECT_FALSE(report->ptt_off_failed);
  ASSERT_TRUE(heard) << capture.error();
  EXPECT_EQ(ptt_during, "1");
  EXPECT_EQ(rigctld->ask("t"), "0");
  EXPECT_FALSE(capture.gaps());

  // Align on the first sound, then refine by correlation over the first second.
  const std::vector<float> got(capture.samples().begin() + static_cast<std::ptrdiff_t>(before),
                               capture.samples().end());
  const auto first = static_cast<std::size_t>(
      std::find_if(got.begin(), got.end(), [](float v) { return std::fabs(v) > 0.02f; }) - got.begin());
  const auto sent_first = static_cast<std::size_t>(
      std::find_if(sent.begin(), sent.end(), [](float v) { return std::fabs(v) * kLevel > 0.02f; }) - sent.begin());
  ASSERT_LT(first, got.size());
  ASSERT_GE(first, sent_first);
  std::size_t lag = 0;
  double best = -1.0;
  const std::size_t around = first - sent_first;
  for (std::size_t l = around > 200 ? around - 200 : 0; l <= around + 200; ++l) {
    if (l + sent.size() > got.size()) break;
    const double c = correlation(sent, got, l, 48000);
    if (c > best) {
      best = c;
      lag = l;
    }
  }
  ASSERT_LE(lag + sent.size(), got.size()) << "the capture ends before the signal";
  const double whole = correlation(sent, got, lag, sent.size());
  RecordProperty("correlation", fmt::format("{:.6f}", whole));
  EXPECT_GT(whole, 0.99);
  // The level asked for: the captured samples are the sent ones times 0.5.
  double sg = 0.0, ss = 0.0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    sg += static_cast<double>(sent[i]) * got[lag + i];
    ss += static_cast<double>(sent[i]) * sent[i];
  }
  EXPECT_NEAR(sg / ss, kLevel, 0.01);
}

}  // namespace
