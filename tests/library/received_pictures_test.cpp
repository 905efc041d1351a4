// Received pictures into the RX gallery: titles, partial and empty pictures, automatic saving and
// its failures, and a whole Martin 1 transmission decoded from a WAV file and stored.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <regex>

#include <fmt/format.h>

#include "core/channel.hpp"
#include "image/image_load.hpp"
#include "library/gallery_storage.hpp"
#include "library/received_pictures.hpp"
#include "library_fixture.hpp"
#include "sstv/sstv_modes.hpp"
#include "sstv/sstv_rx.hpp"
#include "sstv/sstv_tx.hpp"

namespace {

using namespace library_test;
using namespace sstv_library;

// The pixels fill the whole w × h pattern whatever lines and complete say, so a picture of 120
// lines out of 256 can still be compared byte for byte with pattern(320, 256).
sstv::RxPicture decoded(std::string mode, std::size_t w, std::size_t h, std::size_t lines, bool complete) {
  sstv::RxPicture p;
  p.mode_name = std::move(mode);
  p.width = w;
  p.height = h;
  p.lines = lines;
  p.complete = complete;
  p.rgb = pattern(w, h).rgb;
  return p;
}

// The two instants lie 114 s apart and are written out again in the assertions on StoredPicture,
// so both places change together.
sstv_rx::ReceivedPicture received(sstv::RxPicture picture) {
  sstv_rx::ReceivedPicture r;
  r.picture = std::move(picture);
  r.start_utc = core::from_unix_seconds(1741936542);
  r.end_utc = core::from_unix_seconds(1741936656);
  return r;
}

// Opens a library in a temporary folder, with automatic saving on. save_received_if_auto adds to
// two lists: lib_.entries takes the new picture at the front, stored_ takes it at the back.
class Received : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    lib_ = open_library(dir_ / "donnees");
    profile_.sstv_auto_save = true;
  }
  fs::path history() const { return lib_.data_dir / "history"; }
  Library lib_;
  station::Station profile_;
  std::vector<StoredPicture> stored_;
};

