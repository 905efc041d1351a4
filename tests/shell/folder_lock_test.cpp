// The one-instance lock of a data folder: its own lock file, the second lock named after it in the
// runtime folder, which keeps the rule where the folder takes no file, and that runtime folder.
// A second lock taken in this process stands for a second program: flock locks belong to each open.
#include "shell/folder_lock.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/process.hpp"

namespace fs = std::filesystem;
using quelmar::lock_folder;

namespace {

// Sets an environment variable for the life of the object (unset when `value` is empty).
class Env {
 public:
  Env(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value.empty())
      ::unsetenv(name);
    else
      ::setenv(name, value.c_str(), 1);
  }
  ~Env() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class FolderLock : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-lock");
    fs::create_directories(runtime());
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path runtime() const { return dir_ / "run"; }

  fs::path dir_;
};

// A folder this process cannot write into: chmod for a user, a read-only mount for root (who may
// write through any mode). Empty when neither can be had here.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const fs::path& path) : path_(path) {
    fs::create_directories(path_);
    if (::geteuid() != 0) {
      ok_ = ::chmod(path_.c_str(), 0555) == 0;
    } else {
      mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
      ok_ = mounted_;
    }
  }
  ~ReadOnlyFolder() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    ::chmod(path_.c_str(), 0755);
  }
  bool ok() const { return ok_; }

 private:
  fs::path path_;
  bool ok_ = false;
  bool mounted_ = false;
};

}  // namespace

