// The voice recorder and player on the fake audio host: devices by name and by default, what the
// capture callback records in each format, the 30 s limit, and what the player writes and when it
// ends.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/audio_fake.hpp"
#include "radio/voice.hpp"

namespace {

using namespace std::chrono_literals;
using audio::Direction;
using audio::SampleFormat;
using audio::StreamConfig;
using Clock = std::chrono::steady_clock;

// The recorder's one status message.
std::optional<core::Status> wait_status(voice::VoiceRecorder& recorder) {
  // The receive outcome is dropped, so an empty optional means nothing came within 5 s. Callers
  // test two levels: the optional says that a message arrived, the status inside says whether the
  // recorder started.
  auto [received, status] = recorder.status.recv_timeout(5s);
  return status;
}

// A fake host holding one input device, "Micro USB". Unless as_default is set the host has no
// default input, so a test has to open the device by its name.
struct Mic {
  std::shared_ptr<audio::fake::FakeHost> host = std::make_shared<audio::fake::FakeHost>();
  std::shared_ptr<audio::fake::FakeDevice> device;
  explicit Mic(StreamConfig config, bool as_default = false) {
    device = host->add(audio::fake::input_device("Micro USB", config));
    if (as_default) host->set_default_device(Direction::Input, device);
  }
};

TEST(VoiceRecorder, DevicesByNameAndByDefault) {
  Mic mic({1, 48000, SampleFormat::F32});
  auto other = mic.host->add(audio::fake::input_device("Micro casque", {1, 44100, SampleFormat::F32}));
  struct Case {
    const char* what;
    std::string name;
    std::shared_ptr<audio::fake::FakeDevice> default_input;
    // Selects the branch checked below: a device means the start succeeds and adds a stream to it,
    // null means the status carries the error text of the case.
    std::shared_ptr<audio::fake::FakeDevice> opened;  // null: fails
    std::string error;
  };
  const std::vector<Case> cases = {
      {"named", "Micro USB", nullptr, mic.device, ""},
      {"empty name: the default", "", other, other, ""},
      {"empty name, no default", "", nullptr, nullptr,
       fmt::format("Aucun micro par défaut dans {}.", audio::kSystemName)},
      {"unknown name", "Micro absent", nullptr, nullptr,
       audio::find_device(*mic.host, "Micro absent", Direction::Input).error()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The host is shared by the cases, so the default is set again on each turn; null clears what
    // an earlier case left.
    mic.host->set_default_device(Direction::Input, c.default_input);
    // Devices keep their streams from one case to the next, so the check below is for one stream
    // more than before the start, not for a fixed count.
    const std::size_t built = c.opened ? c.opened->streams().size() : 0;
    auto recorder = voice::start_recorder(c.name, mic.host);
    const auto status = wait_status(recorder);
    ASSERT_TRUE(status);
    if (c.opened) {
      EXPECT_TRUE(*status);
      EXPECT_EQ(c.opened->streams().size(), built + 1);
      // The rate follows the device opened: 48000 for "Micro USB", 44100 for "Micro casque".
      EXPECT_EQ(recorder.rate->load(), c.opened->streams().back()->config().sample_rate);
    } else {
      ASSERT_FALSE(*status);
      EXPECT_EQ(status->error(), c.error);
    }
    // Exactly one message: the thread has ended (failure) or waits for the stop.
    EXPECT_FALSE(recorder.status.recv_timeout(50ms).second);
  }
}

// The rate is published before the format is refused, and the refusal comes before any stream is
// built: the handle reads 44100 while the device has no streams.
TEST(VoiceRecorder, UnsupportedFormatKnowsTheRateButRecordsNothing) {
  Mic mic({1, 44100, SampleFormat::I32});
  auto recorder = voice::start_recorder("Micro USB", mic.host);
  const auto status = wait_status(recorder);
  ASSERT_TRUE(status && !*status);
  EXPECT_EQ(status->error(), "Format du micro non pris en charge : I32");
  EXPECT_EQ(recorder.rate->load(), 44100u);
  EXPECT_EQ(voice::recorded_seconds(recorder), 0.0f);
  EXPECT_TRUE(mic.device->streams().empty());
}

TEST(VoiceRecorder, FailuresOfTheLayerPassThrough) {
  // The two passes fail at different depths. A build error leaves no stream behind; a play error
  // comes when the stream already exists, so the recorder also has to close it.
  for (const bool at_play : {false, true}) {
    SCOPED_TRACE(at_play ? "start" : "build");
    auto setup = audio::fake::input_device("Micro USB", {1, 48000, SampleFormat::F32});
    (at_play ? setup.play_error : setup.build_error) = "Périphérique débranché";
    auto host = std::make_shared<audio::fake::FakeHost>();
    auto device = host->add(setup);
    auto recorder = voice::start_recorder("Micro USB", host);
    const auto status = wait_status(recorder);
    ASSERT_TRUE(status && !*status);
    EXPECT_EQ(status->error(), "Périphérique débranché");
    if (at_play) {
      ASSERT_EQ(device->streams().size(), 1u);
      EXPECT_TRUE(device->streams()[0]->wait_dropped(1s)) << "a built stream is closed first";
    }
  }
}

// With no device on the host the recorder fails before it learns a rate, so the rate stays 0.
// Taking the recording must still work after such a failure, and encode_message must answer the
// empty result with an error text although the rate is 0.
TEST(VoiceRecorder, AnEarlyFailureTakesAnEmptyRecordingAtRateZero) {
  auto host = std::make_shared<audio::fake::FakeHost>();
  auto recorder = voice::start_recorder("", host);
  ASSERT_TRUE(wait_status(recorder));
  auto [samples, rate] = voice::take_recording(std::move(recorder));
  EXPECT_TRUE(samples.empty());
  EXPECT_EQ(rate, 0u);
  EXPECT_EQ(voice::encode_message(samples, rate, 8000).error(), "Aucun son enregistré : vérifier le micro choisi.");
}

// Records the blocks on a started recorder and takes the recording.
template <class T>
std::vector<float> record(StreamConfig config, const std::vector<std::vector<T>>& blocks) {
  // T has to be the sample type that config.format names, since the blocks go to the stream as
  // they are.
  Mic mic(config);
  auto recorder = voice::start_recorder("Micro USB", mic.host);
  const auto status = wait_status(recorder);
  EXPECT_TRUE(status && *status);
  auto stream = mic.device->wait_for_stream(0, 1s);
  EXPECT_TRUE(stream);
  // A function that returns a value cannot use ASSERT, and EXPECT carries on after a failure, so
  // this return keeps a null stream from being dereferenced below.
  if (!stream) return {};
  for (const auto& b : blocks) EXPECT_TRUE(stream->feed(b));
  // Taking the recording uses up the handle and stops the recorder; the stream is checked for
  // closing only after that.
  auto [samples, rate] = voice::take_recording(std::move(recorder));
  EXPECT_EQ(rate, config.sample_rate);
  EXPECT_TRUE(stream->wait_dropped(1s)) << "the stop closes the stream";
  return samples;
}

TEST(VoiceRecorder, FramesAveragedToMonoInEachFormat) {
  // Two channels: (0.5 - 0.5) / 2 = 0, (0.5 + 0.25) / 2 = 0.375, (1.5 + 1.5) / 2 = 1.5, and the
  // lone 0.1 has no partner.
  EXPECT_EQ(record<float>({2, 48000, SampleFormat::F32}, {{0.5f, -0.5f, 0.5f, 0.25f}, {1.5f, 1.5f, 0.1f}}),
            (std::vector<float>{0.0f, 0.375f, 1.5f}))
      << "a float beyond ±1 is kept; the incomplete last frame is ignored";
  // Unsigned samples are centred on 32768: 0 becomes -1, and 65535 becomes 32767 / 32768, just
  // short of 1.
  EXPECT_EQ(record<std::uint16_t>({1, 48000, SampleFormat::U16}, {{32768, 0, 65535}}),
            (std::vector<float>{0.0f, -1.0f, 32767.0f / 32768.0f}));
  EXPECT_EQ(record<std::int16_t>({1, 48000, SampleFormat::I16}, {{0, -32768, 16384, 32767}}),
            (std::vector<float>{0.0f, -1.0f, 0.5f, 32767.0f / 32768.0f}));
  // Each sample is scaled before the average: -32768, 0 and 16384 give -1, 0 and 0.5, so the
  // single frame is -0.5 / 3.
  EXPECT_EQ(record<std::int16_t>({3, 48000, SampleFormat::I16}, {{-32768, 0, 16384}}),
            (std::vector<float>{(-1.0f + 0.0f + 0.5f) / 3.0f}));
}

TEST(VoiceRecorder, ThirtySecondsAtMostAndThePeak) {
  Mic mic({2, 48000, SampleFormat::F32});
  auto recorder = voice::start_recorder("Micro USB", mic.host);
  ASSERT_TRUE(wait_status(recorder));
  auto stream = mic.device->wait_for_stream(0, 1s);
  ASSERT_TRUE(stream);
  // 4800 stereo frames, which is 0.1 s at 48000 Hz.
  std::vector<float> block(2 * 4800, 0.25f);
  // Both channels of frame 50, so that averaging to mono keeps -0.75. The negative sign shows that
  // the peak is an absolute value.
  block[100] = block[101] = -0.75f;
  ASSERT_TRUE(stream->feed(block));
  EXPECT_EQ(recorder.take_peak(), 0.75f);
  // Reading the peak also resets it, so a second read with no block in between gives 0.
  EXPECT_EQ(recorder.take_peak(), 0.0f);
  // 319 blocks after the first make 320, or 32 s; the last 20 fall past the limit.
  for (int i = 1; i < 320; ++i) ASSERT_TRUE(stream->feed(std::vector<float>(2 * 4800, 0.1f)));  // 32 s
  EXPECT_EQ(recorder.take_peak(), 0.1f);
  EXPECT_FLOAT_EQ(voice::recorded_seconds(recorder), 30.0f);
  // Blocks past the limit still run, add nothing and raise no peak.
  ASSERT_TRUE(stream->feed(std::vector<float>(2 * 4800, 0.9f)));
  EXPECT_EQ(recorder.take_peak(), 0.0f);
  // A stream error changes nothing.
  EXPECT_TRUE(stream->raise_error("xrun"));
  EXPECT_FALSE(stream->dropped());
  auto [samples, rate] = voice::take_recording(std::move(recorder));
  // 30 s × 48000 Hz, counted in mono samples: the two channels have already been averaged.
  EXPECT_EQ(samples.size(), 1'440'000u);
  EXPECT_EQ(rate, 48000u);
  // The end of the recording is still from the 0.1 blocks, so the 0.9 block fed past the limit has
  // replaced nothing.
  EXPECT_EQ(samples.back(), 0.1f);
}

TEST(VoiceRecorder, ReleasingTheHandleClosesTheStream) {
  Mic mic({1, 48000, SampleFormat::F32});
  // The recorder lives only inside the lambda. The stream control is fetched before the return
  // destroys the recorder, and outlives it so that the closing can be observed.
  auto stream = [&] {
    auto recorder = voice::start_recorder("Micro USB", mic.host);
    EXPECT_TRUE(wait_status(recorder));
    return mic.device->wait_for_stream(0, 1s);
  }();
  ASSERT_TRUE(stream);
  EXPECT_TRUE(stream->wait_dropped(1s));
}

TEST(VoiceDevices, MicrophoneNames) {
  auto host = std::make_shared<audio::fake::FakeHost>();
  host->add(audio::fake::input_device("B micro"));
  host->add(audio::fake::output_device("Haut-parleurs"));
  auto unnamed = audio::fake::input_device("x");
  unnamed.name = core::fail("nom illisible");
  host->add(unnamed);
  host->add(audio::fake::input_device("A micro"));
  // Outputs and the device whose name cannot be read are left out, and the host's order is kept: B
  // stays before A.
  EXPECT_EQ(voice::list_microphones(host), (std::vector<std::string>{"B micro", "A micro"}));
  // A host that cannot list its devices gives an empty list, with no error for the caller to
  // handle.
  host->fail_listing("hôte indisponible");
  EXPECT_TRUE(voice::list_microphones(host).empty());
}

// ---------------------------------------------------------------------------------------------
// The player

struct Speaker {
  std::shared_ptr<audio::fake::FakeHost> host = std::make_shared<audio::fake::FakeHost>();
  std::shared_ptr<audio::fake::FakeDevice> device;
  explicit Speaker(StreamConfig config) { device = host->add(audio::fake::output_device("Haut-parleurs", config)); }

  // The player's stream once it plays.
  std::shared_ptr<audio::fake::StreamControl> playing() const {
    // A stream exists before it is started, so this waits first for the stream and then for its
    // playing state, up to 2 s each. Null means that one of the two did not happen in time.
    auto stream = device->wait_for_stream(0, 2s);
    const auto end = Clock::now() + 2s;
    while (stream && !stream->playing() && Clock::now() < end) std::this_thread::sleep_for(1ms);
    return stream && stream->playing() ? stream : nullptr;
  }
};

template <class T>
std::vector<T> pull(audio::fake::StreamControl& stream, std::size_t samples, T fill = T{}) {
  // The buffer starts out holding fill, so a value the callback does not write shows up in the
  // result. A test that checks for written silence passes a non-zero fill.
  std::vector<T> out(samples, fill);
  // Any T other than float and int16_t is labelled U16, so the helper is meant for these three
  // sample types.
  constexpr auto format = std::is_same_v<T, float>          ? SampleFormat::F32
                          : std::is_same_v<T, std::int16_t> ? SampleFormat::I16
                                                            : SampleFormat::U16;
  EXPECT_TRUE(stream.pull({format, out.data(), out.size()}, {}));
  return out;
}

bool wait_finished(const voice::VoicePlayer& player, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!player.is_finished() && Clock::now() < end) std::this_thread::sleep_for(1ms);
  // Read once more after the loop, so a player that ends right at the deadline still counts as
  // finished.
  return player.is_finished();
}

TEST(VoicePlayer, AnEmptyListEndsAfterTheTail) {
  Speaker speaker({1, 48000, SampleFormat::F32});
  auto player = voice::start_player({}, "Haut-parleurs", speaker.host);
  auto stream = speaker.playing();
  ASSERT_TRUE(stream);
  // Even with nothing to play, the end is noticed by the callback, so the player is not finished
  // before the first pull.
  EXPECT_FALSE(player.is_finished());
  // Taken before the pull, because the pull is what reaches the end and starts the tail; the lower
  // bound below then holds however slow the thread is.
  const auto t0 = Clock::now();
  // The 7.0 fill must be overwritten with zeros: the callback writes silence when it has no
  // samples left.
  EXPECT_EQ(pull<float>(*stream, 4, 7.0f), std::vector<float>(4, 0.0f));
  ASSERT_TRUE(stream->wait_dropped(2s));
  const auto closed = Clock::now() - t0;
  EXPECT_GE(closed, 150ms);
  EXPECT_LT(closed, 1s);
  EXPECT_TRUE(wait_finished(player, 1s));
  EXPECT_FALSE(player.take_error());
}

TEST(VoicePlayer, ValuesInEachFormatOnEveryChannel) {
  const std::vector<float> samples{1.0f, -1.0f, 0.0f, 0.5f};
  {
    Speaker speaker({2, 48000, SampleFormat::I16});
    auto player = voice::start_player(samples, "Haut-parleurs", speaker.host);
    auto stream = speaker.playing();
    ASSERT_TRUE(stream);
    // Three whole frames and half of one, left as it was.
    EXPECT_EQ(pull<std::int16_t>(*stream, 7, 99), (std::vector<std::int16_t>{32767, 32767, -32768, -32768, 0, 0, 99}));
    // Three of the four samples are out, so the end has not been reached yet.
    EXPECT_FALSE(player.is_finished());
    // The fourth sample on both channels, 0.5 × 32768 = 16384, then two frames of silence over the
    // 99 fill.
    EXPECT_EQ(pull<std::int16_t>(*stream, 6, 99), (std::vector<std::int16_t>{16384, 16384, 0, 0, 0, 0}));
    EXPECT_TRUE(wait_finished(player, 1s)) << "set by the callback once the end is reached";
  }
  {
    Speaker speaker({3, 48000, SampleFormat::U16});
    auto player = voice::start_player(samples, "Haut-parleurs", speaker.host);
    auto stream = speaker.playing();
    ASSERT_TRUE(stream);
    // Silence in U16 is 0x8000, not 0. 0.5 becomes 32768 + 16384 = 0xC000, and the fifth frame,
    // past the four samples, is silence.
    EXPECT_EQ(pull<std::uint16_t>(*stream, 15),
              (std::vector<std::uint16_t>{0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0x8000, 0x8000, 0x8000, 0xC000, 0xC000,
                                          0xC000, 0x8000, 0x8000, 0x8000}));
  }
  {
    Speaker speaker({1, 48000, SampleFormat::F32});
    auto player = voice::start_player(samples, "Haut-parleurs", speaker.host);
    auto stream = speaker.playing();
    ASSERT_TRUE(stream);
    EXPECT_EQ(pull<float>(*stream, 6, 7.0f), (std::vector<float>{1.0f, -1.0f, 0.0f, 0.5f, 0.0f, 0.0f}));
  }
}

TEST(VoicePlayer, ResampledToTheDeviceRate) {
  std::vector<float> samples(4800);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(std::sin(0.05 * i));
  for (const std::uint32_t rate : {48000u, 44100u}) {
    SCOPED_TRACE(rate);
    Speaker speaker({1, rate, SampleFormat::F32});
    auto player = voice::start_player(samples, "Haut-parleurs", speaker.host);
    auto stream = speaker.playing();
    ASSERT_TRUE(stream);
    // The player takes its samples at 48000 Hz. The expected values come from the same resample
    // function, which is why floats can be compared exactly; 0.1 s makes 4800 × 44100 / 48000 =
    // 4410 samples.
    const auto expected = voice::resample(samples, 48000, rate);
    EXPECT_EQ(expected.size(), rate == 48000 ? 4800u : 4410u);
    auto played = pull<float>(*stream, expected.size());
    // At an equal rate the samples must come out untouched, so they are compared with the input
    // itself.
    EXPECT_EQ(played, rate == 48000 ? samples : expected);
  }
}

TEST(VoicePlayer, ReleasingSilencesWithinTheTail) {
  Speaker speaker({1, 48000, SampleFormat::F32});
  auto player =
      std::make_optional(voice::start_player(std::vector<float>(480000, 0.5f), "Haut-parleurs", speaker.host));
  auto stream = speaker.playing();
  ASSERT_TRUE(stream);
  (void)pull<float>(*stream, 480);
  // Started before the release, so the measured time covers the whole tail.
  const auto t0 = Clock::now();
  // The optional lets the test destroy the player here, with almost all of its 10 s still to play.
  player.reset();
  ASSERT_TRUE(stream->wait_dropped(2s));
  const auto closed = Clock::now() - t0;
  // The 150 ms tail after the stop; the bound leaves room for a loaded machine, far below the 10 s
  // that playing to the end would take.
  EXPECT_GE(closed, 150ms);
  EXPECT_LT(closed, 1s);
}

TEST(VoicePlayer, Failures) {
  struct Case {
    const char* what;
    audio::fake::DeviceSetup setup;
    std::string name;
    std::string error;
  };
  auto build_fails = audio::fake::output_device("Haut-parleurs");
  build_fails.build_error = "Flux refusé";
  // This device fails one step earlier than the one above: its default configuration cannot be
  // read, so there is none to build a stream with.
  auto no_config = audio::fake::output_device("Haut-parleurs");
  no_config.default_output = core::fail("pas de configuration de sortie");
  const std::vector<Case> cases = {
      {"format", audio::fake::output_device("Haut-parleurs", {1, 48000, SampleFormat::I32}), "Haut-parleurs",
       "Format de sortie non pris en charge : I32"},
      {"no default output", audio::fake::output_device("Haut-parleurs"), "", "Aucune sortie son par défaut."},
      {"build", build_fails, "Haut-parleurs", "Flux refusé"},
      {"configuration", no_config, "Haut-parleurs", "pas de configuration de sortie"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto host = std::make_shared<audio::fake::FakeHost>();
    host->add(c.setup);
    auto player = voice::start_player({0.5f}, c.name, host);
    // A failed start also marks the player finished, so a caller polling for the end does not wait
    // forever. The error must be readable by then, since it is taken right after.
    ASSERT_TRUE(wait_finished(player, 2s));
    EXPECT_EQ(player.take_error(), c.error);
    EXPECT_FALSE(player.take_error()) << "taken once";
  }
}

TEST(VoicePlayer, TheDefaultOutputForAnEmptyName) {
  Speaker speaker({1, 48000, SampleFormat::F32});
  speaker.host->set_default_device(Direction::Output, speaker.device);
  auto player = voice::start_player({0.25f}, "", speaker.host);
  auto stream = speaker.playing();
  ASSERT_TRUE(stream);
  // One sample and one of silence: this pull already reaches the end, so the stream error raised
  // next arrives during the tail or later and must not turn a normal end into a failure.
  EXPECT_EQ(pull<float>(*stream, 2), (std::vector<float>{0.25f, 0.0f}));
  EXPECT_TRUE(stream->raise_error("xrun"));
  EXPECT_TRUE(wait_finished(player, 2s));
  EXPECT_FALSE(player.take_error()) << "stream errors are dropped";
}

}  // namespace
