#include "platform/process.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/file.hpp"
#include "platform/desktop.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits until the file exists and is not empty.
std::string wait_file(const fs::path& p, int ms = 5000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (fs::exists(p) && fs::file_size(p) > 0) return read_file(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

// A fake xdg-open first on PATH that writes each argument on its own line to `log`.
struct FakeOpener {
  fs::path dir = test_support::make_temp_dir("quelmar-opener");
  fs::path log = dir / "args.txt";
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  FakeOpener() {
    const auto script = dir / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << log.string()
                          << ".tmp\"\nmv \"" << log.string() << ".tmp\" \"" << log.string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  }
  ~FakeOpener() {
    setenv("PATH", old_path.c_str(), 1);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

}  // namespace

TEST(Process, RunGivesStatusOutputAndTakesInput) {
  auto out = process::run({"sh", "-c", "cat; echo \"[$1]\"; exit 3", "sh", "a b;$(x)"}, {.input = "entrée\n"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->status, 3);
  EXPECT_EQ(out->out, "entrée\n[a b;$(x)]\n");  // the argument reaches the program as one word, unexpanded

  auto big = process::run({"head", "-c", "300000", "/dev/zero"});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->out.size(), 300000u);
}

TEST(Process, ErrorsApartWhenCapturedAndNoTimeLimitOnRequest) {
  const std::vector<std::string> both = {"sh", "-c", "echo out; echo err >&2; echo out2; exit 1"};
  process::RunOptions keep;
  keep.capture_errors = true;
  keep.timeout = std::chrono::milliseconds::max();
  bool started = false;
  auto kept = process::run(both, keep, started);
  EXPECT_TRUE(started);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->status, 1);
  EXPECT_EQ(kept->out, "out\nout2\n");
  EXPECT_EQ(kept->err, "err\n");

  auto dropped = process::run(both);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->err, "");

  // A large error stream does not block a program whose output is read too.
  auto flood = process::run({"sh", "-c", "head -c 300000 /dev/zero >&2; echo done"}, keep);
  ASSERT_TRUE(flood) << flood.error();
  EXPECT_EQ(flood->err.size(), 300000u);
  EXPECT_EQ(flood->out, "done\n");

  // Only a program that never ran counts as not started.
  EXPECT_FALSE(process::run({"quelmar-no-such-program"}, keep, started));
  EXPECT_FALSE(started);
  process::RunOptions small = keep;
  small.max_output = 1000;
  EXPECT_FALSE(process::run({"sh", "-c", "head -c 5000 /dev/zero >&2"}, small, started));
  EXPECT_TRUE(started);
}

TEST(Process, FailuresAreTexts) {
  auto missing = process::run({"quelmar-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), core::errno_text(ENOENT));  // the French text, which callers test for
  const auto not_started = process::start({"quelmar-no-such-program"});
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error(), core::errno_text(ENOENT));
  EXPECT_FALSE(process::run({}));

  process::RunOptions quick;
  quick.timeout = std::chrono::milliseconds(200);
  auto slow = process::run({"sleep", "5"}, quick);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "sleep ne répond pas");

  // A program that ignores a large input does not kill the caller with SIGPIPE.
  auto deaf = process::run({"true"}, {.input = std::string(1 << 20, 'x')});
  ASSERT_TRUE(deaf) << deaf.error();
  EXPECT_EQ(deaf->status, 0);

  process::RunOptions small;
  small.max_output = 1000;
  auto flood = process::run({"head", "-c", "5000", "/dev/zero"}, small);
  EXPECT_FALSE(flood);
}

TEST(Process, StartDoesNotWait) {
  const auto dir = fs::path(test_support::make_temp_dir());
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(process::start({"sh", "-c", "sleep 0.3; echo fini > \"$1\"", "sh", (dir / "f").string()}));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
  EXPECT_EQ(wait_file(dir / "f"), "fini\n");
  fs::remove_all(dir);
}

TEST(Process, StartInAFolder) {
  const fs::path dir = test_support::make_temp_dir("quelmar-start");
  fs::create_directories(dir / "ici");
  std::ofstream(dir / "ici" / "prog") << "#!/bin/sh\npwd > \"$1\"\n";
  fs::permissions(dir / "ici" / "prog", fs::perms::owner_all);
  // A relative program holding a '/' is found from the new folder.
  ASSERT_TRUE(process::start({"./prog", (dir / "pwd").string()}, dir / "ici"));
  EXPECT_EQ(wait_file(dir / "pwd"), (dir / "ici").string() + "\n");

  const auto missing = process::start({"sh", "-c", "true"}, dir / "absent");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
  fs::remove_all(dir);
}

TEST(Desktop, OpensOneArgumentOnly) {
  FakeOpener fake;
  ASSERT_TRUE(desktop::open("mailto:?subject=a b&body=c;d"));
  EXPECT_EQ(wait_file(fake.log), "mailto:?subject=a b&body=c;d\n");
  fs::remove(fake.log);

  ASSERT_TRUE(desktop::open_address_or_path("HTTPS://example.org/a?b=c%20d"));
  EXPECT_EQ(wait_file(fake.log), "HTTPS://example.org/a?b=c%20d\n");
  fs::remove(fake.log);

  // An existing path, even one that looks like an option, arrives absolute.
  const auto cwd = fs::current_path();
  fs::current_path(fake.dir);
  fs::create_directory("--help");
  ASSERT_TRUE(desktop::open_address_or_path("--help"));
  EXPECT_EQ(wait_file(fake.log), (fake.dir / "--help").string() + "\n");
  fs::current_path(cwd);
}

TEST(Desktop, RefusesWhatIsNeitherAddressNorPath) {
  FakeOpener fake;
  for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "/quelmar/no/such/path", "", "http://",
                          "http://a b", "http://a\nb", "ftp://example.org/"}) {
    EXPECT_FALSE(desktop::open_address_or_path(bad)) << bad;
  }
  EXPECT_FALSE(desktop::open("--version"));
  EXPECT_FALSE(desktop::open(""));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(fake.log));
}

