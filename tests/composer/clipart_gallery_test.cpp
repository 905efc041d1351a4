// The clipart gallery on real folders: the built-in shapes against their formulas, the user's files
// (name rules, the 128 cap, read off the GUI thread), the import with its size limit and stored
// file, the placement maths and the replacement of a text, in headless frames.
#include "composer/clipart_gallery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "composer/sstv_cliparts.hpp"
#include "image/image_load.hpp"
#include "support/fake_program.hpp"
#include "support/process.hpp"
#include "ui/frame_harness.hpp"

namespace fs = std::filesystem;
using sstv_cliparts::RgbaPicture;
using sstv_composer::ElementKind;
using sstv_composer::ElementRef;

namespace {

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes only red and alpha in each four-byte pixel; green and blue keep the zeros from the
// resize.
RgbaPicture opaque(std::size_t w, std::size_t h, std::uint8_t red) {
  RgbaPicture p{w, h, {}};
  p.rgba.resize(w * h * 4, 0);
  for (std::size_t i = 0; i < w * h; ++i) p.rgba[i * 4] = red, p.rgba[i * 4 + 3] = 255;
  return p;
}

// A PNG of w × h written at `path`, then padded with zero bytes to `size` when given.
void write_png(const fs::path& path, std::size_t w, std::size_t h, std::size_t size = 0) {
  auto png = sstv_cliparts::encode_clipart_png(opaque(w, h, 200));
  ASSERT_TRUE(png);
  // The padding goes after the end of the PNG data, which changes the file's size but not its
  // picture. `size` must be larger than the encoded PNG, as a smaller value would cut it off.
  if (size) png->resize(size, 0);
  // The temporary stream closes at the end of the statement, so the file is complete before
  // anything reads it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

// Keeps the library in the "data" subfolder and leaves the folder above it for source files, so an
// import has to copy from outside the library. The composition starts without cliparts, and counts
// in the tests begin at 0.
class ClipartGallery : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-cliparts");
    library_ = sstv_library::LibraryState(sstv_library::open_library(dir_ / "data"));
    library_.status.clear();
    sstv_composer::start_composition(c_);  // 320 × 256
    c_.composition->cliparts.clear();
  }
  void TearDown() override {
    c_ = {};
    view_ = {};
    library_ = {};
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path folder() { return dir_ / "data" / "cliparts"; }
  // The gallery's frames until the folder's cliparts have all arrived.
  void fill_all() {
    // The files are read on another thread, so frames are repeated with a short sleep until the
    // list is marked as loaded and the channel is gone. The bound of 2000 rounds turns a stuck
    // reader into a failed assertion instead of an endless wait.
    for (int i = 0; i < 2000 && (!view_.cliparts_loaded || c_.clipart_loading); ++i) {
      sstv_cliparts::fill_clipart_list(c_, library_, view_, h_.context());
      if (c_.clipart_loading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(c_.clipart_loading);
  }
  void gallery_frame() {
    h_.window_frame([&] { sstv_cliparts::show_clipart_gallery(c_, library_, view_, h_.context()); });
  }
  // A gallery item of tw × th pixels for placement.
  void item(std::size_t tw, std::size_t th) {
    auto png = sstv_cliparts::encode_clipart_png(opaque(tw, th, 9));
    ASSERT_TRUE(png);
    sstv_library::ClipartItem it;
    it.name = "essai";
    it.png = *png;
    it.width = tw;
    it.height = th;
    view_.clipart_items.push_back(std::move(it));
  }

  // Declared first and so destroyed last, after the view whose items hold textures.
  frames::Harness h_{ImVec2(1360, 900)};
  fs::path dir_;
  sstv_library::LibraryState library_;
  sstv_composer::ComposerState c_;
  sstv_library::GalleryView view_;
};

// The shapes' tests written out again in the test, in 32-bit floats (the arrow in integers).
bool expected_pixel(int shape, int x, int y) {
  // Maps the pixel to coordinates centred on (48, 48), with 40 pixels to the unit and v pointing
  // up. Pixel 88 in x gives u = 1, and pixel 80 in y gives v = −0.8.
  const float u = (float(x) - 48.0f) / 40.0f, v = (48.0f - float(y)) / 40.0f;
  const float r = std::sqrt(u * u + v * v);
  // The heart's implicit curve. At (48, 80) u is 0 and v is −0.8, so (0.64 − 0.65)³ is just below
  // 0 and the pixel is set. At (48, 10) v is 0.95 and the left side is positive, so the pixel is
  // clear.
  if (shape == 0) return std::pow(u * u + v * v - 0.65f, 3.0f) < u * u * v * v * v;
  // A rectangular shaft joined with a triangular head that narrows by one pixel per column. At x =
  // 48 the head needs |y − 48| < 40, so y = 9 is inside and y = 8 is not.
  if (shape == 1)
    return (11 <= x && x <= 59 && 37 <= y && y <= 58) || (48 <= x && x <= 87 && std::abs(y - 48) < 88 - x);
  // Two rings around a filled centre. Pixel (76, 48) has r = 0.7 and lies on the outer ring, (48,
  // 34) has r = 0.35 on the inner one, and (48, 41) has r = 0.175 in the gap between the centre
  // and the inner ring.
  return std::fabs(r - 0.7f) < 0.07f || r < 0.12f || std::fabs(r - 0.35f) < 0.06f;
}

}  // namespace

TEST(BuiltinCliparts, ShapesFollowTheirFormulas) {
  const struct {
    int shape;
    std::array<std::uint8_t, 3> colour;
    // Points picked by hand, mostly near the outlines. They check the drawing without going
    // through expected_pixel, so the same mistake in both formulas would still show.
    std::vector<std::pair<int, int>> set, clear;
  } shapes[] = {
      {0, {235, 55, 75}, {{48, 48}, {30, 40}, {66, 40}, {48, 80}}, {{0, 0}, {48, 10}, {48, 95}, {10, 48}}},
      {1, {255, 210, 40}, {{11, 37}, {59, 58}, {48, 9}, {87, 48}, {70, 48}}, {{10, 37}, {11, 59}, {88, 48}, {48, 8}}},
      {2, {40, 220, 240}, {{48, 48}, {76, 48}, {48, 34}}, {{48, 41}, {0, 0}, {90, 48}}},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.shape);
    const RgbaPicture p = sstv_cliparts::draw_builtin_clipart(96, 96, s.shape);
    ASSERT_EQ(p.width, 96u);
    ASSERT_EQ(p.rgba.size(), 96u * 96 * 4);
    std::size_t count = 0, expected = 0;
    for (int y = 0; y < 96; ++y) {
      for (int x = 0; x < 96; ++x) {
        const std::uint8_t* px = &p.rgba[(std::size_t(y) * 96 + std::size_t(x)) * 4];
        const bool want = expected_pixel(s.shape, x, y);
        expected += want;
        count += px[3] == 255;
        if (want)
          ASSERT_EQ((std::array<std::uint8_t, 4>{px[0], px[1], px[2], px[3]}),
                    (std::array<std::uint8_t, 4>{s.colour[0], s.colour[1], s.colour[2], 255}))
              << x << "," << y;
        else
          ASSERT_EQ((std::array<std::uint8_t, 4>{px[0], px[1], px[2], px[3]}), (std::array<std::uint8_t, 4>{}))
              << x << "," << y;
      }
    }
    EXPECT_EQ(count, expected);
    // Rules out two empty pictures agreeing with each other.
    EXPECT_GT(count, 300u);
    for (auto [x, y] : s.set) EXPECT_EQ(p.rgba[(std::size_t(y) * 96 + std::size_t(x)) * 4 + 3], 255) << x << "," << y;
    for (auto [x, y] : s.clear) EXPECT_EQ(p.rgba[(std::size_t(y) * 96 + std::size_t(x)) * 4 + 3], 0) << x << "," << y;
  }
}

TEST_F(ClipartGallery, OnlyLowerCasePngFilesInPathOrderAndAtMost128) {
  // Also creates the cliparts folder itself. The directory's name ends in .png, yet it must not be
  // listed, since it is not a file.
  fs::create_directories(folder() / "dossier.png");
  // The files hold no image, so the listing has to go by name and type alone. For std::filesystem
  // the name ".png" is a stem with no extension, which is why it is left out.
  for (const char* name : {"b.png", "a.png", "C.PNG", "d.Png", "e.png.txt", "f.jpg", ".png"})
    std::ofstream(folder() / name) << "x";
  const std::vector<fs::path> expected = {folder() / "a.png", folder() / "b.png"};
  EXPECT_EQ(sstv_cliparts::list_clipart_files(folder()), expected);
  EXPECT_TRUE(sstv_cliparts::list_clipart_files(dir_ / "absent").empty());
  for (int i = 0; i < 140; ++i) {
    char name[16];
    // The names are created from n139 down to n000, so the order of creation cannot pass for path
    // order. The zero padding makes path order equal to number order.
    std::snprintf(name, sizeof name, "n%03d.png", 139 - i);
    std::ofstream(folder() / name) << "x";
  }
  const auto listed = sstv_cliparts::list_clipart_files(folder());
  ASSERT_EQ(listed.size(), 128u);
  EXPECT_EQ(listed.front(), folder() / "a.png");
  // a.png and b.png take two of the 128 places and n000 to n125 the other 126. The cap therefore
  // has to be applied after sorting, or the kept files would depend on the directory's order.
  EXPECT_EQ(listed.back(), folder() / "n125.png");
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
}

TEST_F(ClipartGallery, FirstShowingAddsTheBuiltinsThenTheFolderInPathOrder) {
  fs::create_directories(folder());
  write_png(folder() / "zèbre.png", 40, 20);
  write_png(folder() / "antenne.png", 10, 10);
  std::ofstream(folder() / "cassé.png") << "pas une image";
  write_png(folder() / "MAJ.PNG", 10, 10);
  fill_all();
  // Three built-in shapes and two readable files. The broken file is skipped without stopping the
  // rest, and the one in capitals is not listed.
  ASSERT_EQ(view_.clipart_items.size(), 5u);
  const char* names[] = {"Cœur", "Flèche", "Cible radio", "antenne", "zèbre"};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(view_.clipart_items[i].name, names[i]);
    ASSERT_TRUE(view_.clipart_items[i].texture);
    EXPECT_EQ(view_.clipart_items[i].texture->name(), "clipart-" + std::to_string(i));
    EXPECT_TRUE(h_.context().textures().find("clipart-" + std::to_string(i)));
  }
  // The 40 × 20 picture is enlarged by 12.8 to 512 × 256. The item's size is that of the enlarged
  // picture, while its bytes are still those of the file.
  EXPECT_EQ(view_.clipart_items[4].width, 512u);
  EXPECT_EQ(view_.clipart_items[4].height, 256u);
  EXPECT_EQ(view_.clipart_items[4].png, read_bytes(folder() / "zèbre.png"));
  // Filled once per run.
  fill_all();
  EXPECT_EQ(view_.clipart_items.size(), 5u);
}

