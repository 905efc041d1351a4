// Photos brought in from real files into a temporary data folder: the fitting by the import
// choice, the entries kept in "rero", the typed path, the dialog's answers and the choice file.
#include "composer/photo_import_rows.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "composer/compose_canvas.hpp"
#include "image/image_export.hpp"
#include "image/image_load.hpp"
#include "library/gallery_storage.hpp"
#include "support/fake_program.hpp"
#include "support/process.hpp"
#include "ui/frame_harness.hpp"

namespace fs = std::filesystem;
using sstv_library::ImportFormat;

namespace {

// Brings PNG files written by the tests into a temporary library and checks what stays in memory
// against what lands in "rero". Photos arrive through the dialog's answer, a typed path or a drop;
// the dialog and drop routes also set the composer's background, the typed path only adds an
// entry. In the fixture, png() makes the source files and stored() reads the newest entry back
// from disk and compares it with its record. The remaining tests cover the rendered size of a
// composition, the file that remembers the import choice and the decoding of raw bytes.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PhotoImport : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-import");
    // The library lives in "data" beneath the test folder, so the source pictures written next to
    // it never mix with stored ones, and removing dir_ clears both.
    library_ = sstv_library::LibraryState(sstv_library::open_library(dir_ / "data"));
    library_.status.clear();
  }
  void TearDown() override {
    // Both states are emptied before the folder under them goes.
    composer_ = {};
    library_ = {};
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A PNG of `w` × `h` in the test folder, its right half blue and left half red.
  fs::path png(const std::string& name, std::size_t w, std::size_t h) {
    auto p = image::RgbPicture::filled(w, h, 200, 0, 0);
    // The blue half starts at column w / 2. Neither colour is black, so black pixels in a stored
    // picture can only be bands added by the fitting.
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = w / 2; x < w; ++x) p.pixel(x, y)[0] = 0, p.pixel(x, y)[2] = 200;
    const fs::path path = dir_ / name;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // when its path is returned. A name used twice overwrites the earlier picture.
    std::ofstream(path, std::ios::binary) << *image::encode_png(static_cast<int>(w), static_cast<int>(h), p.rgb);
    return path;
  }
  // The stored picture of the newest entry, read back from "rero".
  image::RgbPicture stored() {
    // EXPECT followed by a plain return, because GoogleTest's ASSERT macros work only in functions
    // that return void. On failure the caller gets an empty picture, and its size checks then fail
    // too.
    EXPECT_FALSE(library_.entries.empty());
    if (library_.entries.empty()) return {};
    // New entries go to the front of the list.
    const records::Entry& e = library_.entries.front();
    EXPECT_EQ(e.mode, "Import");
    auto picture = image::load_image_rgb(dir_ / "data" / "rero" / (e.id + ".png"));
    EXPECT_TRUE(picture) << (picture ? "" : picture.error());
    // A stored photo is a pair of files with the same id: the picture and its JSON sidecar.
    EXPECT_TRUE(fs::exists(dir_ / "data" / "rero" / (e.id + ".json")));
    if (!picture) return {};
    EXPECT_EQ(e.width, picture->width);
    EXPECT_EQ(e.height, picture->height);
    // An imported photo counts as fully received: its line count equals its height and complete is
    // set.
    EXPECT_EQ(e.lines, picture->height);
    EXPECT_TRUE(e.complete);
    return std::move(*picture);
  }

  frames::Harness h_{ImVec2(900, 700)};
  fs::path dir_;
  sstv_library::LibraryState library_;
  sstv_composer::ComposerState composer_;
};

// Compares with exact zeros, which holds because PNG loses nothing. The coordinates must lie
// inside the picture.
bool black(const image::RgbPicture& p, std::size_t x, std::size_t y) {
  return p.pixel(x, y)[0] == 0 && p.pixel(x, y)[1] == 0 && p.pixel(x, y)[2] == 0;
}

}  // namespace

