// Shared pieces of the picture tests: a temporary folder, a small picture whose every pixel differs
// from its neighbours, file helpers and the committed fixtures.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/file.hpp"
#include "image/picture.hpp"
#include "support/process.hpp"

namespace image_test {

namespace fs = std::filesystem;

// A picture whose every pixel differs from its neighbours, with a marked top-left corner.
inline sstv::RgbPicture pattern(std::size_t w, std::size_t h) {
  sstv::RgbPicture p;
  p.width = w;
  p.height = h;
  p.rgb.resize(w * h * 3);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* q = p.pixel(x, y);
      q[0] = static_cast<std::uint8_t>(x * 7 + y);
      q[1] = static_cast<std::uint8_t>(y * 5 + 3 * x);
      q[2] = static_cast<std::uint8_t>((x ^ y) * 11);
    }
  p.rgb[0] = 255, p.rgb[1] = 0, p.rgb[2] = 0;
  return p;
}

inline std::string read(const fs::path& p) {
  auto bytes = core::read_file(p);
  return bytes ? *bytes : std::string("<absent>");
}

inline void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A file of tests/fixtures, by its path there.
inline std::string fixture(const std::string& name) {
  auto text = core::read_file(std::string(QUELMAR_FIXTURES_DIR) + "/" + name);
  EXPECT_TRUE(text) << name;
  return text ? *text : std::string();
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_support::make_temp_dir("quelmar-pictures"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

}  // namespace image_test
