// Reading a listed folder: the extension test and the order of the entries.
#include "workshop/folder_scan.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "rx_fakes.hpp"

namespace {

namespace fs = std::filesystem;
using workshop_test::TempFolder;

// A name counts only by what follows its last dot, whatever the case: "x.PNG" and "photo.JPEG"
// pass, "x.png.txt" does not. Two rows follow std::filesystem, where ".png" is all stem with no
// extension and the extension of "x." is a bare dot. The bytes \xff\xfe, which are not valid
// UTF-8, must simply give false.
TEST(FolderScan, ListedExtensions) {
  const std::vector<std::string> png{"png"};
  const std::vector<std::string> send{"jpg", "jpeg", "png", "bmp", "jp2"};
  const std::tuple<const char*, const std::vector<std::string>*, bool> table[] = {
      {"x.png", &png, true},       {"x.PNG", &png, true},      {"x.jpg", &png, false},      {".png", &png, false},
      {"a.b.png", &png, true},     {"png", &png, false},       {"x.", &png, false},         {"x.png.txt", &png, false},
      {"photo.JPEG", &send, true}, {"carte.jp2", &send, true}, {"x.\xff\xfe", &png, false}, {"x.gif", &send, false},
  };
  for (const auto& [name, extensions, listed] : table) {
    SCOPED_TRACE(name);
    EXPECT_EQ(drm_workshop::has_listed_extension(fs::path("dossier") / name, *extensions), listed);
  }
}

TEST(FolderScan, NewestFirstEqualTimesInListingOrder) {
  TempFolder dir;
  const auto now = fs::file_time_type::clock::now();
  // Seconds from now, negative meaning older. "d.jpg" and ".png" are the newest, so accepting
  // either by mistake would put it at the head of the list.
  const std::pair<const char*, int> files[] = {{"b.png", -10}, {"a.png", 0}, {"c.PNG", -10},
                                               {"d.jpg", 5},   {".png", 5},  {"e.png", -20}};
  for (const auto& [name, age] : files) {
    std::ofstream(dir.path / name) << "x";
    fs::last_write_time(dir.path / name, now + std::chrono::seconds(age));
  }
  fs::create_directory(dir.path / "dossier.png");  // nothing but the name is tested
  // Set after creation, which would leave a time close to now; 3 seconds ahead puts the folder
  // before a.png.
  fs::last_write_time(dir.path / "dossier.png", now + std::chrono::seconds(3));
  const auto listed = drm_workshop::scan_folder(dir.path, {"png"});
  // The folder's own order for the two of equal time.
  std::vector<fs::path> equal;
  // The iteration order of a directory is unspecified, so it is read here and not assumed.
  for (fs::directory_iterator it(dir.path), end; it != end; ++it)
    if (it->path().filename() == "b.png" || it->path().filename() == "c.PNG") equal.push_back(it->path());
  std::vector<fs::path> expected{dir.path / "dossier.png", dir.path / "a.png"};
  expected.insert(expected.end(), equal.begin(), equal.end());
  expected.push_back(dir.path / "e.png");
  EXPECT_EQ(listed, expected);
  // A folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(drm_workshop::scan_folder(dir.path / "absent", {"png"}).empty());
}

}  // namespace
