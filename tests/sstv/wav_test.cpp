/*
 * Writes mono signals to WAV through sstv_tx::write_wav and checks the bytes on disk rather than
 * the writer's own word. A test builds a signal, writes it into a fresh temporary folder and reads
 * it back with libsndfile, or with soxi as a second reader. Failure cases look at the returned
 * error text and at what the folder holds afterwards, since a refused or broken write must leave
 * neither a partial file nor a changed one.
 */
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>

#include "core/file.hpp"
#include "sstv/sstv_tx.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using sstv_tx::TxSignal;

namespace {

struct TempDir {
  fs::path path = test_support::make_temp_dir("quelmar-wav");
  // The error_code overload keeps a failed removal from throwing, which would end the process
  // inside a destructor.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // Sorted because directory iteration order is unspecified, so a test can compare the list
  // directly.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TxSignal signal_of(std::vector<float> samples, std::uint32_t rate = 48000) {
  TxSignal s;
  s.rate = rate;
  s.samples = std::make_shared<std::vector<float>>(std::move(samples));
  return s;
}

struct Wav {
  // Zeroed because libsndfile expects the format field to be 0 when opening a file for reading.
  SF_INFO info{};
  std::vector<short> frames;
};

// A file that cannot be opened gives empty frames, so comparisons with expected samples fail.
Wav read_back(const fs::path& p) {
  Wav w;
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &w.info);
  if (!f) return w;
  w.frames.resize(static_cast<std::size_t>(w.info.frames));
  // This call counts items, not frames; the two agree only because the files are mono.
  sf_read_short(f, w.frames.data(), w.info.frames);
  sf_close(f);
  return w;
}

TEST(WavExport, LevelIsCheckedFirst) {
  TempDir dir;
  const TxSignal sig = signal_of({0.8f, -0.8f});
  // Both ends, 0.01 and 1.0, are accepted. NaN needs its own case because it compares false with
  // any bound, so a plain "too low or too high" test would let it through.
  const struct {
    float level;
    bool ok;
  } cases[] = {{0.01f, true},
               {1.0f, true},
               {0.5f, true},
               {0.009f, false},
               {1.01f, false},
               {0.0f, false},
               {-0.5f, false},
               {std::numeric_limits<float>::quiet_NaN(), false},
               {std::numeric_limits<float>::infinity(), false}};
  int i = 0;
  for (const auto& c : cases) {
    const fs::path p = dir.path / ("level" + std::to_string(i++) + ".wav");
    const auto r = sstv_tx::write_wav(p, sig, c.level);
    EXPECT_EQ(r.has_value(), c.ok) << c.level;
    EXPECT_EQ(fs::exists(p), c.ok) << c.level;
    if (!c.ok) {
      EXPECT_EQ(r.error(), "Niveau TX invalide");
    }
  }
}