// Both pictures go through one library, so the second turn of the loop also shows a new entry
// going in front of an older one. The partial case has 120 of 256 lines, yet its entry and PNG
// keep the full height; only lines, complete and the title tell that it is partial.
TEST_F(Received, CompleteAndPartialPicturesAreStoredFirst) {
  struct Case {
    const char* mode;
    std::size_t lines;
    bool complete;
    const char* title;
  } cases[] = {{"M", 256, true, "M · Complète"}, {"Martin 1", 120, false, "Martin 1 · Partielle"}};
  for (const Case& c : cases) {
    auto r = save_received_if_auto(lib_, stored_, received(decoded(c.mode, 320, 256, c.lines, c.complete)), profile_);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, AutoSave::Done);
    const records::Entry& e = lib_.entries.front();
    EXPECT_EQ(e.title, c.title);
    EXPECT_EQ(e.mode, c.mode);
    EXPECT_EQ(e.width, 320u);
    EXPECT_EQ(e.height, 256u);
    EXPECT_EQ(e.lines, c.lines);
    EXPECT_EQ(e.complete, c.complete);
    EXPECT_FALSE(e.favorite);
    EXPECT_EQ(e.note, "");
    EXPECT_FALSE(e.pass);
    EXPECT_TRUE(std::regex_match(e.date, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << e.date;
    EXPECT_EQ(load_image_rgb(history() / (e.id + ".png")), pattern(320, 256));
    // The sidecar read back from disk must give the same entry as the one in memory.
    EXPECT_EQ(records::read_entry_map(read(history() / (e.id + ".json"))), e);
    ASSERT_FALSE(stored_.empty());
    const StoredPicture& s = stored_.back();
    EXPECT_EQ(s.id, e.id);
    EXPECT_EQ(s.mode, c.mode);
    EXPECT_EQ(s.lines, c.lines);
    EXPECT_EQ(s.complete, c.complete);
    EXPECT_EQ(s.start_utc, core::from_unix_seconds(1741936542));
    EXPECT_EQ(s.end_utc, core::from_unix_seconds(1741936656));
  }
  // Two pictures of one frame: different counters, the second first in the list.
  ASSERT_EQ(lib_.entries.size(), 2u);
  EXPECT_NE(lib_.entries[0].id, lib_.entries[1].id);
  EXPECT_EQ(lib_.entries[0].id, stored_[1].id);
  // The part from the last hyphen on is compared as text, which matches the order of the numbers
  // while both have the same length.
  EXPECT_GT(lib_.entries[0].id.substr(lib_.entries[0].id.rfind('-')),
            lib_.entries[1].id.substr(lib_.entries[1].id.rfind('-')));
}

// A picture without lines gives Done, the same answer as a stored one, so Done alone does not
// prove that anything was written. Off is kept for the setting. add_decoded_picture likewise
// answers with a success that holds no entry, not with an error.
TEST_F(Received, NothingIsStoredWithoutLinesOrWithAutomaticSavingOff) {
  auto none = save_received_if_auto(lib_, stored_, received(decoded("Martin 1", 320, 256, 0, false)), profile_);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, AutoSave::Done);
  EXPECT_TRUE(stored_.empty());
  EXPECT_TRUE(lib_.entries.empty());

  profile_.sstv_auto_save = false;
  auto off = save_received_if_auto(lib_, stored_, received(decoded("Martin 1", 320, 256, 256, true)), profile_);
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, AutoSave::Off);
  EXPECT_TRUE(stored_.empty());
  EXPECT_TRUE(lib_.entries.empty());
  // fs::is_empty throws on a missing path, so this also needs the folder to exist before the first
  // picture.
  EXPECT_TRUE(fs::is_empty(history()));

  auto direct = add_decoded_picture(lib_, decoded("Martin 1", 320, 256, 0, false));
  ASSERT_TRUE(direct);
  EXPECT_FALSE(*direct);
}

TEST_F(Received, AWriteFailureIsReturnedAndChangesNoList) {
  fs::remove_all(history());
  // With a plain file where the folder was, opening anything below it fails with ENOTDIR, whatever
  // rights the test runs with.
  write(history(), "un fichier");
  auto r = save_received_if_auto(lib_, stored_, received(decoded("Martin 1", 320, 256, 256, true)), profile_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), core::errno_text(ENOTDIR));
  EXPECT_TRUE(stored_.empty());
  EXPECT_TRUE(lib_.entries.empty());
}

