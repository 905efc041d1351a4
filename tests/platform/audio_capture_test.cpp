// The capture stream: block conversion and mixing, contiguous chunk indices, the non-waiting offer,
// and every way opening can fail, on a scripted host.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/audio.hpp"
#include "platform/audio_fake.hpp"

namespace {

using namespace std::chrono_literals;
using audio::AudioChunk;
using audio::CaptureState;
using audio::Direction;
using audio::SampleFormat;
using audio::StreamConfig;

// Sets only the sender, channel count and rate, so the frame counter keeps its default and the
// first chunk of each test is expected at index 0. The sender is taken by value: passing tx hands
// over a copy, and the channel stays open across the scoped blocks that reuse it.
CaptureState state_with(core::Sender<AudioChunk> sender, std::uint16_t channels, std::uint32_t rate = 48000) {
  CaptureState state;
  state.chunks = std::move(sender);
  state.channels = channels;
  state.rate = rate;
  return state;
}

TEST(AudioChunkCallback, ConvertsAndAveragesEachFormatExactly) {
  auto [tx, rx] = core::make_channel<AudioChunk>(32);
  {
    // With one channel each sample is a frame of its own, so the block must come out unchanged,
    // values beyond full scale included.
    auto state = state_with(tx, 1);
    audio::chunk_callback(state, std::vector<float>{0.25f, -1.5f, 3.0f});
    auto chunk = rx.try_recv();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->samples, (std::vector<float>{0.25f, -1.5f, 3.0f}));  // not clamped
  }
  {
    auto state = state_with(tx, 2);
    // Four stereo frames, scaled by 32768 and then averaged. The pair 32767 and 0 gives
    // 32767/32768 divided by 2, which is 32767/65536; 1 and 2 give 3/65536; 16384 and -16384
    // cancel to 0. These results are exact in a float, so plain equality is a fair check.
    const std::vector<std::int16_t> block{-32768, -32768, 16384, -16384, 32767, 0, 1, 2};
    audio::chunk_callback(state, std::span<const std::int16_t>(block));
    auto chunk = rx.try_recv();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->samples, (std::vector<float>{-1.0f, 0.0f, 32767.0f / 65536.0f, 3.0f / 65536.0f}));
  }
  {
    auto state = state_with(tx, 2);
    // Unsigned samples are centred on 32768, so a block full of that value is silence. Eight
    // samples in two channels make four frames.
    const std::vector<std::uint16_t> silence(8, 32768);
    audio::chunk_callback(state, std::span<const std::uint16_t>(silence));
    auto chunk = rx.try_recv();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->samples, std::vector<float>(4, 0.0f));
    // After subtracting the centre, the pairs become -32768 and -32768, 32767 and 0, then 16384
    // and -16384, which average to -1, 32767/65536 and 0.
    const std::vector<std::uint16_t> block{0, 0, 65535, 32768, 49152, 16384};
    audio::chunk_callback(state, std::span<const std::uint16_t>(block));
    chunk = rx.try_recv();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->samples, (std::vector<float>{-1.0f, 32767.0f / 65536.0f, 0.0f}));
  }
  {
    // Three channels: summed in channel order, then divided by the count.
    auto state = state_with(tx, 3);
    audio::chunk_callback(state, std::vector<float>{0.1f, 0.2f, 0.4f});
    auto chunk = rx.try_recv();
    ASSERT_TRUE(chunk);
    ASSERT_EQ(chunk->samples.size(), 1u);
    // Float addition is not associative, so the brackets fix the order the callback has to follow.
    // Adding in another order or dividing each term first could change the last bit and fail this
    // exact comparison.
    EXPECT_EQ(chunk->samples[0], ((0.1f + 0.2f) + 0.4f) / 3.0f);
  }
}

// The index counts whole frames, not samples or calls. Samples left over at the end of a block are
// discarded instead of being joined to the next block, so the 9 and the 5 below never form a frame
// together.
TEST(AudioChunkCallback, PartialFramesAndContiguousIndices) {
  auto [tx, rx] = core::make_channel<AudioChunk>(32);
  auto state = state_with(tx, 2, 44100);
  audio::chunk_callback(state, std::vector<float>{1, 1, 2, 2, 3, 3, 9});  // 7 samples: 3 frames
  audio::chunk_callback(state, std::vector<float>{5});                    // shorter than a frame
  audio::chunk_callback(state, std::vector<float>{4, 4, 6, 6});
  struct Expect {
    std::vector<float> samples;
    std::uint64_t first;
  };
  // The first block advances the index from 0 to 3. The one-sample block adds no frame, so its
  // empty chunk and the chunk after it both start at 3.
  for (const Expect& e : {Expect{{1, 2, 3}, 0}, Expect{{}, 3}, Expect{{4, 6}, 3}}) {
    auto chunk = rx.try_recv();
    ASSERT_TRUE(chunk);  // the empty chunk is sent all the same
    EXPECT_EQ(chunk->samples, e.samples);
    EXPECT_EQ(chunk->first_sample, e.first);
    EXPECT_EQ(chunk->rate, 44100u);
  }
  // 3 + 0 + 2 frames from the three blocks.
  EXPECT_EQ(state.frames, 5u);
}

