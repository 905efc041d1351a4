// Real peers: a picture prepared by the workshop played into a private PulseAudio null sink with
// PTT over Hamlib's rigctld, captured from the sink's monitor and decoded back by the modem's
// receiver; and the tune's 1750 Hz tone from its button to "■ STOP TUNE".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include "modem/drm_rx.hpp"
#include "platform/audio_portaudio.hpp"

#include "ptt_watch.hpp"
#include "radio/rig.hpp"
#include "rx_fakes.hpp"
#include "support/capture.hpp"
#include "support/pulse.hpp"
#include "support/rigctld.hpp"
#include "ui/frame_harness.hpp"
#include "workshop/tx_prepare.hpp"
#include "workshop/tx_row.hpp"

namespace {

using namespace std::chrono_literals;
using drm_workshop::DrmWorkshop;
using test_support::Capture;
using workshop_test::PttWatch;
using Clock = std::chrono::steady_clock;

// Checks a transmission from end to end by running the workshop's frame loop while a recorder
// listens to the sink and a watcher logs PTT changes. The fixture starts the sound server and the
// rig daemon, then points the station profile at both. Each test starts recording and watching
// before it sends, and remembers how many samples came before, so earlier sound is never taken for
// the signal. The test must keep calling tick() while it waits, since the workshop only advances
// inside a frame. This picture gives the first test some varied content to encode.
sstv::RgbPicture test_card() {
  sstv::RgbPicture p = sstv::RgbPicture::filled(120, 90, 0, 0, 0);
  for (std::size_t y = 0; y < p.height; ++y)
    for (std::size_t x = 0; x < p.width; ++x) {
      auto* px = p.pixel(x, y);
      px[0] = static_cast<std::uint8_t>(x * 2);
      px[1] = static_cast<std::uint8_t>(y * 2);
      px[2] = static_cast<std::uint8_t>((x + y) & 0xFF);
    }
  return p;
}

// The threshold lies well under the transmit level of 0.5 set in the fixture, so it separates
// signal from near silence without needing exact zeros.
bool loud(float v) { return std::fabs(v) > 0.02f; }

class TxPulse : public ::testing::Test {
 protected:
  // The client environment is exported before the audio host is created, so the host and the
  // streams opened through it start with that environment in place.
  void SetUp() override {
    ASSERT_TRUE(pulse_.ok()) << pulse_.error();
    pulse_.export_client_env();
    rigctld_ = test_support::RigctldServer::start();
    ASSERT_TRUE(rigctld_) << "rigctld (libhamlib-utils) did not start";
    host_ = audio::portaudio_host();
    profile_.callsign = "F4ABC";
    profile_.output = "pulse";
    profile_.sstv_tx_cat = true;
    profile_.backend = std::string(rig::kHamlib);
    profile_.host = "127.0.0.1";
    profile_.port = static_cast<std::uint16_t>(rigctld_->port());
    profile_.sstv_tx_level = 0.5f;
    w_.started = true;
    w_.tx_seams.audio_host = host_;
  }
  // One frame: the workshop is updated first, then the optional rows are drawn, so the buttons
  // show the state this update has just left.
  void tick(const std::function<void()>& rows = {}) {
    gui_.window_frame([&] {
      drm_workshop::update(w_, gui_.context(), profile_, {}, Clock::now());
      if (rows) rows();
    });
  }
  void row() {
    drm_workshop::tx_buttons(w_, drm_workshop::tx_busy(w_), profile_,
                             drm_workshop::emission_block_reason(profile_, true), gui_.context());
  }

