#include "support/channel.hpp"

#include <cmath>
#include <random>

namespace test_support {

double cell_noise_sigma(double es_n0_db, double es) { return std::sqrt(es / std::pow(10.0, es_n0_db / 10.0) / 2.0); }

std::vector<std::complex<float>> add_cell_noise(std::span<const std::complex<float>> cells, double es_n0_db,
                                                std::uint64_t seed, double es) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> dist(0.0, cell_noise_sigma(es_n0_db, es));
  std::vector<std::complex<float>> out(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const double re = dist(gen);
    const double im = dist(gen);
    out[i] = {static_cast<float>(cells[i].real() + re), static_cast<float>(cells[i].imag() + im)};
  }
  return out;
}

}  // namespace test_support
