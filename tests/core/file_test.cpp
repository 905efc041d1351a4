#include "core/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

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

// System errors read in French, with the system's English wording kept in brackets for searching.
TEST(File, ErrnoTextIsFrenchWithTheEnglishInBrackets) {
  struct Case {
    int err;
    const char* text;
  } cases[] = {
      {EACCES, "permission refusée (Permission denied)"},
      {ENOENT, "fichier ou dossier introuvable (No such file or directory)"},
      {ENOTDIR, "n’est pas un dossier (Not a directory)"},
      {EISDIR, "est un dossier (Is a directory)"},
      {EEXIST, "le fichier existe déjà (File exists)"},
      {ENOSPC, "plus de place sur le disque (No space left on device)"},
      {EROFS, "système de fichiers en lecture seule (Read-only file system)"},
      {ECONNREFUSED, "connexion refusée (Connection refused)"},
      {ETIMEDOUT, "délai d’attente dépassé (Connection timed out)"},
      {EHOSTUNREACH, "hôte inaccessible (No route to host)"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::errno_text(c.err), c.text) << c.err;
  // Without a French wording: the number, and the system's text.
  EXPECT_EQ(core::errno_text(EDOM), fmt::format("erreur système {} (Numerical argument out of domain)", EDOM));
  EXPECT_EQ(core::errno_text(std::make_error_code(std::errc::permission_denied)),
            "permission refusée (Permission denied)");
  EXPECT_EQ(core::errno_text(std::error_code(ENOTDIR, std::system_category())), "n’est pas un dossier (Not a directory)");
}

TEST(File, FileErrorsNameThePathAndTheFrenchReason) {
  const fs::path dir = test_support::make_temp_dir();
  ASSERT_TRUE(core::write_file_atomic(dir / "fichier", "x"));
  const auto missing = core::read_file(dir / "absent.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir / "absent.json").string() + " : fichier ou dossier introuvable (No such file or directory)");
  // A file in the place of a folder.
  const auto through = core::write_file_atomic(dir / "fichier" / "profil.json", "x");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error(), (dir / "fichier" / "profil.json").string() + " : n’est pas un dossier (Not a directory)");
  fs::remove_all(dir);
}