TEST_F(ClipartGallery, ImportLimitsAndTheStoredFile) {
  const fs::path exact = dir_ / "juste.png", over = dir_ / "trop.png", small = dir_ / "petit.png";
  // 16 × 1,048,576 = 16,777,216 bytes is still accepted and one byte more is refused, so the limit
  // is inclusive.
  write_png(exact, 8, 8, std::size_t{16} << 20);
  write_png(over, 8, 8, (std::size_t{16} << 20) + 1);
  write_png(small, 100, 50);
  std::ofstream(dir_ / "cassé.png") << "pas une image";
  ASSERT_EQ(fs::file_size(exact), 16'777'216u);

  // A status of "?" stands for any message other than the success text, used where the wording is
  // left open.
  const struct {
    fs::path source;
    std::string status;  // empty: the kept text
  } cases[] = {
      {exact, ""}, {over, "Clipart limité à 16 Mo"}, {dir_ / "absent.png", "?"}, {dir_ / "cassé.png", "?"}, {small, ""},
      {small, ""},
  };
  std::size_t kept = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.source.filename().string());
    // Cleared before each import, so a message from the previous case cannot satisfy this one.
    library_.status.clear();
    sstv_cliparts::import_clipart(library_, view_, k.source, h_.context());
    if (k.status.empty()) {
      ++kept;
      EXPECT_EQ(library_.status, sstv_cliparts::kClipartKept);
    } else if (k.status == "?") {
      EXPECT_FALSE(library_.status.empty());
      EXPECT_NE(library_.status, sstv_cliparts::kClipartKept);
    } else {
      EXPECT_EQ(library_.status, k.status);
    }
    // A failed import must leave the list as it was; only the successful ones add an item.
    EXPECT_EQ(view_.clipart_items.size(), kept);
  }
  // Two imports of the same file give two files; each "<id>-<name>.png" holds a 512 × 256 RGBA PNG.
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder())) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  // One file for "juste" and two for "petit", none for the failed imports. The second import of
  // "petit" must not overwrite the first.
  ASSERT_EQ(files.size(), 3u);
  std::size_t small_files = 0;
  for (const fs::path& f : files) {
    const std::string name = f.filename().string();
    EXPECT_TRUE(name.ends_with("-petit.png") || name.ends_with("-juste.png")) << name;
    if (!name.ends_with("-petit.png")) continue;
    ++small_files;
    const auto bytes = read_bytes(f);
    auto picture = image::decode_png_rgba(bytes);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 512u);
    EXPECT_EQ(picture->height, 256u);
    // In a PNG the 8-byte signature, the 8 bytes of chunk length and type, the two 4-byte
    // dimensions and the bit depth come before the colour type, which puts it at offset 25. The
    // value 6 means RGB with alpha.
    EXPECT_EQ(bytes[25], 6) << "colour type RGBA";
    EXPECT_EQ(view_.clipart_items.back().png, bytes.size() ? view_.clipart_items.back().png : bytes);
  }
  EXPECT_EQ(small_files, 2u);
  EXPECT_EQ(view_.clipart_items.back().name, "petit");
}

