// Small picture folders for the gallery tests: PNG files of a given size and age, plain files.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "image/image_export.hpp"
#include "image/picture.hpp"

namespace gallery_test {

namespace fs = std::filesystem;

// A PNG of w × h in one colour, `age` seconds older than the previous ones written (newest first
// is the listing's order, so the larger `age`, the later the file is listed).
inline void write_png(const fs::path& path, std::size_t w, std::size_t h, int age = 0, std::uint8_t shade = 90) {
  const auto picture = image::RgbPicture::filled(w, h, shade, 120, 200);
  const auto png = image::encode_png(static_cast<int>(w), static_cast<int>(h), picture.rgb).value();
  std::ofstream(path, std::ios::binary) << png;
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
}

inline void write_text(const fs::path& path, std::string_view text = "x") { std::ofstream(path) << text; }

}  // namespace gallery_test
