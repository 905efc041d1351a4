// The receive worker on WAV recordings: sample values and mixing, the channel and length limits,
// path cleaning, reader errors, times from `wav_start`, stopping, and whole pictures made by the
// transmit chain with noise.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "sstv/rx_fixtures.hpp"
#include "sstv/rx_worker_fake.hpp"
#include "sstv/sstv_rx.hpp"
#include "support/process.hpp"
#include "support/signal.hpp"

namespace {

using namespace std::chrono_literals;
using rx_worker_fake::FakePipeline;
using rx_worker_fake::Journal;

// Each test gets its own folder, removed with its contents at scope end. The error_code overload
// keeps a failed removal from throwing out of the destructor.
struct TempDir {
  std::string path = test_support::make_temp_dir("quelmar-rxwav");
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

// Writes interleaved samples with libsndfile: `ints` left-aligned in 32 bits, or floats.
bool write_wav(const std::string& path, int channels, int rate, int subtype, const std::vector<int>& ints,
               const std::vector<float>& floats = {}) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = SF_FORMAT_WAV | subtype;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  // Without clipping, float samples beyond full scale could wrap round when stored as integers;
  // the noisy picture recordings are written as 16-bit from floats.
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  sf_count_t n = 0;
  // Floats win when both vectors are filled; ints are used only when floats is empty.
  if (!floats.empty())
    n = sf_write_float(f, floats.data(), static_cast<sf_count_t>(floats.size()));
  else
    n = sf_write_int(f, ints.data(), static_cast<sf_count_t>(ints.size()));
  sf_close(f);
  // Counts single samples, not frames. A short write returns false, and the callers assert on the
  // result.
  return n == static_cast<sf_count_t>(floats.empty() ? ints.size() : floats.size());
}

// An 8-bit WAV of `frames` silent frames whose data is a hole in the file (sparse). The header is
// written by hand, so it may declare channel counts that libsndfile refuses.
bool write_sparse_wav(const std::string& path, std::uint32_t rate, std::uint32_t frames, std::uint16_t channels = 1) {
  // One byte per sample, so the data size is simply frames times channels; zero channels give an
  // empty data chunk.
  const std::uint32_t bytes = frames * channels;
  std::ofstream out(path, std::ios::binary);
  // WAV fields are little-endian, so the low byte goes out first whatever the byte order of the
  // host.
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const auto u16 = [&](std::uint16_t v) {
    out.put(static_cast<char>(v & 0xFF));
    out.put(static_cast<char>(v >> 8));
  };
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: a 44-byte header counts as 36, plus the data.
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels);
  u16(channels);
  u16(8);
  out.write("data", 4);
  u32(bytes);
  // Closing flushes the header to disk before truncate sets the final length by path.
  out.close();
  // Extends the file to header plus data without writing the data: the 30-minute case has a length
  // of 86.4 MB but takes hardly any disk space.
  return ::truncate(path.c_str(), 44 + static_cast<off_t>(bytes)) == 0;
}

// A WAV worker with a scripted or the real pipeline, run on its own thread.
struct Wav {
  // Filled by the scripted pipeline and read by the test; it stays empty when the real pipeline
  // runs.
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  sstv_rx::SstvRxParams params;
  sstv_rx::Reception reception;

  // Only prepares the parameters, so a test can still change gain, wav_start or the flags before
  // start or run launches the worker.
  explicit Wav(std::string path, bool fake = true, rx_worker_fake::DecodeHook hook = {}) {
    params.wav_path = std::move(path);
    if (fake) params.pipeline = rx_worker_fake::factory(journal, std::move(hook));
  }
  // Passes a copy of params. The flags in it are shared pointers, so a test can still set stop, or
  // look at force_start, through its own params.
  void start() { reception = sstv_rx::start_reception(params); }
  // Runs to the end and returns every picture.
  std::vector<sstv_rx::ReceivedPicture> run(std::chrono::milliseconds timeout = 120s) {
    start();
    // The worker must have ended before the queue is emptied, because try_recv does not wait: an
    // earlier drain could miss the last picture. A timeout is recorded as a failure and the drain
    // still runs.
    EXPECT_TRUE(rx_worker_fake::wait_flag(*reception.ended, timeout));
    std::vector<sstv_rx::ReceivedPicture> got;
    while (auto p = reception.pictures.try_recv()) got.push_back(std::move(*p));
    return got;
  }
  sstv::RxPicture live() {
    // Copies the live picture under its lock, so the caller can look at it while the worker goes
    // on publishing.
    std::lock_guard lock(reception.live_picture->mutex);
    return reception.live_picture->value;
  }
};

