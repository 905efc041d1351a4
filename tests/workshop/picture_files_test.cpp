// The grid's sizes and pages, the deletion of a picture with its companions, and the report mail.
#include "workshop/picture_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/time.hpp"
#include "gallery_fixtures.hpp"
#include "rx_fakes.hpp"

namespace {

using namespace drm_workshop;
using gallery_test::write_text;
using workshop_test::TempFolder;
namespace fs = std::filesystem;

// Checks the gallery's helpers in two ways: the pure ones (thumbnail sizes, page counts, folder
// comparison, message and mail texts) against tables of expected values, and remove_picture_files
// against real files in a temporary folder. The deletion tests build a folder, call the function
// and then look at what is left on disk, so a file wrongly deleted and a companion forgotten both
// show up. Refusals are judged by the returned error as well as by the untouched files.
TEST(PictureFiles, ThumbnailSizes) {
  struct Case {
    std::size_t w, h;
    std::size_t tw, th;      // texture
    float drawn_w, drawn_h;  // button
  };
  // The texture's longer side is at most 160 and the drawn one is 92. For 1280 x 1024 the texture
  // is 160 by 1024 * 160 / 1280 = 128, and the button 92 by 1024 * 92 / 1280 = 73.6. The drawn
  // size comes from the picture's own sides, not from the truncated texture: 161 x 3 gives 92 * 3
  // / 161, about 1.71, where 160 x 2 would give 1.15.
  const Case cases[] = {
      {80, 60, 80, 60, 92, 69},       // never enlarged, drawn at 92
      {4000, 1, 160, 1, 92, 0.023f},  // a side of 0.04 raised to 1
      {1, 4000, 1, 160, 0.023f, 92}, {320, 240, 160, 120, 92, 69},          {1280, 1024, 160, 128, 92, 73.6f},
      {160, 160, 160, 160, 92, 92},  {161, 3, 160, 2, 92, 92.0f * 3 / 161},  // 2.98 truncated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    EXPECT_EQ(thumbnail_size(c.w, c.h), std::make_pair(c.tw, c.th));
    const auto [dw, dh] = thumbnail_drawn_size(static_cast<float>(c.w), static_cast<float>(c.h));
    EXPECT_FLOAT_EQ(dw, c.drawn_w);
    EXPECT_FLOAT_EQ(dh, c.drawn_h);
  }
}

TEST(PictureFiles, Pages) {
  // A page holds 18 pictures, so the pairs sit on both sides of each boundary: 18 still fits one
  // page, 19 needs a second. An empty gallery has no page at all.
  const std::pair<std::size_t, std::size_t> counts[] = {{0, 0}, {1, 1}, {18, 1}, {19, 2}, {36, 2}, {37, 3}};
  for (const auto& [entries, pages] : counts) EXPECT_EQ(page_count(entries), pages) << entries;
  // Pages are counted from zero: 37 entries make three pages, so index 2 is the last valid one.
  EXPECT_EQ(clamp_page(2, 37), 2u);
  EXPECT_EQ(clamp_page(2, 36), 1u);  // the last picture of page 3 gone
  // With no pages, the last index cannot be computed as the count minus one, which would wrap
  // around in an unsigned type; the result has to be 0.
  EXPECT_EQ(clamp_page(5, 0), 0u);
}

TEST(PictureFiles, SameFolderElementByElement) {
  struct Case {
    fs::path parent, folder;
    bool same;
  };
  // The comparison is on the path's elements as written. A trailing separator on either side makes
  // no difference, a ".." counts as an element like the others, case matters, and recues2 differs
  // although it begins with recues.
  const Case cases[] = {
      {"data/DRM/recues", "data/DRM/recues", true},
      {"data/DRM/recues/", "data/DRM/recues", true},
      {"data/DRM/recues", "data/DRM/recues/", true},
      {"data/DRM/recues/..", "data/DRM/recues", false},
      {"data/DRM/recues/../recues", "data/DRM/recues", false},  // nothing resolved
      {"data/DRM/recues/sub", "data/DRM/recues", false},
      {"data/DRM", "data/DRM/recues", false},
      {"data/DRM/Recues", "data/DRM/recues", false},
      {"data/DRM/recues2", "data/DRM/recues", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_folder(c.parent, c.folder), c.same) << c.parent << " / " << c.folder;
}

// Which files go with a deleted picture, in the received folder (PNG listed) and in the send folder.
TEST(PictureFiles, CompanionsGoWithThePicture) {
  struct Case {
    const char* name;
    std::vector<std::string> extensions;
    std::vector<std::string> present;  // besides the picture
    const char* deleted;
    std::vector<std::string> left;
  };
  const std::vector<std::string> send = {"jpg", "jpeg", "png", "bmp", "jp2"};
  // Companions share the picture's whole stem, up to its last point: deleting x.y.png takes
  // x.y.jpg and leaves x.jpg, and a.b.png outlives a.png. An extension listed for the folder marks
  // a picture in its own right, so in the send folder photo.png and photo.jp2 stay when photo.jpg
  // goes, while photo.bin is removed. A .txt is not a companion.
  const Case cases[] = {
      {"received preview",
       {"png"},
       {"stamp_DRM_photo.jpg", "stamp_DRM_photo.rs2", "stamp_DRM_photo.txt", "stamp_DRM_other.jpg"},
       "stamp_DRM_photo.png",
       {"stamp_DRM_other.jpg", "stamp_DRM_photo.txt"}},
      {"received, every kind",
       {"png"},
       {"a.jp2", "a.jpg", "a.jpeg", "a.bmp", "a.rs1", "a.rs2", "a.rs3", "a.rs4", "a.bin", "a.b.png"},
       "a.png",
       {"a.b.png"}},
      {"send folder", send, {"photo.png", "photo.bin", "photo.jp2"}, "photo.jpg", {"photo.jp2", "photo.png"}},
      {"stem with points", {"png"}, {"x.y.jpg", "x.jpg"}, "x.y.png", {"x.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, since the listing below must contain nothing from the case
    // before.
    TempFolder dir;
    for (const auto& name : c.present) write_text(dir.path / name);
    write_text(dir.path / c.deleted);
    ASSERT_TRUE(remove_picture_files(dir.path, c.extensions, dir.path / c.deleted));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path)) left.push_back(e.path().filename().string());
    // directory_iterator gives no guaranteed order; the expected lists are written in sorted
    // order.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
  }
}

TEST(PictureFiles, RefusesWhatIsNotInTheFolder) {
  TempFolder dir;
  const fs::path folder = dir.path / "recues";
  fs::create_directories(folder / "sub");
  write_text(dir.path / "x.png");
  write_text(dir.path / "x.jpg");
  write_text(folder / "sub" / "y.png");
  // In turn: a file of the parent folder, the same file reached through "..", a file one level
  // below, a bare relative name, and the folder itself, whose parent is not the folder.
  const fs::path outside[] = {dir.path / "x.png", folder / ".." / "x.png", folder / "sub" / "y.png", "x.png", folder};
  for (const fs::path& path : outside) {
    const auto gone = remove_picture_files(folder, {"png"}, path);
    ASSERT_FALSE(gone) << path;
    // The exact text matters: the bare x.png is refused for its place, not reported as a file that
    // could not be found.
    EXPECT_EQ(gone.error(), "Fichier hors de la galerie");
  }
  EXPECT_TRUE(fs::exists(dir.path / "x.png"));
  // x.jpg shares the stem of the refused x.png, so it would be the one to vanish if companions
  // were handled before the folder check.
  EXPECT_TRUE(fs::exists(dir.path / "x.jpg"));
  EXPECT_TRUE(fs::exists(folder / "sub" / "y.png"));
}

TEST(PictureFiles, AFailedDeletionLeavesTheCompanions) {
  TempFolder dir;
  write_text(dir.path / "gone.jpg");
  // gone.png was never written, so its removal fails with the system's own message, and the
  // companion must not be deleted on its behalf.
  const auto gone = remove_picture_files(dir.path, {"png"}, dir.path / "gone.png");
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().find("No such file"), std::string::npos) << gone.error();
  EXPECT_TRUE(fs::exists(dir.path / "gone.jpg"));
  // A folder named like a picture is not a picture to delete.
  fs::create_directories(dir.path / "dossier.png");
  // The folder is empty, and fs::remove would delete an empty folder without complaint; the
  // refusal therefore needs a check of what the path is.
  EXPECT_FALSE(remove_picture_files(dir.path, {"png"}, dir.path / "dossier.png"));
  EXPECT_TRUE(fs::is_directory(dir.path / "dossier.png"));
}

TEST(PictureFiles, ALinkGoesNotItsTarget) {
  TempFolder dir;
  const fs::path folder = dir.path / "recues";
  fs::create_directories(folder);
  write_text(dir.path / "precious.png");
  write_text(dir.path / "precious.jpg");
  // The link itself lies in the gallery, so its path passes the folder check although the target
  // is outside.
  fs::create_symlink(dir.path / "precious.png", folder / "link.png");
  fs::create_symlink(dir.path / "precious.jpg", folder / "link.jpg");  // a companion that is a link
  ASSERT_TRUE(remove_picture_files(folder, {"png"}, folder / "link.png"));
  // fs::exists on a path follows links; symlink_status looks at the entry itself, so even a link
  // left dangling would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link.png")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link.jpg")));
  EXPECT_TRUE(fs::exists(dir.path / "precious.png"));
  EXPECT_TRUE(fs::exists(dir.path / "precious.jpg"));
}

TEST(PictureFiles, DeletionMessages) {
  EXPECT_EQ(deletion_message(3, std::nullopt), "3 image(s) supprimée(s) du disque.");
  EXPECT_EQ(deletion_message(0, std::nullopt), "0 image(s) supprimée(s) du disque.");
  // An error replaces the "du disque." ending, but the count stays, so a partly successful
  // deletion still says how many pictures went.
  EXPECT_EQ(deletion_message(2, "fichier ou dossier introuvable"),
            "2 image(s) supprimée(s) ; erreur : fichier ou dossier introuvable");
}

TEST(ReportMail, SubjectAndBody) {
  const core::TimePoint t = core::parse_iso("2026-12-15T12:02:29Z").value();
  struct Case {
    const char* name;
    std::optional<QsoContext> context;
    const char* station;
    const char* subject;
    const char* body;
  };
  // Each unknown drops its own piece of the sentence. An empty call counts as unknown: "de ..."
  // disappears and the subject loses "votre". An empty station removes "par ..." from the subject
  // and leaves a bare "73" at the end. Frequencies are given in Hz and shown in MHz with three
  // decimals, 7173000 as 7.173, and the seconds of the time are dropped.
  const Case cases[] = {
      {"full context", QsoContext{"F4XXX/P", t, 14233000}, "F1ABC", "Report : votre image DRM reçue par F1ABC",
       "Bonjour,\n\nVoici l’image DRM de F4XXX/P reçue le 15/12/2026 à 12:02 UTC sur 14.233 MHz (320 × 240)."
       "\n\n73 de F1ABC"},
      {"no frequency", QsoContext{"F4XXX", t, std::nullopt}, "F1ABC", "Report : votre image DRM reçue par F1ABC",
       "Bonjour,\n\nVoici l’image DRM de F4XXX reçue le 15/12/2026 à 12:02 UTC (320 × 240).\n\n73 de F1ABC"},
      {"context without call", QsoContext{"", t, 7173000}, "F1ABC", "Image DRM reçue par F1ABC",
       "Bonjour,\n\nVoici l’image DRM reçue le 15/12/2026 à 12:02 UTC sur 7.173 MHz (320 × 240).\n\n73 de F1ABC"},
      {"no context", std::nullopt, "F1ABC", "Image DRM reçue par F1ABC",
       "Bonjour,\n\nVoici l’image DRM reçue (320 × 240).\n\n73 de F1ABC"},
      {"no station callsign", QsoContext{"F4XXX", t, 14233000}, "", "Report : votre image DRM reçue",
       "Bonjour,\n\nVoici l’image DRM de F4XXX reçue le 15/12/2026 à 12:02 UTC sur 14.233 MHz (320 × 240).\n\n73"},
      {"nothing known", std::nullopt, "", "Image DRM reçue", "Bonjour,\n\nVoici l’image DRM reçue (320 × 240).\n\n73"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReportMail mail = describe_reception(c.context, 320, 240, c.station);
    EXPECT_EQ(mail.subject, c.subject);
    EXPECT_EQ(mail.body, c.body);
  }
}

}  // namespace
