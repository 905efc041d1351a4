// The LoTW upload against a fake `tqsl` (a shell script made by the test) that records its
// arguments, the temporary file's content, mode and name, then exits with a chosen status and
// output. The real TQSL is never run: it would upload.
#include "logging/lotw_upload.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/file.hpp"
#include "core/text.hpp"
#include "logging/adif.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

// The upload adds the ADIF header and a final newline around this record.
constexpr const char* kRecord = "<CALL:5>Q1ABC<MODE:4>SSTV<EOR>";

// A file that cannot be read yields "(absent)", so the comparison fails with a readable text.
std::string read(const fs::path& p) { return core::read_file(p).value_or("(absent)"); }

// Text that ends in a newline can leave an empty last piece, which is dropped. Just one is
// removed, so "a\n\n" still keeps its empty second line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (auto piece : core::split(text, '\n')) out.emplace_back(piece);
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// A private temporary folder for the upload, the fake program in a folder of its own.
class Lotw : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-lotw-test");
    // The upload's folder is kept apart from dir_, where the fake writes its notes. Otherwise
    // tmp_empty() could not tell a forgotten upload file from those notes.
    tmp_ = dir_ / "tmp";
    bin_ = dir_ / "bin";
    fs::create_directories(tmp_);
    fs::create_directories(bin_);
    // The value is copied at once because setenv may invalidate the pointer. An empty optional
    // records that the variable was not set, so TearDown can unset it again instead of leaving it
    // empty.
    const char* old = std::getenv("TMPDIR");
    old_tmpdir_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    write_fake("tqsl");
  }
  void TearDown() override {
    if (old_tmpdir_)
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    // With an error_code, a failed clean-up does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void write_fake(const std::string& name) {
    const fs::path script = bin_ / name;
    const std::string d = dir_.string();
    // The empty "for last" loop leaves the last argument in $last, so the script relies on the
    // file path coming last. It copies the file's content and mode while it runs, as the upload
    // deletes the file afterwards. dir_ stands between single quotes, so its path must not contain
    // one.
    ASSERT_TRUE(core::write_file_atomic(script,
                                        "#!/bin/sh\n"
                                        "d='" +
                                            d +
                                            "'\n"
                                            "printf '%s\\n' \"$@\" > \"$d/argv\"\n"
                                            "for last; do :; done\n"
                                            "printf '%s' \"$last\" > \"$d/path\"\n"
                                            "cat \"$last\" > \"$d/content\"\n"
                                            "stat -c %a \"$last\" > \"$d/mode\"\n"
                                            "cat \"$d/say-err\" >&2 2>/dev/null\n"
                                            "cat \"$d/say-out\" 2>/dev/null\n"
                                            "exit \"$(cat \"$d/status\" 2>/dev/null || echo 0)\"\n"));
    fs::permissions(script, fs::perms::owner_all);
  }
  // The script reads these files each time it runs, so its behaviour can change between uploads
  // without rewriting it. With no status file it exits with 0.
  void behave(int status, const std::string& out = {}, const std::string& err = {}) {
    ASSERT_TRUE(core::write_file_atomic(dir_ / "status", std::to_string(status)));
    ASSERT_TRUE(core::write_file_atomic(dir_ / "say-out", out));
    ASSERT_TRUE(core::write_file_atomic(dir_ / "say-err", err));
  }
  // Both values are padded with blanks: the program must still be found, and the station must
  // reach it as "Maison F4".
  station::LogSettings settings() const {
    station::LogSettings s;
    s.lotw_tqsl = " " + (bin_ / "tqsl").string() + " ";
    s.lotw_station = "  Maison F4 ";
    return s;
  }
  bool tmp_empty() const { return fs::is_empty(tmp_); }

  fs::path dir_, tmp_, bin_;
  std::optional<std::string> old_tmpdir_;
};

TEST_F(Lotw, ArgumentsFileAndItsRemovalOnSuccess) {
  behave(0, "Final Status: Success(0)\n");
  auto s = settings();
  // Unlike the station, the password keeps its outer blanks, since they may belong to it.
  s.lotw_password = " mot de passe ";
  const auto outcome = logbook::upload_lotw(kRecord, s, {});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, "envoyé par TQSL");

  const std::string path = read(dir_ / "path");
  EXPECT_EQ(fs::path(path).parent_path(), tmp_);
  const std::string name = fs::path(path).filename().string();
  // The prefix takes 13 characters and the suffix 4, so a length of 23 leaves 6 for the part that
  // varies.
  EXPECT_TRUE(name.starts_with("quelmar-lotw-") && name.ends_with(".adi") && name.size() == 23) << name;
  EXPECT_EQ(lines(read(dir_ / "argv")),
            (std::vector<std::string>{"-d", "-u", "-x", "-l", "Maison F4", "-p", " mot de passe ", path}));
  EXPECT_EQ(read(dir_ / "content"), std::string(logbook::adif_header()) + kRecord + "\n");
  // The file is readable and writable by its owner alone; the newline comes from stat.
  EXPECT_EQ(read(dir_ / "mode"), "600\n");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Lotw, FailureTextFromTqslAndNoPasswordWhenEmpty) {
  std::string chatter;
  // Seven characters a turn make 700 in all, well over the limit of 160. The two-byte letter makes
  // a cut by bytes differ from a cut by characters.
  for (int i = 0; i < 100; ++i) chatter += "ligne\u00e9 ";
  struct Case {
    int status;
    // Runs of blanks, tabs and newlines shrink to one space. In the first row "  signed:\t0 \n"
    // becomes "signed: 0" and follows the error text. An invalid byte turns into the replacement
    // character.
    std::string out, err, expected;
  } cases[] = {
      {1, "  signed:\t0 \n", "Error: no certificate\n", "TQSL : Error: no certificate signed: 0"},
      {8, "out-word", "err-word", "TQSL : err-word out-word"},  // errors first, the streams apart
      {2, "", "", "TQSL : "},
      {1, chatter, "", "TQSL : " + core::take_chars(core::trim(chatter), 160)},
      {1, "bad \xff byte", "", "TQSL : bad \uFFFD byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    behave(c.status, c.out, c.err);
    const auto outcome = logbook::upload_lotw(kRecord, settings(), {});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.expected);
    // Three flags, "-l" with its station, and the path make six.
    EXPECT_EQ(lines(read(dir_ / "argv")).size(), 6u);  // no "-p" without a password
    EXPECT_TRUE(tmp_empty());
  }
}