// The photo dialog's path: loaded, fitted, kept, selected and made the background.
TEST_F(PhotoImport, ImportChoiceSizesOnRealFiles) {
  struct Case {
    const char* name;
    ImportFormat format;
    std::size_t w, h;
    std::size_t out_w, out_h;
  };
  // Crop and Entire give 640 × 512 when the source reaches that size both ways, else 320 × 256: a
  // width of 639 is one pixel short and falls to the small size. Unchanged keeps the size that was
  // loaded, and loading brings 5000 × 4000 down by 3.90625 to 1280 × 1024.
  const std::vector<Case> cases{
      {"640 × 512 kept with Crop", ImportFormat::Crop, 640, 512, 640, 512},
      {"640 × 512 kept with Entire", ImportFormat::Entire, 640, 512, 640, 512},
      {"639 × 512 to the small size", ImportFormat::Crop, 639, 512, 320, 256},
      {"1000 × 700 Unchanged", ImportFormat::Unchanged, 1000, 700, 1000, 700},
      {"1000 × 700 cropped", ImportFormat::Crop, 1000, 700, 640, 512},
      {"5000 × 4000 Unchanged at the loader's size", ImportFormat::Unchanged, 5000, 4000, 1280, 1024},
      {"5000 × 4000 loaded at 1280 × 1024 then fitted", ImportFormat::Entire, 5000, 4000, 640, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    library_.import_format = c.format;
    // The library is not emptied between cases, so each one looks for a single entry more.
    const std::size_t before = library_.entries.size();
    sstv_composer::import_photo_file(composer_, library_, png("photo.png", c.w, c.h), h_.context());
    EXPECT_EQ(library_.status, sstv_composer::kPhotoAdded);
    ASSERT_EQ(library_.entries.size(), before + 1);
    EXPECT_EQ(library_.entries.front().title, "photo");
    const auto picture = stored();
    EXPECT_EQ(picture.width, c.out_w);
    EXPECT_EQ(picture.height, c.out_h);
    ASSERT_TRUE(composer_.background_photo);
    // The background and the file in "rero" hold the same fitted pixels; the comparison can be
    // exact since the stored format is lossless.
    EXPECT_EQ(*composer_.background_photo, picture);
    EXPECT_EQ(library_.selected_id, library_.entries.front().id);
    EXPECT_TRUE(composer_.preview_stamp.empty());
  }
}

TEST_F(PhotoImport, PortraitInEntireBetweenTwoBandsOf64) {
  library_.import_format = ImportFormat::Entire;
  sstv_composer::import_photo_file(composer_, library_, png("portrait.png", 600, 800), h_.context());
  const auto p = stored();
  ASSERT_EQ(p.width, 320u);
  ASSERT_EQ(p.height, 256u);
  // 600 × 800 fits 256 lines at 256 / 800 = 0.32, which gives a width of 192 and leaves (320 −
  // 192) / 2 = 64 columns on either side. The picture covers columns 64 to 255, so 63 and 256 are
  // the bands' innermost columns. The three heights show that the bands run from top to bottom.
  for (std::size_t y : {0u, 100u, 255u}) {
    EXPECT_TRUE(black(p, 63, y));
    EXPECT_FALSE(black(p, 65, y));
    EXPECT_FALSE(black(p, 254, y));
    EXPECT_TRUE(black(p, 256, y));
  }
}

TEST_F(PhotoImport, DialogAnswers) {
  // A 4 × 4 picture no import here would produce: as long as the width reads 4, the background was
  // not replaced.
  composer_.background_photo = image::RgbPicture::filled(4, 4, 9, 9, 9);
  library_.status = "avant";
  // Cancelled: nothing changes.
  sstv_composer::take_photo_answer(composer_, library_, sstv_composer::PhotoAnswer(std::nullopt), h_.context());
  EXPECT_EQ(library_.status, "avant");
  EXPECT_EQ(composer_.background_photo->width, 4u);
  // No zenity: its French text, nothing else.
  sstv_composer::take_photo_answer(
      composer_, library_,
      sstv_composer::PhotoAnswer(core::fail(std::string("Fenêtre de choix de fichier indisponible"))), h_.context());
  EXPECT_EQ(library_.status, "Fenêtre de choix de fichier indisponible");
  EXPECT_EQ(composer_.background_photo->width, 4u);
  // An unreadable file: the loader's text, no entry.
  sstv_composer::take_photo_answer(composer_, library_, sstv_composer::PhotoAnswer(dir_ / "absent.png"), h_.context());
  EXPECT_FALSE(library_.status.empty());
  // The loader chooses the wording, so the test asks only for some text other than the success
  // message.
  EXPECT_NE(library_.status, sstv_composer::kPhotoAdded);
  EXPECT_TRUE(library_.entries.empty());
  EXPECT_EQ(composer_.background_photo->width, 4u);
  // A path: imported.
  sstv_composer::take_photo_answer(composer_, library_, sstv_composer::PhotoAnswer(png("chat noir.jpg.png", 320, 256)),
                                   h_.context());
  EXPECT_EQ(library_.status, sstv_composer::kPhotoAdded);
  ASSERT_EQ(library_.entries.size(), 1u);
  // The title is the file name without its last extension only, so ".jpg" stays.
  EXPECT_EQ(library_.entries[0].title, "chat noir.jpg");
}

// The store fails ("rero" is a file): the background, the selection and the entries stay.
TEST_F(PhotoImport, AFailingStoreLeavesTheBackground) {
  fs::remove_all(dir_ / "data" / "rero");
  // A plain file where the folder should be makes storing fail whatever rights the test runs with,
  // which removing write permission would not do for root.
  std::ofstream(dir_ / "data" / "rero") << "pas un dossier";
  composer_.background_photo = image::RgbPicture::filled(4, 4, 9, 9, 9);
  // A known stamp, so that a reset of the preview would be noticed.
  composer_.preview_stamp = "rendu";
  const auto photo = image::RgbPicture::filled(320, 256, 1, 2, 3);
  const auto kept = sstv_composer::add_photo_as_background(composer_, library_, photo, "Image collée", h_.context());
  // The failure comes back as an error and changes nothing: background, stamp, selection and
  // entries may move only once the photo is stored. Swapping that order would show a background
  // that the library does not hold.
  ASSERT_FALSE(kept);
  EXPECT_FALSE(kept.error().empty());
  EXPECT_EQ(composer_.background_photo->width, 4u);
  EXPECT_EQ(composer_.preview_stamp, "rendu");
  EXPECT_FALSE(library_.selected_id);
  EXPECT_TRUE(library_.entries.empty());
  // The same failure by way of a file: this function returns nothing to check, so its outcome is
  // read from the status.
  sstv_composer::import_photo_file(composer_, library_, png("a.png", 320, 256), h_.context());
  EXPECT_NE(library_.status, sstv_composer::kPhotoAdded);
  EXPECT_EQ(composer_.background_photo->width, 4u);
}

TEST_F(PhotoImport, TypedPathsWithSpacesAndQuotes) {
  const fs::path file = png("ma photo.png", 1000, 700);
  // Spaces and tabs around the path go first, then the quotes that enclosed it; the space inside
  // the name stays.
  EXPECT_EQ(sstv_composer::clean_import_path("  \"" + file.string() + "\"\t"), file.string());
  // Repeated quotes at both ends are removed, while the one between a and b belongs to the name.
  EXPECT_EQ(sstv_composer::clean_import_path("\"\"a\"b\"\""), "a\"b");
  library_.import_path = "  \"" + file.string() + "\" ";
  // Unchanged, so that the stored width of 1000 is the file's own and not the result of a fitting.
  library_.import_format = ImportFormat::Unchanged;
  sstv_composer::import_typed_picture(library_);
  EXPECT_EQ(library_.status, sstv_composer::kPictureImported);
  EXPECT_EQ(stored().width, 1000u);
  // The same file again: a second entry, another id, the same title; never selected.
  sstv_composer::import_typed_picture(library_);
  ASSERT_EQ(library_.entries.size(), 2u);
  // Ids must differ even for the same file imported twice in a row, as they name the files in
  // "rero".
  EXPECT_NE(library_.entries[0].id, library_.entries[1].id);
  EXPECT_EQ(library_.entries[0].title, "ma photo");
  EXPECT_EQ(library_.entries[1].title, "ma photo");
  // Unlike the photo dialog, the typed path neither selects the entry nor touches the background.
  EXPECT_FALSE(library_.selected_id);
  EXPECT_FALSE(composer_.background_photo);
  EXPECT_EQ(library_.import_path, "  \"" + file.string() + "\" ") << "the typed path stays";
  // An empty path: the loader's text, nothing stored.
  library_.import_path = "   ";
  sstv_composer::import_typed_picture(library_);
  EXPECT_NE(library_.status, sstv_composer::kPictureImported);
  EXPECT_EQ(library_.entries.size(), 2u);
}

TEST_F(PhotoImport, RenderedAtTheLargestSizeInTheBox) {
  EXPECT_FALSE(sstv_composer::render_composition(composer_, library_, {}, 800, 616)) << "no composition";
  sstv_composer::start_composition(composer_);
  struct Case {
    std::uint32_t w, h;
    float box_w, box_h;
    std::size_t out_w, out_h;
  };
  // The size is scaled by the smaller of the two ratios. For 320 × 256 in 800 × 616 these are 2.5
  // and 2.40625, so the height decides and the width becomes 770. In the 160 × 1000 box the width
  // decides, at 0.5. After the clamp, 160 × 120 grows by 5 to 800 × 600.
  for (const Case& c : std::vector<Case>{{320, 256, 800, 616, 770, 616},
                                         {800, 616, 800, 616, 800, 616},
                                         {100, 100, 800, 616, 800, 600},  // clamped to 160 × 120 first
                                         {320, 256, 160, 1000, 160, 128}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    // Written straight into the composition, which is how a size below the minimum gets in.
    composer_.composition->width = c.w;
    composer_.composition->height = c.h;
    const auto picture = sstv_composer::render_composition(composer_, library_, {}, c.box_w, c.box_h);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, c.out_w);
    EXPECT_EQ(picture->height, c.out_h);
  }
}

TEST_F(PhotoImport, ChoiceRowWritesOnlyAChange) {
  const fs::path file = dir_ / "data" / sstv_library::kImportFormatFile;
  std::error_code ec;
  // Starts without the file, so that its presence later can only come from a click. A file that is
  // already absent is no error here.
  fs::remove(file, ec);
  library_.import_format = ImportFormat::Unchanged;
  // A first frame puts the choices on record before one is looked up and clicked.
  h_.window_frame([&] { sstv_composer::show_import_crop_choice(library_.import_format, library_.data_dir); });
  ASSERT_TRUE(h_.click_label("sans modification", [&] {
    h_.window_frame([&] { sstv_composer::show_import_crop_choice(library_.import_format, library_.data_dir); });
  }));
  EXPECT_FALSE(fs::exists(file)) << "already chosen: no write";
  library_.import_format = ImportFormat::Crop;
  // A different choice updates the variable passed in and writes the file during the same click.
  ASSERT_TRUE(h_.click_label("entières (bandes noires)", [&] {
    h_.window_frame([&] { sstv_composer::show_import_crop_choice(library_.import_format, library_.data_dir); });
  }));
  EXPECT_EQ(library_.import_format, ImportFormat::Entire);
  EXPECT_EQ(read_text(file), "entiere");
  // Writer and reader must agree on these words: a word changed on one side only would lose the
  // stored choice at the next start.
  for (auto [format, word] : {std::pair{ImportFormat::Crop, "recadrer"}, std::pair{ImportFormat::Entire, "entiere"},
                              std::pair{ImportFormat::Unchanged, "aucun"}}) {
    EXPECT_EQ(sstv_composer::import_format_word(format), word);
    EXPECT_EQ(sstv_library::import_format_from_word(word), format) << "read back as written";
  }
}

// Bytes dropped without a path: decoded under the loader's caps, fitted to 1280 × 1024 either way.
TEST(DroppedBytes, DecodedUnderTheCapsAndScaledToTheBox) {
  struct Case {
    std::size_t w, h;
    std::size_t out_w, out_h;
  };
  // The box is 1280 × 1024 and small pictures are enlarged too: 320 × 256 grows by 4, 2560 × 1024
  // is halved because of its width, and 100 × 400 grows by 1024 / 400 = 2.56 to 256 × 1024.
  for (const Case& c : std::vector<Case>{{320, 256, 1280, 1024}, {2560, 1024, 1280, 512}, {100, 400, 256, 1024}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const auto p = image::RgbPicture::filled(c.w, c.h, 10, 20, 30);
    const std::string bytes = *image::encode_png(static_cast<int>(c.w), static_cast<int>(c.h), p.rgb);
    auto got = sstv_compose_canvas::picture_from_dropped_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->width, c.out_w);
    EXPECT_EQ(got->height, c.out_h);
  }
  // A PNG header claiming 9000 × 10: refused by the caps before any pixel is decoded.
  const auto small = image::RgbPicture::filled(2, 2, 0, 0, 0);
  std::string bytes = *image::encode_png(2, 2, small.rgb);
  // In a PNG the width follows the 8-byte signature and the 4-byte length and 4-byte type of IHDR,
  // so it starts at byte 16, high byte first: 0x2328 = 9000.
  bytes[16] = 0, bytes[17] = 0, bytes[18] = 0x23, bytes[19] = 0x28;  // width 9000 in IHDR
  auto refused = sstv_compose_canvas::picture_from_dropped_bytes(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  // Too short and too odd to match a picture format, so the exact error can be expected, unlike
  // the refusal above.
  const std::vector<std::uint8_t> junk{1, 2, 3, 4};
  auto unknown = sstv_compose_canvas::picture_from_dropped_bytes(junk);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), image::kUnknownFormat);
}