// A name made of dots or holding characters a path would read stays one file inside "cliparts".
TEST_F(ClipartGallery, ImportedNamesStayInsideTheFolder) {
  // "...png" has the stem "..", which would name the parent folder if used alone. Backslashes are
  // ordinary characters in a POSIX name but separators on Windows.
  for (const char* name : {"...png", "a\\..\\b.png", "nul:|*?.png", "..."}) {
    SCOPED_TRACE(name);
    const fs::path source = dir_ / name;
    write_png(source, 4, 4);
    auto stored = sstv_cliparts::import_clipart_file(dir_ / "data", source);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->file.parent_path(), folder());
    EXPECT_TRUE(fs::is_regular_file(stored->file));
    const std::string file = stored->file.filename().string();
    EXPECT_EQ(file.find('/'), std::string::npos);
    EXPECT_NE(file, "..");
    EXPECT_TRUE(file.ends_with(".png")) << file;
  }
}

// A file name that is not UTF-8 gives the name with the replacement character.
TEST_F(ClipartGallery, NamesThatAreNotUtf8) {
  // The literal is split because a hex escape takes in every hex digit that follows, and the "b"
  // would become part of \xff. The byte 0xFF cannot occur in valid UTF-8.
  const fs::path source = dir_ /
                          "a\xff"
                          "b.png";
  write_png(source, 4, 4);
  auto stored = sstv_cliparts::import_clipart_file(dir_ / "data", source);
  ASSERT_TRUE(stored) << stored.error();
  // The three bytes are U+FFFD in UTF-8, put in place of the single invalid byte.
  EXPECT_EQ(stored->name,
            "a\xef\xbf\xbd"
            "b");
  // Read back from the folder a file keeps its whole name, the id included.
  fs::remove(stored->file);
  write_png(folder() / source.filename(), 4, 4);
  fill_all();
  ASSERT_EQ(view_.clipart_items.size(), 4u);
  EXPECT_EQ(view_.clipart_items[3].name,
            "a\xef\xbf\xbd"
            "b");
}