TEST_F(Lotw, ProgramFromTheSearchPathWhenBlank) {
  behave(0);
  const char* old_path = std::getenv("PATH");
  // Copied before PATH changes. The fake's folder then goes in front, so that it is found ahead of
  // any installed tqsl.
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (bin_.string() + ":" + saved).c_str(), 1);
  auto s = settings();
  s.lotw_tqsl = "  ";
  const auto outcome = logbook::upload_lotw(kRecord, s, {});
  ::setenv("PATH", saved.c_str(), 1);
  // Checked once PATH is back, because a failing ASSERT leaves the test at once.
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(lines(read(dir_ / "argv")).front(), "-d");
  // A blank setting gives the bare name, which leaves the lookup to the search path.
  EXPECT_EQ(logbook::tqsl_command(s, "f").front(), "tqsl");
}

TEST_F(Lotw, ProgramThatCannotStartLeavesNoFile) {
  auto s = settings();
  s.lotw_tqsl = (bin_ / "absent").string();
  const auto outcome = logbook::upload_lotw(kRecord, s, {});
  ASSERT_FALSE(outcome);
  // The message carries the system's reason, here that the file does not exist, together with
  // advice to give the path.
  EXPECT_EQ(outcome.error(), "TQSL introuvable (" + core::errno_text(ENOENT) + ") : indiquer le chemin de tqsl");
  EXPECT_TRUE(tmp_empty());

  // Not executable: refused by the system, named the same way.
  ASSERT_TRUE(core::write_file_atomic(bin_ / "plain", "#!/bin/sh\n"));
  s.lotw_tqsl = (bin_ / "plain").string();
  const auto refused = logbook::upload_lotw(kRecord, s, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), logbook::tqsl_not_found_text(core::errno_text(EACCES)));
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Lotw, TemporaryFolderFailureStopsBeforeTqsl) {
  // A started tqsl would succeed, so a failure below can only come from the temporary file.
  behave(0);
  // A temporary folder that is a plain file.
  const fs::path not_a_folder = dir_ / "not-a-folder";
  ASSERT_TRUE(core::write_file_atomic(not_a_folder, ""));
  ::setenv("TMPDIR", not_a_folder.c_str(), 1);
  const auto outcome = logbook::upload_lotw(kRecord, settings(), {});
  ::setenv("TMPDIR", tmp_.c_str(), 1);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), core::errno_text(ENOTDIR));
  // The fake writes argv as its first act, so without that file it never ran.
  EXPECT_FALSE(fs::exists(dir_ / "argv"));

  if (::geteuid() == 0) return;  // root writes everywhere
  // Without the write right the folder can still be listed and entered, but no file can be created
  // in it.
  fs::permissions(tmp_, fs::perms::owner_read | fs::perms::owner_exec);
  const auto refused = logbook::upload_lotw(kRecord, settings(), {});
  fs::permissions(tmp_, fs::perms::owner_all);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), core::errno_text(EACCES));
  EXPECT_FALSE(fs::exists(dir_ / "argv"));
}

TEST_F(Lotw, PlantedLinkInTheTemporaryFolderIsNeverWritten) {
  // Another user's links under every name of the old predictable form, and a victim file.
  const fs::path victim = dir_ / "victim";
  ASSERT_TRUE(core::write_file_atomic(victim, "intact"));
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // One link for each millisecond, from 50 ms before now to 5 s after. An upload that built its
  // name from the clock within that span would hit one of them.
  for (long long ms = now_ms - 50; ms < now_ms + 5000; ms += 1)
    fs::create_symlink(victim, tmp_ / ("quelmar-lotw-" + std::to_string(ms) + ".adi"));
  behave(0);
  ASSERT_TRUE(logbook::upload_lotw(kRecord, settings(), {}));
  // Writing through a link would have replaced this content.
  EXPECT_EQ(read(victim), "intact");
  EXPECT_FALSE(fs::is_symlink(read(dir_ / "path")));
  // exists() follows links, so a link to the victim would count as present here.
  EXPECT_FALSE(fs::exists(read(dir_ / "path")));
}

}  // namespace
