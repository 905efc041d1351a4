/*
 * Checks how the file-dialog calls build a zenity command line and read its answer, using a shell
 * script in place of the real program. A FakeZenity object writes the script and puts its folder
 * first on PATH; the dialog call then runs it, and the test compares the returned paths or error
 * text and, in the first test, the arguments the script logged. PATH belongs to the whole process,
 * so a call meets the fake only while that object is alive, and each change has to be undone
 * before the next test.
 */
#include "platform/file_dialog.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

// A file that can't be opened gives an empty string, so a script that never ran shows up as empty
// arguments, not as an error here.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fake zenity first on PATH: records each argument on its own line, prints `answer` as it is
// and ends with `status`.
struct FakeZenity {
  // Members are initialised in the order they are declared: `dir` must stay before the two paths
  // built from it.
  fs::path dir = test_support::make_temp_dir("quelmar-zenity");
  fs::path log = dir / "args.txt";
  fs::path answer_file = dir / "answer";
  // Saved before the constructor body changes PATH. The null test is needed because a std::string
  // can't be built from a null pointer.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  explicit FakeZenity(const std::string& answer, int status = 0) {
    // The temporary stream is closed at the end of the statement, so the answer is on disk before
    // the script can read it.
    std::ofstream(answer_file, std::ios::binary) << answer;
    const auto script = dir / "zenity";
    // Each run overwrites the log, so args() shows the latest call only. printf keeps an argument
    // that starts with a dash or holds a backslash as it is, where echo might not.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log.string()
                          << "'\ncat '" << answer_file.string() << "'\nexit " << status << "\n";
    // A search along PATH needs the execute bit, which a newly written file lacks.
    fs::permissions(script, fs::perms::owner_all);
    // The old PATH stays behind the fake's folder because the script itself still has to find cat.
    setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  }
  ~FakeZenity() {
    setenv("PATH", old_path.c_str(), 1);
    // With an error code a failed removal is ignored; an exception leaving a destructor would end
    // the program.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string args() const { return read_file(log); }
};

// The second name holds the bar that zenity puts between a name and its patterns, so it is
// expected as "Tous / fichiers | *".
const std::vector<file_dialog::Filter> kFilters{{"Images", {"*.png", "*.jpg"}}, {"Tous | fichiers", {"*"}}};

}  // namespace

TEST(FileDialog, EachFormSendsItsArgumentsAndReadsThePath) {
  const fs::path here = test_support::make_temp_dir("quelmar-dialog-start");
  struct Case {
    file_dialog::Form form;
    std::string expected;
  };
  // The opening forms expect a slash after this folder, so that zenity starts inside it; Save
  // expects the path exactly as given.
  const std::string start = "--filename=" + here.string();
  const Case cases[] = {
      {file_dialog::Form::Folder, "--file-selection\n--directory\n--title=Dossier où ranger\n" + start + "/\n"},
      {file_dialog::Form::OpenFile, "--file-selection\n--title=Dossier où ranger\n" + start +
                                        "/\n--file-filter=Images | *.png *.jpg\n"
                                        "--file-filter=Tous / fichiers | *\n"},
      {file_dialog::Form::OpenFiles, "--file-selection\n--title=Dossier où ranger\n--multiple\n--separator=\x1f\n" +
                                         start +
                                         "/\n--file-filter=Images | *.png *.jpg\n--file-filter=Tous / fichiers | *\n"},
      {file_dialog::Form::Save, "--file-selection\n--title=Dossier où ranger\n--save\n--confirm-overwrite\n" + start +
                                    "\n--file-filter=Images | *.png *.jpg\n--file-filter=Tous / fichiers | *\n"},
  };
  for (const auto& c : cases) {
    FakeZenity fake(here.string() + "\n");
    const std::string title = "Dossier où ranger";
    // Starts as a success with nothing chosen, so a form that assigned no result would fail the
    // second check after the switch.
    file_dialog::Choice got = std::optional<fs::path>{};
    switch (c.form) {
      case file_dialog::Form::Folder: got = file_dialog::choose_folder(title, here); break;
      case file_dialog::Form::OpenFile: got = file_dialog::open_file(title, kFilters, here); break;
      case file_dialog::Form::Save: got = file_dialog::save_file(title, kFilters, here); break;
      case file_dialog::Form::OpenFiles: {
        auto many = file_dialog::open_files(title, kFilters, here);
        ASSERT_TRUE(many) << many.error();
        ASSERT_TRUE(*many);
        ASSERT_EQ((*many)->size(), 1u);
        got = std::optional<fs::path>{(*many)->front()};
        break;
      }
    }
    // Two levels: the outer one tells an answer from an error, the inner one a chosen path from a
    // cancelled window.
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(*got);
    EXPECT_EQ(**got, here);
    EXPECT_EQ(fake.args(), c.expected) << static_cast<int>(c.form);
  }
  // Without a starting place nothing is added; the title is one argument, never an option.
  FakeZenity fake("/tmp\n");
  ASSERT_TRUE(file_dialog::choose_folder("--help; rm -rf x"));
  EXPECT_EQ(fake.args(), "--file-selection\n--directory\n--title=--help; rm -rf x\n");
  // An empty title is zenity's own.
  const file_dialog::Filter wav{"IQ WAV", {"*.wav"}};
  ASSERT_TRUE(file_dialog::open_file("", std::span(&wav, 1)));
  EXPECT_EQ(fake.args(), "--file-selection\n--file-filter=IQ WAV | *.wav\n");
  fs::remove_all(here);
}