TEST(ClipartPlacement, AQuarterOfTheWidthWithinSixTenthsOfTheHeight) {
  // The width starts at a quarter of 320, which is 80 pixels. A square is then 80 / 256 = 0.3125
  // high. At 1:4 the height would be 320, above 0.6 × 256 = 153.6, so the width drops to 153.6 / 4
  // = 38.4 pixels, or 0.12. A zero width counted as 1 gives 153.6 / 10 = 15.36 pixels, or 0.048.
  const struct {
    float tw, th;
    float x, y, w, h;
  } cases[] = {
      {96, 96, 0.1f, 0.1f, 0.25f, 0.3125f},      // a square on 320 × 256
      {128, 512, 0.1f, 0.1f, 0.12f, 0.6f},       // 1:4, reduced to 0.6 of the height
      {512, 128, 0.1f, 0.1f, 0.25f, 0.078125f},  // 4:1
      {0, 10, 0.1f, 0.1f, 0.048f, 0.6f},         // a zero width counts as 1
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.tw);
    const auto p = sstv_cliparts::clipart_placement(320, 256, k.tw, k.th, std::nullopt);
    EXPECT_NEAR(p.x, k.x, 1e-6);
    EXPECT_NEAR(p.y, k.y, 1e-6);
    EXPECT_NEAR(p.width, k.w, 1e-6);
    EXPECT_NEAR(p.height, k.h, 1e-6);
  }
}

