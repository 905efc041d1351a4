// The receive thread: recordings replayed at four times real time through a fake receiver and an
// injected clock, live chunks with their gaps, the end texts, the publication rhythm.
#include "workshop/rx_thread.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <thread>

#include <fmt/format.h>

#include "core/file.hpp"
#include "platform/audio_fake.hpp"
#include "rx_fakes.hpp"
#include "workshop/rx_wav.hpp"

namespace {

using namespace workshop_test;
namespace fs = std::filesystem;

struct Reception {
  std::shared_ptr<ReceiverLog> log = std::make_shared<ReceiverLog>();
  std::shared_ptr<FakeTime> time = std::make_shared<FakeTime>();
  drm_workshop::DrmRxLink link;
  drm_workshop::RxThreadInput input;

  explicit Reception(std::optional<std::string> path, std::string device = "Entrée")
      : Reception(drm_workshop::new_rx_link(std::move(device), std::move(path))) {}

  std::optional<std::string> end_text() {
    std::lock_guard lock(link.shared.end_text->mutex);
    return link.shared.end_text->value;
  }
  drm_workshop::DrmRxStatus published() {
    std::lock_guard lock(link.shared.status->mutex);
    return link.shared.status->value;
  }

 private:
  explicit Reception(std::pair<drm_workshop::DrmRxLink, drm_workshop::RxThreadInput> made)
      : link(std::move(made.first)), input(std::move(made.second)) {
    input.receiver = fake_receivers(log);
    input.clock = fake_clock(time);
  }
};

std::vector<float> ramp(std::size_t n, float scale = 0.25f) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = scale * std::sin(0.01f * static_cast<float>(i)) + 0.001f;
  return v;
}

// 60 s of 48 kHz stereo 16-bit replays in 15 s of the thread's clock, in blocks of 4800, then
// 144 000 zeros in one block; `done` is set and no end text.
TEST(RxRecording, ReplaysAtFourTimesRealTimeThenThreeSecondsOfSilence) {
  TempFolder dir;
  const fs::path wav = dir.path / "minute.wav";
  ASSERT_TRUE(write_wav(wav, ramp(60 * 48000 * 2), 2, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  Reception run(wav.string());
  drm_workshop::rx_worker(std::move(run.input));

  EXPECT_TRUE(run.link.is_done());
  EXPECT_FALSE(run.end_text());
  const auto blocks = run.log->seen();
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(run.log->rates, std::vector<std::uint32_t>{48000});
  std::size_t sent = 0;
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].size, 4800u) << i;
    sent += blocks[i].size;
  }
  EXPECT_EQ(sent, 60u * 48000u);
  EXPECT_EQ(blocks.back().size, 144000u);
  EXPECT_TRUE(blocks.back().zeros);
  EXPECT_NEAR(std::chrono::duration<double>(run.time->now().time_since_epoch()).count(), 15.0, 1e-6);
}