// The callback offers each chunk without waiting for room, and advances its frame counter whether
// or not the chunk was taken. A reader can therefore measure a loss as the jump between one
// chunk's end and the next chunk's first_sample.
TEST(AudioChunkCallback, FullOrClosedChannelDropsWithoutWaiting) {
  auto [tx, rx] = core::make_channel<AudioChunk>(2);
  auto state = state_with(tx, 1);
  for (int i = 0; i < 5; ++i) audio::chunk_callback(state, std::vector<float>(10, 0.5f));
  // Two chunks fit; the three dropped ones still count, so the next kept chunk shows the gap.
  EXPECT_EQ(rx.try_recv()->first_sample, 0u);
  // Reading both kept chunks empties the channel, so the next offer fits. It starts at 50 although
  // the last kept chunk ended at 20: the 30 frames between belong to the three dropped blocks.
  EXPECT_EQ(rx.try_recv()->first_sample, 10u);
  audio::chunk_callback(state, std::vector<float>(10, 0.5f));
  EXPECT_EQ(rx.try_recv()->first_sample, 50u);

  {
    // Moving the receiver into this inner scope destroys it at the closing brace, which closes the
    // channel while the sender is still held by state.
    auto gone = std::move(rx);
  }
  audio::chunk_callback(state, std::vector<float>(10, 0.5f));
  // Seven blocks of 10 frames have been offered, and the last one counts even though nobody can
  // receive it.
  EXPECT_EQ(state.frames, 70u);

  auto [etx, erx] = core::make_channel<std::string>();
  {
    auto gone = std::move(erx);
  }
  audio::stream_error_callback(etx, "ignored");  // a failed send is not an error
}

// Holds the host and the receiving ends for one or more opening attempts. Each open makes new
// channels, replaces both receivers and moves the senders into the call, keeping none here. That
// is why is_disconnected can show whether a stream or a failed attempt has released its senders.
struct Opened {
  std::shared_ptr<audio::fake::FakeHost> host = std::make_shared<audio::fake::FakeHost>();
  core::Receiver<AudioChunk> chunks;
  core::Receiver<std::string> errors;
  core::Result<audio::StreamPtr> open(std::string_view name, std::size_t capacity = 32) {
    auto [ctx, crx] = core::make_channel<AudioChunk>(capacity);
    auto [etx, erx] = core::make_channel<std::string>();
    chunks = std::move(crx);
    errors = std::move(erx);
    return audio::open_capture_stream(*host, name, std::move(ctx), std::move(etx));
  }
};

TEST(AudioCaptureStream, RunsWithTheDefaultConfigurationUntilDropped) {
  Opened t;
  auto device = t.host->add(audio::fake::input_device("Entrée RX", StreamConfig{2, 44100, SampleFormat::I16}));
  auto stream = t.open("Entrée RX");
  ASSERT_TRUE(stream) << stream.error();
  // Index 0 with a zero time-out: the stream must already exist, since nothing here waits for it
  // to appear.
  auto control = device->wait_for_stream(0, 0ms);
  ASSERT_TRUE(control);
  EXPECT_TRUE(control->playing());  // already running when the call returns
  EXPECT_EQ(control->config(), (StreamConfig{2, 44100, SampleFormat::I16}));

  // Two stereo frames: 16384 twice averages to 0.5, and -16384 with 0 to -0.25. The second block
  // therefore starts at frame 2.
  ASSERT_TRUE(control->feed(std::vector<std::int16_t>{16384, 16384, -16384, 0}));
  ASSERT_TRUE(control->feed(std::vector<std::int16_t>{8192, 8192}));
  auto first = t.chunks.try_recv();
  auto second = t.chunks.try_recv();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->samples, (std::vector<float>{0.5f, -0.25f}));
  EXPECT_EQ(first->rate, 44100u);
  EXPECT_EQ(second->first_sample, 2u);

  ASSERT_TRUE(control->raise_error("périphérique débranché"));
  auto error = t.errors.try_recv();
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "périphérique débranché");
  EXPECT_TRUE(control->playing());  // a stream error does not stop the stream here

  // Releasing the stream must also release the senders held by its callbacks; otherwise a reader
  // would go on waiting for chunks that cannot come. The control outlives the stream, so the test
  // can still question it and see that feeding is refused.
  stream->reset();
  EXPECT_TRUE(control->dropped());
  EXPECT_FALSE(control->feed(std::vector<std::int16_t>{1, 1}));
  EXPECT_TRUE(t.chunks.is_disconnected());
  EXPECT_TRUE(t.errors.is_disconnected());

  // A new stream starts again at 0 with whatever the device's default is now.
  device->set_default(Direction::Input, StreamConfig{1, 48000, SampleFormat::U16});
  // Opening again replaces the receivers in t, so the chunk read below can come only from the
  // second stream, index 1 on the device.
  auto again = t.open("Entrée RX");
  ASSERT_TRUE(again) << again.error();
  auto next = device->wait_for_stream(1, 0ms);
  // In unsigned mono, 40960 lies 8192 above the centre, and 8192/32768 is 0.25.
  ASSERT_TRUE(next->feed(std::vector<std::uint16_t>{32768, 40960}));
  auto chunk = t.chunks.try_recv();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->first_sample, 0u);
  EXPECT_EQ(chunk->rate, 48000u);
  EXPECT_EQ(chunk->samples, (std::vector<float>{0.0f, 0.25f}));
}

