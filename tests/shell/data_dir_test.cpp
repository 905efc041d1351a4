// The data-folder rules on real folder trees: a copy of a probe program runs in each tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "shell/data_dir.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

// Checks which data folder is chosen by running a copied probe program inside a small folder tree
// with a controlled environment. A separate process is needed because the rule looks beside the
// executable and keeps its first answer for the whole session. The probe prints key=value lines,
// parse() turns them into a map, and the tests compare the portable and root entries with the
// expected paths. The last test calls the pointer-file functions directly, without the probe.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Splits at the first '=' and skips lines without one: "root=/a=b" followed by "note" gives the
// single entry root with the value "/a=b". Blanks are kept, which the " padded " case relies on.
std::map<std::string, std::string> parse(const std::string& out) {
  std::map<std::string, std::string> m;
  std::size_t pos = 0;
  while (pos < out.size()) {
    auto end = out.find('\n', pos);
    // Without a final newline the last line runs to the end of the text; pos then becomes size + 1
    // and the loop stops.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    if (const auto eq = line.find('='); eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    pos = end + 1;
  }
  return m;
}

// One tree: tmp/bin/<probe>, tmp/local (LOCALAPPDATA), tmp/home.
class DataFolderTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test_support::make_temp_dir("quelmar-datadir");
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "home");
    probe_ = root_ / "bin" / "probe";
    // The copy makes root_/bin the program's own folder, so a test can put sstv-data beside it
    // without touching the build tree.
    fs::copy_file(DATA_DIR_PROBE, probe_);
    fs::permissions(probe_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs the probe with exactly the variables given among the ones that matter; others unset.
  std::map<std::string, std::string> run(const std::map<std::string, std::string>& vars,
                                         const std::vector<std::string>& args = {}) {
    // Builds an env command line: "-u NAME" for each listed variable that is not given, then the
    // NAME=value pairs, then the probe and its arguments. A variable given as "" is passed as
    // "NAME=", set but empty, which the tests tell apart from unset.
    std::vector<std::string> argv = {"env"};
    for (const char* name : {"QUELMAR_DATA_DIR", "APPDATA", "LOCALAPPDATA", "USERPROFILE", "WINDIR", "XDG_DATA_HOME",
                             "XDG_CONFIG_HOME", "HOME"}) {
      if (!vars.contains(name)) {
        argv.push_back("-u");
        argv.push_back(name);
      }
    }
    // These come after the -u options because env stops reading options at the first assignment.
    for (const auto& [k, v] : vars) argv.push_back(k + "=" + v);
    argv.push_back(probe_.string());
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = test_support::run(argv);
    // An ASSERT cannot be used in a function that returns a value; after a failure the map may
    // lack entries, and m["root"] then reads as empty.
    EXPECT_EQ(r.status, 0);
    return parse(r.out);
  }

  std::string local() const { return (root_ / "local").string(); }

  fs::path root_;
  fs::path probe_;
};

}  // namespace

TEST_F(DataFolderTree, VariableIsTakenAsItIsAndWinsOverEverything) {
  // The portable folder and the pointer file are both in place, so either could win if the
  // variable did not come first.
  fs::create_directories(root_ / "bin" / "sstv-data");
  write(root_ / "local" / "Quelmar" / "dossier-donnees.txt", (root_ / "elsewhere").string());
  for (const std::string value : {"relative/data", "/no/such/folder", " padded "}) {
    auto m = run({{"QUELMAR_DATA_DIR", value}, {"LOCALAPPDATA", local()}});
    EXPECT_EQ(m["portable"], value);
    EXPECT_EQ(m["root"], value) << "ni SSTV ajouté, ni chemin absolu, ni espaces retirés";
  }
}

TEST_F(DataFolderTree, EmptyVariableCountsAsUnset) {
  auto m = run({{"QUELMAR_DATA_DIR", ""}, {"LOCALAPPDATA", local()}});
  EXPECT_EQ(m["portable"], "<none>");
  EXPECT_EQ(m["root"], local() + "/Quelmar/SSTV");
}

TEST_F(DataFolderTree, PortableFolderCountsOnlyAsADirectory) {
  write(root_ / "bin" / "sstv-data", "un fichier, pas un dossier");
  auto m = run({{"LOCALAPPDATA", local()}});
  EXPECT_EQ(m["portable"], "<none>");
  EXPECT_EQ(m["root"], local() + "/Quelmar/SSTV");

  // The plain file has to go first, since create_directories fails where a file has the name.
  fs::remove(root_ / "bin" / "sstv-data");
  fs::create_directories(root_ / "bin" / "sstv-data");
  // The portable folder also beats a pointer file.
  write(root_ / "local" / "Quelmar" / "dossier-donnees.txt", (root_ / "elsewhere").string());
  m = run({{"LOCALAPPDATA", local()}});
  EXPECT_EQ(m["portable"], (root_ / "bin" / "sstv-data").string());
  EXPECT_EQ(m["root"], (root_ / "bin" / "sstv-data").string()) << "pas de SSTV ajouté au dossier portable";
}