TEST_F(FolderLock, ASecondProgramIsRefusedWhicheverLockItMeetsFirst) {
  Env run("XDG_RUNTIME_DIR", runtime().string());
  const fs::path folder = dir_ / "données";
  // Where the folder's own lock file cannot be made: a folder of that name, a dangling link.
  const fs::path blocked = dir_ / "bloqué";
  fs::create_directories(blocked / quelmar::kLockFileName);
  const fs::path linked = dir_ / "lié";
  fs::create_directories(linked);
  fs::create_symlink(dir_ / "nulle-part", linked / quelmar::kLockFileName);

  const struct {
    const char* name;
    fs::path folder;
    bool own_lock;
    const char* note_start;  // of the first program's text; empty: none
  } cases[] = {
      {"writable", folder, true, ""},
      {"lock file is a folder", blocked, false, "Verrou du dossier de données impossible : "},
      {"lock file is a dangling link", linked, false, "Verrou du dossier de données impossible : "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = lock_folder(c.folder);
    EXPECT_FALSE(first.taken_elsewhere);
    EXPECT_EQ(first.lock.held(), c.own_lock);
    EXPECT_TRUE(first.runtime_lock.held());
    EXPECT_TRUE(first.text.starts_with(c.note_start)) << first.text;
    EXPECT_EQ(first.text.empty(), c.own_lock) << first.text;
    EXPECT_TRUE(fs::exists(quelmar::runtime_lock_file(runtime(), c.folder)));

    auto second = lock_folder(c.folder);
    EXPECT_TRUE(second.taken_elsewhere) << "one program per folder, even without its own lock file";
    EXPECT_FALSE(second.lock.held());
    EXPECT_FALSE(second.runtime_lock.held());
    EXPECT_EQ(second.text, "Quelmar est déjà ouvert sur le dossier de données " + c.folder.string() +
                               " : fermez l’autre fenêtre avant d’en ouvrir une nouvelle. Rien n’a été enregistré.");
  }
  // The locks go with the first program: the folder can be taken again.
  auto again = lock_folder(folder);
  EXPECT_FALSE(again.taken_elsewhere);
}

TEST_F(FolderLock, AReadOnlyFolderSaysSoAndKeepsOneProgram) {
  Env run("XDG_RUNTIME_DIR", runtime().string());
  const fs::path folder = dir_ / "lecture-seule";
  ReadOnlyFolder read_only(folder);
  if (!read_only.ok()) GTEST_SKIP() << "no read-only folder can be made here";
  auto first = lock_folder(folder);
  EXPECT_FALSE(first.taken_elsewhere);
  EXPECT_FALSE(first.lock.held());
  EXPECT_TRUE(first.runtime_lock.held());
  EXPECT_TRUE(first.text.starts_with("Dossier de données " + folder.string() + " en lecture seule (")) << first.text;
  EXPECT_TRUE(first.text.ends_with(") : rien n’y sera enregistré.")) << first.text;
  EXPECT_TRUE(lock_folder(folder).taken_elsewhere);
}

// A lock file the user cannot open (another user's, left by a start under sudo) in a folder the user
// may write: the folder's lock is said to be missing, not the folder to be read-only. The program
// runs in a child; under root, as the user "nobody".
TEST_F(FolderLock, AnotherUsersLockFileInAWritableFolderIsNoReadOnlyFolder) {
  Env run("XDG_RUNTIME_DIR", runtime().string());
  const fs::path folder = dir_ / "partagé";
  fs::create_directories(folder);
  const fs::path lock = folder / quelmar::kLockFileName;
  std::ofstream(lock) << "";
  ASSERT_EQ(::chmod(lock.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
        const auto out = lock_folder(folder);
        std::fprintf(stderr, "%s\n", out.text.c_str());
        std::_Exit(!out.lock.held() && !out.taken_elsewhere ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^Verrou du dossier de données impossible : ");
}

TEST_F(FolderLock, WithoutAnyLockTheTextSaysASecondProgramWouldStart) {
  // No usable runtime folder: a relative XDG_RUNTIME_DIR, and a temp folder whose quelmar-<uid> is
  // open to everyone (someone else could have made it).
  Env run("XDG_RUNTIME_DIR", "relatif");
  Env tmp("TMPDIR", (dir_ / "tmp").string());
  const fs::path shared = dir_ / "tmp" / ("quelmar-" + std::to_string(::getuid()));
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0777);
  EXPECT_FALSE(quelmar::runtime_lock_folder());

  const fs::path blocked = dir_ / "bloqué";
  fs::create_directories(blocked / quelmar::kLockFileName);
  auto first = lock_folder(blocked);
  EXPECT_FALSE(first.lock.held());
  EXPECT_FALSE(first.runtime_lock.held());
  EXPECT_TRUE(first.text.ends_with(" Une deuxième fenêtre sur ce dossier ne serait pas arrêtée.")) << first.text;
}

TEST_F(FolderLock, TheRuntimeFolderAndTheNameOfItsLock) {
  Env tmp("TMPDIR", (dir_ / "tmp").string());
  fs::create_directories(dir_ / "tmp");
  const fs::path own = dir_ / "tmp" / ("quelmar-" + std::to_string(::getuid()));
  {
    Env run("XDG_RUNTIME_DIR", runtime().string());
    EXPECT_EQ(quelmar::runtime_lock_folder(), runtime());
  }
  for (const char* value : {"", "relatif/run"}) {
    SCOPED_TRACE(value);
    Env run("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(quelmar::runtime_lock_folder(), own);
    struct stat st{};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << "private to the user";
  }
  // A link in its place is not followed.
  fs::remove_all(own);
  fs::create_symlink(runtime(), own);
  {
    Env run("XDG_RUNTIME_DIR", "");
    EXPECT_FALSE(quelmar::runtime_lock_folder());
  }

  // One name per folder, however the folder is written; another folder, another name.
  fs::create_directories(dir_ / "a");
  fs::create_symlink(dir_ / "a", dir_ / "vers-a");
  const auto name = quelmar::runtime_lock_file(runtime(), dir_ / "a");
  EXPECT_EQ(name.parent_path(), runtime());
  EXPECT_TRUE(name.filename().string().starts_with("quelmar-")) << name;
  EXPECT_EQ(name.filename().string().size(), std::string("quelmar-0123456789abcdef.lock").size()) << name;
  EXPECT_EQ(quelmar::runtime_lock_file(runtime(), dir_ / "a" / ".." / "a"), name);
  EXPECT_EQ(quelmar::runtime_lock_file(runtime(), dir_ / "vers-a"), name);
  EXPECT_NE(quelmar::runtime_lock_file(runtime(), dir_ / "b"), name);
}
