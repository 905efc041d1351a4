// The decoder's output to the bit: every mode sent and decoded, one clock error at full rate and
// a forced mode, each run reduced to a digest recorded from a known-good build. A change in any
// pixel, sync offset, clock figure or status text changes it.
#include <gtest/gtest.h>

#include "dsp/resampler.hpp"
#include "sstv/rx_fixtures.hpp"
#include "support/digest.hpp"

namespace {

using namespace rx_fixtures;

void add_picture(test_support::Digest& d, const sstv::RxPicture& p) {
  d.add(p.clock_ppm).add(p.mode_name).add(p.rgb).add(p.status);
  d.add(p.sync_offsets.size());
  for (const auto& s : p.sync_offsets) d.add(s.measured).add(s.offset_ms);
  d.add(p.width).add(p.height).add(p.lines).add(p.estimated_syncs).add(p.timed_syncs);
  d.add(p.tuning_offset_hz).add(p.revision).add(p.sample_rate).add(p.complete);
}

// The finished pictures and the one in progress after the whole audio, fed in blocks of 4096.
std::string decode_digest(sstv::SstvDecoder decoder, std::span<const float> audio) {
  test_support::Digest d;
  for (std::size_t i = 0; i < audio.size(); i += 4096) {
    decoder.process(audio.subspan(i, std::min<std::size_t>(4096, audio.size() - i)));
    for (const auto& p : decoder.take_finished()) add_picture(d, p);
  }
  add_picture(d, decoder.status());
  return d.hex();
}

TEST(SstvDecoderDigest, EveryModeAt11025Hz) {
  const std::map<std::string_view, std::string> expected{
      {"Scottie 1", "9c8a81c6c7990b35"}, {"Scottie 2", "4529cfb0768dc5ed"}, {"Scottie DX", "bd5cf66322d29abd"},
      {"Martin 1", "fe38f569caba5d45"},  {"Martin 2", "498c813c9c2821e1"},  {"Robot 36", "f832dbfba6c73ca5"},
      {"Robot 72", "ffaf624daf5e94ad"},  {"PD50", "7a67da77384d7075"},      {"PD90", "5da536a3605e4261"},
      {"PD120", "b0082d972cd51435"},     {"PD160", "173fa3b72a46c025"},     {"PD180", "dfd650d76d9de125"},
      {"PD240", "d6fa169265092ee5"},     {"PD290", "e2b623c4bcbe5dcb"},     {"Wraase SC2-180", "3f8503b07757f871"}};
  for (const auto& mode : sstv_modes::MODES) {
    SCOPED_TRACE(std::string(mode.name));
    auto audio = transmit(smooth_card(mode.width, mode.height), mode, 11025);
    audio.resize(audio.size() + 11025, 0.0f);
    EXPECT_EQ(decode_digest(decoder(11025), audio), expected.at(mode.name));
  }
}

TEST(SstvDecoderDigest, ClockErrorSlantAndForcedMode) {
  const auto& martin = mode_named("Martin 1");
  const auto sent = transmit(bar_card(martin.width, martin.height, 150, 170), martin);
  // A sound card 120 ppm fast: auto clock and slant measure and redraw.
  const auto fast = dsp::resample(sent, 1.0 + 120e-6);
  EXPECT_EQ(decode_digest(decoder(48000, 0.0, true), fast), "52c6531cd7d983c9");
  // The same with the clock correction given and no measurement.
  EXPECT_EQ(decode_digest(decoder(48000, 120.0, false), fast), "28888cb43a1cb825");
  // Forced Robot 36 over its audio without the VIS header.
  const auto& robot = mode_named("Robot 36");
  auto audio = transmit(smooth_card(robot.width, robot.height), robot);
  audio.erase(audio.begin(), audio.begin() + 48000);
  EXPECT_EQ(decode_digest(decoder(48000, 0.0, true, robot), audio), "123f41eca370d97a");
}

}  // namespace
