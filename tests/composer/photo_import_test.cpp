/*
 * Tests the photo picker against a fake zenity script, and the fitting of photos to the SSTV sizes
 * 320 × 256 and 640 × 512. A picker test points PATH at a temporary folder, hands the worker the
 * sending end of a one-slot channel and reads the answer after the call returns. The fitting tests
 * paint plain pictures in memory and probe a few pixels. PATH belongs to the whole process, so
 * each fake must be destroyed before other code looks up a program.
 */
#include "composer/photo_import.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/process.hpp"

namespace fs = std::filesystem;
using sstv_composer::fit_photo_to_sstv;
using sstv_composer::PhotoAnswer;

namespace {

// A zenity stand-in first on PATH for the test's lifetime: records its arguments one a line,
// prints `answer` and ends with `status`. Without a script, PATH holds only an empty folder.
struct ZenityOnPath {
  fs::path dir{test_support::make_temp_dir("quelmar-photo-dialog")};
  // Must stay below dir: members are initialised in declaration order and this path is built from
  // it.
  fs::path log = dir / "args.txt";
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ZenityOnPath(const std::string& answer, int status, bool present = true) {
    if (present) {
      // The unnamed stream is closed at the end of this statement, so the script is complete
      // before it can run. The answer sits between single quotes in the script and must not
      // contain one itself.
      std::ofstream(dir / "zenity") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log.string()
                                    << "'\nprintf '%s' '" << answer << "'\nexit " << status << "\n";
      fs::permissions(dir / "zenity", fs::perms::owner_all);
    }
    // The folder replaces PATH rather than being prepended, so a real zenity on the machine cannot
    // answer in the "no zenity" case.
    setenv("PATH", dir.string().c_str(), 1);
  }
  ~ZenityOnPath() {
    setenv("PATH", old_path.c_str(), 1);
    // With an error code, remove_all reports a failed cleanup instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string args() const {
    std::ifstream in(log);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

// try_recv does not wait, so this also requires pick_photo to have sent its answer before it
// returns.
PhotoAnswer run_worker() {
  auto [tx, rx] = core::make_channel<PhotoAnswer>(1);
  sstv_composer::pick_photo(std::move(tx));
  auto answer = rx.try_recv();
  EXPECT_TRUE(answer.has_value());
  return answer ? std::move(*answer) : PhotoAnswer(core::fail(std::string("aucune réponse")));
}

}  // namespace

TEST(PickPhoto, AsksForImagesWithoutTitleAndSendsTheAnswer) {
  struct Case {
    const char* name;
    std::string answer;
    int status;
    bool present;
    std::optional<std::string> path;  // expected path; nothing for a cancel
    std::string error;                // expected error text; empty when none
  };
  const std::vector<Case> cases{
      {"a path with spaces", "/srv/photos/mon chat.jpg\n", 0, true, "/srv/photos/mon chat.jpg", ""},
      {"cancelled", "", 1, true, std::nullopt, ""},
      {"no zenity", "", 0, false, std::nullopt,
       "Fenêtre de choix de fichier indisponible : le programme zenity est introuvable."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ZenityOnPath zenity(c.answer, c.status, c.present);
    const PhotoAnswer got = run_worker();
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    // A cancel is a success holding no path, which differs from the error checked above.
    EXPECT_EQ(got->has_value(), c.path.has_value());
    if (c.path && *got) {
      // The script prints a newline after the path, so equality shows that it was stripped while
      // the space inside was kept.
      EXPECT_EQ(**got, fs::path(*c.path));
    }
    EXPECT_EQ(zenity.args(), "--file-selection\n--file-filter=Images | *.png *.jpg *.jpeg *.bmp\n");
  }
}

TEST(PickPhoto, AGoneReceiverIsIgnored) {
  const ZenityOnPath zenity("/srv/a.png\n", 0);
  auto [tx, rx] = core::make_channel<PhotoAnswer>(1);
  {
    // Moving the receiver into this local destroys it at the closing brace, before anything is
    // sent.
    auto dropped = std::move(rx);
  }
  sstv_composer::pick_photo(std::move(tx));  // returns without throwing
  EXPECT_FALSE(zenity.args().empty());
}

namespace {

// Left half red, right half blue: shows where a photo went.
image::RgbPicture halves(std::size_t w, std::size_t h) {
  auto p = image::RgbPicture::filled(w, h, 0, 0, 255);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w / 2; ++x) {
      p.pixel(x, y)[0] = 255;
      p.pixel(x, y)[2] = 0;
    }
  return p;
}

bool is_black(const image::RgbPicture& p, std::size_t x, std::size_t y) {
  return p.pixel(x, y)[0] == 0 && p.pixel(x, y)[1] == 0 && p.pixel(x, y)[2] == 0;
}

}  // namespace

TEST(FitPhotoToSstv, TargetSizeByPhotoSize) {
  struct Case {
    std::size_t w, h;
    records::ImageFit fit;
    std::size_t out_w, out_h;
  };
  // Both sides must reach 640 × 512 for the large size: 639 × 512 and 640 × 511 each miss by one
  // pixel and give 320 × 256.
  for (const Case& c : std::vector<Case>{{640, 512, records::ImageFit::Cover, 640, 512},
                                         {640, 512, records::ImageFit::Contain, 640, 512},
                                         {639, 512, records::ImageFit::Cover, 320, 256},
                                         {640, 511, records::ImageFit::Contain, 320, 256},
                                         {1280, 1024, records::ImageFit::Cover, 640, 512},
                                         {320, 256, records::ImageFit::Stretch, 320, 256},
                                         {100, 50, records::ImageFit::Stretch, 320, 256}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const auto photo = halves(c.w, c.h);
    const auto out = fit_photo_to_sstv(photo, c.fit);
    EXPECT_EQ(out.width, c.out_w);
    EXPECT_EQ(out.height, c.out_h);
    if (c.w == c.out_w && c.h == c.out_h) {
      EXPECT_EQ(out, photo);  // unchanged, whatever the fit
    }
  }
}

TEST(FitPhotoToSstv, PortraitInEntireSitsBetweenTwoBlackBands) {
  const auto out = fit_photo_to_sstv(image::RgbPicture::filled(600, 800, 200, 100, 50), records::ImageFit::Contain);
  ASSERT_EQ(out.width, 320u);
  ASSERT_EQ(out.height, 256u);
  // 600 × 800 scaled to a height of 256 is 192 wide, leaving (320 − 192) / 2 = 64 black columns on
  // each side: the photo fills columns 64 to 255.
  for (std::size_t y : {0u, 128u, 255u}) {
    EXPECT_TRUE(is_black(out, 0, y));
    EXPECT_TRUE(is_black(out, 63, y));
    EXPECT_FALSE(is_black(out, 64, y));
    EXPECT_FALSE(is_black(out, 255, y));
    EXPECT_TRUE(is_black(out, 256, y));
    EXPECT_TRUE(is_black(out, 319, y));
  }
}

TEST(FitPhotoToSstv, CoverCropsTheCentreToTheWholeTarget) {
  // 960 × 512 → 640 × 512: a third of the width is cut, the halves still meet in the middle.
  const auto out = fit_photo_to_sstv(halves(960, 512), records::ImageFit::Cover);
  ASSERT_EQ(out.width, 640u);
  EXPECT_EQ(out.pixel(0, 0)[0], 255);
  // 160 columns go from each side, so the colour edge moves from 480 to 320; probing ten pixels
  // away leaves room for blending.
  EXPECT_EQ(out.pixel(310, 256)[0], 255);
  EXPECT_EQ(out.pixel(330, 256)[2], 255);
  EXPECT_EQ(out.pixel(639, 511)[2], 255);
}
