// Files for the weather workshop's tests: a temporary folder, bytes and PNG files read back,
// patterned pictures, and the short QPSK pass the decode tests share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "image/image_load.hpp"
#include "image/picture.hpp"
#include "support/lrpt_pass.hpp"
#include "support/process.hpp"

namespace meteo_files {

namespace fs = std::filesystem;

struct TempFolder {
  fs::path path{test_support::make_temp_dir("quelmar-meteo")};
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

inline std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline sstv::RgbPicture picture_of(std::size_t w, std::size_t h, std::uint8_t seed) {
  sstv::RgbPicture p{w, h, std::vector<std::uint8_t>(w * h * 3)};
  for (std::size_t i = 0; i < p.rgb.size(); ++i) p.rgb[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return p;
}

inline sstv::RgbPicture read_png(const fs::path& path) {
  const auto bytes = file_bytes(path);
  auto decoded = image::decode_image_rgb_full(bytes);
  EXPECT_TRUE(decoded.has_value()) << path;
  return decoded ? *decoded : sstv::RgbPicture{};
}

// A short QPSK pass: three channels, five products.
inline void write_qpsk_pass(const fs::path& path) {
  namespace lrpt = test_support::lrpt;
  lrpt::generate_pass({.channels = lrpt::test_pictures(8, 2),
                       .signal_s = 6.0,
                       .channel = {.phase_rad = 1.0, .offset_hz = 2000, .es_n0_db = 12.0, .lead_s = 0.5, .seed = 3}},
                      path);
}

}  // namespace meteo_files
