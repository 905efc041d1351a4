#include "core/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/process.hpp"

namespace fs = std::filesystem;

TEST(File, AtomicWriteReplacesAndLeavesNoTemporary) {
  const fs::path dir = test_support::make_temp_dir();
  const fs::path target = dir / "profil.json";
  ASSERT_TRUE(core::write_file_atomic(target, "old"));
  ASSERT_TRUE(core::write_file_atomic(target, "new text"));
  EXPECT_EQ(core::read_file(target).value(), "new text");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

TEST(File, FailedWriteKeepsThePreviousFile) {
  if (::geteuid() == 0) {
    // Root ignores folder permissions: make the rename fail instead, by a folder in the target's place.
    const fs::path dir = test_support::make_temp_dir();
    fs::create_directory(dir / "busy");
    fs::create_directory(dir / "busy" / "inside");
    auto r = core::write_file_atomic(dir / "busy", "x");
    EXPECT_FALSE(r);
    EXPECT_TRUE(fs::is_directory(dir / "busy" / "inside"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
    return;
  }
  const fs::path dir = test_support::make_temp_dir();
  ASSERT_TRUE(core::write_file_atomic(dir / "a.json", "keep"));
  ::chmod(dir.c_str(), 0500);
  auto r = core::write_file_atomic(dir / "a.json", "lost?");
  ::chmod(dir.c_str(), 0700);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("a.json"), std::string::npos);
  EXPECT_EQ(core::read_file(dir / "a.json").value(), "keep");
  fs::remove_all(dir);
}

TEST(File, ReadMissingFileNamesIt) {
  auto r = core::read_file("/nonexistent/quelmar.txt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("/nonexistent/quelmar.txt : ", 0), 0u);
}
