// Two workshops talking through WAV files with the real modem: A sends a picture whose middle
// frames are lost, B receives it incomplete and sends its BSR, A offers the re-send, and the
// re-sent segments complete B's object to the bytes A sent.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "rx_fakes.hpp"
#include "sstv/sstv_tx.hpp"
#include "tx_fakes.hpp"
#include "ui/frame_harness.hpp"
#include "workshop/tx_prepare.hpp"
#include "workshop/tx_row.hpp"

namespace {

using namespace workshop_test;
using drm_workshop::DrmWorkshop;
namespace fs = std::filesystem;

// One receiver for every decode: a station listening all along keeps what it has gathered.
class KeptReceiver final : public drm_workshop::RxReceiver {
 public:
  explicit KeptReceiver(std::shared_ptr<drm_workshop::RxReceiver> inner) : inner_(std::move(inner)) {}
  std::vector<drm_mot::MotObject> process(std::span<const float> samples) override { return inner_->process(samples); }
  const drm_workshop::DrmRxStatus& status() const override { return inner_->status(); }

 private:
  std::shared_ptr<drm_workshop::RxReceiver> inner_;
};

drm_workshop::RxClock fast_clock() {
  return {[] { return std::chrono::steady_clock::now(); }, [](std::chrono::nanoseconds) {}};
}

sstv::RgbPicture test_card() {
  sstv::RgbPicture p;
  p.width = 96;
  p.height = 72;
  p.rgb.resize(p.width * p.height * 3);
  for (std::size_t y = 0; y < p.height; ++y)
    for (std::size_t x = 0; x < p.width; ++x) {
      const std::size_t i = (y * p.width + x) * 3;
      p.rgb[i] = static_cast<std::uint8_t>(x * 255 / p.width);
      p.rgb[i + 1] = static_cast<std::uint8_t>(y * 255 / p.height);
      p.rgb[i + 2] = static_cast<std::uint8_t>((x ^ y) * 7);
    }
  return p;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Side {
  TempFolder dir;
  DrmWorkshop w = DrmWorkshop::new_drm(dir.path);
  station::Station profile;
  std::shared_ptr<FakeAir> air = std::make_shared<FakeAir>();

  explicit Side(const std::string& call, std::shared_ptr<drm_workshop::RxReceiver> kept = nullptr) {
    profile.callsign = call;
    profile.output = "Haut-parleur";
    profile.sstv_tx_cat = false;
    profile.drm_tx.rs = 0;  // the outer code would mend the lost frames by itself
    w.started = true;
    w.tx_seams.start_playback = fake_playback(air);
    w.rx_seams.clock = fast_clock();
    if (kept) w.rx_seams.receiver = [kept](std::uint32_t) { return std::make_unique<KeptReceiver>(kept); };
  }
};

struct RoundTrip {
  frames::Harness gui;
  TempFolder wavs;
  std::shared_ptr<drm_workshop::RxReceiver> kept = drm_workshop::make_modem_receiver(48000);
  Side a{"F4AAA"};
  Side b{"F4BBB", kept};

  void tick(Side& s, const std::function<void()>& rows = {}) {
    gui.window_frame([&] {
      drm_workshop::update(s.w, gui.context(), s.profile, {}, std::chrono::steady_clock::now());
      if (rows) rows();
    });
  }
  bool until(Side& s, const std::function<bool()>& done, int seconds = 120) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      tick(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // The prepared signal as a WAV file, and the decode of it by `s`, to its end.
  void hear(Side& s, const drm_tx::DrmTxSignal& signal, const std::string& name) {
    const fs::path path = wavs.path / name;
    ASSERT_TRUE(sstv_tx::write_wav(path, signal, 1.0f));
    drm_workshop::start_rx_from_file(s.w, s.profile, path.string());
    ASSERT_TRUE(s.w.rx) << s.w.rx_text;
    ASSERT_TRUE(until(s, [&] { return !s.w.rx; }));
  }
};

TEST(BsrRoundTrip, ResentSegmentsCompleteTheObject) {
  RoundTrip t;
  // A prepares and sends its picture.
  drm_workshop::start_picture_preparation(t.a.w, t.a.profile, test_card());
  ASSERT_TRUE(t.until(t.a, [&] { return !t.a.w.tx_ready; }));
  ASSERT_TRUE(t.a.w.prepared_signal) << t.a.w.tx_text;
  drm_workshop::start_emission(t.a.w, t.a.profile);
  ASSERT_EQ(t.a.w.send_log.size(), 1u);
  const drm_workshop::SentItem sent = t.a.w.send_log.front();
  t.a.air->end_last();
  t.tick(t.a);

  // Every frame that carries segment 4 or 5 never reaches B (the carousel sends each segment
  // several times).
  drm_tx::DrmTxSignal cut = *t.a.w.prepared_signal;
  cut.samples = std::make_shared<std::vector<float>>(*cut.samples);
  const drm_tx::SegmentTimeline& timeline = *cut.timeline;
  ASSERT_GE(timeline.segments, 6u) << "a picture of a few segments only";
  std::size_t cuts = 0;
  for (std::size_t i = 0; i < timeline.entries.size(); ++i) {
    if (timeline.entries[i] != 4 && timeline.entries[i] != 5) continue;
    const double frame = static_cast<double>(timeline.first_frame + timeline.entry_frames[i]);
    const auto from = static_cast<std::size_t>((timeline.frames_start + frame * drm_tx::FRAME_SECONDS) * 48000.0);
    const auto to = std::min(cut.samples->size(), from + static_cast<std::size_t>(drm_tx::FRAME_SECONDS * 48000.0));
    ASSERT_LT(from, to);
    std::fill(cut.samples->begin() + static_cast<std::ptrdiff_t>(from),
              cut.samples->begin() + static_cast<std::ptrdiff_t>(to), 0.0f);
    ++cuts;
  }
  EXPECT_GE(cuts, 4u);
  t.hear(t.b, cut, "a-photo.wav");
  ASSERT_TRUE(t.b.w.status.missing) << t.b.w.rx_text;
  const std::size_t missing = t.b.w.status.missing->missing.size();
  ASSERT_GT(missing, 0u);
  EXPECT_EQ(t.b.w.status.missing->transport_id, sent.transport_id);

  // B asks for what it misses; A hears the report and offers the re-send.
  t.b.w.bsr_requested = true;
  t.tick(t.b);
  ASSERT_TRUE(t.until(t.b, [&] { return !t.b.w.tx_ready; }));
  ASSERT_TRUE(t.b.w.prepared_signal) << t.b.w.tx_text;
  t.hear(t.a, *t.b.w.prepared_signal, "b-bsr.wav");
  ASSERT_TRUE(t.a.w.resend_offer) << t.a.w.rx_text;
  EXPECT_EQ(t.a.w.resend_offer->second.size(), missing);
  EXPECT_EQ(t.a.w.resend_offer->first, 0u);  // the end of the decode's text has replaced the BSR's
  const auto rows = [&] { drm_workshop::resend_offer_row(t.a.w, drm_workshop::tx_busy(t.a.w), t.a.profile); };
  t.tick(t.a, rows);
  EXPECT_TRUE(ui::probe::find(fmt::format("📩 BSR reçu : {} segment(s) manquant(s) de {}", missing, sent.name)));
  ASSERT_TRUE(t.gui.click_label("Préparer le renvoi des segments", [&] { t.tick(t.a, rows); }));
  ASSERT_TRUE(t.until(t.a, [&] { return !t.a.w.tx_ready; }));
  ASSERT_TRUE(t.a.w.prepared_signal) << t.a.w.tx_text;
  EXPECT_FALSE(t.a.w.prepared_job);

  // The re-sent segments complete B's object.
  t.hear(t.b, *t.a.w.prepared_signal, "a-resend.wav");
  bool found = false;
  for (const auto& entry : fs::directory_iterator(t.b.w.folders.received.folder))
    found = found || read_file(entry.path()) == sent.bytes;
  EXPECT_TRUE(found) << t.b.w.rx_text;
  EXPECT_EQ(t.b.w.pictures_received, 1u);
}

}  // namespace