// Dropped files in turn: the status tells the last one; a path becomes a photo titled by its stem.
TEST_F(PhotoImport, DroppedFiles) {
  const fs::path file = png("déposée.png", 320, 256);
  // The second item has neither a path nor bytes. It adds no entry, but its hint replaces the
  // success message of the first.
  const std::vector<sstv_composer::DroppedFile> files{
      {file, {}},
      {std::nullopt, {}},
  };
  sstv_compose_canvas::take_dropped_files(composer_, library_, files, h_.context());
  EXPECT_EQ(library_.status, sstv_compose_canvas::kDropHint) << "the last file's outcome";
  ASSERT_EQ(library_.entries.size(), 1u);
  EXPECT_EQ(library_.entries[0].title, "déposée");
  ASSERT_TRUE(composer_.background_photo);
  const auto p = image::RgbPicture::filled(64, 32, 5, 6, 7);
  const std::string png_bytes = *image::encode_png(64, 32, p.rgb);
  // Without a path there is no stem to use, so the photo gets the general title "Image déposée".
  const std::vector<sstv_composer::DroppedFile> bytes_only{
      {std::nullopt, std::vector<std::uint8_t>(png_bytes.begin(), png_bytes.end())}};
  sstv_compose_canvas::take_dropped_files(composer_, library_, bytes_only, h_.context());
  EXPECT_EQ(library_.status, sstv_compose_canvas::kDropped);
  ASSERT_EQ(library_.entries.size(), 2u);
  EXPECT_EQ(library_.entries[0].title, "Image déposée");
}