  // Members are destroyed in reverse order, so the workshop goes before the folder it was built
  // on, and the rig daemon and sound server outlive the workshop and this host pointer.
  test_support::PulseServer pulse_{"quelmar_tx", 48000};
  std::optional<test_support::RigctldServer> rigctld_;
  std::shared_ptr<audio::Host> host_;
  frames::Harness gui_;
  workshop_test::TempFolder dir_;
  DrmWorkshop w_ = DrmWorkshop::new_drm(dir_.path);
  station::Station profile_;
};

TEST_F(TxPulse, PreparedPictureGoesOnAirWithPtt) {
  drm_workshop::start_picture_preparation(w_, profile_, test_card());
  // The preparation is picked up by update(), hence a tick in each turn. The sleeps alone allow
  // 6000 x 5 ms = 30 s before the test gives up.
  for (int i = 0; i < 6000 && w_.tx_ready; ++i) {
    tick();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(w_.prepared_signal) << w_.tx_text;
  const double seconds = w_.prepared_signal->duration_seconds();

  Capture capture(*host_, "pulse", false);
  ASSERT_TRUE(capture.error().empty()) << capture.error();
  // Waiting for a first sample shows that the recording really runs before anything is sent;
  // otherwise the start of the signal could be lost.
  ASSERT_TRUE(capture.take(15s, [](const Capture& c) { return !c.samples().empty(); })) << capture.error();
  const std::size_t before = capture.samples().size();
  PttWatch watch(rigctld_->port());
  ASSERT_TRUE(watch.connected());

  drm_workshop::start_emission(w_, profile_);
  ASSERT_TRUE(w_.playback) << w_.tx_text;
  ASSERT_EQ(w_.send_log.size(), 1u);
  const drm_workshop::SentItem sent = w_.send_log.front();
  std::optional<Clock::time_point> first_loud;
  const bool heard = capture.take(120s, [&](const Capture& c) {
    tick();
    const auto& s = c.samples();
    // The first loud moment is kept once, as a clock time, because it is compared below with the
    // times of the PTT changes.
    if (!first_loud && std::any_of(s.begin() + static_cast<std::ptrdiff_t>(before), s.end(), loud))
      first_loud = Clock::now();
    if (w_.playback) return false;
    // Searches backwards for the last loud sample. With that sample at index 99, rend() - last is
    // 100, so when before is 100 the sound predates the emission and the wait goes on.
    const auto last = std::find_if(s.rbegin(), s.rend(), loud);
    if (last == s.rend() || static_cast<std::size_t>(s.rend() - last) <= before) return false;
    // The distance from the end is the count of quiet samples since the last loud one. At 48000
    // samples per second, more than 24000 are needed, so the tail of the signal is in the
    // recording.
    return static_cast<double>(last - s.rbegin()) > 0.5 * c.rate();
  });
  // Recorder and watcher are both ended before the assertion on heard, which would otherwise leave
  // the test with them still running.
  capture.close();
  watch.finish();
  ASSERT_TRUE(heard) << capture.error() << " / " << w_.tx_text;
  EXPECT_EQ(w_.tx_text, "Émission DRM terminée.");
  EXPECT_FALSE(watch.failed());

  // PTT once on before the sound and once off after it.
  const auto changes = watch.changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0].on);
  EXPECT_FALSE(changes[1].on);
  ASSERT_TRUE(first_loud);
  EXPECT_LT(changes[0].at, *first_loud);
  // The release must come after nine tenths of the signal's length: for a 60 s signal, more than
  // 54 s after the first sound. The margin absorbs the delay in noticing that sound.
  EXPECT_GT(changes[1].at,
            *first_loud + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds * 0.9)));
  RecordProperty("on_air_seconds", fmt::format("{:.1f}", seconds));

  // What the monitor heard decodes to the JPEG that was prepared.
  auto receiver = drm_rx::Receiver::create(capture.rate());
  const auto& s = capture.samples();
  std::vector<drm_mot::MotObject> objects;
  // Feeds the receiver in blocks as a live input would, skipping what came before the emission.
  // The last block may be shorter: 10000 samples left give 4800, 4800 and 400.
  for (std::size_t i = before; i < s.size(); i += 4800) {
    const std::size_t n = std::min<std::size_t>(4800, s.size() - i);
    for (auto& o : receiver.process(std::span<const float>(s.data() + i, n))) objects.push_back(std::move(o));
  }
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].name, sent.name);
  EXPECT_EQ(objects[0].bytes, sent.bytes);
  EXPECT_EQ(objects[0].transport_id, sent.transport_id);
}

