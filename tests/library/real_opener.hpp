// The real xdg-open under private XDG folders, for the tests of what the program opens.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "core/file.hpp"
#include "support/process.hpp"

namespace library_test {

// The real xdg-open, under private XDG folders whose handler for mail links, web addresses and
// folders records its argument, one a line. Variables are set for the test and restored after.
class RealOpener {
 public:
  std::filesystem::path dir = test_support::make_temp_dir("quelmar-xdg");
  std::filesystem::path log = dir / "opened.txt";

  RealOpener() {
    std::filesystem::create_directories(dir / "config");
    std::filesystem::create_directories(dir / "data" / "applications");
    const auto script = dir / "record.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << log.string() << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::ofstream(dir / "config" / "mimeapps.list") << "[Default Applications]\n"
                                                    << "x-scheme-handler/mailto=quelmar-record.desktop\n"
                                                    << "x-scheme-handler/http=quelmar-record.desktop\n"
                                                    << "x-scheme-handler/https=quelmar-record.desktop\n"
                                                    << "inode/directory=quelmar-record.desktop\n";
    std::ofstream(dir / "data" / "applications" / "quelmar-record.desktop")
        << "[Desktop Entry]\nType=Application\nName=Record\nExec=" << script.string() << " %u\n";
    // xdg-open uses desktop handlers only when a display is named; no X server is needed, and
    // BROWSER keeps its fallback from starting a real browser.
    set("XDG_CONFIG_HOME", (dir / "config").string());
    set("XDG_DATA_HOME", (dir / "data").string());
    set("XDG_DATA_DIRS", std::nullopt);  // the system's, for its file type database
    set("XDG_CONFIG_DIRS", std::nullopt);
    set("WAYLAND_DISPLAY", "quelmar-none");
    set("BROWSER", "true");
    set("DISPLAY", std::nullopt);
    set("XDG_CURRENT_DESKTOP", std::nullopt);
    set("DESKTOP_SESSION", std::nullopt);
    set("KDE_FULL_SESSION", std::nullopt);
    set("GNOME_DESKTOP_SESSION_ID", std::nullopt);
  }
  ~RealOpener() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void set(const std::string& name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  // The recorded arguments once `count` have arrived (or after a few seconds).
  std::multiset<std::string> opened(std::size_t count) const {
    std::multiset<std::string> lines;
    for (int i = 0; i < 500; ++i) {
      lines.clear();
      auto text = core::read_file(log);
      std::istringstream in(text ? *text : std::string());
      for (std::string line; std::getline(in, line);) lines.insert(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace library_test
