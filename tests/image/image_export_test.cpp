// Picture export: format by extension, decoded back by an independent decoder (stb_image).
#include <gtest/gtest.h>

#include <stb_image.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/file.hpp"
#include "image/image_export.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

// A row of 37 pixels takes 111 bytes, one short of the multiple of four that a BMP row must fill.
// The height differs from the width, so swapping the two would show.
constexpr int kW = 37;  // odd width: BMP rows need padding
constexpr int kH = 23;

std::vector<std::uint8_t> picture() {
  std::vector<std::uint8_t> rgb(kW * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      std::uint8_t* p = &rgb[(y * kW + x) * 3];
      p[0] = static_cast<std::uint8_t>(x * 255 / (kW - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (kH - 1));
      // The sum x + y is at most 36 + 22 = 58, so blue peaks at 40 + 174 = 214 and never wraps.
      p[2] = static_cast<std::uint8_t>(40 + (x + y) * 3);
    }
  // A distinct corner pixel, to catch flipped rows or swapped channels.
  rgb[0] = 255, rgb[1] = 0, rgb[2] = 0;
  return rgb;
}

struct Decoded {
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgb;
};

Decoded decode(const fs::path& p) {
  Decoded d;
  int n = 0;
  // The last argument asks for three channels whatever the file holds, so the bytes compare
  // directly with picture(). When decoding fails, rgb stays empty.
  stbi_uc* data = stbi_load(p.c_str(), &d.w, &d.h, &n, 3);
  if (data) {
    d.rgb.assign(data, data + d.w * d.h * 3);
    stbi_image_free(data);
  }
  return d;
}

// An unreadable file gives an empty string, which then fails the comparison with the expected
// signature.
std::string head(const fs::path& p, std::size_t n) {
  auto bytes = core::read_file(p);
  return bytes ? bytes->substr(0, n) : std::string();
}

class Export : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_support::make_temp_dir("quelmar-export"); }
  void TearDown() override { fs::remove_all(dir_); }
  // Counts the direct entries of the folder without descending, so a temporary file left beside
  // the exported picture changes the number.
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  fs::path dir_;
};

}  // namespace

TEST_F(Export, FormatFollowsTheExtensionAndDecodesBack) {
  const auto rgb = picture();
  struct Case {
    const char* name;
    std::string magic;
    // PNG and BMP are lossless and must return every byte; JPEG is held to an average error
    // instead.
    bool exact;
  } cases[] = {
      {"a.png", "\x89PNG", true},
      {"b.BMP", "BM", true},
      {"c.JPG", "\xff\xd8\xff", false},
      {"d.Jpeg", "\xff\xd8\xff", false},
  };
  for (const auto& c : cases) {
    const fs::path p = dir_ / c.name;
    ASSERT_TRUE(image::save_image_by_extension(p, kW, kH, rgb)) << c.name;
    EXPECT_EQ(head(p, c.magic.size()), c.magic) << c.name;
    const auto d = decode(p);
    ASSERT_EQ(d.w, kW) << c.name;
    ASSERT_EQ(d.h, kH) << c.name;
    if (c.exact) {
      EXPECT_EQ(d.rgb, rgb) << c.name;
    } else {
      double err = 0;
      for (std::size_t i = 0; i < rgb.size(); ++i) err += std::abs(int(d.rgb[i]) - int(rgb[i]));
      // The error is averaged over 37 × 23 × 3 = 2553 channel bytes, so the summed differences
      // must stay below 15318.
      EXPECT_LT(err / rgb.size(), 6.0) << c.name;
    }
  }
  EXPECT_EQ(entries(), 4u) << "aucun fichier temporaire ne reste";
}

TEST_F(Export, WrongExtensionCreatesNothing) {
  const auto rgb = picture();
  // Only the last suffix counts, so "a.png.txt" is refused, and a name that is nothing but ".png"
  // has no extension.
  for (const char* name : {"a.gif", "sans-extension", "point-final.", ".png", "a.png.txt", "a.jpgx"}) {
    auto r = image::save_image_by_extension(dir_ / name, kW, kH, rgb);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "Utiliser une extension .png, .bmp ou .jpg") << name;
  }
  EXPECT_EQ(entries(), 0u);
}

TEST_F(Export, ReplacesAnExistingFileButKeepsItWhenTheExportFails) {
  const auto rgb = picture();
  const fs::path p = dir_ / "photo.png";
  std::ofstream(p) << "ancien contenu";
  ASSERT_TRUE(image::save_image_by_extension(p, kW, kH, rgb));
  EXPECT_EQ(decode(p).rgb, rgb);

  // An encoder failure (inconsistent size) leaves the previous file whole.
  std::ofstream(p, std::ios::trunc) << "ancien contenu";
  // A width of 38 calls for 38 × 23 × 3 = 2622 bytes, but the buffer holds 2553.
  auto bad = image::save_image_by_extension(p, kW + 1, kH, rgb);
  ASSERT_FALSE(bad);
  EXPECT_EQ(*core::read_file(p), "ancien contenu");
  for (const char* name : {"photo.bmp", "photo.jpg"}) {
    // Ten bytes are far too few for the stated size. These names did not exist before, so the
    // failed export must not create them.
    EXPECT_FALSE(image::save_image_by_extension(dir_ / name, kW, kH, {rgb.data(), 10}));
    EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  }
  EXPECT_EQ(entries(), 1u);
}

TEST_F(Export, SystemErrorsAreReturnedAsTheyAre) {
  const auto rgb = picture();
  auto missing = image::save_image_by_extension(dir_ / "absent" / "x.png", kW, kH, rgb);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), core::errno_text(ENOENT));

  // A folder in the way: the rename fails, the folder stays, no temporary is left.
  fs::create_directories(dir_ / "dossier.bmp" / "dedans");
  auto blocked = image::save_image_by_extension(dir_ / "dossier.bmp", kW, kH, rgb);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(fs::is_directory(dir_ / "dossier.bmp" / "dedans"));
  // Only "dossier.bmp" is counted, since "dedans" lies inside it; a leftover temporary would make
  // two.
  EXPECT_EQ(entries(), 1u);
}
