// The merge side of the fusion tab without a window: the loader of other stations' pictures with
// its proportion check, the merge worker's one answer, the texts of the panel and the fused entry.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

#include "core/time.hpp"
#include "image/image_export.hpp"
#include "image/image_load.hpp"
#include "library/fusion.hpp"
#include "library/fusion_fixture.hpp"
#include "library/sstv_fusion.hpp"
#include "library_fixture.hpp"

namespace {

using namespace library_test;
using namespace fusion_test;
using sstv_fusion::FusionJob;

// Writes pictures to a temporary folder and feeds their paths to the loader and the merge worker,
// so that files are really read and decoded. The text tests further down need no files and build
// their results and entries directly.
class FusionJobs : public TempDir {
 protected:
  // The extension chooses the format. The tests use .png names because they compare loaded pixels
  // exactly, which a lossy format would not allow.
  fs::path save(const std::string& name, const RgbPicture& picture) {
    const fs::path path = dir_ / name;
    EXPECT_TRUE(image::save_image_by_extension(path, static_cast<int>(picture.width), static_cast<int>(picture.height),
                                               picture.rgb));
    return path;
  }
  sstv_fusion::MergeAnswer merge(const std::vector<FusionJob>& jobs, std::uint32_t w, std::uint32_t h) {
    auto [tx, rx] = core::make_channel<sstv_fusion::MergeAnswer>();
    // The worker runs here on the test's own thread, so its answer is already queued when it
    // returns and try_recv need not wait. The sender is handed over, so once the worker has ended
    // nothing here keeps the channel open.
    sstv_fusion::merge_worker(jobs, w, h, std::move(tx));
    auto answer = rx.try_recv();
    EXPECT_FALSE(rx.try_recv()) << "one answer only";
    EXPECT_TRUE(rx.is_disconnected()) << "the worker has ended";
    if (!answer) return core::fail(std::string("pas de réponse"));
    return std::move(*answer);
  }
};

TEST_F(FusionJobs, ForeignPicturesAreFittedWhenTheirProportionsAreClose) {
  // The proportions decide, not the size. The group has 320 / 256 = 1.25; 330 / 250 = 1.32 is 5.6
  // % more and passes, while 300 / 256 ≈ 1.17 is 6.25 % less and is refused. The check therefore
  // works in both directions, with its limit between those two figures.
  struct Case {
    const char* what;
    std::size_t w, h;
    bool fit;
    std::size_t want_w, want_h;  // 0: refused with the proportions text
  } cases[] = {
      {"640 × 480 is 6.7 % wider than 320 × 256", 640, 480, true, 0, 0},
      {"640 × 512 has the group's proportions", 640, 512, true, 320, 256},
      {"330 × 250 is 5.6 % wider: still fitted", 330, 250, true, 320, 256},
      {"300 × 256 is 6.25 % narrower", 300, 256, true, 0, 0},
      {"without the flag the picture stays as it is", 640, 480, false, 640, 480},
      {"the group's own size is kept", 320, 256, true, 320, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RgbPicture source = scene(c.w, c.h, 5);
    const fs::path path = save(fmt::format("autre-{}x{}.png", c.w, c.h), source);
    const std::string before = read(path);
    const auto picture = sstv_fusion::load_foreign_picture(path, c.fit, 320, 256);
    EXPECT_EQ(read(path), before) << "the file is only read";
    if (c.want_w == 0) {
      ASSERT_FALSE(picture);
      EXPECT_EQ(picture.error(),
                fmt::format("{} : proportions {} × {} trop différentes du groupe 320 × 256", path.string(), c.w, c.h));
      continue;
    }
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->width, c.want_w);
    EXPECT_EQ(picture->height, c.want_h);
    if (c.want_w == c.w && c.want_h == c.h)
      EXPECT_EQ(*picture, source);
    else
      EXPECT_EQ(*picture, image::resize_triangle(source, c.want_w, c.want_h));
  }
}

TEST_F(FusionJobs, UnreadablePicturesGiveTheLoadersText) {
  const fs::path whole = save("entiere.png", scene(320, 256, 6));
  const std::string bytes = read(whole);
  write(dir_ / "tronquee.png", bytes.substr(0, bytes.size() / 2));
  write(dir_ / "texte.png", "pas une image");
  for (const fs::path& path : {dir_ / "tronquee.png", dir_ / "texte.png", dir_ / "absente.png"}) {
    SCOPED_TRACE(path.filename().string());
    // The expected text is taken from the loader itself, after checking that it fails, so the test
    // holds whatever the wording.
    const auto expected = image::load_image_rgb(path);
    ASSERT_FALSE(expected);
    // The flag makes no difference, because the loading fails before any proportions are known.
    for (const bool fit : {false, true}) {
      const auto picture = sstv_fusion::load_foreign_picture(path, fit, 320, 256);
      ASSERT_FALSE(picture);
      EXPECT_EQ(picture.error(), expected.error());
    }
  }
}

TEST_F(FusionJobs, TheWorkerLoadsInJobOrderAndStopsAtTheFirstFailure) {
  const RgbPicture source = detailed(64, 48, 7);
  const fs::path a = save("a.png", source);
  const fs::path b = save("b.png", noisy(source, 8, 8));
  // 128 × 96 has the group's 4:3 proportions and can be fitted to 64 × 48; the 128 × 60 picture
  // below is far wider and cannot.
  const fs::path big = save("grande.png", image::resize_triangle(noisy(source, 8, 9), 128, 96));
  const fs::path wide = save("large.png", scene(128, 60, 10));
  write(dir_ / "cassee.png", "pas une image");

  const auto pictures = sstv_fusion::collect_results({{a, false}, {big, true}, {b, false}}, 64, 48);
  ASSERT_TRUE(pictures) << pictures.error();
  ASSERT_EQ(pictures->size(), 3u);
  EXPECT_EQ((*pictures)[0], source);
  EXPECT_EQ((*pictures)[1].width, 64u) << "the foreign picture fitted to the group";
  EXPECT_EQ((*pictures)[2], *image::load_image_rgb(b));

  const auto merged = merge({{a, false}, {b, false}, {big, true}}, 64, 48);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->merged, 3u);
  EXPECT_EQ(merged->result.fused.width, 64u);
  EXPECT_EQ(merged->result.shifts.size(), 3u);