// The button, the worker thread and the answer taken by the row's frames.
TEST_F(PhotoImport, OpenPhotoButtonThroughTheDialogWorker) {
  sstv_library::GalleryView view;
  // One frame of the row. Besides drawing the button, it collects the worker's answer, so nothing
  // arrives unless frames go on.
  const auto row = [&] {
    h_.window_frame([&] { sstv_composer::import_photo(composer_, library_, view, h_.context()); });
  };
  const auto wait_answer = [&] {
    // Draws until the row has taken the answer and reset photo_dialog, for at least 400 × 5 ms,
    // about two seconds. It gives up silently; the checks after it fail in that case.
    for (int i = 0; i < 400 && view.photo_dialog; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      row();
    }
  };
  const std::string button = "Ouvrir une photo et la conserver…";
  const fs::path photo = png("du disque.png", 640, 512);
  {
    const test_support::FakeProgram zenity("zenity", test_support::answering(photo.string(), 0));
    row();
    ASSERT_TRUE(h_.click_label(button, row));
    ASSERT_TRUE(view.photo_dialog) << "open while the worker runs";
    wait_answer();
  }
  EXPECT_FALSE(view.photo_dialog);
  EXPECT_EQ(library_.status, sstv_composer::kPhotoAdded);
  ASSERT_EQ(library_.entries.size(), 1u);
  EXPECT_EQ(library_.entries[0].title, "du disque");
  EXPECT_EQ(stored().width, 640u);
  // Cancelled: nothing changes.
  library_.status = "avant";
  {
    // No output and exit status 1 is how zenity reports a cancelled dialog.
    const test_support::FakeProgram zenity("zenity", test_support::answering("", 1));
    ASSERT_TRUE(h_.click_label(button, row));
    ASSERT_TRUE(view.photo_dialog);
    wait_answer();
  }
  EXPECT_FALSE(view.photo_dialog);
  EXPECT_EQ(library_.status, "avant");
  EXPECT_EQ(library_.entries.size(), 1u);
}

