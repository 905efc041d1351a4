// Prints the PSNR of decoded pictures against their source for four modes, at several noise levels
// and clock errors, with the decoding speed. Noise is white Gaussian at the given SNR in 2.5 kHz;
// clock errors are real resampling of the 48 kHz transmission. Speed is audio duration over the
// decoding thread's CPU time (one core), on the clean run.
#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "dsp/resampler.hpp"
#include "sstv/sstv.hpp"
#include "sstv/sstv_tx.hpp"
#include "support/signal.hpp"

namespace {

// A test card: colour bars on top, a smooth two-way colour gradient in the middle, a grey ramp
// with rings at the bottom, so that edges, flat colour and fine detail all count.
sstv::RgbPicture test_card(std::size_t w, std::size_t h) {
  sstv::RgbPicture p = sstv::RgbPicture::filled(w, h, 0, 0, 0);
  static constexpr std::uint8_t bars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                              {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* q = p.pixel(x, y);
      const double u = static_cast<double>(x) / static_cast<double>(w),
                   v = static_cast<double>(y) / static_cast<double>(h);
      if (v < 0.25) {
        const auto* b = bars[x * 8 / w];
        q[0] = b[0], q[1] = b[1], q[2] = b[2];
      } else if (v < 0.75) {
        q[0] = static_cast<std::uint8_t>(255 * u);
        q[1] = static_cast<std::uint8_t>(255 * (v - 0.25) * 2);
        q[2] = static_cast<std::uint8_t>(255 * (1 - u));
      } else {
        const double r = std::hypot(u - 0.5, (v - 0.875) * 2);
        const double ring = 0.5 + 0.5 * std::cos(2 * std::numbers::pi * r * 12);
        const auto g = static_cast<std::uint8_t>(255 * (0.6 * u + 0.4 * ring));
        q[0] = q[1] = q[2] = g;
      }
    }
  return p;
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Row {
  std::string mode;
  double psnr[3][4] = {};  // ppm 0, +2000, −2000 × clean, 20, 10, 5 dB
  double rtf = 0.0;
};

constexpr double ppms[3] = {0.0, 2000.0, -2000.0};
constexpr double snrs[4] = {0.0, 20.0, 10.0, 5.0};  // 0: clean

void measure(const sstv_modes::SstvMode& mode, Row& row) {
  row.mode = std::string(mode.name);
  const std::atomic<bool> cancel{false};
  const auto sig = sstv_tx::generate(test_card(mode.width, mode.height), mode, 48000, cancel);
  if (!sig) return;
  for (int p = 0; p < 3; ++p) {
    std::vector<float> base = ppms[p] == 0.0 ? *sig->samples : dsp::resample(*sig->samples, 1.0 + ppms[p] * 1e-6);
    for (int s = 0; s < 4; ++s) {
      std::vector<float> audio =
          snrs[s] == 0.0 ? base : test_support::add_noise(base, snrs[s], 48000, 1000 + 10 * p + s);
      audio.resize(audio.size() + 48000, 0.0f);
      auto d = sstv::SstvDecoder::create(48000, 0.0, true, std::nullopt);
      const double t0 = thread_cpu_seconds();
      d->process(audio);
      const double t1 = thread_cpu_seconds();
      if (p == 0 && s == 0) row.rtf = static_cast<double>(audio.size()) / 48000.0 / (t1 - t0);
      auto done = d->take_finished();
      row.psnr[p][s] = done.empty() ? NAN : test_support::psnr(done[0].rgb, sig->picture.rgb);
    }
  }
}

}  // namespace

int main() {
  const std::size_t rows_of[] = {3, 0, 5, 9};  // Martin 1, Scottie 1, Robot 36, PD120
  std::vector<Row> rows(4);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < 4; ++i) workers.emplace_back([&, i] { measure(sstv_modes::MODES[rows_of[i]], rows[i]); });
  for (auto& w : workers) w.join();

  fmt::print("PSNR in dB of the decoded picture against the source (no picture: —)\n\n");
  fmt::print("| mode | clock | clean | 20 dB | 10 dB | 5 dB |\n|---|---|---|---|---|---|\n");
  for (const Row& r : rows)
    for (int p = 0; p < 3; ++p) {
      fmt::print("| {} | {:+.0f} ppm |", r.mode, ppms[p]);
      for (int s = 0; s < 4; ++s) {
        if (std::isnan(r.psnr[p][s]))
          fmt::print(" — |");
        else
          fmt::print(" {:.1f} |", r.psnr[p][s]);
      }
      fmt::print("\n");
    }
  fmt::print("\nDecoding speed, clean signal, one core (thread CPU time)\n\n| mode | real-time factor |\n|---|---|\n");
  for (const Row& r : rows) fmt::print("| {} | {:.0f} |\n", r.mode, r.rtf);
  return 0;
}
