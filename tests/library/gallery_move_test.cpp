// Moving a picture between the RX gallery ("history") and the photo gallery ("rero"): the files
// that end up in each folder, the entry in memory, and what a reload finds after each failure.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "library/gallery_storage.hpp"
#include "library/library.hpp"
#include "library_fixture.hpp"

namespace {

using namespace library_test;
using namespace sstv_library;

class Move : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    lib_ = open_library(dir_ / "donnees");
  }
  void add(const std::string& id, const std::string& mode) {
    ASSERT_TRUE(store_entry(lib_, sidecar(id, mode), pattern(4, 3)));
    // A rewrite leaves the ".json.bak" that the move must take away with the sidecar.
    ASSERT_TRUE(save_entry(lib_, lib_.entries.front()));
  }
  fs::path at(std::string_view folder, const std::string& name) const { return lib_.data_dir / folder / name; }
  bool has(std::string_view folder, const std::string& name) const { return fs::exists(at(folder, name)); }
  // The mode of the one entry `id` a reload finds, or "" when none.
  std::string reloaded_mode(const std::string& id) {
    reload_library(lib_);
    std::string mode;
    int found = 0;
    for (const auto& e : lib_.entries)
      if (e.id == id) mode = e.mode, ++found;
    EXPECT_LE(found, 1) << "une image dans les deux galeries";
    return mode;
  }
  Library lib_;
};

TEST_F(Move, BothWaysCarryEveryFile) {
  struct Case {
    const char* mode;
    bool to_photos;
    std::string_view from, to;
    const char* new_mode;
  };
  for (const Case& c : {Case{"Import", false, kImportFolder, kHistoryFolder, "Collée"},
                        Case{"Martin 1", true, kHistoryFolder, kImportFolder, "Import"}}) {
    SCOPED_TRACE(c.mode);
    const std::string id = fmt::format("id-{}", c.to_photos ? "rx" : "photo");
    add(id, c.mode);
    lib_.entries.insert(lib_.entries.begin(), sidecar("devant"));  // the moved entry keeps its place
    ASSERT_TRUE(has(c.from, id + ".json.bak"));

    ASSERT_TRUE(move_entry(lib_, id, c.to_photos));
    EXPECT_EQ(lib_.entries[1].id, id);
    EXPECT_EQ(lib_.entries[1].mode, c.new_mode);
    for (const char* ext : {".png", ".json", ".json.bak"}) EXPECT_FALSE(has(c.from, id + ext)) << ext;
    EXPECT_TRUE(has(c.to, id + ".png"));
    EXPECT_TRUE(has(c.to, id + ".json"));
    lib_.entries.erase(lib_.entries.begin());
    EXPECT_EQ(reloaded_mode(id), c.new_mode);
  }
}

TEST_F(Move, UnknownIdChangesNothing) {
  add("photo", "Import");
  EXPECT_EQ(move_entry(lib_, "autre", false).error(), kPictureNotFound);
  EXPECT_EQ(move_entry(lib_, "../photo", false).error(), kInvalidId);
  EXPECT_TRUE(has(kImportFolder, "photo.png"));
  EXPECT_FALSE(fs::exists(lib_.data_dir / kHistoryFolder / "photo.json"));
}

// The target sidecar cannot be written: the picture has not moved, nothing was removed.
TEST_F(Move, TargetSidecarWriteFailureLeavesThePictureWhereItWas) {
  add("photo", "Import");
  fs::create_directories(at(kHistoryFolder, "photo.json.new"));  // the safe write's first file cannot be made

  const auto moved = move_entry(lib_, "photo", false);
  ASSERT_FALSE(moved);
  EXPECT_FALSE(moved.error().empty());
  EXPECT_EQ(lib_.entries.front().mode, "Import");
  for (const char* ext : {".png", ".json", ".json.bak"}) EXPECT_TRUE(has(kImportFolder, "photo" + std::string(ext)));
  EXPECT_FALSE(has(kHistoryFolder, "photo.png"));
  EXPECT_FALSE(has(kHistoryFolder, "photo.json"));
  EXPECT_EQ(reloaded_mode("photo"), "Import");
}

// The PNG cannot be renamed: the new sidecar goes again, and an older one in the target comes back.
TEST_F(Move, RenameFailureTakesTheNewSidecarBack) {
  for (const bool older_target_sidecar : {false, true}) {
    SCOPED_TRACE(older_target_sidecar);
    const std::string id = older_target_sidecar ? "avec" : "sans";
    add(id, "Import");
    fs::create_directories(at(kHistoryFolder, id + ".png/plein"));  // rename onto a full folder fails
    if (older_target_sidecar) write(at(kHistoryFolder, id + ".json"), "{\"ancien\": true}");

    const auto moved = move_entry(lib_, id, false);
    ASSERT_FALSE(moved);
    EXPECT_FALSE(moved.error().empty());
    EXPECT_EQ(lib_.entries.front().mode, "Import");
    for (const char* ext : {".png", ".json", ".json.bak"}) EXPECT_TRUE(has(kImportFolder, id + ext)) << ext;
    if (older_target_sidecar)
      EXPECT_EQ(read(at(kHistoryFolder, id + ".json")), "{\"ancien\": true}");
    else
      EXPECT_FALSE(has(kHistoryFolder, id + ".json"));
    EXPECT_EQ(reloaded_mode(id), "Import");
  }
}

}  // namespace