  // In the first row x.png does not exist either, but the answer must be the text for the earlier
  // cassee.png. In the last, both files load, as no proportions are checked without the flag, and
  // the merge itself refuses the 128 × 96 picture beside the 64 × 48 one.
  struct Case {
    const char* what;
    std::vector<FusionJob> jobs;
    std::string error;
  } cases[] = {
      {"an unreadable file stops the loading",
       {{a, false}, {dir_ / "cassee.png", false}, {dir_ / "x.png", false}},
       image::load_image_rgb(dir_ / "cassee.png").error()},
      {"a foreign picture that no longer fits",
       {{a, false}, {wide, true}},
       fmt::format("{} : proportions 128 × 60 trop différentes du groupe 64 × 48", wide.string())},
      {"a gallery picture of another size is not fitted",
       {{a, false}, {big, false}},
       std::string(fusion::kSizesDiffer)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answer = merge(c.jobs, 64, 48);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST(FusionTexts, TheMergeStatusNamesTheReferenceAndTheOthersShifts) {
  const RgbPicture source = detailed(96, 64, 11);
  {
    // Two equal receptions: the first is the reference, shown as 1 for index 0. No row goes
    // through the median, and all 64 are chosen one at a time.
    const RgbPicture two[] = {source, source};
    const auto result = fusion::merge_receptions(two);
    ASSERT_TRUE(result);
    EXPECT_EQ(sstv_fusion::merge_status(*result),
              "Fusion terminée sur la réception 1 : 0 lignes par médiane, 64 lignes choisies une à une, 0 lignes "
              "jamais reçues. Alignement des autres : +0 px / +0 l..");
  }
  // The list's own full stop follows the last shift's.
  // The most complete reception is the second: its own (0, 0) is left out of the list.
  RgbPicture partial = source;
  for (std::size_t y = 0; y < 6; ++y) fill_row(partial, y, 0);
  // The six black rows make the first reception less complete, so index 1 becomes the reference.
  // The third has its content moved by (-3, -2), and the status gives the opposite, +3 and +2, the
  // shift that brings it back into place.
  const RgbPicture three[] = {partial, source, moved(source, -3, -2)};
  const auto result = fusion::merge_receptions(three);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->reference_index, 1u);
  const std::string text = sstv_fusion::merge_status(*result);
  EXPECT_TRUE(text.starts_with("Fusion terminée sur la réception 2 : ")) << text;
  EXPECT_TRUE(text.ends_with("Alignement des autres : +0 px / +0 l., +3 px / +2 l..")) << text;
  std::uint64_t taken = 0;
  for (auto n : result->lines_taken) taken += n;
  EXPECT_NE(text.find(fmt::format("{} lignes par médiane, {} lignes choisies une à une, {} lignes jamais reçues",
                                  result->median_lines, taken, result->missing_lines)),
            std::string::npos)
      << text;
}

TEST(FusionTexts, MemberLabelsWithAndWithoutPass) {
  records::Entry e;
  e.date = "2026-12-27 18:04:11";
  e.lines = 256;
  EXPECT_EQ(sstv_fusion::member_label(e), "2026-12-27 18:04:11 · 256 lignes");
  // Elevations are rounded to the nearest degree: 12.5 gives 13, not the even 12. A small negative
  // value such as -0.4 has to print as 0, not -0.
  struct Case {
    double start, end;
    const char* suffix;
  } cases[] = {
      {12.4, 44.6, "él. 12° → 45°"},
      {12.5, -0.4, "él. 13° → 0°"},
      {89.99, 0.49, "él. 90° → 0°"},
      {-2.6, 7.0, "él. -3° → 7°"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    e.pass = records::PassLink{"ISS", 25544, 48211, c.start, c.end, "pass.wav"};
    EXPECT_EQ(sstv_fusion::member_label(e),
              fmt::format("2026-12-27 18:04:11 · 256 lignes · ISS · orbite 48211 · {}", c.suffix));
  }
}

TEST(FusionTexts, ForeignLabelShowsTheFileName) {
  EXPECT_EQ(sstv_fusion::foreign_label("/photos/F4ABC/réception 1.jpg"), "Autre station · réception 1.jpg");
  // A byte that is not valid UTF-8 becomes U+FFFD, the bytes EF BF BD. The literal is split before
  // b because the hexadecimal escape would otherwise take that letter in as a digit.
  EXPECT_EQ(sstv_fusion::foreign_label(std::string("/photos/a\xff") + "b.png"),
            "Autre station · a\xEF\xBF\xBD"
            "b.png");
  EXPECT_EQ(sstv_fusion::foreign_label("/photos/"), "Autre station · ");
}

TEST(FusionTexts, TheFusedEntry) {
  fusion::FusionResult result;
  result.fused = RgbPicture::filled(320, 256, 9, 9, 9);
  // With 17 missing lines the entry counts 256 - 17 = 239 and is not complete. The 3 in the title
  // is the count passed in, not the number of labels, of which there are two.
  for (const std::uint64_t missing : {0u, 17u}) {
    SCOPED_TRACE(missing);
    result.missing_lines = missing;
    const auto e = sstv_fusion::fused_entry(result, "PD 120", 3, {"a · 256 lignes", "Autre station · b.png"}, "id-1",
                                            "2026-12-27 19:00:00");
    EXPECT_EQ(e.id, "id-1");
    EXPECT_EQ(e.title, "PD 120 · Fusion de 3 réceptions");
    EXPECT_EQ(e.date, "2026-12-27 19:00:00");
    EXPECT_EQ(e.mode, "PD 120");
    EXPECT_EQ(e.note, "Fusion : a · 256 lignes ; Autre station · b.png");
    EXPECT_FALSE(e.pass);
    EXPECT_EQ(e.lines, 256 - missing);
    EXPECT_EQ(e.width, 320u);
    EXPECT_EQ(e.height, 256u);
    EXPECT_EQ(e.complete, missing == 0);
    EXPECT_FALSE(e.favorite);
  }
}

TEST(FusionTexts, TheProposedExportName) {
  const std::string name = sstv_fusion::proposed_export_name(core::now());
  // The clock is live, so only the shape is checked: eight digits, six digits, and nothing before
  // or after the name.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(fusion-\d{8}-\d{6}\.png)"))) << name;
}

}  // namespace
