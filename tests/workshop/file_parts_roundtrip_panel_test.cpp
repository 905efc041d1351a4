// A file of about 1 MB sent in parts between two workshops through WAV files and the real modem:
// the sender chooses it, prepares the first part from the parts list, and each next part is
// prepared only once the previous one has left the air; the receiver joins the parts to the bytes
// that were chosen.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "rx_fakes.hpp"
#include "sstv/sstv_tx.hpp"
#include "tx_fakes.hpp"
#include "ui/frame_harness.hpp"
#include "workshop/file_parts.hpp"
#include "workshop/tx_file.hpp"
#include "workshop/tx_prepare.hpp"

namespace {

using namespace workshop_test;
using drm_workshop::DrmWorkshop;
namespace fs = std::filesystem;

// The second function is the wait: it returns at once, so the receiver goes through a recording as
// fast as it can decode instead of at the pace of the sound.
drm_workshop::RxClock fast_clock() {
  return {[] { return std::chrono::steady_clock::now(); }, [](std::chrono::nanoseconds) {}};
}

// Opened as binary so that the bytes come back unchanged. A file that cannot be opened gives an
// empty vector, which then fails the comparison.
std::vector<std::uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One of the two stations, with its own folder and profile. Only the playback and the receiver's
// clock are replaced; the signal builder is left alone, so the modem is the real one.
struct Side {
  TempFolder dir;
  DrmWorkshop w = DrmWorkshop::new_drm(dir.path);
  station::Station profile;
  std::shared_ptr<FakeAir> air = std::make_shared<FakeAir>();

  explicit Side(const std::string& call) {
    profile.callsign = call;
    profile.output = "Haut-parleur";
    profile.sstv_tx_cat = false;
    profile.drm_part_kb = 20;  // the default options and part size
    w.started = true;
    w.tx_seams.start_playback = fake_playback(air);
    w.rx_seams.clock = fast_clock();
  }
};

// The two sides share one window but no state: a signal passes from a to b as a WAV file in wavs.
// gui is declared first, so it outlives both workshops and the textures they hold.
struct PartsTrip {
  frames::Harness gui;
  TempFolder wavs, files;
  Side a{"F4AAA"};
  Side b{"F4BBB"};

  // Runs a frame for one side only; the other stands still meanwhile. The block is drawn on
  // request, since the sender needs it for the split and its buttons while the receiver does not.
  void tick(Side& s, bool block = false) {
    gui.window_frame([&] {
      drm_workshop::update(s.w, gui.context(), s.profile, {}, std::chrono::steady_clock::now());
      if (block) drm_workshop::file_parts_block(s.w, s.profile, drm_workshop::tx_busy(s.w));
    });
  }
  // Runs frames of this side until the condition holds, testing it before the first frame. The
  // long default leaves time for real modulation and decoding; on timeout it returns false and the
  // caller asserts.
  bool until(Side& s, const std::function<bool()>& done, int seconds = 240) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      tick(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Plays one signal to a side through a WAV file and waits for the end of the decode. rx is
  // emptied by the poll after the thread is done, so frames must run for the wait to end. It
  // returns void because the ASSERT macros require it.
  void hear(Side& s, const drm_tx::DrmTxSignal& signal, const std::string& name) {
    const fs::path path = wavs.path / name;
    ASSERT_TRUE(sstv_tx::write_wav(path, signal, 1.0f));
    drm_workshop::start_rx_from_file(s.w, s.profile, path.string());
    ASSERT_TRUE(s.w.rx) << s.w.rx_text;
    ASSERT_TRUE(until(s, [&] { return !s.w.rx; }));
  }
};

TEST(FilePartsRoundTrip, AMegabyteJoinedToTheSameBytes) {
  PartsTrip t;
  std::vector<std::uint8_t> bytes(1'000'000);
  // A fixed seed gives the same bytes on each run. The top byte is taken because the low bits of
  // such a generator repeat after short cycles.
  std::uint32_t x = 12345;
  for (auto& byte : bytes) {
    x = x * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  const fs::path chosen = t.files.path / "Relevé été.BIN";
  {
    std::ofstream out(chosen, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Stands in for the file dialog: the channel holds one answer, so it can be sent before the
  // frame that reads it.
  auto [tx, rx] = core::make_channel<drm_workshop::RecordingAnswer>(1);
  t.a.w.file_dialog = std::move(rx);
  ASSERT_TRUE(tx.send(drm_workshop::RecordingAnswer(chosen)));
  t.tick(t.a, true);
  ASSERT_TRUE(t.a.w.tx_file) << t.a.w.tx_text;
  // Each character outside the plain set becomes one underscore and the extension goes to lower
  // case: "Relevé été.BIN" loses é, the space and é, keeps t, then loses the last é.
  EXPECT_EQ(t.a.w.tx_file->first, "Relev___t_.bin");
  EXPECT_TRUE(t.a.w.send_in_parts);
  t.tick(t.a, true);
  ASSERT_TRUE(t.a.w.parts_to_send);
  const auto parts = t.a.w.parts_to_send->parts;
  ASSERT_EQ(parts.size(), 49u);  // 48 × 20 480 + 16 960

  // The only click of the test. From the second part on, the workshop starts the preparation
  // itself when the part before it ends.
  ASSERT_TRUE(t.gui.click_label("Préparer", [&] { t.tick(t.a, true); }));
  for (std::size_t k = 0; k < parts.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(t.a.w.preparing_part, k);
    ASSERT_TRUE(t.until(t.a, [&] { return !t.a.w.tx_ready; }));
    ASSERT_TRUE(t.a.w.prepared_signal) << t.a.w.tx_text;
    ASSERT_TRUE(t.a.w.prepared_job);
    EXPECT_EQ(t.a.w.prepared_job->name, parts[k].name);
    drm_workshop::start_emission(t.a.w, t.a.profile);
    ASSERT_TRUE(t.a.w.playback);
    // A copy, because the frame after the end of playback starts on the next part, while the
    // receiver still has to hear this one.
    const drm_tx::DrmTxSignal on_air = *t.a.w.prepared_signal;
    t.tick(t.a);
    EXPECT_FALSE(t.a.w.tx_ready) << "the next part waits for the end of this one";
    // The order matters: the playback ends first, then a frame notices it, marks part k as sent
    // and moves on to part k + 1.
    t.a.air->end_last();
    t.tick(t.a);
    EXPECT_TRUE(t.a.w.parts_sent[k]);
    t.hear(t.b, on_air, fmt::format("partie-{}.wav", k + 1));
  }
  EXPECT_EQ(std::ranges::count(t.a.w.parts_sent, true), 49);

  EXPECT_TRUE(t.b.w.parts_done.contains("Relev___t_.bin")) << t.b.w.rx_text;
  // The saved name may have something in front, so its ending is compared. A single part ends in a
  // number such as .001 and does not match, which leaves the joined file.
  bool joined = false;
  for (const auto& entry : fs::directory_iterator(t.b.w.folders.received.folder))
    if (entry.is_regular_file() && entry.path().filename().string().ends_with("Relev___t_.bin"))
      joined = read_all(entry.path()) == bytes;
  EXPECT_TRUE(joined) << t.b.w.rx_text;
}

}  // namespace