TEST_F(DataFolderTree, PointerFileContents) {
  const std::string chosen = (root_ / "chosen place").string();  // a blank inside the path
  // Blanks are trimmed at the ends only, so the one inside "chosen place" stays. A path that is
  // relative, blank, empty or not valid UTF-8 is ignored and the per-user folder is used.
  struct Case {
    std::string content;
    std::string root;
  } cases[] = {
      {"  \t" + chosen + " \r\n", chosen + "/SSTV"},
      {chosen, chosen + "/SSTV"},
      {"relative/place\n", local() + "/Quelmar/SSTV"},
      {" \n\t ", local() + "/Quelmar/SSTV"},
      {"", local() + "/Quelmar/SSTV"},
      {"/bad\xff\xfe utf8", local() + "/Quelmar/SSTV"},
  };
  for (const auto& c : cases) {
    write(root_ / "local" / "Quelmar" / "dossier-donnees.txt", c.content);
    auto m = run({{"LOCALAPPDATA", local()}});
    // The chosen folder takes the place of the whole Quelmar folder, so only SSTV is added to it.
    EXPECT_EQ(m["root"], c.root) << "contenu : «" << c.content << "»";
  }
}

TEST_F(DataFolderTree, PerUserFolderFallbacks) {
  const std::string home = (root_ / "home").string();
  const std::string profile = (root_ / "profile").string();
  // USERPROFILE and XDG_DATA_HOME are each set together with HOME to show that they win over it;
  // HOME alone leads to .local/share.
  struct Case {
    std::map<std::string, std::string> vars;
    std::string root;
  } cases[] = {
      // An empty LOCALAPPDATA is the same as a missing one: the user-profile place.
      {{{"LOCALAPPDATA", ""}, {"USERPROFILE", profile}}, profile + "/AppData/Local/Quelmar/SSTV"},
      {{{"USERPROFILE", profile}, {"HOME", home}}, profile + "/AppData/Local/Quelmar/SSTV"},
      {{{"XDG_DATA_HOME", (root_ / "xdg").string()}, {"HOME", home}}, (root_ / "xdg").string() + "/Quelmar/SSTV"},
      {{{"HOME", home}}, home + "/.local/share/Quelmar/SSTV"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", home}}, home + "/.local/share/Quelmar/SSTV"},
  };
  for (const auto& c : cases) {
    auto m = run(c.vars);
    EXPECT_EQ(m["root"], c.root);
  }
}

TEST_F(DataFolderTree, DataFolderIsFixedAtFirstUse) {
  // The extra argument is the path that resolved_now must give, without SSTV because a variable is
  // taken as it is. The session's root must still be the folder found first.
  auto m = run({{"LOCALAPPDATA", local()}}, {(root_ / "later").string()});
  EXPECT_EQ(m["root"], local() + "/Quelmar/SSTV");
  EXPECT_EQ(m["root_again"], local() + "/Quelmar/SSTV") << "le dossier ne change plus pendant la session";
  EXPECT_EQ(m["resolved_now"], (root_ / "later").string()) << "la règle elle-même voit la variable";
}

TEST(PointerFile, WriteReadAndDelete) {
  const fs::path tmp = test_support::make_temp_dir("quelmar-pointer");
  const fs::path file = tmp / "app" / "nested" / "dossier-donnees.txt";
  // Neither "app" nor "nested" exists yet, so the write has to create the folders above the file.
  ASSERT_TRUE(data_dir::write_pointer_file(file, fs::path("/srv/données radio")));
  std::ifstream in(file, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "/srv/données radio") << "pas de saut de ligne final";
  EXPECT_EQ(data_dir::read_pointer_file(file), fs::path("/srv/données radio"));

  ASSERT_TRUE(data_dir::write_pointer_file(file, std::nullopt));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(data_dir::write_pointer_file(file, std::nullopt)) << "effacer un fichier absent réussit";
  // A missing pointer file reads as no choice, not as an empty path.
  EXPECT_FALSE(data_dir::read_pointer_file(file));

  // The application folder cannot be made where a file stands: the system's text, without a path.
  std::ofstream(tmp / "blocker") << "x";
  auto r = data_dir::write_pointer_file(tmp / "blocker" / "dossier-donnees.txt", fs::path("/x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find(tmp.string()), std::string::npos) << r.error();
  EXPECT_FALSE(r.error().empty());
  fs::remove_all(tmp);
}
