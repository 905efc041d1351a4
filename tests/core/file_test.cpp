#include "core/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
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

// The cap holds by the size the file reports and by what a pipe delivers; the text is the caller's.
TEST(File, ReadWholeStopsAtTheCap) {
  const fs::path dir = test_support::make_temp_dir();
  const core::ReadLimits limits{.max_bytes = 8, .too_big = "trop gros", .non_blocking = true};
  const struct {
    std::string bytes;
    bool fits;
  } cases[] = {{"", true}, {"12345678", true}, {"123456789", false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(core::write_file_atomic(dir / "f", c.bytes));
    const auto r = core::read_whole(dir / "f", limits);
    if (c.fits)
      EXPECT_EQ(r.value_or("?"), c.bytes);
    else
      EXPECT_EQ(r.error(), "trop gros") << c.bytes;
  }
  // A sparse file beyond the cap is refused before anything is read.
  {
    std::ofstream(dir / "sparse");
  }
  fs::resize_file(dir / "sparse", std::uintmax_t{1} << 40);
  EXPECT_EQ(core::read_whole(dir / "sparse", limits).error(), "trop gros");
  // A pipe reports no size: its bytes are counted as they come.
  ASSERT_EQ(::mkfifo((dir / "tube").c_str(), 0600), 0);
  auto writer = std::async(std::launch::async, [&] { std::ofstream(dir / "tube") << "0123456789abcdef"; });
  const int hold = ::open((dir / "tube").c_str(), O_RDONLY);  // the writer's open returns once a reader is there
  writer.wait();
  EXPECT_EQ(core::read_whole(dir / "tube", limits).error(), "trop gros");
  ::close(hold);
  // Other failures: the bare system reason, without the path.
  EXPECT_EQ(core::read_whole(dir / "absent").error(), core::errno_text(ENOENT));
  EXPECT_EQ(core::read_whole(dir).error(), core::errno_text(EISDIR));
  fs::remove_all(dir);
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
  EXPECT_EQ(core::errno_text(std::error_code(ENOTDIR, std::system_category())),
            "n’est pas un dossier (Not a directory)");
}

// What starting a program or a thread, and reading or writing a file, can meet besides the cases
// above: each has its French wording.
TEST(File, ErrnoTextOfProgramsThreadsAndFiles) {
  struct Case {
    int err;
    const char* text;
  } cases[] = {
      {EPERM, "opération non permise (Operation not permitted)"},
      {EIO, "erreur d’entrée-sortie (Input/output error)"},
      {E2BIG, "liste d’arguments trop longue (Argument list too long)"},
      {ENOEXEC, "format de programme non reconnu (Exec format error)"},
      {EAGAIN, "ressource momentanément indisponible (Resource temporarily unavailable)"},
      {ENOMEM, "mémoire insuffisante (Cannot allocate memory)"},
      {EINVAL, "argument invalide (Invalid argument)"},
      {ENFILE, "trop de fichiers ouverts sur le système (Too many open files in system)"},
      {EMFILE, "trop de fichiers ouverts (Too many open files)"},
      {ETXTBSY, "fichier exécutable occupé (Text file busy)"},
      {EFBIG, "fichier trop gros (File too large)"},
      {ESPIPE, "déplacement impossible dans ce fichier (Illegal seek)"},
      {EPIPE, "connexion fermée par le correspondant (Broken pipe)"},
      {ENAMETOOLONG, "nom de fichier trop long (File name too long)"},
      {ELOOP, "trop de niveaux de liens symboliques (Too many levels of symbolic links)"},
      {EOVERFLOW, "valeur trop grande pour son type (Value too large for defined data type)"},
      {EDQUOT, "quota de disque dépassé (Disk quota exceeded)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::errno_text(c.err), c.text) << c.err;
    EXPECT_EQ(core::errno_text(std::error_code(c.err, std::generic_category())), c.text) << c.err;
  }
}

TEST(File, FileErrorsNameThePathAndTheFrenchReason) {
  const fs::path dir = test_support::make_temp_dir();
  ASSERT_TRUE(core::write_file_atomic(dir / "fichier", "x"));
  const auto missing = core::read_file(dir / "absent.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            (dir / "absent.json").string() + " : fichier ou dossier introuvable (No such file or directory)");
  // A file in the place of a folder.
  const auto through = core::write_file_atomic(dir / "fichier" / "profil.json", "x");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error(), (dir / "fichier" / "profil.json").string() + " : n’est pas un dossier (Not a directory)");
  fs::remove_all(dir);
}

// Temporary files of writers that were killed go; those of a live writer and any other file stay.
TEST(File, StaleTemporaryFilesOfDeadWritersAreRemoved) {
  auto live = test_support::spawn({"sleep", "30"});
  ASSERT_GT(live.pid, 0);
  pid_t dead = -1;
  {
    auto ended = test_support::spawn({"true"});
    dead = ended.pid;
    ASSERT_TRUE(ended.wait_for(std::chrono::seconds(10)));
  }
  const fs::path dir = test_support::make_temp_dir();
  const fs::path target = dir / "ui-state.ron";
  const auto name = [](const std::string& file, pid_t pid, const std::string& rest) {
    return "." + file + "." + std::to_string(pid) + rest;
  };
  const std::vector<std::string> gone = {name("ui-state.ron", dead, "-0.tmp"), name("ui-state.ron", dead, "-17.tmp")};
  const std::vector<std::string> kept = {
      name("ui-state.ron", live.pid, "-0.tmp"),    // its writer still runs
      name("ui-state.ron", ::getpid(), "-3.tmp"),  // ours
      name("autre.ron", dead, "-0.tmp"),           // beside another file
      name("ui-state.ron", dead, "-0.tmp.bak"),
      name("ui-state.ron", dead, "-x.tmp"),
      name("ui-state.ron", dead, ".tmp"),
      "ui-state.ron." + std::to_string(dead) + "-0.tmp",
      "ui-state.ron",
  };
  for (const auto& f : gone) ASSERT_TRUE(core::write_file_atomic(dir / f, "reste d’une écriture"));
  for (const auto& f : kept) ASSERT_TRUE(core::write_file_atomic(dir / f, "à garder"));
  // A folder and a link of the same form are not plain files.
  fs::create_directory(dir / name("ui-state.ron", dead, "-5.tmp"));
  fs::create_symlink(dir / "ui-state.ron", dir / name("ui-state.ron", dead, "-6.tmp"));

  auto removed = core::remove_stale_temp_files(target);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<fs::path>{dir / gone[0], dir / gone[1]}));
  for (const auto& f : gone) EXPECT_FALSE(fs::exists(dir / f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(dir / f)) << f;
  EXPECT_TRUE(fs::is_directory(dir / name("ui-state.ron", dead, "-5.tmp")));
  EXPECT_TRUE(fs::is_symlink(dir / name("ui-state.ron", dead, "-6.tmp")));
  fs::remove_all(dir);
}

// A run killed during a save whose process id comes back for a later run (a container starts the
// program under the same id every time): the later run's counter reaches the left file's name, so
// that file is stale, not the later run's own, and must not make its save fail.
TEST(File, TemporaryFilesOfAnEarlierRunUnderOurProcessIdAreRemoved) {
  const fs::path dir = test_support::make_temp_dir();
  const fs::path target = dir / "ui-state.ron";
  // Ours, handed out before the cleanup: a write in progress.
  const fs::path in_flight = core::temp_path_beside(target);
  const std::string stem = in_flight.filename().string();
  const auto dash = stem.rfind('-');
  const unsigned next = static_cast<unsigned>(std::stoul(stem.substr(dash + 1))) + 1;
  const auto ours = [&](const std::string& n) { return dir / (stem.substr(0, dash + 1) + n + ".tmp"); };
  const std::vector<fs::path> left = {ours(std::to_string(next)), ours(std::to_string(next + 4)),
                                      ours("123456789012345")};
  // Made without the writer, whose own temporary names would move the counter.
  std::ofstream(in_flight) << "en cours";
  for (const auto& f : left) std::ofstream(f) << "reste d’une écriture";
  core::remove_stale_temp_files(target);
  EXPECT_TRUE(fs::exists(in_flight)) << "écriture en cours";
  for (const auto& f : left) EXPECT_FALSE(fs::exists(f)) << f;
  // The next saves take the names the earlier run left.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(core::write_file_atomic(target, "profil")) << i;
  fs::remove_all(dir);
}

TEST(File, PrivateTemporaryFileIsNewOwnerOnlyAndUnpredictable) {
  const fs::path dir = test_support::make_temp_dir();
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir.c_str(), 1);
  const mode_t old_mask = ::umask(0);  // the mode does not rely on the caller's mask

  auto a = core::write_private_temp_file("quelmar-x-", ".adi", "contenu\n");
  auto b = core::write_private_temp_file("quelmar-x-", ".adi", "");
  ::umask(old_mask);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), dir);
  const std::string name = a->filename().string();
  EXPECT_TRUE(name.starts_with("quelmar-x-") && name.ends_with(".adi") && name.size() == 20) << name;
  EXPECT_EQ(core::read_file(*a).value(), "contenu\n");
  struct stat st{};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A folder nobody may write to: a failure text and nothing left behind.
  const fs::path closed = dir / "closed";
  fs::create_directory(closed);
  fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_exec);
  ::setenv("TMPDIR", closed.c_str(), 1);
  auto refused = core::write_private_temp_file("quelmar-x-", ".adi", "x");
  if (::geteuid() != 0) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), core::errno_text(EACCES));
    EXPECT_TRUE(fs::is_empty(closed));
  }
  fs::permissions(closed, fs::perms::owner_all);

  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  fs::remove_all(dir);
}