// A file name that is not UTF-8 gives a title with the replacement character, in memory as in the
// sidecar, whichever way the photo came in.
TEST_F(PhotoImport, TitlesOfNamesThatAreNotUtf8) {
  // The byte 0xFF never occurs in UTF-8. The literal is split because a hex escape takes in as
  // many hex digits as follow, and "b" is one.
  const fs::path file =
      png("a\xff"
          "b.png",
          320, 256);
  // EF BF BD is the UTF-8 form of U+FFFD: one invalid byte becomes one replacement character, and
  // the letters around it stay.
  const std::string expected =
      "a\xef\xbf\xbd"
      "b";
  library_.import_path = file.string();
  // The same file by the three routes, typed, dialog and drop, which must agree on the title.
  sstv_composer::import_typed_picture(library_);
  sstv_composer::import_photo_file(composer_, library_, file, h_.context());
  const std::vector<sstv_composer::DroppedFile> dropped{{file, {}}};
  sstv_compose_canvas::take_dropped_files(composer_, library_, dropped, h_.context());
  ASSERT_EQ(library_.entries.size(), 3u);
  for (const records::Entry& e : library_.entries) {
    EXPECT_EQ(e.title, expected);
    EXPECT_NE(read_text(dir_ / "data" / "rero" / (e.id + ".json")).find(expected), std::string::npos);
  }
}
