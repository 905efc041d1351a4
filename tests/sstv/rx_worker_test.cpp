// The receive worker in live reception: gaps, lost samples, gain, the pass tap, manual starts,
// start and end times, publication, every ending, and stopping without losing a picture.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "platform/audio_fake.hpp"
#include "sstv/rx_worker_fake.hpp"
#include "sstv/sstv_rx.hpp"

namespace {

using namespace std::chrono_literals;
using audio::AudioChunk;
using rx_worker_fake::FakePipeline;
using rx_worker_fake::Journal;

// A worker on capture channels the test feeds by hand.
struct Live {
  // Shared with each fake pipeline the worker builds. Counts and events appear here only with the
  // fake, so a test on the real decoder must watch `reception` instead of waiting on decoder
  // steps.
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  core::Sender<AudioChunk> chunks;
  core::Sender<std::string> errors;
  sstv_rx::Reception reception;
  std::shared_ptr<sstv_rx::GainCell> gain;
  std::shared_ptr<sstv_rx::PassTap> tap;
  std::thread thread;

  // With `fake` false, `params.pipeline` keeps its default, `hook` is ignored and the worker runs
  // the real decoder.
  explicit Live(rx_worker_fake::DecodeHook hook = {}, bool fake = true) {
    // Room for 32 chunks. `send` asserts that its chunk was accepted, so a worker that stops
    // reading shows as a test failure, not as a blocked test.
    auto [ctx, crx] = core::make_channel<AudioChunk>(32);
    auto [etx, erx] = core::make_channel<std::string>();
    chunks = std::move(ctx);
    errors = std::move(etx);
    sstv_rx::SstvRxParams params;
    if (fake) params.pipeline = rx_worker_fake::factory(journal, std::move(hook));
    auto [call_tx, call_rx] = core::make_channel<std::string>();
    auto [pic_tx, pic_rx] = core::make_channel<sstv_rx::ReceivedPicture>();
    params.callsigns = std::move(call_tx);
    params.pictures = std::move(pic_tx);
    // These handles, and the flags copied into `reception` below, must be taken before `params` is
    // moved into the thread. They stay shared with the worker, which is how a test steers and
    // observes it.
    gain = params.gain;
    tap = params.pass_tap;
    reception = sstv_rx::Reception{std::move(call_rx), std::move(pic_rx),   params.stop,         params.force_start,
                                   params.ended,       params.live_picture, params.live_spectrum};
    thread = std::thread(sstv_rx::run_receiver_on, std::move(params), std::move(crx), std::move(erx));
  }
  // The stop flag has to come before the join: `chunks` is still open while this body runs, so the
  // worker would not see the capture close. The thread is no longer joinable when a test has
  // already called `join`.
  ~Live() {
    reception.stop->store(true);
    if (thread.joinable()) thread.join();
  }
  // `next` is worked out before `samples` is moved away, since the size is lost afterwards.
  void send(std::uint64_t first, std::vector<float> samples, std::uint32_t rate = 48000) {
    next = first + samples.size();
    ASSERT_EQ(chunks.try_send(AudioChunk{std::move(samples), first, rate}), core::SendStatus::Sent);
  }
  // One more contiguous step, so that everything the previous step publishes has been published.
  void settle() { step(next, {0.1f}, journal->calls() + 1); }
  // Index of the sample that would follow the last chunk sent. `settle` starts there, so its extra
  // step is neither a gap nor a backward jump, even after a test has moved the index itself.
  std::uint64_t next = 0;
  // Sends and waits until the decoder has run `decodes` steps in all.
  void step(std::uint64_t first, std::vector<float> samples, std::size_t decodes) {
    // `decodes` is the total since the start and counts the silent steps that fill gaps. The wait
    // ends when that step begins, before its hook runs, so what the step publishes may not be
    // visible yet; `settle` covers that.
    send(first, std::move(samples));
    ASSERT_TRUE(journal->wait_decodes(decodes));
  }
  // Reads under the lock the worker shares and returns by value, so a test can compare pictures
  // without holding the worker up.
  sstv::RxPicture live() {
    std::lock_guard lock(reception.live_picture->mutex);
    return reception.live_picture->value;
  }
  // The wait on `ended` has a time limit, so a worker that fails to end is reported here before
  // the plain join. In that case the thread stays joinable and the destructor stops it.
  void join() {
    ASSERT_TRUE(rx_worker_fake::wait_flag(*reception.ended));
    thread.join();
  }
};

TEST(RxWorkerLive, GapsReachTheDecoderAloneAsSilence) {
  Live t;
  auto [tap_tx, tap_rx] = core::make_channel<AudioChunk>(16);
  t.tap->value = tap_tx;
  const std::vector<float> chunk(480, 0.1f);
  t.step(0, chunk, 1);
  t.step(480, chunk, 2);
  // The worker expects index 960 and gets 1440, so 480 samples of silence make one decoder step
  // and the chunk another: 2 + 2 = 4.
  t.step(1440, chunk, 4);          // 480 lost
  // Index 11920 comes where 1920 is expected. The silence is cut into blocks of at most 4096, and
  // 10,000 = 4096 + 4096 + 1808 gives three steps, plus one for the chunk: 4 + 4 = 8.
  t.step(1920 + 10000, chunk, 8);  // 10,000 lost
  // Spectrum events depend on elapsed time, so they are removed before the order is compared. The
  // FSK receiver is reset once per gap, ahead of the silence, however many blocks the silence
  // takes.
  EXPECT_EQ(rx_worker_fake::without_spectrum(t.journal->snapshot()),
            (std::vector<std::string>{"ring 480", "fsk 480", "decode 480", "ring 480", "fsk 480", "decode 480",
                                      "fsk-reset", "zeros 480", "ring 480", "fsk 480", "decode 480", "fsk-reset",
                                      "zeros 4096", "zeros 4096", "zeros 1808", "ring 480", "fsk 480", "decode 480"}));
  // One rate means one pipeline: a gap is bridged inside the running decoder and does not build a
  // new one.
  EXPECT_EQ(t.journal->rates, std::vector<std::uint32_t>{48000});
  // The ring, the FSK receiver and the tap see only what was captured.
  EXPECT_EQ(t.journal->ringed.size(), 4 * 480u);
  EXPECT_EQ(t.journal->fsk.size(), 4 * 480u);
  std::vector<std::uint64_t> firsts;
  while (auto c = tap_rx.try_recv()) firsts.push_back(c->first_sample);
  // The copies keep their capture indices, so a reader of the tap can find the gaps itself: 11920
  // follows 1440 + 480 = 1920.
  EXPECT_EQ(firsts, (std::vector<std::uint64_t>{0, 480, 1440, 11920}));
}

TEST(RxWorkerLive, BackwardIndexResetsAndGoesOnWithTheChunk) {
  Live t;
  t.step(0, std::vector<float>(480, 0.1f), 1);
  // Index 480 is expected, and 100 lies behind it, so there is no gap to fill. The FSK receiver
  // and the decoder are both reset, then the chunk is decoded as usual, which adds one step and no
  // silence.
  t.step(100, std::vector<float>(480, 0.1f), 2);
  t.step(580, std::vector<float>(480, 0.1f), 3);  // expected again after the reset chunk
  EXPECT_EQ(rx_worker_fake::without_spectrum(t.journal->snapshot()),
            (std::vector<std::string>{"ring 480", "fsk 480", "decode 480", "fsk-reset", "loss", "ring 480", "fsk 480",
                                      "decode 480", "ring 480", "fsk 480", "decode 480"}));
}

TEST(RxWorkerLive, BackwardIndexShowsTheSampleLossTextWithTheRealDecoder) {
  Live t({}, false);
  // `send` is used without waiting for a step, because the real decoder does not write to the
  // journal. The loop below polls the live picture instead.
  t.send(0, std::vector<float>(4800, 0.1f));
  t.send(100, std::vector<float>(480, 0.1f));
  const auto end = std::chrono::steady_clock::now() + 10s;
  sstv::RxPicture live;
  while (std::chrono::steady_clock::now() < end) {
    live = t.live();
    // The lost samples bring the first new revision. If it does not come in time, the loop just
    // ends and the checks below report the state last read.
    if (live.revision == 1) break;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(live.status, "Perte d’échantillons : image interrompue, attente du prochain VIS");
  EXPECT_EQ(live.revision, 1u);
  EXPECT_EQ(live.sample_rate, 48000u);
  EXPECT_FALSE(t.reception.has_ended());
}

TEST(RxWorkerLive, GainIsReadPerSampleAndClampedForEveryConsumer) {
  Live t;
  // A single slot, so that one unread copy is enough to fill the tap later in the test.
  auto [tap_tx, tap_rx] = core::make_channel<AudioChunk>(1);
  t.tap->value = tap_tx;
  t.gain->store(4.0f);
  t.step(0, {0.3f, -0.3f, 0.1f, -0.05f}, 1);
  // With a gain of 4, 0.3 becomes 1.2 and is clamped to 1, and 0.1 becomes 0.4. Gains of 4 and 2
  // are powers of two and scale a float without rounding, so exact comparison works.
  const std::vector<float> expected{1.0f, -1.0f, 0.4f, -0.2f};
  EXPECT_EQ(t.journal->decoded, expected);
  EXPECT_EQ(t.journal->ringed, expected);
  EXPECT_EQ(t.journal->fsk, expected);
  // The step wait returns as the decoder begins, so finding the copy here also requires the worker
  // to fill the tap before it decodes.
  auto copy = tap_rx.try_recv();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->samples, expected);
  EXPECT_EQ(copy->rate, 48000u);

  // A full tap costs the copy, not the reception; a new gain applies to the next chunk.
  t.gain->store(2.0f);
  t.step(4, {0.3f}, 2);
  // The copy of the previous chunk, 0.3 × 2 = 0.6, still fills the slot. This chunk reaches the
  // decoder as 0.5 but its copy is dropped, so the tap yields 0.6 and then nothing.
  t.step(5, {0.25f}, 3);
  EXPECT_EQ(t.journal->decoded.back(), 0.5f);
  EXPECT_EQ(tap_rx.try_recv()->samples, std::vector<float>{0.6f});
  EXPECT_FALSE(tap_rx.try_recv());
  {
    // Moving the receiver into this scope destroys it at the brace. The next step must still be
    // decoded with nobody left to read the tap.
    auto gone = std::move(tap_rx);
  }
  t.step(6, {0.1f}, 4);
}

TEST(RxWorkerLive, ManualStartAndCallsigns) {
  Live t([](FakePipeline& p, std::size_t step) {
    // The FSK call of a step comes before its decoder call, so a callsign set here is returned by
    // the FSK call of step 2. That is why the test needs a second chunk.
    if (step == 1) p.callsigns = {"F4ABC"};
  });
  t.reception.force_start->store(true);
  t.step(0, {0.1f}, 1);
  // The worker clears the request when it acts on it, so one request gives a single "manual"
  // event, ahead of the first chunk.
  EXPECT_FALSE(t.reception.force_start->load());
  t.step(1, {0.1f}, 2);
  EXPECT_EQ(rx_worker_fake::without_spectrum(t.journal->snapshot()),
            (std::vector<std::string>{"manual", "ring 1", "fsk 1", "decode 1", "ring 1", "fsk 1", "decode 1"}));
  auto call = t.reception.callsigns.try_recv();
  ASSERT_TRUE(call);
  EXPECT_EQ(*call, "F4ABC");
}

TEST(RxWorkerLive, StartTimesFollowTheRowsAndOnlyTheFirstPictureOfAStepCarriesOne) {
  Live t([](FakePipeline& p, std::size_t step) {
    auto& pic = p.shown();
    switch (step) {
      case 1: pic.lines = 10; break;  // first rows: the start time is held
      case 2:                         // two pictures finish in one step, a new one begins
        p.finish_one(10);
        p.finish_one(3);
        pic.lines = 0;
        break;
      case 3: pic.lines = 4; break;
      case 4: pic.lines = 2; break;  // replaced again: the held time goes
      case 5: pic.lines = 6; break;
      case 6: p.finish_one(6); break;
    }
  });
  // The time of step i lies between the start of its own send and the start of step i + 2.
  std::vector<core::TimePoint> before;
  for (std::uint64_t i = 0; i < 6; ++i) {
    before.push_back(core::now());
    t.step(i, {0.1f}, i + 1);
  }
  before.push_back(core::now());
  // The seventh step, in which the hook does nothing, lets the picture finished in step 6 reach
  // the channel. It also supplies the last bound, `before[7]`, needed for the end time of step 6.
  t.settle();
  before.push_back(core::now());
  std::vector<sstv_rx::ReceivedPicture> got;
  while (auto p = t.reception.pictures.try_recv()) got.push_back(std::move(*p));
  ASSERT_EQ(got.size(), 3u);
  // `step` counts from 0 here and from 1 in the hook. `before[step + 1]` would be too early as the
  // upper bound, since it can be taken while that step is still running.
  const auto within = [&](const std::optional<core::TimePoint>& tp, std::size_t step) {
    return tp && *tp >= before[step] && *tp < before[step + 2];
  };
  EXPECT_TRUE(within(got[0].start_utc, 0));
  EXPECT_TRUE(within(got[0].end_utc, 1));
  EXPECT_FALSE(got[1].start_utc);
  EXPECT_TRUE(within(got[1].end_utc, 1));
  EXPECT_EQ(got[1].picture.lines, 3u);
  // Step 3 holds a time for 4 rows, and the fall to 2 rows in step 4 discards it. The growth to 6
  // rows in step 5 sets a new one, so the start belongs to index 4, not 2 or 3.
  EXPECT_TRUE(within(got[2].start_utc, 4));
  EXPECT_TRUE(within(got[2].end_utc, 5));
}

TEST(RxWorkerLive, PublishesANewRevisionAtOnceAndTheSpectrumAfterItsPeriod) {
  Live t([](FakePipeline& p, std::size_t step) {
    if (step == 1) {
      p.shown().revision = 7;
      p.shown().status = "en cours";
    }
  });
  t.step(0, {0.1f}, 1);
  t.settle();
  EXPECT_EQ(t.live().revision, 7u);
  EXPECT_EQ(t.live().status, "en cours");
  // Longer than the spectrum period, so the next step is due to publish a frame.
  std::this_thread::sleep_for(150ms);
  t.step(2, {0.1f}, 3);
  t.settle();
  std::lock_guard lock(t.reception.live_spectrum->mutex);
  // The value `FakePipeline::spectrum` puts in its frame, which shows that the published frame
  // came from the pipeline.
  EXPECT_EQ(t.reception.live_spectrum->value.bin_hz, 11.71875f);
}

TEST(RxWorkerLive, EndingsAndTheirStatus) {
  struct Case {
    const char* what;
    std::function<void(Live&)> act;
    std::string status;  // empty: the live picture is left as it was
  };
  const std::vector<Case> cases = {
      {"stream error", [](Live& t) { t.errors.send("périphérique débranché"); },
       "Erreur SSTV : périphérique débranché"},
      {"capture closed", [](Live& t) { t.chunks = {}; }, "Erreur SSTV : Capture audio interrompue"},
      {"stop", [](Live& t) { t.reception.stop->store(true); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Live t;
    t.step(0, {0.1f}, 1);
    t.settle();
    // Taken after `settle`, so the worker has nothing left to publish from the first step and a
    // later change of revision comes from the ending alone.
    const auto before = t.live();
    c.act(t);
    t.join();
    const auto after = t.live();
    if (c.status.empty()) {
      EXPECT_EQ(after.status, before.status);
      EXPECT_EQ(after.revision, before.revision);
    } else {
      EXPECT_EQ(after.status, c.status);
      EXPECT_FALSE(after.complete);
      EXPECT_EQ(after.revision, before.revision + 1);
    }
  }
}

TEST(RxWorkerLive, RefusedRateEndsWithTheDecoderText) {
  Live t({}, false);
  // The rate arrives with the chunk, so the decoder can refuse it only once this first chunk is
  // read.
  t.send(0, std::vector<float>(100, 0.1f), 7000);
  t.join();
  const auto live = t.live();
  EXPECT_EQ(live.status, "Erreur SSTV : Fréquence audio ou correction d’horloge invalide");
  EXPECT_FALSE(live.complete);
  EXPECT_EQ(live.revision, 1u);
}

// Through the device layer: a scripted host instead of the sound server.
struct Hosted {
  std::shared_ptr<audio::fake::FakeHost> host = std::make_shared<audio::fake::FakeHost>();
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  sstv_rx::Reception reception;
  // May be called again on the same fixture once the previous reception has ended, because
  // `reception` is replaced by the new one.
  void start(const std::string& device, rx_worker_fake::DecodeHook hook = {}) {
    sstv_rx::SstvRxParams params;
    params.device_name = device;
    params.audio_host = host;
    params.pipeline = rx_worker_fake::factory(journal, std::move(hook));
    reception = sstv_rx::start_reception(std::move(params));
  }
  // Also runs when an ASSERT leaves the test early, so the worker is stopped before the host and
  // the journal are released.
  ~Hosted() {
    if (reception.stop) sstv_rx::stop_and_drain(reception);
  }
};

TEST(RxWorkerLive, CapturesFromTheNamedDeviceAtItsOwnRate) {
  Hosted t;
  auto device = t.host->add(audio::fake::input_device("Entrée RX", {2, 44100, audio::SampleFormat::I16}));
  t.start("Entrée RX");
  auto stream = device->wait_for_stream(0, 10s);
  ASSERT_TRUE(stream);
  const auto feed_until = [&](std::size_t decodes) {
    // The stream may not be started yet when it is first seen.
    while (!stream->feed(std::vector<std::int16_t>{16384, 0, 8192, 8192})) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(t.journal->wait_decodes(decodes));
  };
  feed_until(1);
  EXPECT_EQ(t.journal->rates, std::vector<std::uint32_t>{44100});
  // Two stereo frames become two mono samples by averaging: (0.5 + 0) / 2 = 0.25 and (0.25 + 0.25)
  // / 2 = 0.25, with 16384 / 32768 = 0.5.
  EXPECT_EQ(t.journal->decoded, (std::vector<float>{0.25f, 0.25f}));

  ASSERT_TRUE(stream->raise_error("flux perdu"));
  ASSERT_TRUE(rx_worker_fake::wait_flag(*t.reception.ended));
  EXPECT_TRUE(stream->wait_dropped(5s));
  std::lock_guard lock(t.reception.live_picture->mutex);
  EXPECT_EQ(t.reception.live_picture->value.status, "Erreur SSTV : flux perdu");
}

TEST(RxWorkerLive, A44100HzDeviceGivesReceiversAt44100Hz) {
  auto host = std::make_shared<audio::fake::FakeHost>();
  auto device = host->add(audio::fake::input_device("RX", {1, 44100, audio::SampleFormat::F32}));
  sstv_rx::SstvRxParams params;
  params.device_name = "RX";
  params.audio_host = host;
  auto reception = sstv_rx::start_reception(std::move(params));
  auto stream = device->wait_for_stream(0, 10s);
  ASSERT_TRUE(stream);
  // 4410 samples at 44100 Hz last 0.1 s, exactly 100 periods of 1000 Hz, so the block can be fed
  // repeatedly without a phase jump where copies meet.
  std::vector<float> tone(4410);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2.0f * 3.14159265f * 1000.0f * i / 44100.0f);
  // Blocks until the ring is full and the spectrum period has passed, then one more.
  const auto end = std::chrono::steady_clock::now() + 20s;
  spectrum::SpectrumFrame frame;
  while (frame.bins_db.empty() && std::chrono::steady_clock::now() < end) {
    while (!stream->feed(tone)) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(30ms);
    std::lock_guard lock(reception.live_spectrum->mutex);
    frame = reception.live_spectrum->value;
  }
  sstv_rx::stop_and_drain(reception);
  EXPECT_EQ(frame.bin_hz, 44100.0f / 4096.0f);
  EXPECT_EQ(frame.bins_db.size(), 326u);
  // An amplitude of 0.5 is 20·log10(0.5) = −6.02 dB relative to full scale.
  EXPECT_NEAR(frame.peak_dbfs, -6.02f, 0.1f);
}

TEST(RxWorkerLive, OpenFailureEndsWithItsText) {
  Hosted t;
  t.host->add(audio::fake::input_device("Entrée RX", {1, 48000, audio::SampleFormat::I32}));
  t.host->add(audio::fake::input_device("Autre"));
  struct Case {
    const char* device;
    const char* status;
  };
  // Names are compared with their case, so "Entrée rx" is not found although "Entrée RX" exists,
  // and no other input is taken in its place. An empty name gets its own text.
  for (const Case& c : {Case{"Entrée rx", "Erreur SSTV : Périphérique indisponible : Entrée rx"},
                        Case{"Entrée RX", "Erreur SSTV : Format SSTV non pris en charge : I32"},
                        Case{"", "Erreur SSTV : Choisir l’entrée RX et la sortie casque."}}) {
    t.start(c.device);
    ASSERT_TRUE(rx_worker_fake::wait_flag(*t.reception.ended));
    std::lock_guard lock(t.reception.live_picture->mutex);
    EXPECT_EQ(t.reception.live_picture->value.status, c.status);
    EXPECT_EQ(t.reception.live_picture->value.revision, 1u);
  }
  // A device that cannot be opened ends the reception before any pipeline is built.
  EXPECT_TRUE(t.journal->rates.empty());
}

TEST(RxWorkerGain, FromDecibelsWithinTheSettingRange) {
  // The gain is 10^(dB/20), so 20 dB gives 10 and 6 dB gives about 1.995. Settings are held to 0
  // to 40 dB: 55 gives 100 like 40, and −3 gives 1. NaN also gives 1.
  const std::pair<double, float> cases[] = {{0.0, 1.0f},    {20.0, 10.0f}, {40.0, 100.0f}, {6.0, 1.9952623f},
                                            {55.0, 100.0f}, {-3.0, 1.0f},  {NAN, 1.0f}};
  for (const auto& [db, gain] : cases) EXPECT_FLOAT_EQ(sstv_rx::gain_from_db(db), gain) << db;
}

TEST(RxWorkerStop, APictureFinishedWhileStoppingIsStillHandedOver) {
  // The decoder step in progress when the stop comes finishes a picture.
  auto stop_seen = std::make_shared<std::atomic<bool>>(false);
  // Declared before `t` because the hook refers to it: locals are destroyed in reverse order, so
  // the fixture stops the worker while this pointer still exists.
  std::shared_ptr<std::atomic<bool>> stop_flag;
  Hosted t;
  auto device = t.host->add(audio::fake::input_device("RX"));
  t.start("RX", [&](FakePipeline& p, std::size_t step) {
    if (step != 1) return;
    // Holds the worker inside the step until `stop_and_drain` sets the flag, so the picture is
    // certain to be finished after the stop request.
    rx_worker_fake::wait_flag(*stop_flag);
    p.finish_one(200);
    std::this_thread::sleep_for(20ms);  // the stopper has long looked at the channel once
    stop_seen->store(true);
  });
  // Must be set before the first sample is fed. The hook reads it inside a decoder step, and no
  // step runs without samples.
  stop_flag = t.reception.stop;
  auto stream = device->wait_for_stream(0, 10s);
  ASSERT_TRUE(stream);
  while (!stream->feed(std::vector<float>{0.1f})) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(t.journal->wait_decodes(1));  // the worker now sits inside the step
  EXPECT_FALSE(t.reception.pictures.try_recv());

  auto drained = sstv_rx::stop_and_drain(t.reception, 10s);
  // The hook sets this flag last, so seeing it true means `stop_and_drain` waited for the running
  // step and did not return at the first empty look at the channel.
  EXPECT_TRUE(stop_seen->load());
  EXPECT_TRUE(t.reception.has_ended());
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].picture.lines, 200u);
  EXPECT_TRUE(drained[0].end_utc);
}

}  // namespace