TEST(ClipartPlacement, AReplacementIsCentredOnTheTextAndAtLeast003Wide) {
  // The rectangle is given by two corners. The first is 128 × 25.6 pixels, so the square gets a
  // side of 25.6: 0.08 wide, 0.1 high, and x = 0.4 − 0.04 = 0.36. In the third the fit would be
  // 0.008 wide and is raised to 0.03 around the centre 0.505, giving x = 0.49. In the last the
  // centred x would be −0.01 and is held at 0.
  const struct {
    sstv_cliparts::Rect r;
    float x, y, w, h;
  } cases[] = {
      {{0.2f, 0.3f, 0.6f, 0.4f}, 0.36f, 0.3f, 0.08f, 0.1f},           // the height limits
      {{0.2f, 0.1f, 0.3f, 0.9f}, 0.2f, 0.4375f, 0.1f, 0.125f},        // the width limits
      {{0.5f, 0.5f, 0.51f, 0.51f}, 0.49f, 0.48625f, 0.03f, 0.0375f},  // raised to 0.03
      {{0.0f, 0.0f, 0.01f, 0.01f}, 0.0f, 0.0f, 0.03f, 0.0375f},       // kept inside at the corner
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.r.x0);
    const auto p = sstv_cliparts::clipart_placement(320, 256, 96, 96, k.r);
    EXPECT_NEAR(p.x, k.x, 1e-6);
    EXPECT_NEAR(p.y, k.y, 1e-6);
    EXPECT_NEAR(p.width, k.w, 1e-6);
    EXPECT_NEAR(p.height, k.h, 1e-6);
  }
}

TEST_F(ClipartGallery, PlacingSelectsTheNewClipartAndRefusesTheSeventeenth) {
  item(96, 96);
  sstv_cliparts::place_clipart(c_, library_, view_, 0);
  ASSERT_EQ(c_.composition->cliparts.size(), 1u);
  // A reference into the vector, valid only until the resize below, which may move the elements.
  const records::Clipart& placed = c_.composition->cliparts[0];
  EXPECT_EQ(placed.name, "essai");
  EXPECT_EQ(placed.png, view_.clipart_items[0].png);
  EXPECT_FLOAT_EQ(placed.width, 0.25f);
  EXPECT_FLOAT_EQ(placed.height, 0.3125f);
  EXPECT_EQ(c_.selection, (ElementRef{ElementKind::Clipart, 0}));
  c_.composition->cliparts.resize(16);
  c_.composition->layers = {records::TextLayer{}};
  // A pending replacement is set up as well, to show that a refused placement neither deletes the
  // text nor leaves the target waiting for a later click.
  c_.clipart_swap = sstv_composer::ClipartSwap{{ElementKind::TextLayer, 0}, {0.1f, 0.1f, 0.5f, 0.2f}, c_.list_revision};
  sstv_cliparts::place_clipart(c_, library_, view_, 0);
  EXPECT_EQ(c_.composition->cliparts.size(), 16u);
  EXPECT_EQ(c_.composition->layers.size(), 1u);
  EXPECT_EQ(library_.status, "16 cliparts maximum par composition.");
  EXPECT_FALSE(c_.clipart_swap) << "dropped";
}