// Samples are multiplied by the level and 32767, rounded, then limited to the 16-bit range. At
// level 1, 0.8 gives 26213.6, stored as 26214, while -1.5 stops at -32768. Limiting comes after
// the level: at 0.5, 1.5 gives 24575.25 and is kept as 24575 instead of being cut to 16384.
TEST(WavExport, SampleScalingAndFormat) {
  TempDir dir;
  const TxSignal sig = signal_of({0.0f, 0.8f, -0.8f, -1.0f, 1.0f, 1.5f, -1.5f, 0.25f, 1e-5f, -1e-5f});
  const struct {
    float level;
    std::vector<short> want;
  } cases[] = {
      {1.0f, {0, 26214, -26214, -32767, 32767, 32767, -32768, 8192, 0, 0}},
      {0.5f, {0, 13107, -13107, -16384, 16384, 24575, -24575, 4096, 0, 0}},
  };
  for (const auto& c : cases) {
    const fs::path p = dir.path / ("scaled" + std::to_string(c.level) + ".wav");
    ASSERT_TRUE(sstv_tx::write_wav(p, sig, c.level));
    const Wav w = read_back(p);
    EXPECT_EQ(w.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(w.info.channels, 1);
    EXPECT_EQ(w.info.samplerate, 48000);
    EXPECT_EQ(w.frames, c.want) << c.level;
  }
  // Only the finished file remains in the folder.
  EXPECT_EQ(dir.names().size(), 2u);
}

TEST(WavExport, RealSignalsReadBackWithLibsndfileAndSox) {
  TempDir dir;
  // The tune signal is written once although it is marked for repetition.
  const fs::path tune = dir.path / "tune.wav";
  ASSERT_TRUE(sstv_tx::write_wav(tune, *sstv_tx::tune_signal(), 1.0f));
  const Wav w = read_back(tune);
  EXPECT_EQ(w.info.frames, 48000);
  EXPECT_EQ(w.info.samplerate, 48000);
  EXPECT_EQ(w.frames[0], 0);
  EXPECT_EQ(*std::max_element(w.frames.begin(), w.frames.end()), 26214);

  // An SSTV signal at 11025 Hz, checked by sox as an outside reader.
  const std::atomic<bool> no{false};
  auto r36 = sstv_tx::generate(sstv::RgbPicture::filled(8, 8, 50, 100, 150), sstv_modes::MODES[5], 11025, no);
  ASSERT_TRUE(r36);
  const fs::path sstv = dir.path / "robot36.wav";
  ASSERT_TRUE(sstv_tx::write_wav(sstv, *r36, 0.7f));
  const Wav back = read_back(sstv);
  EXPECT_EQ(back.info.frames, 408035);
  EXPECT_EQ(back.info.samplerate, 11025);
  // The skip leaves the test here, after the libsndfile checks have already run.
  if (!test_support::on_path("soxi")) GTEST_SKIP() << "sox not installed";
  const auto info = [&](const char* flag) {
    const auto res = test_support::run({"soxi", flag, sstv.string()});
    EXPECT_EQ(res.status, 0);
    std::string out = res.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  };
  EXPECT_EQ(info("-r"), "11025");
  EXPECT_EQ(info("-c"), "1");
  EXPECT_EQ(info("-b"), "16");
  EXPECT_EQ(info("-e"), "Signed Integer PCM");
  EXPECT_EQ(info("-s"), "408035");
  EXPECT_EQ(info("-t"), "wav");
}

TEST(WavExport, ExistingFileAndMissingFolder) {
  TempDir dir;
  const fs::path p = dir.path / "keep.wav";
  {
    // The unnamed stream closes at the end of this statement, so the text is on disk before
    // write_wav meets the file.
    std::ofstream(p) << "previous content";
  }
  const auto r = sstv_tx::write_wav(p, *sstv_tx::tune_signal(), 1.0f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), core::errno_text(EEXIST));
  EXPECT_EQ(*core::read_file(p), "previous content");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"keep.wav"});

  const auto missing = sstv_tx::write_wav(dir.path / "no" / "such.wav", *sstv_tx::tune_signal(), 1.0f);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), core::errno_text(ENOENT));
  // The missing parent folder is not created on the way to the error.
  EXPECT_FALSE(fs::exists(dir.path / "no"));
}

// A write that fails part way (file size limit, like a full disk) leaves nothing behind.
TEST(WavExport, FailedWriteLeavesNoFile) {
  TempDir dir;
  const fs::path p = dir.path / "big.wav";
  const TxSignal sig = signal_of(std::vector<float>(200000, 0.5f));
  // The size limit is set in a child process so that the test runner keeps its own. 200000 samples
  // need 400000 bytes, well past the 65536 allowed.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ kills the process; ignored, the write returns an error that write_wav can
    // handle.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &lim);
    const auto r = sstv_tx::write_wav(p, sig, 1.0f);
    // _exit skips destructors, so the child does not delete the folder the parent still has to
    // inspect. Status 0 means the write succeeded, 1 that it failed with a message, 2 that it
    // failed without one.
    _exit(r ? 0 : (r.error().empty() ? 2 : 1));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);  // failed, with a message
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
