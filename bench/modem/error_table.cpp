// Bit and block error rates after decoding against Es/N0 (complex white noise on the cells,
// every weight 1), for the six MSC coding plans on the data cells of mode A wide, for the FAC,
// and for the fast-mode LDPC code of every constellation and rate on the same cells; then the
// Es/N0 at which 1 % of the blocks fail, interpolated on log10(BLER). A block is lost when it
// has a wrong bit or, for the LDPC code, when the decoder gives nothing; the BER counts the
// wrong bits of the blocks delivered.
//
//   build/bench/modem/modem_error_table [blocks per point, default 2000] [threads, default 7]
#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "modem/drm_fec.hpp"
#include "modem/turbo_fec.hpp"
#include "support/channel.hpp"

namespace {

using drm_cells::Qam;

struct Point {
  double es_n0 = 0;
  double ber = 0;
  double bler = 0;
  std::size_t blocks = 0;
};

using Cells = std::vector<std::complex<float>>;

// One block code under test: its size, encoder and decoder (nothing: the decoder gave up). Each
// curve runs on one thread, so a decoder may keep its buffers.
struct Coder {
  std::size_t info_bits = 0;
  std::size_t cells = 0;
  std::function<Cells(std::span<const std::uint8_t>)> encode;
  std::function<std::optional<std::span<const std::uint8_t>>(std::span<const std::complex<float>>)> decode;
};

Coder conv_coder(drm_fec::CodingPlan plan) {
  Coder c{plan.info_bits(), plan.cells, {}, {}};
  auto shared = std::make_shared<drm_fec::CodingPlan>(std::move(plan));
  c.encode = [shared](std::span<const std::uint8_t> bits) { return drm_fec::scramble_and_encode(*shared, bits); };
  c.decode = [shared, work = std::make_shared<drm_fec::DecodeWork>(),
              weights = std::vector<float>(shared->cells, 1.0f)](std::span<const std::complex<float>> cells) {
    return std::optional<std::span<const std::uint8_t>>(drm_fec::viterbi_decode(*shared, cells, weights, *work));
  };
  return c;
}

Coder ldpc_coder(std::size_t cells, std::uint64_t b, std::uint64_t rate) {
  auto code = std::make_shared<turbo_fec::LdpcCode>(turbo_fec::LdpcCode::create(cells, b, rate));
  Coder c{code->k(), cells, {}, {}};
  c.encode = [code](std::span<const std::uint8_t> bits) { return turbo_fec::encode(*code, bits); };
  c.decode = [code, work = std::make_shared<turbo_fec::DecodeWork>(),
              weights = std::vector<float>(cells, 1.0f)](std::span<const std::complex<float>> received) {
    return turbo_fec::decode(*code, received, weights, *work);
  };
  return c;
}

struct Curve {
  std::string name;
  Coder coder;
  double start = 0;
  std::vector<Point> points;
};

Point measure(const Coder& coder, double es_n0, std::size_t blocks, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::vector<std::uint8_t> bits(coder.info_bits);
  std::size_t bit_errors = 0, block_errors = 0, done = 0;
  for (; done < blocks; ++done) {
    for (auto& b : bits) b = static_cast<std::uint8_t>(gen() & 1u);
    const auto cells = test_support::add_cell_noise(coder.encode(bits), es_n0, gen());
    const auto out = coder.decode(cells);
    std::size_t wrong = 0;
    if (out)
      for (std::size_t i = 0; i < bits.size(); ++i) wrong += (*out)[i] != bits[i];
    bit_errors += wrong;
    block_errors += !out || wrong > 0;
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
    const auto p = measure(c.coder, es_n0, blocks, 1000 + static_cast<std::uint64_t>(i));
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
  const std::size_t threads = argc > 2 ? std::max(1ul, std::strtoul(argv[2], nullptr, 10)) : 7;
  const std::size_t n = drm_cells::CellPlan::create(drm_cells::RobustnessMode::A, true).count(drm_cells::CELL_DATA);
  std::vector<Curve> curves;
  curves.push_back({"FAC (4-QAM 3/5, 45 cells)", conv_coder(drm_fec::fac_plan()), -2.0, {}});
  curves.push_back({"4-QAM prot. 0 (3/5)", conv_coder(drm_fec::msc_plan(Qam::Q4, 0, n)), -2.0, {}});
  curves.push_back({"4-QAM prot. 1 (3/5)", conv_coder(drm_fec::msc_plan(Qam::Q4, 1, n)), -2.0, {}});
  curves.push_back({"16-QAM prot. 0 (1/3, 2/3)", conv_coder(drm_fec::msc_plan(Qam::Q16, 0, n)), 2.0, {}});
  curves.push_back({"16-QAM prot. 1 (1/2, 3/4)", conv_coder(drm_fec::msc_plan(Qam::Q16, 1, n)), 4.0, {}});
  curves.push_back({"64-QAM prot. 0 (1/4, 1/2, 3/4)", conv_coder(drm_fec::msc_plan(Qam::Q64, 0, n)), 7.0, {}});
  curves.push_back({"64-QAM prot. 1 (1/3, 2/3, 4/5)", conv_coder(drm_fec::msc_plan(Qam::Q64, 1, n)), 9.0, {}});
  const char* const rates[] = {"1/2", "2/3", "3/4", "5/6"};
  const char* const qams[] = {"4", "16", "64"};
  const double starts[3][4] = {{-1.0, 1.0, 2.0, 3.0}, {4.0, 7.0, 8.0, 9.5}, {10.0, 13.0, 14.0, 15.5}};
  for (std::uint64_t b = 1; b <= 3; ++b)
    for (std::uint64_t r = 0; r < 4; ++r)
      curves.push_back(
          {fmt::format("LDPC {}-QAM {}", qams[b - 1], rates[r]), ldpc_coder(n, b, r), starts[b - 1][r], {}});

  // Curves shared out over the threads; each uses its own seeds, so the figures do not depend
  // on the scheduling.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (std::size_t i; (i = next++) < curves.size();) run_curve(curves[i], blocks);
    });
  for (auto& t : pool) t.join();

  fmt::print("Plans and codes on the {} data cells of mode A wide; {} blocks per point.\n\n", n, blocks);
  fmt::print("| plan | info bits | bits per cell | Es/N0 at 1 % BLER |\n|---|---|---|---|\n");
  for (const auto& c : curves) {
    const auto x = one_percent(c);
    fmt::print("| {} | {} | {:.2f} | {} |\n", c.name, c.coder.info_bits,
               static_cast<double>(c.coder.info_bits) / static_cast<double>(c.coder.cells),
               x ? fmt::format("{:.1f} dB", *x) : "–");
  }
  fmt::print("\n| plan | Es/N0 (dB) | BER | BLER | blocks |\n|---|---|---|---|---|\n");
  for (const auto& c : curves)
    for (const auto& p : c.points)
      fmt::print("| {} | {:.1f} | {:.2e} | {:.4f} | {} |\n", c.name, p.es_n0, p.ber, p.bler, p.blocks);
}