// The pause only brakes: a receiver slower than four times real time is never waited for.
TEST(RxRecording, ASlowReceiverRunsBehindWithoutPauses) {
  TempFolder dir;
  const fs::path wav = dir.path / "slow.wav";
  ASSERT_TRUE(write_wav(wav, ramp(48000 * 2), 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  Reception run(wav.string());
  const auto time = run.time;
  run.log->script = [time](std::size_t, auto&, auto&) { time->advance(50ms); };  // 100 ms of audio in 50 ms: 2×
  drm_workshop::rx_worker(std::move(run.input));
  EXPECT_EQ(run.time->slept_ns.load(), 0);
  EXPECT_EQ(run.log->seen().size(), 21u);  // 20 blocks and the silence
}

// Paths, formats and channel counts of recordings: what reaches the receiver and how it ends.
TEST(RxRecording, FormatsAndPaths) {
  TempFolder dir;
  struct Case {
    const char* what;
    int format;
    int channels;
    std::vector<float> samples;
    std::string typed;  // "{}" stands for the file's path
    std::size_t fed;    // samples before the silence
    std::optional<std::string> end;
    int rate = 48000;
  };
  const std::vector<float> three{0.3f, 0.3f, 0.3f, 0.6f, 0.6f, 0.6f, 0.9f, 0.9f, 0.9f};
  const Case cases[] = {
      {"quoted with spaces", SF_FORMAT_PCM_16, 1, ramp(9600), "  \"{}\"  ", 9600, std::nullopt},
      {"32-bit float", SF_FORMAT_FLOAT, 1, ramp(5000), "{}", 5000, std::nullopt},
      {"8-bit", SF_FORMAT_PCM_U8, 1, ramp(4000), "{}", 4000, std::nullopt},
      {"24-bit stereo", SF_FORMAT_PCM_24, 2, ramp(2000), "{}", 1000, std::nullopt},
      {"three channels", SF_FORMAT_FLOAT, 3, three, "{}", 3, std::nullopt},
      {"64-bit float", SF_FORMAT_DOUBLE, 1, ramp(4800), "{}", 0,
       "Lecture WAV impossible : échantillons flottants de 64 bits"},
      {"missing", 0, 1, {}, "{}-absent", 0, "Lecture WAV impossible : {errno}"},
      // 3 s of silence at the rate a header claims must fit in memory: beyond the receiver's range
      // the recording is refused.
      {"800 kHz", SF_FORMAT_PCM_16, 1, ramp(100), "{}", 0,
       "Lecture WAV impossible : fréquence d’échantillonnage non prise en charge (800000 Hz)", 800000},
      // Below the receiver's band each sample would grow into thousands in its resampler.
      {"1 Hz", SF_FORMAT_PCM_16, 1, ramp(100), "{}", 0,
       "Lecture WAV impossible : fréquence d’échantillonnage non prise en charge (1 Hz)", 1},
      {"5999 Hz", SF_FORMAT_PCM_16, 1, ramp(100), "{}", 0,
       "Lecture WAV impossible : fréquence d’échantillonnage non prise en charge (5999 Hz)", 5999},
      {"6000 Hz", SF_FORMAT_PCM_16, 1, ramp(100), "{}", 100, std::nullopt, 6000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path wav = dir.path / (std::string(c.what) + ".wav");
    if (c.format) {
      ASSERT_TRUE(write_wav(wav, c.samples, c.channels, c.rate, SF_FORMAT_WAV | c.format));
    }
    std::string typed = c.typed;
    typed.replace(typed.find("{}"), 2, wav.string());
    Reception run(typed);
    drm_workshop::rx_worker(std::move(run.input));
    EXPECT_TRUE(run.link.is_done());
    const auto blocks = run.log->seen();
    if (c.end) {
      std::string end = *c.end;
      if (auto at = end.find("{errno}"); at != std::string::npos) end.replace(at, 7, core::errno_text(ENOENT));
      EXPECT_EQ(run.end_text().value_or(""), end);
      EXPECT_TRUE(blocks.empty());
      continue;
    }
    EXPECT_FALSE(run.end_text());
    ASSERT_FALSE(blocks.empty());
    std::size_t fed = 0;
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) fed += blocks[i].size;
    EXPECT_EQ(fed, c.fed);
    EXPECT_EQ(blocks.back().size, 3u * static_cast<std::size_t>(c.rate));
  }
}

// A group of channels is summed and divided by the channel count, a short last group too.
TEST(RxRecording, MixToMono) {
  const std::vector<float> ten{3, 3, 3, 6, 6, 6, 9, 9, 9, 1.5f};
  EXPECT_EQ(drm_workshop::mix_to_mono(ten, 3), (std::vector<float>{3, 6, 9, 0.5f}));
  EXPECT_EQ(drm_workshop::mix_to_mono(ten, 0), ten);
  EXPECT_EQ(drm_workshop::mix_to_mono(std::vector<float>{1, 3, 5}, 2), (std::vector<float>{2, 2.5f}));
  EXPECT_TRUE(drm_workshop::mix_to_mono({}, 2).empty());
}

// Stop set while a block is processed ends the thread before the next block; no silence.
TEST(RxRecording, StopEndsBeforeTheNextBlock) {
  TempFolder dir;
  const fs::path wav = dir.path / "stop.wav";
  ASSERT_TRUE(write_wav(wav, ramp(48000), 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  Reception run(wav.string());
  const auto stop = run.link.shared.stop;
  run.log->script = [stop](std::size_t index, auto&, auto&) {
    if (index == 2) stop->store(true);
  };
  drm_workshop::rx_worker(std::move(run.input));
  EXPECT_TRUE(run.link.is_done());
  EXPECT_FALSE(run.end_text());
  EXPECT_EQ(run.log->seen().size(), 3u);
}

// A receiver that throws ends the thread with "erreur interne (…)", and `done` still comes.
TEST(RxRecording, AFailingReceiverEndsWithAnInternalError) {
  TempFolder dir;
  const fs::path wav = dir.path / "boom.wav";
  ASSERT_TRUE(write_wav(wav, ramp(9600), 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  Reception run(wav.string());
  run.log->script = [](std::size_t index, auto&, auto&) {
    if (index == 1) throw std::runtime_error("bloc refusé");
  };
  drm_workshop::rx_worker(std::move(run.input));
  EXPECT_TRUE(run.link.is_done());
  EXPECT_EQ(run.end_text().value_or(""), "erreur interne (bloc refusé)");
}

// Each completed object leaves at once with the status of the block that completed it; the
// final silence publishes the status whatever the time since the last publication.
TEST(RxRecording, ObjectsCarryTheirStatusAndTheSilencePublishes) {
  TempFolder dir;
  const fs::path wav = dir.path / "objects.wav";
  ASSERT_TRUE(write_wav(wav, ramp(4800 * 3), 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  Reception run(wav.string());
  run.log->script = [](std::size_t index, auto& out, auto& status) {
    if (index == 1 || index == 3) {
      status.label = index == 1 ? "F4ABC" : "F4XYZ";
      out.push_back({fmt::format("objet-{}.jpg", index), {1, 2, 3}, static_cast<std::uint16_t>(index)});
    }
  };
  auto messages = std::move(run.link.messages);
  drm_workshop::rx_worker(std::move(run.input));
  auto first = messages.try_recv();
  auto second = messages.try_recv();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->object.name, "objet-1.jpg");
  EXPECT_EQ(first->status.label, "F4ABC");
  EXPECT_EQ(first->status.fac_ok, 2u);
  EXPECT_EQ(second->object.name, "objet-3.jpg");  // completed in the silence
  EXPECT_EQ(second->status.label, "F4XYZ");
  EXPECT_FALSE(messages.try_recv());
  EXPECT_EQ(run.published().fac_ok, 4u);  // the silence was block 4
}

// Blocks every 30 ms of the thread's clock: the status goes out when 100 ms have passed since the
// last publication (the first counted from the thread's start), not with every block.
TEST(RxLive, PublishesEveryHundredMilliseconds) {
  Reception run(std::nullopt);
  auto [chunk_tx, chunk_rx] = core::make_channel<audio::AudioChunk>(drm_workshop::kChunkQueue);
  auto [error_tx, error_rx] = core::make_channel<std::string>();
  const auto time = run.time;
  const auto stop = run.link.shared.stop;
  std::vector<std::uint64_t> published_at;  // fac_ok seen in the shared status after each block
  const auto shared = run.link.shared.status;
  run.log->script = [&, time](std::size_t index, auto&, auto&) {
    time->advance(30ms);
    if (index == 12) stop->store(true);
  };
  for (std::uint64_t i = 0; i < 13; ++i) chunk_tx.send({std::vector<float>(480, 0.1f), i * 480, 48000});
  drm_workshop::rx_live_loop(std::move(run.input), std::move(chunk_rx), std::move(error_rx));
  // Publications after blocks 4 (120 ms), 8 (240 ms) and 12 (360 ms): the status of that block.
  EXPECT_EQ(run.published().fac_ok, 12u);
  EXPECT_EQ(run.log->status_reads, 3u);
  EXPECT_FALSE(run.end_text());
}

// Gaps between live chunks are filled with zeros, at most 2 s; never before the first chunk.
TEST(RxLive, GapsAreFilledWithAtMostTwoSecondsOfZeros) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> firsts;  // first-sample indices of 4800-sample chunks
    std::vector<std::size_t> blocks;    // block sizes the receiver sees
  };
  const Case cases[] = {
      {"first chunk far away", {1'000'000}, {4800}},     {"contiguous", {0, 4800, 9600}, {4800, 4800, 4800}},
      {"50 ms lost", {0, 7200}, {4800, 2400, 4800}},     {"5 s jump", {0, 4800 + 5 * 48000}, {4800, 96000, 4800}},
      {"overlap is not a gap", {0, 2400}, {4800, 4800}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reception run(std::nullopt);
    auto [chunk_tx, chunk_rx] = core::make_channel<audio::AudioChunk>(drm_workshop::kChunkQueue);
    auto [error_tx, error_rx] = core::make_channel<std::string>();
    for (const auto first : c.firsts) chunk_tx.send({std::vector<float>(4800, 0.5f), first, 48000});
    {
      auto gone = std::move(chunk_tx);
    }
    drm_workshop::rx_live_loop(std::move(run.input), std::move(chunk_rx), std::move(error_rx));
    EXPECT_EQ(run.end_text().value_or(""), "Capture audio interrompue");  // the channel closed
    std::vector<std::size_t> sizes;
    for (const auto& b : run.log->seen()) {
      sizes.push_back(b.size);
      EXPECT_EQ(b.zeros, b.size != 4800);
    }
    EXPECT_EQ(sizes, c.blocks);
  }
}

// The live thread on the fake audio host: opening refused, a stream error, the stop.
TEST(RxLive, EndsOnTheDevice) {
  auto host = std::make_shared<audio::fake::FakeHost>();
  auto device = host->add(audio::fake::input_device("Micro DRM", {1, 48000, audio::SampleFormat::F32}));

  {
    Reception run(std::nullopt, "Absent");
    run.input.audio_host = host;
    drm_workshop::rx_worker(std::move(run.input));
    EXPECT_TRUE(run.link.is_done());
    EXPECT_FALSE(run.end_text().value_or("").empty());
  }
  for (const bool by_error : {true, false}) {
    SCOPED_TRACE(by_error ? "stream error" : "stop");
    Reception run(std::nullopt, "Micro DRM");
    run.input.audio_host = host;
    run.input.clock = drm_workshop::steady_rx_clock();
    const auto index = device->streams().size();
    std::thread worker(drm_workshop::rx_worker, std::move(run.input));
    auto stream = device->wait_for_stream(index, 5s);
    ASSERT_TRUE(stream);
    for (int i = 0; i < 200 && !stream->playing(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(stream->feed(std::vector<float>(4800, 0.25f)));
    for (int i = 0; i < 400 && run.log->seen().empty(); ++i) std::this_thread::sleep_for(5ms);
    if (by_error)
      stream->raise_error("Périphérique débranché");
    else
      run.link.shared.stop->store(true);
    worker.join();
    EXPECT_TRUE(run.link.is_done());
    EXPECT_TRUE(stream->dropped());
    EXPECT_EQ(run.end_text(), by_error ? std::optional<std::string>("Périphérique débranché") : std::nullopt);
    ASSERT_EQ(run.log->seen().size(), 1u);
    EXPECT_EQ(run.log->seen()[0].size, 4800u);
  }
}

// The spectrum ring of a reception: about 85 ms at the block's rate, a power of two within
// 1024 … 16384, made at the first block; non-finite samples stored as 0.
TEST(RxStep, RingCapacities) {
  const std::pair<std::uint32_t, std::uint64_t> table[] = {{1, 1024},       {8000, 1024},   {22050, 2048},
                                                           {44100, 4096},   {48000, 4096},  {96000, 8192},
                                                           {192000, 16384}, {768000, 16384}};
  for (const auto& [rate, capacity] : table) {
    SCOPED_TRACE(rate);
    Reception run(std::nullopt);
    drm_workshop::RxStep step(run.input, run.time->now());
    const std::vector<float> block{1.0f, std::nanf(""), INFINITY, -0.5f};
    step.run(rate, block, true);
    ASSERT_TRUE(step.ring());
    EXPECT_EQ(step.ring()->capacity, capacity);
    EXPECT_EQ(std::vector<float>(step.ring()->samples.begin(), step.ring()->samples.end()),
              (std::vector<float>{1.0f, 0.0f, 0.0f, -0.5f}));
    step.run(rate * 2, block, true);  // the rate of the first block stays
    EXPECT_EQ(step.ring()->capacity, capacity);
    EXPECT_EQ(run.log->rates, std::vector<std::uint32_t>{rate});
  }
}

}  // namespace
