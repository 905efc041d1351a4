// Per-user folders: the Windows variables first, else the XDG places.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "platform/paths.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

using Vars = std::map<std::string, std::string>;

// Sets exactly these variables (the others of the list unset) for the life of the object.
class Env {
 public:
  // A listed variable missing from vars is unset, while one given as "" is set but empty; the
  // tests rely on that difference. Each old value is saved before its variable is changed.
  explicit Env(const std::map<std::string, std::string>& vars) {
    for (const char* name : {"APPDATA", "LOCALAPPDATA", "USERPROFILE", "WINDIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                             "XDG_DOCUMENTS_DIR", "HOME"}) {
      const char* old = std::getenv(name);
      // The value is copied because the pointer from getenv may not survive the setenv or unsetenv
      // below. nullopt records that the variable did not exist, which an empty string could not
      // tell.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      auto it = vars.find(name);
      if (it == vars.end())
        ::unsetenv(name);
      else
        ::setenv(name, it->second.c_str(), 1);
    }
  }
  // Also runs when an ASSERT leaves a test early, so the changes don't leak into later tests. Two
  // Env objects must be destroyed in reverse order of creation, or the older one's values would
  // come back; the tests keep each in its own block.
  ~Env() {
    for (const auto& [k, v] : saved_) {
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

TEST(Paths, WindowsVariablesFirst) {
  // Every variable has a different root, so a path taken from the wrong one shows in the
  // comparison.
  Env env(Vars{{"APPDATA", "/w/roam"},
               {"LOCALAPPDATA", "/w/local"},
               {"USERPROFILE", "/w/me"},
               {"WINDIR", "/w/win"},
               {"HOME", "/home/me"},
               {"XDG_DATA_HOME", "/x/data"},
               {"XDG_CONFIG_HOME", "/x/config"}});
  EXPECT_EQ(paths::user_profile(), fs::path("/w/me"));
  EXPECT_EQ(paths::roaming_app_data(), fs::path("/w/roam"));
  EXPECT_EQ(paths::local_app_data(), fs::path("/w/local"));
  EXPECT_EQ(paths::documents(), fs::path("/w/me/Documents"));
  // The whole list is compared: with WINDIR set, no XDG or home font folder may be added.
  EXPECT_EQ(paths::fonts_folder(), std::vector<fs::path>{"/w/win/Fonts"});
}

TEST(Paths, EmptyWindowsVariablesFallBackToTheProfile) {
  // An empty variable counts as missing. APPDATA="" therefore leads to USERPROFILE plus
  // AppData/Roaming, while WINDIR="" leads to the font folder under HOME, even though USERPROFILE
  // is set.
  Env env(Vars{{"APPDATA", ""}, {"LOCALAPPDATA", ""}, {"USERPROFILE", "/w/me"}, {"WINDIR", ""}, {"HOME", "/home/me"}});
  EXPECT_EQ(paths::roaming_app_data(), fs::path("/w/me/AppData/Roaming"));
  EXPECT_EQ(paths::local_app_data(), fs::path("/w/me/AppData/Local"));
  // Only the first entry is checked, so further font folders may follow it.
  EXPECT_EQ(paths::fonts_folder().front(), fs::path("/home/me/.local/share/fonts"));
}

TEST(Paths, XdgPlacesWithoutWindowsVariables) {
  {
    Env env(Vars{{"HOME", "/home/me"}});
    EXPECT_EQ(paths::user_profile(), fs::path("/home/me"));
    EXPECT_EQ(paths::roaming_app_data(), fs::path("/home/me/.config"));
    EXPECT_EQ(paths::local_app_data(), fs::path("/home/me/.local/share"));
    EXPECT_EQ(paths::documents(), fs::path("/home/me/Documents"));
  }
  {
    Env env(Vars{{"HOME", "/home/me"},
                 {"XDG_DATA_HOME", "/x/data"},
                 {"XDG_CONFIG_HOME", "/x/config"},
                 {"XDG_DOCUMENTS_DIR", "/x/docs"}});
    EXPECT_EQ(paths::roaming_app_data(), fs::path("/x/config"));
    EXPECT_EQ(paths::local_app_data(), fs::path("/x/data"));
    EXPECT_EQ(paths::documents(), fs::path("/x/docs"));
  }
  {
    // With neither USERPROFILE nor HOME the profile is the current folder, not an error or an
    // empty path.
    Env env(Vars{});
    EXPECT_EQ(paths::user_profile(), fs::path("."));
  }
}

TEST(Paths, DocumentsFromUserDirsFile) {
  const fs::path home = test_support::make_temp_dir("quelmar-home");
  fs::create_directories(home / ".config");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // documents() looks for it. The wanted key comes after a comment and another key, and its value
  // needs $HOME expanded and its space kept.
  std::ofstream(home / ".config" / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOCUMENTS_DIR=\"$HOME/Mes "
         "documents\"\n";
  {
    // XDG_DOCUMENTS_DIR is unset here, as it is not in the list given; otherwise it could answer
    // in place of the file.
    Env env(Vars{{"HOME", home.string()}});
    EXPECT_EQ(paths::documents(), home / "Mes documents");
  }
  fs::remove_all(home);
}

namespace {

// A folder tree from relative paths: a trailing "/" makes a folder, anything else an empty file.
fs::path make_tree(const std::vector<std::string>& entries) {
  const fs::path root = test_support::make_temp_dir("quelmar-find");
  for (const std::string& e : entries) {
    if (e.ends_with('/')) {
      fs::create_directories(root / e);
    } else {
      // An ofstream does not create missing folders: for "a/b/Impact.ttf", a/b has to exist first.
      fs::create_directories((root / e).parent_path());
      std::ofstream(root / e) << "x";
    }
  }
  return root;
}

}  // namespace

TEST(Paths, FindFileRecursive) {
  // Each case builds its own tree. Names match without regard to case, but the result keeps the
  // spelling on disk: looking for "impact.ttf" finds "IMPACT.TTF".
  struct Case {
    const char* what;
    std::vector<std::string> tree;
    std::string_view wanted;
    // Counts the folder levels searched below the root: 0 looks at the root's own files only, and
    // 3 still reaches a/b/c/impact.ttf but not a/b/c/d/impact.ttf.
    unsigned depth;
    std::optional<std::string> found;  // relative to the root
  } cases[] = {
      {"capitals", {"IMPACT.TTF"}, "impact.ttf", 3, "IMPACT.TTF"},
      {"two levels down", {"a/b/Impact.ttf"}, "impact.ttf", 3, "a/b/Impact.ttf"},
      {"three levels down", {"a/b/c/impact.ttf"}, "impact.ttf", 3, "a/b/c/impact.ttf"},
      {"four levels down", {"a/b/c/d/impact.ttf"}, "impact.ttf", 3, std::nullopt},
      {"depth 0 stays in the folder", {"a/impact.ttf"}, "impact.ttf", 0, std::nullopt},
      {"a folder of that name is searched, not taken",
       {"impact.ttf/impact.ttf"},
       "impact.ttf",
       3,
       "impact.ttf/impact.ttf"},
      {"the folder wins over a sub-folder",
       {"a/impact.ttf", "z/impact.ttf", "Impact.TTF"},
       "impact.ttf",
       3,
       "Impact.TTF"},
      {"full Unicode lower-casing", {"ÉCRAN.TTF"}, "écran.ttf", 1, "ÉCRAN.TTF"},
      {"another name", {"impact2.ttf", "a/impact.ttf.bak"}, "impact.ttf", 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = make_tree(c.tree);
    // "other.ttf" is in none of the trees, so the search must go on to the second name instead of
    // giving up after the first.
    const std::string_view names[] = {"other.ttf", c.wanted};
    const auto found = paths::find_file_recursive(root, names, c.depth);
    if (c.found)
      EXPECT_EQ(found, root / *c.found);
    else
      EXPECT_EQ(found, std::nullopt);
    fs::remove_all(root);
  }
  // A missing root gives nullopt, the same answer as a file not found, rather than an exception.
  EXPECT_EQ(paths::find_file_recursive("/nonexistent/quelmar", std::vector<std::string_view>{"a"}, 3), std::nullopt);
}

TEST(Paths, ListFolderKinds) {
  const fs::path root = make_tree({"file.ttf", "sub/"});
  fs::create_symlink(root / "file.ttf", root / "link.ttf");
  // The target is never created, so the link is listed but counts as neither file nor folder.
  fs::create_symlink(root / "gone.ttf", root / "dangling.ttf");
  ASSERT_EQ(::mkfifo((root / "pipe.ttf").c_str(), 0600), 0);
  const auto entries = paths::list_folder(root);
  ASSERT_TRUE(entries);
  std::map<std::string, std::pair<bool, bool>> kinds;  // name → (file, folder)
  // Keyed by name because the order of a folder listing is not fixed.
  for (const auto& e : *entries) kinds[e.path.filename().string()] = {e.is_file, e.is_folder};
  // A link takes the kind of its target, so link.ttf is a file. Comparing whole maps also catches
  // a missing or an extra entry.
  const std::map<std::string, std::pair<bool, bool>> expected{{"file.ttf", {true, false}},
                                                              {"sub", {false, true}},
                                                              {"link.ttf", {true, false}},
                                                              {"dangling.ttf", {false, false}},
                                                              {"pipe.ttf", {false, false}}};
  EXPECT_EQ(kinds, expected);
  // A pipe with the wanted name is never taken for the file (reading it could wait for ever).
  const std::string_view names[] = {"pipe.ttf"};
  EXPECT_EQ(paths::find_file_recursive(root, names, 1), std::nullopt);
  // A path that can't be listed as a folder gives nullopt, whether it is a file or missing, which
  // keeps it apart from a list of entries.
  EXPECT_EQ(paths::list_folder(root / "file.ttf"), std::nullopt);
  EXPECT_EQ(paths::list_folder(root / "missing"), std::nullopt);
  fs::remove_all(root);
}