TEST_F(TxPulse, TunePlaysUntilStopTune) {
  Capture capture(*host_, "pulse", false);
  ASSERT_TRUE(capture.error().empty()) << capture.error();
  ASSERT_TRUE(capture.take(15s, [](const Capture& c) { return !c.samples().empty(); })) << capture.error();
  const std::size_t before = capture.samples().size();
  PttWatch watch(rigctld_->port());
  ASSERT_TRUE(watch.connected());

  const auto rows = [&] { row(); };
  tick(rows);
  ASSERT_TRUE(gui_.click_label("🎵 Tune 1750 Hz", [&] { tick(rows); }));
  ASSERT_TRUE(w_.playback) << w_.tx_text;
  EXPECT_TRUE(w_.tuning);
  // Two seconds of tone: longer than the one-second signal, so it loops.
  std::optional<std::size_t> start;
  // Records until 2.25 s past the first loud sample, which at 48000 per second is 108000 samples.
  // The measurement below reads exactly that far, so shortening this wait would let it run past
  // the end.
  ASSERT_TRUE(capture.take(30s, [&](const Capture& c) {
    tick(rows);
    const auto& s = c.samples();
    if (!start) {
      const auto it = std::find_if(s.begin() + static_cast<std::ptrdiff_t>(before), s.end(), loud);
      if (it != s.end()) start = static_cast<std::size_t>(it - s.begin());
    }
    return start && s.size() > *start + 2 * c.rate() + c.rate() / 4;
  })) << capture.error();
  EXPECT_TRUE(w_.playback);
  ASSERT_TRUE(ui::probe::find("■ STOP TUNE"));
  // Taken before the click, so a PTT release later than this cannot have come from the tone ending
  // by itself earlier.
  const auto stop_at = Clock::now();
  ASSERT_TRUE(gui_.click_label("■ STOP TUNE", [&] { tick(rows); }));
  for (int i = 0; i < 2000 && w_.playback; ++i) {
    tick(rows);
    std::this_thread::sleep_for(5ms);
  }
  capture.close();
  watch.finish();
  EXPECT_FALSE(w_.playback);
  EXPECT_EQ(w_.tx_text, "Tune terminé · PTT relâché.");
  EXPECT_FALSE(w_.tuning);

  // The tone's frequency from its zero crossings, over two seconds after its start.
  const auto& s = capture.samples();
  // The first quarter second is skipped to leave the tone's onset out of the measurement.
  const std::size_t from = *start + capture.rate() / 4, to = from + 2 * capture.rate();
  std::size_t crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i) crossings += (s[i - 1] < 0.0f) != (s[i] < 0.0f);
  // A sine changes sign twice per period and the window lasts two seconds, so 7000 crossings give
  // 1750 Hz. The 5 Hz tolerance below amounts to 20 crossings.
  const double hz = static_cast<double>(crossings) / 2.0 / 2.0;
  EXPECT_NEAR(hz, 1750.0, 5.0);
  const bool steady =
      std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from), s.begin() + static_cast<std::ptrdiff_t>(to),
                  [&](float v) { return std::fabs(v) < 0.6f; });
  EXPECT_TRUE(steady);
  RecordProperty("tune_hz", fmt::format("{:.1f}", hz));

  const auto changes = watch.changes();
  // Exactly two changes also means that PTT stayed on while the one-second signal looped.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0].on);
  EXPECT_FALSE(changes[1].on);
  EXPECT_GT(changes[1].at, stop_at);
}

}  // namespace