TEST(FileDialog, SeveralPathsAndAPathHoldingTheSeparator) {
  const fs::path dir = test_support::make_temp_dir("quelmar-dialog-many");
  std::ofstream(dir / "a b.png") << "x";
  std::ofstream(dir / "c.png") << "x";
  {
    // Only the \x1f byte separates paths; the space in "a b.png" must stay part of the name.
    FakeZenity fake((dir / "a b.png").string() + "\x1f" + (dir / "c.png").string() + "\n");
    auto got = file_dialog::open_files("Images", kFilters);
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(*got);
    EXPECT_EQ(**got, (std::vector<fs::path>{dir / "a b.png", dir / "c.png"}));
  }
  {
    std::ofstream(dir / "x\x1fy.png") << "x";
    // Split at \x1f, this single name reads as a full path ending in "x" and a bare "y.png". The
    // whole answer is refused instead of giving two wrong paths.
    FakeZenity fake((dir / "x\x1fy.png").string() + "\n");
    auto got = file_dialog::open_files("Images", kFilters);
    ASSERT_FALSE(got);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(got.error().rfind("Chemin refusé", 0), 0u) << got.error();
  }
  {
    // One path with a line break inside is not taken for a path.
    FakeZenity fake((dir / "a\nb").string() + "\n");
    auto got = file_dialog::open_file("Image");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().rfind("Chemin refusé", 0), 0u) << got.error();
  }
  fs::remove_all(dir);
}

TEST(FileDialog, CancelFailureAndMissingZenity) {
  {
    // Status 1 with no output is a cancelled window: a success that holds no path, for one file as
    // for several.
    FakeZenity fake("", 1);
    auto folder = file_dialog::choose_folder("Titre");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_FALSE(*folder);
    auto many = file_dialog::open_files("Titre");
    ASSERT_TRUE(many) << many.error();
    EXPECT_FALSE(*many);
  }
  {
    FakeZenity fake("", 5);
    auto folder = file_dialog::save_file("Titre");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Fenêtre de choix de fichier impossible : zenity a fini avec le code 5.");
  }
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const fs::path empty = test_support::make_temp_dir("quelmar-no-zenity");
  setenv("PATH", empty.c_str(), 1);
  auto folder = file_dialog::choose_folder("Titre");
  // Put back before the assertions, since a failed ASSERT leaves the test at once and later tests
  // would run without a usable PATH.
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Fenêtre de choix de fichier indisponible : le programme zenity est introuvable.");
  fs::remove_all(empty);
}

TEST(FileDialog, ARelativeAnswerIsRefused) {
  // Used as it is, it would name a place under the working directory, not the one the user saw.
  {
    FakeZenity fake("HAM\n");
    auto folder = file_dialog::choose_folder("Titre");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Chemin refusé (pas un chemin complet) : HAM");
  }
  {
    // "." names a folder that exists, yet it is refused like any relative path, and by the call
    // for several files too.
    FakeZenity fake(".\n");
    auto many = file_dialog::open_files("Titre");
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error(), "Chemin refusé (pas un chemin complet) : .");
  }
}
