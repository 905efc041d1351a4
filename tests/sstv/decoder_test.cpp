// Received picture record, decoder construction, VIS header decisions, manual start and sample loss.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "sstv/rx_fixtures.hpp"

namespace {

using namespace rx_fixtures;
using sstv_modes::ModeFamily;

// The tests below name these modes and their sizes outright, so they rely on the table's order:
// index 0 must stay Scottie 1 and index 3 Martin 1.
const auto& scottie1 = sstv_modes::MODES[0];
const auto& martin1 = sstv_modes::MODES[3];

TEST(RxPicture, WaitingPicture) {
  const auto p = sstv::RxPicture::waiting();
  EXPECT_FALSE(p.clock_ppm);
  EXPECT_TRUE(p.mode_name.empty());
  // 640 × 496 pixels at three bytes each make 952320, so the waiting picture already owns a full
  // black buffer.
  EXPECT_EQ(p.rgb.size(), 952320u);
  EXPECT_TRUE(std::all_of(p.rgb.begin(), p.rgb.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(p.status, "En attente d\u2019un en-t\u00eate VIS SSTV");
  EXPECT_TRUE(p.sync_offsets.empty());
  EXPECT_EQ(p.width, 640u);
  EXPECT_EQ(p.height, 496u);
  // The three counts are unsigned, so a sum of zero stands for three separate zeros.
  EXPECT_EQ(p.lines + p.estimated_syncs + p.timed_syncs, 0u);
  EXPECT_EQ(p.tuning_offset_hz, 0.0);
  EXPECT_EQ(p.revision, 0u);
  EXPECT_EQ(p.sample_rate, 0u);
  EXPECT_FALSE(p.complete);
}

// The original is altered only after the copy is taken, once each in the pixels, the sync list and
// the status; storage shared between the two would show up in the copy.
TEST(RxPicture, CloneKeepsItsOwnPixels) {
  auto d = decoder();
  sstv::start_picture(d, scottie1, "x");
  auto picture = d.status().clone();
  const auto copy = picture.clone();
  picture.rgb[5] = 77;
  picture.sync_offsets.push_back({true, 1.0f});
  picture.status += "y";
  EXPECT_EQ(copy.rgb[5], 0);
  EXPECT_TRUE(copy.sync_offsets.empty());
  EXPECT_EQ(copy.status, "x");
}

// One row of the bounds table: the arguments given to create() and whether it must accept them.
struct Construction {
  std::uint32_t rate;
  double ppm;
  bool ok;
};

// Both ranges include their ends: 8000 to 192000 Hz and -5000 to +5000 ppm. The NaN row matters
// because every ordered comparison with NaN is false, so a check written only as "below the
// minimum or above the maximum" would let it through.
TEST(SstvDecoder, ConstructionBounds) {
  const Construction table[] = {
      {8000, 0, true},
      {192000, 0, true},
      {48000, 5000, true},
      {48000, -5000, true},
      {7999, 0, false},
      {192001, 0, false},
      {48000, 5000.5, false},
      {48000, -5000.5, false},
      {48000, std::numeric_limits<double>::infinity(), false},
      {48000, std::nan(""), false},
      {0, 0, false},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(fmt::format("{} Hz {} ppm", c.rate, c.ppm));
    auto d = sstv::SstvDecoder::create(c.rate, c.ppm, true, std::nullopt);
    ASSERT_EQ(d.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(d.error(), "Fr\u00e9quence audio ou correction d\u2019horloge invalide");
      // A refused construction holds an error and no decoder, so the inspections below must not be
      // reached.
      continue;
    }
    // The picture keeps the nominal rate even in the ±5000 ppm rows; only the decoder's working
    // rate takes the correction.
    EXPECT_EQ(d->inspect().picture.sample_rate, c.rate);
    EXPECT_EQ(d->inspect().picture.status, sstv::RxPicture::waiting().status);
    EXPECT_TRUE(d->inspect().auto_slant);
    EXPECT_FALSE(d->inspect().tracker);
    EXPECT_EQ(d->inspect().counter, 0u);
  }
  auto d = sstv::SstvDecoder::create(48000, 100, false, std::nullopt);
  ASSERT_TRUE(d);
  // The correction scales the rate: 48000 × (1 + 100 / 1,000,000) = 48004.8. The demodulator and
  // the VIS tone bank must run on the same corrected figure, or their timing would drift from the
  // decoder's.
  EXPECT_DOUBLE_EQ(d->inspect().rate, 48004.8);
  EXPECT_EQ(d->inspect().demodulator.rate, 48004.8);
  EXPECT_EQ(d->inspect().vis_detector.bank.rate, 48004.8);
}

std::vector<float> audio_of(const std::vector<Tone>& tones, double rate = 48000) {
  ToneWriter w(rate);
  w.add(tones);
  return std::move(w.samples());
}

// A header followed by 10 ms of black, so that its last evaluations have audio to run on.
std::vector<float> header_audio(std::uint8_t code) {
  auto t = vis_header(code);
  t.push_back({0.01, 1500});
  return audio_of(t);
}

// The 10 ms break of the header is taken as a start bit and rejected; the second leader is then
// confirmed again before the real start bit arrives.
TEST(VisHeader, BreakIsRejectedAndTheRealHeaderStartsScottie1) {
  auto d = decoder();
  ToneWriter w(48000);
  w.add(0.3, 1900).add(0.01, 1200).add(0.02, 1900);
  d.process(w.samples());
  EXPECT_TRUE(d.inspect().vis_detector.vis_active);  // the break was taken as a start bit
  ToneWriter rest(48000);
  auto tones = vis_header(60);
  // The first leader and the break were already sent by the first writer, and so were 20 ms of the
  // second leader. Dropping two tones and shortening the next to 0.28 s makes the two parts join
  // into one ordinary header with a 0.3 s second leader.
  tones.erase(tones.begin(), tones.begin() + 2);
  tones[0].seconds = 0.28;
  rest.add(tones).add(0.005, 1200);
  bool confirmed_again = false;
  // Samples go in one by one because the state looked for is passing: leader confirmed, no start
  // bit active, no picture yet. Inspecting only after the whole block would show just the final
  // state, with the tracker already running.
  for (float x : rest.samples()) {
    d.process(std::span<const float>(&x, 1));
    confirmed_again |=
        !d.inspect().vis_detector.vis_active && d.inspect().vis_detector.leader_confirmed && !d.inspect().tracker;
  }
  EXPECT_TRUE(confirmed_again);
  ASSERT_TRUE(d.inspect().tracker);
  EXPECT_EQ(d.inspect().picture.mode_name, "Scottie 1");
  EXPECT_EQ(d.inspect().picture.status, "Scottie 1 \u2022 VIS 60 re\u00e7u \u2022 attente de synchronisation");
  // 320 × 256 pixels × 3 bytes = 245760: the buffer has been resized from the waiting picture's
  // 640 × 496.
  EXPECT_EQ(d.inspect().picture.rgb.size(), 245760u);
}

// A header sent off frequency: the leader estimate converges on the shift, the tone references
// follow it and the picture records it as its tuning offset.
TEST(VisHeader, ShiftedHeaderIsReadAndItsOffsetKept) {
  for (double shift : {60.0, -60.0, 150.0, -150.0, 195.0}) {
    SCOPED_TRACE(shift);
    auto tones = vis_header(60);
    // Every tone moves by the same amount, so only the absolute frequencies are wrong. At +195 Hz
    // a data bit sent at 1100 Hz arrives at 1295 Hz, almost on the 1300 Hz of the opposite bit, so
    // the bits cannot be read without following the leader's shift.
    for (auto& t : tones) t.hz += shift;
    tones.push_back({0.005, 1200 + shift});
    auto d = decoder();
    d.process(audio_of(tones));
    ASSERT_TRUE(d.inspect().tracker);
    EXPECT_EQ(d.inspect().picture.mode_name, "Scottie 1");
    EXPECT_NEAR(d.inspect().picture.tuning_offset_hz, shift, 10.0);
    // Exact equality is meant here: the offset confirmed on the leader is passed on unchanged to
    // the decoder and its demodulator, not estimated a second time.
    EXPECT_EQ(d.inspect().offset_in_use, d.inspect().vis_detector.confirmed_offset);
    EXPECT_EQ(d.inspect().demodulator.offset, d.inspect().offset_in_use);
  }
}

struct Dropped {
  const char* what;
  std::vector<Tone> tones;
};

TEST(VisHeader, DamagedHeadersAreDroppedSilently) {
  // Three tones come before the slots (leader, break, second leader), hence the 3. Slot 0 is the
  // start bit, 1 to 7 the data bits, 8 the parity and 9 the stop bit. So slot 4 at 1200 Hz is a
  // data bit halfway between 1100 and 1300 Hz, and slot 9 at 1300 Hz spoils the stop bit.
  auto with_slot = [](int slot, double hz) {
    auto t = vis_header(60);
    t[3 + slot].hz = hz;
    return t;
  };
  auto short_leader = vis_slots(60);
  short_leader.insert(short_leader.begin(), Tone{0.15, 1900});
  const Dropped table[] = {
      {"parity error", vis_header(60, true)},    {"1200 Hz in slot 4", with_slot(4, 1200)},
      {"1900 Hz in slot 2", with_slot(2, 1900)}, {"no stop bit", with_slot(9, 1300)},
      {"silent slot", with_slot(5, 0)},          {"leader shorter than 0.18 s", short_leader},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    auto d = decoder();
    auto audio = audio_of(c.tones);
    // 4800 zeros are 100 ms at 48000 Hz, which gives the detector time to give up, so that
    // vis_active is checked after its decision and not in the middle of a header.
    audio.resize(audio.size() + 4800, 0.0f);
    d.process(audio);
    EXPECT_FALSE(d.inspect().tracker);
    EXPECT_EQ(d.inspect().picture.status, sstv::RxPicture::waiting().status);
    EXPECT_EQ(d.inspect().picture.revision, 0u);
    EXPECT_FALSE(d.inspect().vis_detector.vis_active);
  }
}

TEST(VisHeader, UnknownCodeIsReportedOnlyWhileIdle) {
  auto d = decoder();
  auto audio = header_audio(1);
  d.process(audio);
  EXPECT_EQ(d.inspect().picture.status, "VIS 1 re\u00e7u : mode non pris en charge");
  // The message changes the status text alone; the revision stays at 0 because no picture was
  // started.
  EXPECT_EQ(d.inspect().picture.revision, 0u);
  EXPECT_FALSE(d.inspect().tracker);

  auto busy = decoder();
  busy.process(header_audio(44));
  ASSERT_TRUE(busy.inspect().tracker);
  // An unchanged start position shows that the Martin 1 picture went on, where a restart in the
  // same mode would leave the mode name equal.
  const auto start = busy.inspect().tracker->start;
  busy.process(audio);
  ASSERT_TRUE(busy.inspect().tracker);
  EXPECT_EQ(busy.inspect().tracker->start, start);
  EXPECT_EQ(busy.inspect().picture.mode_name, "Martin 1");
  EXPECT_NE(busy.inspect().picture.status, "VIS 1 re\u00e7u : mode non pris en charge");
}

TEST(VisHeader, ForcedModeWinsOverTheCode) {
  auto d = decoder(48000, 0, true, scottie1);
  d.process(header_audio(44));
  ASSERT_TRUE(d.inspect().tracker);
  EXPECT_EQ(d.inspect().tracker->mode, scottie1);
  EXPECT_EQ(d.inspect().picture.status, "Scottie 1 \u2022 VIS 44 re\u00e7u \u2022 attente de synchronisation");
  // A code of no mode still starts the forced one.
  auto e = decoder(48000, 0, true, martin1);
  e.process(header_audio(1));
  ASSERT_TRUE(e.inspect().tracker);
  EXPECT_EQ(e.inspect().picture.status, "Martin 1 \u2022 VIS 1 re\u00e7u \u2022 attente de synchronisation");
}

TEST(VisHeader, NewHeaderDuringAPictureEndsIt) {
  const auto card = smooth_card(320, 256);
  auto audio = transmit(card, martin1);
  audio.resize(audio.size() * 3 / 5);  // about 150 of 256 rows
  auto d = decoder();
  d.process(audio);
  const auto rows = d.inspect().picture.lines;
  ASSERT_GT(rows, 100u);
  d.process(header_audio(60));  // the timer keeps placing lines while the header arrives
  ASSERT_TRUE(d.inspect().tracker);
  EXPECT_EQ(d.inspect().picture.mode_name, "Scottie 1");
  auto done = d.take_finished();
  ASSERT_EQ(done.size(), 1u);
  // The header lasts about 0.9 s and a Martin 1 line about 0.45 s, so a line or two may still be
  // added after `rows` was read. The expected status therefore uses the finished picture's own
  // count.
  EXPECT_GE(done[0].lines, rows);
  EXPECT_EQ(done[0].status, fmt::format("Martin 1 interrompue \u00e0 {} / 256 lignes", done[0].lines));
  EXPECT_FALSE(done[0].complete);
  EXPECT_EQ(d.inspect().picture.revision, done[0].revision + 1);
}

struct Finish {
  std::size_t lines;
  bool kept;
};

// Feeds the audio in blocks of 256 until the picture in progress has `lines` lines.
void feed_until_lines(sstv::SstvDecoder& d, std::span<const float> audio, std::size_t lines) {
  for (std::size_t i = 0; i < audio.size() && d.status().lines < lines; i += 256)
    d.process(audio.subspan(i, std::min<std::size_t>(256, audio.size() - i)));
  // Blocks of 256 samples are far shorter than a line, so the count can be stopped at an exact
  // value. The assertion also fails if the audio runs out first; as a fatal one in a helper it
  // leaves only this function, and the calling test goes on.
  ASSERT_EQ(d.status().lines, lines);
}

// The limit is a fifth of the picture's rows: 256 / 5 = 51.2, so 51 lines are dropped and 52 kept.
// 255 lines is one short of the full picture and still counts as interrupted.
TEST(Decoder, FinishPictureKeepsAFifth) {
  const auto audio = transmit(smooth_card(scottie1.width, scottie1.height), scottie1);
  for (const Finish& c : {Finish{51, false}, Finish{52, true}, Finish{0, false}, Finish{255, true}}) {
    SCOPED_TRACE(c.lines);
    auto d = decoder();
    sstv::start_picture(d, scottie1, "s");
    if (c.lines > 0) feed_until_lines(d, audio, c.lines);
    // Read after the feeding, which can change the status, so that the comparison below covers
    // finish_picture alone.
    const std::string status = d.status().status;
    sstv::finish_picture(d);
    EXPECT_FALSE(d.inspect().tracker);
    if (c.kept) {
      ASSERT_EQ(d.inspect().finished.size(), 1u);
      EXPECT_EQ(d.inspect().finished[0].status, fmt::format("Scottie 1 interrompue \u00e0 {} / 256 lignes", c.lines));
      EXPECT_FALSE(d.inspect().finished[0].complete);
    } else {
      EXPECT_TRUE(d.inspect().finished.empty());
      EXPECT_EQ(d.status().status, status);
    }
  }
  // With no picture in progress, finishing does nothing.
  auto idle = decoder();
  sstv::finish_picture(idle);
  EXPECT_TRUE(idle.inspect().finished.empty());
}

TEST(Decoder, RevisionCountsAcrossPictures) {
  auto d = decoder();
  sstv::start_picture(d, scottie1, "a");
  EXPECT_EQ(d.inspect().picture.revision, 1u);
  EXPECT_EQ(d.inspect().picture.rgb.size(), 245760u);
  // The count goes on from 1 to 2 instead of restarting with the new picture. This mode is 800 ×
  // 616, and 800 × 616 × 3 = 1478400 bytes.
  sstv::start_picture(d, sstv_modes::MODES[13], "b");
  EXPECT_EQ(d.inspect().picture.revision, 2u);
  EXPECT_EQ(d.inspect().picture.rgb.size(), 1478400u);
  // Decimating 48000 Hz by 3 leaves 16000 samples a second; the 8000 Hz decoder below keeps all of
  // its samples.
  EXPECT_EQ(d.inspect().tracker->decimation, 3u);
  auto low = decoder(8000);
  sstv::start_picture(low, scottie1, "c");
  EXPECT_EQ(low.inspect().tracker->decimation, 1u);
}

// A manual start needs a forced mode: the first decoder has none, so the call changes nothing.
// With one, the picture in progress is replaced, but the tuning offset learned from its header is
// kept.
TEST(Decoder, ManualStart) {
  auto idle = decoder();
  sstv::start_manually(idle);
  EXPECT_FALSE(idle.inspect().tracker);
  EXPECT_EQ(idle.inspect().picture.revision, 0u);

  auto d = decoder(48000, 0, true, martin1);
  // Forced to Martin 1, 60 lines of a Martin 1 transmission received.
  const auto audio = transmit(smooth_card(martin1.width, martin1.height), martin1);
  feed_until_lines(d, audio, 60);
  ASSERT_TRUE(d.inspect().tracker);
  const double offset = d.inspect().offset_in_use;
  sstv::start_manually(d);
  ASSERT_TRUE(d.inspect().tracker);
  // 60 lines is above the 52 that finish_picture would keep, so the empty list shows that a manual
  // start does not apply that rule.
  EXPECT_TRUE(d.inspect().finished.empty());  // replaced without a finished copy
  EXPECT_EQ(d.inspect().picture.status, "Martin 1 \u2022 d\u00e9marrage manuel \u2022 recherche de synchronisation");
  EXPECT_EQ(d.inspect().picture.lines, 0u);
  EXPECT_EQ(d.inspect().tone_class, sstv::ToneClass::None);
  // No header precedes a manual start, so there is neither a sync reference nor an expected time
  // for the first sync; the tracker has to search for both.
  EXPECT_FALSE(d.inspect().tracker->has_reference);
  EXPECT_FALSE(d.inspect().tracker->expected_first_sync);
  EXPECT_EQ(d.inspect().offset_in_use, offset);
}

TEST(Decoder, SampleLossAbandonsThePicture) {
  auto audio = transmit(smooth_card(320, 256), martin1);
  // 20 s hold the header and roughly 40 Martin 1 lines, enough for the picture to have content
  // that the reset must preserve.
  audio.resize(48000 * 20);
  auto d = decoder();
  d.process(audio);
  ASSERT_TRUE(d.inspect().tracker);
  const auto lines = d.inspect().picture.lines;
  const auto revision = d.inspect().picture.revision;
  const auto pixels = d.inspect().picture.rgb;
  const auto counter = d.inspect().counter;
  sstv::reset_after_sample_loss(d);
  EXPECT_FALSE(d.inspect().tracker);
  EXPECT_TRUE(d.take_finished().empty());
  EXPECT_EQ(d.inspect().picture.status, "Perte d\u2019\u00e9chantillons : image interrompue, attente du prochain VIS");
  // The pixels and line count stay as they were, yet the revision rises by one, so a reader
  // comparing revisions notices the new status.
  EXPECT_EQ(d.inspect().picture.revision, revision + 1);
  EXPECT_EQ(d.inspect().picture.lines, lines);
  EXPECT_EQ(d.inspect().picture.rgb, pixels);
  EXPECT_EQ(d.inspect().picture.mode_name, "Martin 1");
  EXPECT_FALSE(d.inspect().picture.complete);
  // The sample counter runs on through the loss, while the tuning offset and the detector's leader
  // and tone bank start afresh. Audio from before the gap thus has no part in reading the next
  // header.
  EXPECT_EQ(d.inspect().counter, counter);
  EXPECT_EQ(d.inspect().offset_in_use, 0.0);
  EXPECT_FALSE(d.inspect().vis_detector.leader_confirmed);
  EXPECT_EQ(d.inspect().vis_detector.bank.count, 0u);
}

// A non-finite sample is silence: the decoder ends in the same state as with a zero there.
TEST(Decoder, NonFiniteSampleActsAsZero) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    auto audio = header_audio(44);
    auto zero = audio;
    // Sample 7000 is about 0.146 s in, inside the first 0.3 s leader, so the bad value meets the
    // filters before the start bit. A NaN let into a recursive filter would stay there for good,
    // which the smoothed frequency would show.
    audio[7000] = bad;
    zero[7000] = 0.0f;
    auto a = decoder(), b = decoder();
    a.process(audio);
    b.process(zero);
    ASSERT_TRUE(a.inspect().tracker);
    ASSERT_TRUE(b.inspect().tracker);
    EXPECT_EQ(a.inspect().tracker->start, b.inspect().tracker->start);
    EXPECT_EQ(a.inspect().picture.status, b.inspect().picture.status);
    EXPECT_EQ(a.inspect().smoothed_frequency, b.inspect().smoothed_frequency);
    EXPECT_EQ(a.inspect().vis_detector.confirmed_offset, b.inspect().vis_detector.confirmed_offset);
    EXPECT_FALSE(std::isnan(a.inspect().smoothed_frequency));
  }
}

// Blocks may have any length: the same audio cut differently leaves the decoder in the same state.
TEST(Decoder, BlockSizeDoesNotMatter) {
  auto audio = transmit(smooth_card(320, 240), sstv_modes::MODES[5]);  // Robot 36
  // 12 s of a 36 s mode: after the header, about 11 s at 0.15 s a line give some 70 lines, above
  // the 60 required below.
  audio.resize(48000 * 12);
  auto whole = decoder();
  whole.process(audio);
  ASSERT_TRUE(whole.inspect().tracker);
  ASSERT_GT(whole.inspect().picture.lines, 60u);
  // 1 puts a cut at every sample. Neither 997 nor 4096 divides the 576000 samples, so these runs
  // also end on a shorter block, of 731 and 2560 samples.
  for (std::size_t block : {std::size_t{1}, std::size_t{997}, std::size_t{4096}}) {
    SCOPED_TRACE(block);
    auto d = decoder();
    for (std::size_t i = 0; i < audio.size(); i += block)
      d.process(std::span<const float>(audio).subspan(i, std::min(block, audio.size() - i)));
    // An empty block is valid input and must leave the state as it is.
    d.process({});
    EXPECT_EQ(d.inspect().counter, whole.inspect().counter);
    EXPECT_EQ(d.inspect().picture.lines, whole.inspect().picture.lines);
    EXPECT_EQ(d.inspect().picture.revision, whole.inspect().picture.revision);
    EXPECT_EQ(d.inspect().picture.rgb, whole.inspect().picture.rgb);
    EXPECT_EQ(d.inspect().picture.status, whole.inspect().picture.status);
  }
}

}  // namespace