TEST_F(Received, ADecoderBufferShorterThanItsSizeIsRefused) {
  sstv::RxPicture short_buffer = decoded("Martin 1", 320, 256, 256, true);
  // One byte short of 320 × 256 × 3 = 245760, hence the 245759 in the message.
  short_buffer.rgb.resize(320 * 256 * 3 - 1);
  EXPECT_FALSE(rgb_image_from_decoder(short_buffer));
  auto r = add_decoded_picture(lib_, short_buffer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Image reçue incohérente : 320 × 256 pixels pour 245759 octets");
  EXPECT_TRUE(lib_.entries.empty());

  sstv::RxPicture longer = decoded("Martin 1", 4, 3, 3, true);
  longer.rgb.resize(longer.rgb.size() + 30, 7);  // a decoder may keep room for more lines
  auto copy = rgb_image_from_decoder(longer);
  ASSERT_TRUE(copy);
  // Only the first 4 × 3 × 3 = 36 of the 66 bytes are pixels; the extra 30 are dropped.
  EXPECT_EQ(*copy, pattern(4, 3));
}

// A Martin 1 transmission made by the transmit chain, written as a WAV file, decoded by the
// receive worker and stored through the automatic saving.
TEST_F(Received, Martin1FromAWavFileEndsInHistory) {
  const sstv_modes::SstvMode* mode = nullptr;
  for (const auto& m : sstv_modes::MODES)
    if (m.name == std::string_view("Martin 1")) mode = &m;
  ASSERT_TRUE(mode);
  sstv::RgbPicture card;
  card.width = mode->width;
  card.height = mode->height;
  card.rgb.resize(card.width * card.height * 3);
  for (std::size_t y = 0; y < card.height; ++y)
    for (std::size_t x = 0; x < card.width; ++x) {
      std::uint8_t* q = card.pixel(x, y);
      // Red runs from 30 at the left edge to 225 at the right, green likewise from top to bottom,
      // so a shifted, mirrored or channel-swapped picture raises the error measured at the end.
      q[0] = static_cast<std::uint8_t>(30 + 195 * x / (card.width - 1));
      q[1] = static_cast<std::uint8_t>(30 + 195 * y / (card.height - 1));
      q[2] = 128;
    }
  std::atomic<bool> cancel{false};
  auto signal = sstv_tx::generate(card, *mode, 48000, cancel);
  ASSERT_TRUE(signal) << signal.error();
  // Half a second of silence, at 48000 samples a second, goes before and after the transmission.
  signal->samples->insert(signal->samples->begin(), 24000, 0.0f);
  signal->samples->resize(signal->samples->size() + 24000, 0.0f);
  const fs::path wav = dir_ / "martin1.wav";
  ASSERT_TRUE(sstv_tx::write_wav(wav, *signal, 1.0f));

  // Nothing reads the channels until run_receiver has returned, so their room of 8 must hold
  // whatever it sends; one picture is expected.
  auto [pictures_in, pictures_out] = core::make_channel<sstv_rx::ReceivedPicture>(8);
  auto [calls_in, calls_out] = core::make_channel<std::string>(8);
  sstv_rx::SstvRxParams params;
  params.pictures = pictures_in;
  params.callsigns = calls_in;
  params.wav_path = wav.string();
  params.auto_clock = true;
  const core::TimePoint recorded = core::from_unix_seconds(1741936542);
  params.wav_start = recorded;
  sstv_rx::run_receiver(std::move(params));

  std::size_t drained = 0;
  while (auto picture = pictures_out.try_recv()) {
    ++drained;
    ASSERT_TRUE(save_received_if_auto(lib_, stored_, std::move(*picture), profile_));
  }
  ASSERT_EQ(drained, 1u);
  ASSERT_EQ(lib_.entries.size(), 1u);
  const records::Entry e = lib_.entries.front();  // a copy: the reload below rebuilds the list
  EXPECT_EQ(e.title, "Martin 1 · Complète");
  EXPECT_EQ(e.mode, "Martin 1");
  EXPECT_EQ(e.lines, mode->height);
  EXPECT_EQ(e.width, mode->width);
  EXPECT_EQ(e.height, mode->height);
  EXPECT_TRUE(e.complete);
  ASSERT_EQ(stored_.size(), 1u);
  ASSERT_TRUE(stored_[0].start_utc && stored_[0].end_utc);
  EXPECT_GT(*stored_[0].start_utc, recorded);
  EXPECT_GT(*stored_[0].end_utc, *stored_[0].start_utc + std::chrono::seconds(100));  // 114 s of picture

  // The stored picture is the card, give or take the channel's noise.
  auto png = load_image_rgb(history() / (e.id + ".png"));
  ASSERT_TRUE(png);
  ASSERT_EQ(png->rgb.size(), card.rgb.size());
  double error = 0;
  // Sums the absolute difference of each colour byte; divided by the number of bytes, it must
  // average under 12 levels out of 255.
  for (std::size_t i = 0; i < card.rgb.size(); ++i) error += std::abs(int(png->rgb[i]) - int(card.rgb[i]));
  EXPECT_LT(error / card.rgb.size(), 12.0);

  // Still first after a reload, as the sidecar says.
  reload_library(lib_);
  ASSERT_EQ(lib_.entries.size(), 1u);
  EXPECT_EQ(lib_.entries.front(), e);
}

}  // namespace