// A fixed moment, so that expected picture times can be compared exactly.
core::TimePoint noon() { return *core::from_date_time(core::DateTime{2026, 12, 21, 12, 0, 0, 0, 0}); }

TEST(RxWorkerWav, SampleValuesAndChannelMixing) {
  TempDir dir;
  struct Case {
    const char* what;
    int channels;
    int subtype;
    std::vector<int> ints;
    std::vector<float> floats;
    float gain;
    std::vector<float> expected;
  };
  // Integers are left-aligned in 32 bits, as sf_write_int takes them: 16384 << 16 is stored as
  // 16384 in 16 bits and read as 16384 / 32768 = 0.5. Channels are averaged, then gain is applied
  // and the result clamped: 0.75 and 0.75 at gain 2 give 1.5, held at 1.0. The sums in the
  // three-channel case are bracketed in channel order because the floats are compared exactly.
  const std::vector<Case> cases = {
      {"16-bit", 1, SF_FORMAT_PCM_16, {16384 << 16, -32768 << 16, 1 << 16}, {}, 1.0f, {0.5f, -1.0f, 1.0f / 32768}},
      {"16-bit stereo",
       2,
       SF_FORMAT_PCM_16,
       {16384 << 16, -16384 << 16, 8192 << 16, 8192 << 16},
       {},
       1.0f,
       {0.0f, 0.25f}},
      {"24-bit", 1, SF_FORMAT_PCM_24, {4194304 << 8, 1 << 8}, {}, 1.0f, {0.5f, 1.0f / 8388608}},
      {"32-bit", 1, SF_FORMAT_PCM_32, {1 << 30}, {}, 1.0f, {0.5f}},
      {"8-bit", 1, SF_FORMAT_PCM_U8, {64 << 24, -128 << 24}, {}, 1.0f, {0.5f, -1.0f}},
      {"float, 3 channels",
       3,
       SF_FORMAT_FLOAT,
       {},
       {0.1f, 0.2f, 0.4f, 0.3f, 0.3f, 0.3f},
       1.0f,
       {((0.1f + 0.2f) + 0.4f) / 3.0f, ((0.3f + 0.3f) + 0.3f) / 3.0f}},
      {"gain and clamp", 2, SF_FORMAT_FLOAT, {}, {0.5f, -0.5f, 0.75f, 0.75f, -0.1f, -0.2f}, 2.0f, {0.0f, 1.0f, -0.3f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("mix.wav");
    std::filesystem::remove(path);
    ASSERT_TRUE(write_wav(path, c.channels, 48000, c.subtype, c.ints, c.floats));
    Wav t(path);
    t.params.gain->store(c.gain);
    t.run();
    // The decoder, the spectrum ring and the FSK receiver must all be fed the same mixed samples,
    // after gain and clamp.
    EXPECT_EQ(t.journal->decoded, c.expected);
    EXPECT_EQ(t.journal->ringed, c.expected);
    EXPECT_EQ(t.journal->fsk, c.expected);
    // A single entry shows that the pipeline was built once, at the rate of the file.
    EXPECT_EQ(t.journal->rates, std::vector<std::uint32_t>{48000});
  }
}

TEST(RxWorkerWav, ChannelAndLengthLimits) {
  TempDir dir;
  const std::string refused = "Erreur SSTV : WAV invalide ou supérieur à 30 minutes";
  {
    // Nine channels is one above the accepted eight. An empty rates list shows that the file was
    // refused before a pipeline was built.
    ASSERT_TRUE(write_wav(dir.file("nine.wav"), 9, 48000, SF_FORMAT_PCM_16, std::vector<int>(9 * 10, 0)));
    Wav t(dir.file("nine.wav"));
    t.run();
    EXPECT_EQ(t.live().status, refused);
    EXPECT_TRUE(t.journal->rates.empty());
  }
  // Channel counts the WAV reader itself refuses to open are refused with the same text.
  for (std::uint16_t channels : {0, 1025}) {
    SCOPED_TRACE(channels);
    // With 0 channels the file is a bare 44-byte header; with 1025 it holds 10 × 1025 data bytes.
    ASSERT_TRUE(write_sparse_wav(dir.file("odd.wav"), 48000, 10, channels));
    Wav t(dir.file("odd.wav"));
    t.run();
    EXPECT_EQ(t.live().status, refused);
    EXPECT_TRUE(t.journal->rates.empty());
  }
  {
    // The upper limit itself is accepted, so the pipeline is built.
    ASSERT_TRUE(write_wav(dir.file("eight.wav"), 8, 48000, SF_FORMAT_PCM_16, std::vector<int>(8 * 10, 0)));
    Wav t(dir.file("eight.wav"));
    t.run();
    EXPECT_EQ(t.journal->rates, std::vector<std::uint32_t>{48000});
  }
  {
    // 30 minutes at 48000 Hz are 30 × 60 × 48000 = 86,400,000 frames; this file has one more.
    ASSERT_TRUE(write_sparse_wav(dir.file("long.wav"), 48000, 86'400'001));
    Wav t(dir.file("long.wav"));
    t.run();
    EXPECT_EQ(t.live().status, refused);
  }
  {
    // Exactly 30 minutes is accepted: decoding starts, and the test stops it.
    ASSERT_TRUE(write_sparse_wav(dir.file("max.wav"), 48000, 86'400'000));
    Wav t(dir.file("max.wav"));
    t.start();
    // One decoded block proves that the length was accepted, without running through all 30
    // minutes.
    ASSERT_TRUE(t.journal->wait_decodes(1));
    auto drained = sstv_rx::stop_and_drain(t.reception, 20s);
    EXPECT_TRUE(t.reception.has_ended());
    EXPECT_TRUE(drained.empty());
    EXPECT_NE(t.live().status, refused);
  }
}

TEST(RxWorkerWav, PathCleaningAndReaderErrors) {
  TempDir dir;
  const std::string path = dir.file("a b.wav");
  // The single sample of value 1 reads back as 1 / 32768, which lets the loop below tell that this
  // very file was opened.
  ASSERT_TRUE(write_wav(path, 1, 48000, SF_FORMAT_PCM_16, {1 << 16}));
  ASSERT_TRUE(write_wav(dir.file("double.wav"), 1, 48000, SF_FORMAT_DOUBLE, {}, {0.5f}));
  std::ofstream(dir.file("text.wav")) << "pas un fichier son";
  struct Case {
    std::string given;
    bool opens;
    std::string error_start;
  };
  // Blanks outside the quotes are removed first, then the quotes, even unequal numbers of them at
  // the two ends. What is inside stays as given, so a blank after the opening quote becomes part
  // of the path and the open fails.
  const std::vector<Case> cases = {
      {"  \"" + path + "\"  ", true, ""},
      {"\t" + path + "\n", true, ""},
      {"\"\"" + path + "\"", true, ""},
      // White space is any Unicode blank, as the workbench's enabling test counts it (U+00A0, U+3000).
      {"\u00a0\"" + path + "\"\u3000", true, ""},
      {"\" " + path + "\"", false, "Erreur SSTV : Lecture WAV impossible : "},  // blanks inside the quotes stay
      {dir.file("absent.wav"), false, "Erreur SSTV : Lecture WAV impossible : fichier ou dossier introuvable"},
      {dir.file("text.wav"), false, "Erreur SSTV : Lecture WAV impossible : le fichier n’est pas un WAV lisible ("},
      {dir.path, false, "Erreur SSTV : Lecture WAV impossible : est un dossier"},
      {dir.file("double.wav"), false, "Erreur SSTV : Lecture WAV impossible : échantillons flottants de 64 bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    Wav t(c.given);
    t.run();
    // The pipeline is built only once the file is open, so a recorded rate stands for a successful
    // open.
    EXPECT_EQ(!t.journal->rates.empty(), c.opens);
    if (c.opens) {
      EXPECT_EQ(t.journal->decoded, std::vector<float>{1.0f / 32768});
    } else {
      // rfind with position 0 matches at the start only, which makes this a prefix test; the
      // reader's own detail may follow.
      EXPECT_EQ(t.live().status.rfind(c.error_start, 0), 0u) << t.live().status;
      // The refusal reaches the live picture as a single published change.
      EXPECT_EQ(t.live().revision, 1u);
    }
  }
}

// Headers whose sizes do not match the file, written by hand (96 KB of 16-bit mono at 48000 Hz): a
// data chunk that claims more than the file holds is decoded as far as the file goes, and a header
// the reader refuses is named as such, never as a missing file.
TEST(RxWorkerWav, ClaimedSizesBeyondTheFile) {
  TempDir dir;
  // Returns the four little-endian bytes as a string, zero bytes included, so chunks can be joined
  // with +.
  const auto u32 = [](std::uint32_t v) {
    std::string b;
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
  };
  // Sixteen bytes of format: PCM, one channel, 48000 Hz, 96000 bytes per second, 2 bytes per
  // frame, 16 bits. The explicit length of 4 is needed because the zero bytes would otherwise end
  // the literals early.
  const std::string fmt_chunk = "fmt " + u32(16) + std::string("\x01\x00\x01\x00", 4) + u32(48000) + u32(96000) +
                                std::string("\x02\x00\x10\x00", 4);
  // 96,000 bytes at 2 bytes per sample make 48,000 frames, or one second.
  const std::string samples(96'000, '\0');
  // The outer size is right for the body given (4 more for "WAVE"), so only the inner chunk sizes
  // are at odds with the file.
  const auto riff = [&](const std::string& body) {
    return "RIFF" + u32(static_cast<std::uint32_t>(body.size() + 4)) + "WAVE" + body;
  };
  // In the cut case 95,999 bytes hold 47,999 whole samples and half of another; the odd byte is
  // dropped. Both refused cases keep the reader from a usable format followed by data: one puts
  // data first, the other has a chunk whose claimed size runs far past the end.
  const struct {
    const char* name;
    std::string bytes;
    std::size_t frames;       // decoded; 0: refused
    const char* error_start;  // of the live status when refused
  } cases[] = {
      {"data claims 0xFFFFFFF0", riff(fmt_chunk + "data" + u32(0xFFFFFFF0) + samples), 48'000, ""},
      {"data claims 0xFFFFFFFF", riff(fmt_chunk + "data" + u32(0xFFFFFFFF) + samples), 48'000, ""},
      {"data cut inside a sample", riff(fmt_chunk + "data" + u32(96'000) + samples.substr(0, 95'999)), 47'999, ""},
      {"data before fmt", riff("data" + u32(0xFFFFFFF0) + samples + fmt_chunk), 0,
       "Erreur SSTV : Lecture WAV impossible : le fichier n’est pas un WAV lisible ("},
      {"a chunk before data claims 0xFFFFFFF0",
       riff(fmt_chunk + "LIST" + u32(0xFFFFFFF0) + "data" + u32(96'000) + samples), 0,
       "Erreur SSTV : Lecture WAV impossible : le fichier n’est pas un WAV lisible ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("taille.wav");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    Wav t(path);
    t.run();
    const std::string status = t.live().status;
    // Holds for every case, since the file does exist whatever its header says.
    EXPECT_EQ(status.find("introuvable"), std::string::npos) << status;
    if (c.frames > 0) {
      EXPECT_EQ(t.journal->decoded.size(), c.frames) << status;
      EXPECT_EQ(status.rfind("Erreur SSTV", 0), std::string::npos) << status;
    } else {
      EXPECT_TRUE(t.journal->rates.empty());
      EXPECT_EQ(status.rfind(c.error_start, 0), 0u) << status;
    }
  }
}

TEST(RxWorkerWav, TimesCountFromTheStartOfTheRecording) {
  TempDir dir;
  const std::string path = dir.file("times.wav");
  // 1125 blocks of 4096 make 4,608,000 samples, exactly 96 s at 48000 Hz; the extra 100 force a
  // short last block after the picture is finished.
  ASSERT_TRUE(write_wav(path, 1, 48000, SF_FORMAT_PCM_U8, std::vector<int>(4'608'000 + 100, 1 << 24)));
  const auto hook = [](FakePipeline& p, std::size_t step) {
    if (step == 2) p.shown().lines = 3;  // first rows in the block ending at sample 8192
    if (step == 1125) {                  // the block ending at sample 4,608,000
      // Finishes a picture of 3 lines, then clears the shown line count, which is why the final
      // status reports 0 lines.
      p.finish_one(3);
      p.shown().lines = 0;
    }
  };
  for (bool with_start : {true, false}) {
    SCOPED_TRACE(with_start);
    Wav t(path, true, hook);
    // Set before run, as the worker gets its copy of params at the start. Without it there is no
    // reference for clock times and both stay empty.
    if (with_start) t.params.wav_start = noon();
    auto got = t.run();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(t.journal->calls(), 1126u);  // 1125 full blocks and the last 100 samples
    if (with_start) {
      // The first rows show after block 2: 8192 / 48000 s = 0.1706666 s, cut to 170666 whole
      // microseconds.
      EXPECT_EQ(got[0].start_utc, noon() + std::chrono::microseconds(170666));
      EXPECT_EQ(got[0].end_utc, noon() + std::chrono::seconds(96));
    } else {
      EXPECT_FALSE(got[0].start_utc);
      EXPECT_FALSE(got[0].end_utc);
    }
    EXPECT_EQ(t.live().status, "Fin WAV : image incomplète (0 lignes), ou aucun mode reconnu");
  }
}

TEST(RxWorkerWav, StopEndsAfterTheCurrentSampleAndForceStartIsIgnored) {
  TempDir dir;
  const std::string path = dir.file("stop.wav");
  ASSERT_TRUE(write_wav(path, 1, 48000, SF_FORMAT_PCM_16, std::vector<int>(5 * 4096, 1 << 16)));
  // Declared before the Wav because the hook captures it by reference; it is filled in once params
  // exists and before the worker runs.
  std::shared_ptr<std::atomic<bool>> stop;
  Wav t(path, true, [&](FakePipeline& p, std::size_t step) {
    // Stamps each block's number on the picture, so the published copy reveals which block it was
    // taken after.
    p.shown().revision = step;
    if (step == 3) stop->store(true);
  });
  stop = t.params.stop;
  t.params.force_start->store(true);
  t.run();
  // The file holds five blocks. Stop is raised while the third is decoded, so that one is finished
  // and the last two are not read into the decoder.
  EXPECT_EQ(t.journal->calls(), 3u);
  EXPECT_EQ(t.live().revision, 3u);  // the copy after the third block
  EXPECT_EQ(t.live().status, "En attente d’un en-tête VIS SSTV");
  // The flag is still set after the run: a WAV reception neither acts on a forced start nor clears
  // the request.
  EXPECT_TRUE(t.params.force_start->load());
  for (const auto& e : t.journal->snapshot()) EXPECT_NE(e, "manual");
  std::lock_guard lock(t.reception.live_spectrum->mutex);
  EXPECT_EQ(t.reception.live_spectrum->value.bin_hz, 0.0f);  // no final spectrum
}

TEST(RxWorkerWav, EndOfFilePublishesTheSpectrum) {
  TempDir dir;
  const std::string path = dir.file("short.wav");
  ASSERT_TRUE(write_wav(path, 1, 48000, SF_FORMAT_PCM_16, std::vector<int>(5000, 1 << 16)));
  Wav t(path);
  t.run();
  // 5000 samples split into 4096 and 904; the short block is passed on as it is, without padding.
  // Within a block the order is ring, FSK, then decode.
  EXPECT_EQ(rx_worker_fake::without_spectrum(t.journal->snapshot()),
            (std::vector<std::string>{"ring 4096", "fsk 4096", "decode 4096", "ring 904", "fsk 904", "decode 904"}));
  std::lock_guard lock(t.reception.live_spectrum->mutex);
  // The bin width is the sample rate over the transform length: 48000 / 4096 = 11.71875 Hz.
  EXPECT_EQ(t.reception.live_spectrum->value.bin_hz, 11.71875f);
}

TEST(RxWorkerWav, APictureFinishedWhileStoppingIsStillHandedOver) {
  TempDir dir;
  const std::string path = dir.file("drain.wav");
  ASSERT_TRUE(write_wav(path, 1, 48000, SF_FORMAT_PCM_16, std::vector<int>(3 * 4096, 1 << 16)));
  std::shared_ptr<std::atomic<bool>> stop;
  Wav t(path, true, [&](FakePipeline& p, std::size_t step) {
    if (step != 1) return;
    // Holds the worker inside its first decode until stop is set, so the picture is certain to be
    // finished after stopping has begun.
    rx_worker_fake::wait_flag(*stop);
    p.finish_one(100);
  });
  stop = t.params.stop;
  t.start();
  ASSERT_TRUE(t.journal->wait_decodes(1));
  // The hook is still waiting for stop, so no picture can be queued yet.
  EXPECT_FALSE(t.reception.pictures.try_recv());
  auto drained = sstv_rx::stop_and_drain(t.reception, 10s);
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].picture.lines, 100u);
  // The picture is handed over, yet the two remaining blocks are not decoded.
  EXPECT_EQ(t.journal->calls(), 1u);
}

TEST(RxWorkerWav, SilenceEndsWithTheEndOfFileStatus) {
  TempDir dir;
  const std::string path = dir.file("silence.wav");
  // Two seconds of zeros through the real pipeline, which must neither recognise a mode nor
  // deliver a picture.
  ASSERT_TRUE(write_wav(path, 1, 48000, SF_FORMAT_PCM_16, std::vector<int>(96000, 0)));
  Wav t(path, false);
  EXPECT_TRUE(t.run().empty());
  EXPECT_TRUE(t.reception.has_ended());
  EXPECT_EQ(t.live().status, "Fin WAV : image incomplète (0 lignes), ou aucun mode reconnu");
  EXPECT_EQ(t.live().sample_rate, 48000u);
}

// Whole recordings from the transmit chain, with noise, through the real decoder.
class RxWorkerWavPicture : public ::testing::TestWithParam<const char*> {};

TEST_P(RxWorkerWavPicture, DecodesWithItsStartAndEndTimes) {
  const auto& mode = rx_fixtures::mode_named(GetParam());
  // mode_named falls back to the first table row for an unknown name; without this check a
  // misspelt parameter would quietly test Scottie 1.
  ASSERT_EQ(mode.name, GetParam());
  const auto card = rx_fixtures::smooth_card(mode.width, mode.height);
  const auto signal = rx_fixtures::transmit(card, mode);
  ASSERT_FALSE(signal.empty());
  constexpr double rate = 48000.0;
  const std::size_t lead = 48000, tail = 48000;
  std::vector<float> audio(lead, 0.0f);
  audio.insert(audio.end(), signal.begin(), signal.end());
  audio.resize(audio.size() + tail, 0.0f);
  // Taken from the signal alone, since the silent seconds at both ends would lower the mean and
  // weaken the noise.
  const double power = test_support::mean_power(signal);
  audio = test_support::add_noise(audio, 20.0, rate, 7, power);

  TempDir dir;
  const std::string path = dir.file("picture.wav");
  // Writes the floats as 16-bit samples, so peaks that the noise lifts beyond full scale are
  // clipped by write_wav.
  ASSERT_TRUE(write_wav(path, 1, 48000, SF_FORMAT_PCM_16, {}, audio));
  Wav t(path, false);
  t.params.wav_start = noon();
  t.params.auto_clock = true;
  auto got = t.run();
  ASSERT_EQ(got.size(), 1u);
  const auto& pic = got[0].picture;
  EXPECT_TRUE(pic.complete);
  EXPECT_EQ(pic.mode_name, mode.name);
  ASSERT_EQ(pic.rgb.size(), card.rgb.size());
  const double psnr = test_support::psnr(pic.rgb, card.rgb);
  RecordProperty("psnr_db", std::to_string(psnr));
  EXPECT_GT(psnr, 22.0);

  // The end lies in the block where the signal's last line arrived, the start in the block of the
  // first rows, shortly after the VIS header.
  const auto seconds = [](double s) {
    return std::chrono::duration_cast<core::Clock::duration>(std::chrono::duration<double>(s));
  };
  // Seconds from the start of the file to the end of the transmission: the lead and the signal,
  // without the tail.
  const double end_s = (lead + signal.size()) / rate;
  ASSERT_TRUE(got[0].end_utc && got[0].start_utc);
  EXPECT_GE(*got[0].end_utc, noon() + seconds(end_s - 1.5));
  EXPECT_LE(*got[0].end_utc, noon() + seconds(end_s + 0.5));
  // One second of lead, the 0.91 s header and one line period; for Martin 1 about 2.36 s, so the
  // start must lie between 1.86 and 3.36 s.
  const double first_rows = lead / rate + 0.91 + sstv_modes::line_period_seconds(mode);
  EXPECT_GE(*got[0].start_utc, noon() + seconds(first_rows - 0.5));
  EXPECT_LE(*got[0].start_utc, noon() + seconds(first_rows + 1.0));
  EXPECT_TRUE(t.live().complete);
  // Only the beginning is compared, because the status goes on with the number of estimated syncs,
  // which noise may change.
  EXPECT_EQ(t.live().status.rfind("Image " + std::string(mode.name) + " terminée", 0), 0u) << t.live().status;
}

// GoogleTest allows only letters, digits and underscores in these names, so "Martin 1" becomes
// Martin1.
INSTANTIATE_TEST_SUITE_P(Modes, RxWorkerWavPicture, ::testing::Values("Martin 1", "PD120"), [](const auto& info) {
  std::string n;
  for (const char* c = info.param; *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) n += *c;
  return n;
});

}  // namespace

namespace {

TEST(RxWorkerWav, CallsignAndFinalSpectrumFromTheRealReceivers) {
  const auto& mode = rx_fixtures::mode_named("Robot 36");
  std::atomic<bool> cancel{false};
  // Calls the generator directly instead of the transmit fixture, which returns bare samples: the
  // identification is appended to the signal object itself.
  auto signal = sstv_tx::generate(rx_fixtures::smooth_card(mode.width, mode.height), mode, 48000, cancel);
  ASSERT_TRUE(signal);
  sstv_tx::append_identification(*signal, sstv_tx::TxIdentification{"Q1ABC", std::nullopt});
  // Half a second of silence before the signal, and the same again after it.
  std::vector<float> audio(24000, 0.0f);
  audio.insert(audio.end(), signal->samples->begin(), signal->samples->end());
  audio.resize(audio.size() + 24000, 0.0f);
  TempDir dir;
  const std::string path = dir.file("id.wav");
  ASSERT_TRUE(write_wav(path, 1, 48000, SF_FORMAT_FLOAT, {}, audio));
  Wav t(path, false);
  EXPECT_EQ(t.run().size(), 1u);
  std::vector<std::string> calls;
  while (auto c = t.reception.callsigns.try_recv()) calls.push_back(*c);
  // The whole list is compared, so a callsign reported twice would fail as well as a missing one.
  EXPECT_EQ(calls, std::vector<std::string>{"Q1ABC"});
  std::lock_guard lock(t.reception.live_spectrum->mutex);
  const auto& frame = t.reception.live_spectrum->value;
  EXPECT_EQ(frame.bin_hz, 11.71875f);
  // 299 bins of 11.71875 Hz cover about 3.5 kHz, far less than the 24 kHz that this sample rate
  // could show.
  EXPECT_EQ(frame.bins_db.size(), 299u);
  EXPECT_EQ(frame.peak_dbfs, -100.0f);  // the ring ends in the trailing silence
}

}  // namespace
