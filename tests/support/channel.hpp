// Synthetic channel for the coding tests: complex white Gaussian noise on QAM cells at a chosen
// Es/N0 per cell.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace test_support {

// Noise standard deviation of each of the in-phase and quadrature parts that gives `es_n0_db`
// for cells of mean energy `es`: N0 = es / 10^(Es/N0 / 10), split evenly between the two parts.
double cell_noise_sigma(double es_n0_db, double es = 1.0);

// The cells plus seeded complex white Gaussian noise at `es_n0_db` (cell energy `es`).
std::vector<std::complex<float>> add_cell_noise(std::span<const std::complex<float>> cells, double es_n0_db,
                                                std::uint64_t seed, double es = 1.0);

}  // namespace test_support
