// Per-user folders: the Windows variables first, else the XDG places.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "platform/paths.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

using Vars = std::map<std::string, std::string>;

// Sets exactly these variables (the others of the list unset) for the life of the object.
class Env {
 public:
  explicit Env(const std::map<std::string, std::string>& vars) {
    for (const char* name : {"APPDATA", "LOCALAPPDATA", "USERPROFILE", "WINDIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                             "XDG_DOCUMENTS_DIR", "HOME"}) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      auto it = vars.find(name);
      if (it == vars.end())
        ::unsetenv(name);
      else
        ::setenv(name, it->second.c_str(), 1);
    }
  }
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
  EXPECT_EQ(paths::fonts_folder(), std::vector<fs::path>{"/w/win/Fonts"});
}

TEST(Paths, EmptyWindowsVariablesFallBackToTheProfile) {
  Env env(Vars{{"APPDATA", ""}, {"LOCALAPPDATA", ""}, {"USERPROFILE", "/w/me"}, {"WINDIR", ""}, {"HOME", "/home/me"}});
  EXPECT_EQ(paths::roaming_app_data(), fs::path("/w/me/AppData/Roaming"));
  EXPECT_EQ(paths::local_app_data(), fs::path("/w/me/AppData/Local"));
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
    Env env(Vars{});
    EXPECT_EQ(paths::user_profile(), fs::path("."));
  }
}

TEST(Paths, DocumentsFromUserDirsFile) {
  const fs::path home = test_support::make_temp_dir("quelmar-home");
  fs::create_directories(home / ".config");
  std::ofstream(home / ".config" / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOCUMENTS_DIR=\"$HOME/Mes "
         "documents\"\n";
  {
    Env env(Vars{{"HOME", home.string()}});
    EXPECT_EQ(paths::documents(), home / "Mes documents");
  }
  fs::remove_all(home);
}
