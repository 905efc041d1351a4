// Command-line companion of the LRPT benches: writes a synthetic pass, or decodes a recording as
// the decode job does and reports its counters, CPU time, real-time factor and peak memory.
//
//   lrpt_pass_tool make pass.wav [--rate 250000] [--seconds 600] [--oqpsk] [--es-n0 10] [--seed 1]
//   lrpt_pass_tool decode pass.wav [--oqpsk]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "lrpt_bench_pass.hpp"
#include "weather/meteor_lrpt.hpp"

namespace {

// Counts the CPU time of the whole process, all threads together, so time spent waiting is left
// out. Seconds and nanoseconds are joined into one number: 2 s and 500,000,000 ns give 2.5.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Returns 2 so that main() can pass it straight on as the exit status, distinct from the 1 of a
// recording that fails to open or decode.
int usage() {
  std::fprintf(stderr,
               "usage: lrpt_pass_tool make FILE [--rate HZ] [--seconds S] [--oqpsk] [--es-n0 DB] [--seed N]\n"
               "       lrpt_pass_tool decode FILE [--oqpsk]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1], path = argv[2];
  double rate = 250000, seconds = 600, es_n0 = 10;
  bool oqpsk = false;
  std::uint64_t seed = 1;
  // Options start after the command and the file. One that takes a value steps i over it; given
  // last, with no value, it falls through to usage(). Both commands share this loop, so decode
  // accepts --rate and the like but uses only --oqpsk.
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--oqpsk")
      oqpsk = true;
    else if (a == "--rate" && has_value)
      rate = std::atof(argv[++i]);
    else if (a == "--seconds" && has_value)
      seconds = std::atof(argv[++i]);
    else if (a == "--es-n0" && has_value)
      es_n0 = std::atof(argv[++i]);
    else if (a == "--seed" && has_value)
      seed = std::strtoull(argv[++i], nullptr, 10);
    else
      return usage();
  }
  if (command == "make") {
    const auto pass =
        test_support::lrpt::generate_pass(lrpt_bench::bench_pass(rate, oqpsk, seconds, es_n0, seed), path);
    std::printf("%s: %.1f s at %.0f Hz, %s, %zu frames, %zu packets\n", path.c_str(), pass.end_s, rate,
                oqpsk ? "OQPSK" : "QPSK", pass.frames.size(), pass.packets.size());
    return 0;
  }
  if (command != "decode") return usage();
  auto reader = meteor_lrpt::open_iq_wav(path);
  if (!reader) {
    std::fprintf(stderr, "%s\n", reader.error().c_str());
    return 1;
  }
  // 150,000,000 pairs at 250,000 Hz make 600 s. The cast keeps the fraction that an integer
  // division would drop.
  const double duration = static_cast<double>(reader->total_pairs) / reader->sample_rate;
  // Read after the recording is opened, so the CPU figure covers the decoding and the image
  // building.
  const double start = cpu_seconds();
  auto status = std::make_shared<core::Locked<meteor_lrpt::LrptStatus>>();
  auto decoded = meteor_lrpt::decode_reader(*reader, oqpsk, status, std::make_shared<std::atomic<bool>>(false));
  if (!decoded) {
    std::fprintf(stderr, "%s\n", decoded.error().c_str());
    return 1;
  }
  const auto products = meteor_lrpt::build_images(decoded->decoder);
  const double cpu = cpu_seconds() - start;
  // This local hides the function usage() for the rest of main().
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto& d = decoded->decoder;
  std::printf(
      "%.1f s at %u Hz decoded as %s: %llu frames ok, %llu image packets, %zu products, code %s, carrier %.0f Hz\n",
      duration, reader->sample_rate, oqpsk ? "OQPSK" : "QPSK", static_cast<unsigned long long>(d.inspect().frames_ok),
      static_cast<unsigned long long>(d.inspect().image_packets), products.size(),
      d.inspect().code_locked ? "locked" : "unlocked", status->value.carrier_offset_hz);
  // On Linux ru_maxrss is in KiB, hence the division; it is the peak since the process started.
  // 600 s decoded in 20 CPU seconds print a factor of 30.0.
  std::printf("CPU %.2f s, real-time factor %.1f, peak memory %ld MiB\n", cpu, duration / cpu, usage.ru_maxrss / 1024);
  return 0;
}