// Each row breaks one stage of opening: name, lookup, listing, default configuration, sample
// format, build, then play. The stage's own text must reach the caller, and no sender or live
// stream may remain.
TEST(AudioCaptureStream, OpenFailuresLeaveNothingBehind) {
  struct Case {
    const char* what;
    std::function<void(audio::fake::FakeHost&)> setup;
    const char* name;
    std::string error;
    bool stream_built;
  };
  // Returns a setup step that adds a single input named "RX" with the given default configuration.
  // The rows with an empty or unknown name pass {} because they fail before the configuration
  // matters.
  const auto device = [](StreamConfig config) {
    return [config](audio::fake::FakeHost& h) { h.add(audio::fake::input_device("RX", config)); };
  };
  const std::vector<Case> cases = {
      {"empty name", device({}), "", "Choisir l’entrée RX et la sortie casque.", false},
      {"missing", device({}), "rx", "Périphérique indisponible : rx", false},
      {"duplicate",
       [](audio::fake::FakeHost& h) {
         h.add(audio::fake::input_device("RX"));
         h.add(audio::fake::input_device("RX"));
       },
       "RX",
       std::string("Plusieurs périphériques portent le nom « RX ». Renommez-les dans ") +
           std::string(audio::kSystemName) + " pour les distinguer.",
       false},
      {"listing", [](audio::fake::FakeHost& h) { h.fail_listing("hôte absent"); }, "RX", "hôte absent", false},
      {"default config",
       [](audio::fake::FakeHost& h) {
         auto setup = audio::fake::input_device("RX");
         setup.default_input = core::fail("configuration illisible");
         h.add(setup);
       },
       "RX", "configuration illisible", false},
      {"I32", device({1, 48000, SampleFormat::I32}), "RX", "Format SSTV non pris en charge : I32", false},
      {"F64", device({1, 48000, SampleFormat::F64}), "RX", "Format SSTV non pris en charge : F64", false},
      {"U8", device({1, 48000, SampleFormat::U8}), "RX", "Format SSTV non pris en charge : U8", false},
      {"build",
       [](audio::fake::FakeHost& h) {
         auto setup = audio::fake::input_device("RX");
         setup.build_error = "flux refusé";
         h.add(setup);
       },
       "RX", "flux refusé", false},
      {"play",
       [](audio::fake::FakeHost& h) {
         auto setup = audio::fake::input_device("RX");
         // The one row where a stream gets built: starting comes after building, so this failure
         // has something to clean up.
         setup.play_error = "démarrage refusé";
         h.add(setup);
       },
       "RX", "démarrage refusé", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Opened t;
    c.setup(*t.host);
    auto r = t.open(c.name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // Both senders went with the attempt.
    EXPECT_TRUE(t.chunks.is_disconnected());
    EXPECT_TRUE(t.errors.is_disconnected());
    // In the listing row this call fails as well, so built stays false, which is what that row
    // expects.
    auto devices = t.host->devices();
    bool built = false;
    if (devices) {
      for (const auto& d : *devices) {
        // The cast is valid because the devices of this host were all added through the fake's own
        // setups.
        for (const auto& s : static_cast<audio::fake::FakeDevice&>(*d).streams()) {
          built = true;
          // A stream that was built but could not start must have been dropped by the time the
          // error is returned.
          EXPECT_TRUE(s->dropped());
        }
      }
    }
    EXPECT_EQ(built, c.stream_built);
  }
}

}  // namespace
