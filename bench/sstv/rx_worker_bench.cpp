// The receive worker decoding a 30-minute 48 kHz WAV recording holding several pictures (made by
// the transmit chain, with noise at 20 dB SNR): `rtf` is recording duration over decoding time,
// `peak_mib` the process's peak resident memory during the decoding.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "sstv/sstv_rx.hpp"
#include "sstv/sstv_tx.hpp"
#include "support/process.hpp"
#include "support/signal.hpp"

namespace {

// One channel at this rate for 1800 s makes 86,400,000 samples in the file.
constexpr int kRate = 48000;
constexpr double kSeconds = 1800.0;

// Red rises with x and green with y, while the seed moves the blue ramp by 40 per picture,
// wrapping at 256, so consecutive pictures differ.
sstv::RgbPicture card(std::size_t w, std::size_t h, unsigned seed) {
  sstv::RgbPicture p = sstv::RgbPicture::filled(w, h, 0, 0, 0);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* q = p.pixel(x, y);
      q[0] = static_cast<std::uint8_t>((x * 255) / w);
      q[1] = static_cast<std::uint8_t>((y * 255) / h);
      q[2] = static_cast<std::uint8_t>((x + y + seed * 40) & 0xFF);
    }
  return p;
}

// Owns a temporary directory with the WAV inside: the constructor writes the whole recording, the
// destructor removes the directory.
struct Recording {
  std::string dir;
  std::string path;
  std::size_t pictures = 0;
  Recording() {
    dir = test_support::make_temp_dir("quelmar-rxbench");
    path = dir + "/thirty-minutes.wav";
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = kRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // Noise can push float samples past full scale; with clipping on, libsndfile saturates them in
    // the 16-bit conversion instead of letting them wrap to the opposite sign.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const char* names[] = {"Martin 1", "PD120", "Scottie 1", "Robot 36", "PD90", "Scottie 2", "Martin 2"};
    const std::size_t total = static_cast<std::size_t>(kSeconds * kRate);
    const std::vector<float> gap(5 * kRate, 0.0f);
    std::size_t written = 0;
    std::atomic<bool> cancel{false};
    // Cycles through the seven names and ends only when the next gap and picture would no longer
    // fit.
    for (unsigned i = 0;; ++i) {
      // A name that matches no row leaves the first mode of the table selected.
      const auto* mode = &sstv_modes::MODES[0];
      for (const auto& m : sstv_modes::MODES)
        if (m.name == names[i % std::size(names)]) mode = &m;
      auto signal = sstv_tx::generate(card(mode->width, mode->height, i), *mode, kRate, cancel);
      std::vector<float> part(gap);
      part.insert(part.end(), signal->samples->begin(), signal->samples->end());
      // Tested before anything is written, so a picture is stored whole or not at all, and
      // `written` stays at or below `total`; the subtraction for `rest` relies on that.
      if (written + part.size() > total) break;
      // The power is measured on the picture's signal alone: counting the five silent seconds
      // would lower the mean and with it the noise. Each part has its own noise seed.
      part = test_support::add_noise(part, 20.0, kRate, i + 1, test_support::mean_power(*signal->samples));
      sf_write_float(f, part.data(), static_cast<sf_count_t>(part.size()));
      written += part.size();
      ++pictures;
    }
    std::vector<float> rest(total - written, 0.0f);
    rest = test_support::add_noise(rest, 20.0, kRate, 999, 0.32);  // noise alone, at the pictures' level
    sf_write_float(f, rest.data(), static_cast<sf_count_t>(rest.size()));
    sf_close(f);
  }
  ~Recording() {
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the process.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Linux gives VmHWM in kB, so 204800 becomes 200 MiB; stod skips the leading blanks and stops at
// the unit. Without such a line the result is 0.
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0.0;
}

void BM_WavReception30Minutes(benchmark::State& state) {
  // Static, so the costly recording is made once, before the timed loop, and removed at process
  // exit.
  static const Recording recording;
  std::size_t received = 0;
  double peak = 0.0;
  double seconds = 0.0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak from the current size
    auto [pic_tx, pic_rx] = core::make_channel<sstv_rx::ReceivedPicture>();
    sstv_rx::SstvRxParams params;
    params.wav_path = recording.path;
    params.pictures = std::move(pic_tx);
    params.auto_clock = true;
    const auto start = std::chrono::steady_clock::now();
    // Runs on this thread, so the pictures wait in the channel and are drained after the clock has
    // been read.
    sstv_rx::run_receiver(std::move(params));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak = std::max(peak, peak_rss_mib());
    received = 0;
    while (auto p = pic_rx.try_recv()) received += p->picture.complete ? 1 : 0;
  }
  // Uses the time summed around run_receiver alone: a decoding that takes 36 s gives 1800 / 36 =
  // 50.
  state.counters["rtf"] = kSeconds * static_cast<double>(state.iterations()) / seconds;
  state.counters["pictures"] = static_cast<double>(recording.pictures);
  // Counts the last iteration only, to be compared with `pictures`, the number written into the
  // recording.
  state.counters["complete"] = static_cast<double>(received);
  state.counters["peak_mib"] = peak;
}

}  // namespace

BENCHMARK(BM_WavReception30Minutes)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