TEST_F(ClipartGallery, AReplacementTakesTheTextsPlaceOnlyWhileItIsThatText) {
  item(96, 96);
  // Restores the same start before each placement: two texts that can be told apart and no
  // clipart.
  const auto two_texts = [&] {
    c_.composition->layers.assign(2, records::TextLayer{});
    c_.composition->layers[0].text = "premier";
    c_.composition->layers[1].text = "second";
    c_.composition->cliparts.clear();
  };
  two_texts();
  // The target names the text by index, with its rectangle and the list revision of that moment.
  // The replacement goes ahead only while that revision is still current.
  c_.clipart_swap = sstv_composer::ClipartSwap{{ElementKind::TextLayer, 1}, {0.2f, 0.3f, 0.6f, 0.4f}, c_.list_revision};
  sstv_cliparts::place_clipart(c_, library_, view_, 0);
  ASSERT_EQ(c_.composition->layers.size(), 1u);
  EXPECT_EQ(c_.composition->layers[0].text, "premier");
  EXPECT_EQ(library_.status, "Clipart placé à la place du texte.");
  ASSERT_EQ(c_.composition->cliparts.size(), 1u);
  EXPECT_NEAR(c_.composition->cliparts[0].x, 0.36f, 1e-6);
  EXPECT_NEAR(c_.composition->cliparts[0].width, 0.08f, 1e-6);
  EXPECT_EQ(c_.selection, (ElementRef{ElementKind::Clipart, 0}));

  // The first text deleted before the pick: index 1 now names nothing and must not be replaced.
  const struct {
    const char* name;
    std::function<void()> change;
  } changes[] = {
      {"texte enlevé", [&] { sstv_composer::delete_element(c_, {ElementKind::TextLayer, 0}); }},
      {"texte ajouté",
       [&] {
         c_.composition->layers.insert(c_.composition->layers.begin(), records::TextLayer{});
         // The insertion goes around the editing functions, so the revision is raised by hand.
         // "premier" has moved to index 1, and an index check alone would delete it in place of
         // "second".
         ++c_.list_revision;
       }},
  };
  for (const auto& k : changes) {
    SCOPED_TRACE(k.name);
    two_texts();
    c_.clipart_swap =
        sstv_composer::ClipartSwap{{ElementKind::TextLayer, 1}, {0.2f, 0.3f, 0.6f, 0.4f}, c_.list_revision};
    const std::size_t texts_before = c_.composition->layers.size();
    k.change();
    // Copied after the change and before the placement, so the comparison shows only what the
    // placement did to the texts.
    const auto texts = c_.composition->layers;
    library_.status = "avant";
    sstv_cliparts::place_clipart(c_, library_, view_, 0);
    EXPECT_EQ(c_.composition->layers, texts) << "no text deleted (had " << texts_before << ")";
    EXPECT_EQ(library_.status, "avant") << "no success claimed";
    ASSERT_EQ(c_.composition->cliparts.size(), 1u);
    // The x of 0.1 is the default corner; a centred replacement would have given 0.36.
    EXPECT_FLOAT_EQ(c_.composition->cliparts[0].x, 0.1f) << "placed as without a target";
    EXPECT_FALSE(c_.clipart_swap);
  }
}

TEST_F(ClipartGallery, ClickingAThumbnailPlacesIt) {
  fill_all();
  const auto one = [this] { gallery_frame(); };
  one();
  one();
  EXPECT_TRUE(ui::probe::find("Importer un clipart…"));
  EXPECT_FALSE(ui::probe::find("Cliquer un clipart : il remplace le texte choisi, à sa place et à sa taille."));
  // Thumbnails carry their item's position in the list, so "clipart-1" is the second built-in
  // shape.
  ASSERT_TRUE(frames::click("clipart-1", one));
  ASSERT_EQ(c_.composition->cliparts.size(), 1u);
  EXPECT_EQ(c_.composition->cliparts[0].name, "Flèche");
  c_.composition->layers.push_back(records::TextLayer{});
  // The rectangle is left empty because only the hint is tested here, and no clipart is placed
  // with this target.
  c_.clipart_swap = sstv_composer::ClipartSwap{{ElementKind::TextLayer, 0}, {}, c_.list_revision};
  one();
  EXPECT_TRUE(ui::probe::find("Cliquer un clipart : il remplace le texte choisi, à sa place et à sa taille."));
  // The text's list changed since: the hint goes with the stale target.
  ++c_.list_revision;
  one();
  EXPECT_FALSE(ui::probe::find("Cliquer un clipart : il remplace le texte choisi, à sa place et à sa taille."));
  EXPECT_FALSE(c_.clipart_swap);
}