// An error shown by the desktop: zenity's dialog with the text as written (no markup), else a
// notification when zenity is missing; a text that looks like an option stays a text.
TEST(Desktop, ErrorMessageThroughZenityElseANotification) {
  const fs::path dir = test_support::make_temp_dir("quelmar-message");
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const auto fake = [&](const std::string& name) {
    const auto script = dir / name;
    // The ".done" mark follows the log, so that a reader never sees half of it (only shell builtins
    // are at hand: PATH holds the fakes alone).
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << (dir / name).string()
                          << ".txt\"\necho ok > \"" << (dir / name).string() << ".done\"\n";
    fs::permissions(script, fs::perms::owner_all);
  };
  fake("zenity");
  fake("notify-send");
  setenv("PATH", dir.c_str(), 1);  // nothing else found: only the fakes answer
  const std::string text = "-<b>déjà</b> ouvert & rien écrit";
  ASSERT_TRUE(desktop::show_error("Quelmar", text));
  ASSERT_EQ(wait_file(dir / "zenity.done"), "ok\n");
  EXPECT_EQ(read_file(dir / "zenity.txt"), "--error\n--no-markup\n--title=Quelmar\n--text=" + text + "\n");
  EXPECT_FALSE(fs::exists(dir / "notify-send.txt"));

  fs::remove(dir / "zenity");
  ASSERT_TRUE(desktop::show_error("Quelmar", text));
  ASSERT_EQ(wait_file(dir / "notify-send.done"), "ok\n");
  EXPECT_EQ(read_file(dir / "notify-send.txt"), "--urgency=critical\n--\nQuelmar\n" + text + "\n");

  fs::remove(dir / "notify-send");
  const auto none = desktop::show_error("Quelmar", text);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), core::errno_text(ENOENT));
  setenv("PATH", old_path.c_str(), 1);
  fs::remove_all(dir);
}

namespace {

std::string read_all(process::Pipe& pipe) {
  std::string out;
  char buffer[256];
  while (true) {
    auto n = pipe.read_some(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    out.append(buffer, *n);
  }
  return out;
}

}  // namespace

TEST(Process, ChildTalksOverPipesWithItsOwnVariables) {
  ::setenv("QUELMAR_CHILD_KEPT", "gardée", 1);
  ::setenv("QUELMAR_CHILD_REPLACED", "avant", 1);
  auto child = process::Child::spawn(
      {"sh", "-c",
       "read line; echo \"$line|$QUELMAR_CHILD_KEPT|$QUELMAR_CHILD_REPLACED|$QUELMAR_CHILD_NEW\"; echo err >&2"},
      {.env = {{"QUELMAR_CHILD_REPLACED", "après"}, {"QUELMAR_CHILD_NEW", "nouvelle"}}});
  ::unsetenv("QUELMAR_CHILD_KEPT");
  ::unsetenv("QUELMAR_CHILD_REPLACED");
  ASSERT_TRUE(child.has_value()) << child.error();
  auto in = child->take_input();
  auto out = child->take_output();
  ASSERT_TRUE(in && out);
  EXPECT_FALSE(child->take_input());  // handed out once
  ASSERT_TRUE(in->write_all("bonjour\n").has_value());
  EXPECT_EQ(read_all(*out), "bonjour|gardée|après|nouvelle\n");  // standard error is not in it

  auto missing = process::Child::spawn({"quelmar-no-such-program"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), core::errno_text(ENOENT));
  EXPECT_FALSE(process::Child::spawn({}).has_value());
}

TEST(Process, DroppingAChildEndsItAndAGoneChildIsAWriteError) {
  pid_t pid = -1;
  {
    auto child = process::Child::spawn({"sleep", "30"});
    ASSERT_TRUE(child.has_value()) << child.error();
    pid = child->pid();
    EXPECT_FALSE(child->try_wait());
  }
  EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped

  auto quick = process::Child::spawn({"true"});
  ASSERT_TRUE(quick.has_value()) << quick.error();
  auto in = quick->take_input();
  auto out = quick->take_output();
  EXPECT_EQ(read_all(*out), "");  // its end of output
  // Writing to a child that has gone fails with a text instead of ending this program by SIGPIPE.
  const auto written = in->write_all(std::string(1 << 17, 'x'));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), core::errno_text(EPIPE));
}
