// Prints the share of LRPT frames that pass Reed-Solomon against Es/N0 (= Eb/N0 for the rate-1/2
// code on QPSK), 0 to 6 dB, for QPSK and OQPSK at 250 kHz, through the whole decode job: 16 s
// passes from the test generator, 5 kHz off with a Doppler sweep and a 50 ppm clock error.
// "tracking": 12 dB for the first 4 s of signal, then the level of the row; frames sent at that
// level are counted. "from the start": the level of the row throughout; frames sent after the
// first 2 s of signal are counted.
#include <cstdio>
#include <filesystem>
#include <set>

#include "support/lrpt_pass.hpp"
#include "support/process.hpp"
#include "weather/meteor_lrpt.hpp"

namespace {

namespace lrpt = test_support::lrpt;

double frame_share(const std::filesystem::path& folder, bool oqpsk, double es_n0_db, bool tracking,
                   std::uint64_t seed) {
  const auto [spec, counted_from] = lrpt::quality_pass(oqpsk, es_n0_db, tracking, seed);
  const auto path = folder / "q.wav";
  const auto pass = lrpt::generate_pass(spec, path);
  auto reader = meteor_lrpt::open_iq_wav(path.string());
  if (!reader) return -1.0;
  std::set<std::uint32_t> good;
  auto d = meteor_lrpt::new_decoder({.frame_tap = [&good](std::span<const std::uint8_t, 1024> f) {
    good.insert(std::uint32_t{f[6]} << 16 | std::uint32_t{f[7]} << 8 | f[8]);
  }});
  if (!meteor_lrpt::decode_reader(*reader, oqpsk, nullptr, nullptr, std::move(d))) return -1.0;
  std::size_t sent = 0, passed = 0;
  for (std::size_t f = 0; f < pass.frames.size(); ++f)
    if (pass.frames[f].start_s >= counted_from) {
      ++sent;
      passed += good.contains(static_cast<std::uint32_t>(f));
    }
  return sent ? static_cast<double>(passed) / static_cast<double>(sent) : -1.0;
}

}  // namespace

int main() {
  const std::filesystem::path folder = test_support::make_temp_dir("quelmar-lrpt-quality");
  std::printf(
      "| Es/N0 | QPSK tracking | QPSK from the start | OQPSK tracking | OQPSK from the start "
      "|\n|---|---|---|---|---|\n");
  for (int db = 0; db <= 6; ++db) {
    std::printf("| %d dB |", db);
    for (const bool oqpsk : {false, true})
      for (const bool tracking : {true, false}) {
        // Three seeded passes per cell: the mean share.
        double sum = 0.0;
        for (std::uint64_t seed = 1; seed <= 3; ++seed) sum += frame_share(folder, oqpsk, db, tracking, seed + 10 * db);
        std::printf(" %.1f %% |", 100.0 * sum / 3.0);
        std::fflush(stdout);
      }
    std::printf("\n");
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