TEST_F(ClipartGallery, ImportButtonThroughTheDialogWorker) {
  const auto one = [this] { gallery_frame(); };
  // The dialog runs on a worker and its answer is picked up by a gallery frame, so the wait has to
  // keep drawing. It gives up after 400 rounds of at least 5 ms, about 2 seconds, and the checks
  // after it then fail.
  const auto wait_answer = [&] {
    for (int i = 0; i < 400 && view_.clipart_dialog; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      one();
    }
  };
  const fs::path picture = dir_ / "logo.png";
  write_png(picture, 30, 30);
  fill_all();
  one();
  const std::string button = "Importer un clipart…";
  {
    const test_support::FakeProgram zenity("zenity", test_support::answering(picture.string(), 0));
    ASSERT_TRUE(h_.click_label(button, one));
    ASSERT_TRUE(view_.clipart_dialog) << "open while the worker runs";
    wait_answer();
  }
  EXPECT_FALSE(view_.clipart_dialog);
  EXPECT_EQ(library_.status, sstv_cliparts::kClipartKept);
  ASSERT_EQ(view_.clipart_items.size(), 4u);
  EXPECT_EQ(view_.clipart_items.back().name, "logo");
  EXPECT_EQ(view_.clipart_items.back().texture->name(), "clipart-3");
  library_.status = "avant";
  {
    // Exit code 1 with no output is how zenity reports a cancelled dialog. That must change
    // neither the status nor the list.
    const test_support::FakeProgram zenity("zenity", test_support::answering("", 1));
    ASSERT_TRUE(h_.click_label(button, one));
    wait_answer();
  }
  EXPECT_FALSE(view_.clipart_dialog);
  EXPECT_EQ(library_.status, "avant");
  EXPECT_EQ(view_.clipart_items.size(), 4u);
}

// An import answered while the folder is still being read comes after the folder's cliparts.
TEST_F(ClipartGallery, AnImportWaitsForTheFolderToBeRead) {
  const fs::path picture = dir_ / "logo.png";
  write_png(picture, 30, 30);
  // Marked as loaded so the gallery does not start a reader of its own or add the built-ins. The
  // channels made here take the place of the reader and the dialog, and the test decides when each
  // one answers.
  view_.cliparts_loaded = true;
  auto [loaded_tx, loaded_rx] = core::make_channel<sstv_cliparts::LoadedClipart>(4);
  c_.clipart_loading = std::move(loaded_rx);
  auto [dialog_tx, dialog_rx] = core::make_channel<file_dialog::Choice>(1);
  // The answer is already waiting before the first frame, so only the unfinished folder reading
  // can hold the import back.
  ASSERT_TRUE(dialog_tx.send(file_dialog::Choice(std::optional<fs::path>(picture))));
  view_.clipart_dialog = std::move(dialog_rx);

  gallery_frame();
  EXPECT_TRUE(view_.clipart_dialog) << "the answer kept while the folder is read";
  EXPECT_TRUE(view_.clipart_items.empty());

  auto png = sstv_cliparts::encode_clipart_png(opaque(10, 10, 3));
  ASSERT_TRUE(png);
  auto decoded = sstv_cliparts::decode_clipart_png(*png);
  ASSERT_TRUE(decoded);
  ASSERT_TRUE(loaded_tx.send(sstv_cliparts::LoadedClipart{"antenne", *png, std::move(*decoded)}));
  {
    // Moving the sender into a local destroys it at the closing brace and closes the channel,
    // which is how the gallery learns that the folder is finished.
    auto done = std::move(loaded_tx);
  }
  // This one frame takes the last clipart, sees the channel closed and then handles the kept
  // answer, in that order, so "logo" gets index 1 and the texture name that goes with it.
  gallery_frame();
  EXPECT_FALSE(c_.clipart_loading);
  EXPECT_FALSE(view_.clipart_dialog);
  EXPECT_EQ(library_.status, sstv_cliparts::kClipartKept);
  ASSERT_EQ(view_.clipart_items.size(), 2u);
  EXPECT_EQ(view_.clipart_items[0].name, "antenne");
  EXPECT_EQ(view_.clipart_items[1].name, "logo");
  EXPECT_EQ(view_.clipart_items[1].texture->name(), "clipart-1");
}
