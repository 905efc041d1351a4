// Bit and block error rates after decoding against Es/N0 (complex white noise on the cells,
// every weight 1), for the six MSC coding plans on the data cells of mode A wide and for the FAC;
// then the Es/N0 at which 1 % of the blocks fail, interpolated on log10(BLER).
//
//   build/bench/modem/modem_error_table [blocks per point, default 2000]
#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "modem/drm_fec.hpp"
#include "support/channel.hpp"

namespace {

using drm_cells::Qam;

struct Point {
  double es_n0 = 0;
  double ber = 0;
  double bler = 0;
  std::size_t blocks = 0;
};

struct Curve {
  std::string name;
  drm_fec::CodingPlan plan;
  double start = 0;
  std::vector<Point> points;
};

Point measure(const drm_fec::CodingPlan& plan, double es_n0, std::size_t blocks, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::vector<std::uint8_t> bits(plan.info_bits());
  const std::vector<float> weights(plan.cells, 1.0f);
  drm_fec::DecodeWork work;
  std::size_t bit_errors = 0, block_errors = 0, done = 0;
  for (; done < blocks; ++done) {
    for (auto& b : bits) b = static_cast<std::uint8_t>(gen() & 1u);
    const auto cells = test_support::add_cell_noise(drm_fec::scramble_and_encode(plan, bits), es_n0, gen());
    const auto out = drm_fec::viterbi_decode(plan, cells, weights, work);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < bits.size(); ++i) wrong += out[i] != bits[i];
    bit_errors += wrong;
    block_errors += wrong > 0;
    if (done >= 99 && block_errors == done + 1) {  // every block lost: no need for more
      ++done;
      break;
    }
  }
  return {es_n0, static_cast<double>(bit_errors) / static_cast<double>(done * bits.size()),
          static_cast<double>(block_errors) / static_cast<double>(done), done};
}

// From `start` upwards in 0.5 dB steps until two points in a row lose no block.
void run_curve(Curve& c, std::size_t blocks) {
  int clean = 0;
  for (int i = 0; clean < 2 && i < 60; ++i) {
    const double es_n0 = c.start + 0.5 * i;
    const auto p = measure(c.plan, es_n0, blocks, 1000 + static_cast<std::uint64_t>(i));
    if (p.bler >= 1.0) c.points.clear();  // keep only the last all-lost point
    c.points.push_back(p);
    clean = p.bler == 0.0 ? clean + 1 : 0;
  }
}

std::optional<double> one_percent(const Curve& c) {
  for (std::size_t i = 1; i < c.points.size(); ++i) {
    const auto& a = c.points[i - 1];
    const auto& b = c.points[i];
    if (a.bler >= 0.01 && b.bler < 0.01) {
      if (b.bler == 0.0) return b.es_n0;  // no block lost at the next point: an upper bound
      const double la = std::log10(a.bler), lb = std::log10(b.bler);
      return a.es_n0 + (la + 2.0) / (la - lb) * (b.es_n0 - a.es_n0);
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t blocks = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  const std::size_t n = drm_cells::CellPlan::create(drm_cells::RobustnessMode::A, true).count(drm_cells::CELL_DATA);
  std::vector<Curve> curves;
  curves.push_back({"FAC (4-QAM 3/5, 45 cells)", drm_fec::fac_plan(), -2.0, {}});
  curves.push_back({"4-QAM prot. 0 (3/5)", drm_fec::msc_plan(Qam::Q4, 0, n), -2.0, {}});
  curves.push_back({"4-QAM prot. 1 (3/5)", drm_fec::msc_plan(Qam::Q4, 1, n), -2.0, {}});
  curves.push_back({"16-QAM prot. 0 (1/3, 2/3)", drm_fec::msc_plan(Qam::Q16, 0, n), 2.0, {}});
  curves.push_back({"16-QAM prot. 1 (1/2, 3/4)", drm_fec::msc_plan(Qam::Q16, 1, n), 4.0, {}});
  curves.push_back({"64-QAM prot. 0 (1/4, 1/2, 3/4)", drm_fec::msc_plan(Qam::Q64, 0, n), 7.0, {}});
  curves.push_back({"64-QAM prot. 1 (1/3, 2/3, 4/5)", drm_fec::msc_plan(Qam::Q64, 1, n), 9.0, {}});

  // One thread per curve: each uses its own seeds, so the figures do not depend on the scheduling.
  std::vector<std::thread> threads;
  for (auto& c : curves) threads.emplace_back([&c, blocks] { run_curve(c, blocks); });
  for (auto& t : threads) t.join();

  fmt::print("MSC plans on the {} data cells of mode A wide; {} blocks per point.\n\n", n, blocks);
  fmt::print("| plan | info bits | Es/N0 at 1 % BLER |\n|---|---|---|\n");
  for (const auto& c : curves) {
    const auto x = one_percent(c);
    fmt::print("| {} | {} | {} |\n", c.name, c.plan.info_bits(), x ? fmt::format("{:.1f} dB", *x) : "–");
  }
  fmt::print("\n| plan | Es/N0 (dB) | BER | BLER | blocks |\n|---|---|---|---|---|\n");
  for (const auto& c : curves)
    for (const auto& p : c.points)
      fmt::print("| {} | {:.1f} | {:.2e} | {:.4f} | {} |\n", c.name, p.es_n0, p.ber, p.bler, p.blocks);
}
