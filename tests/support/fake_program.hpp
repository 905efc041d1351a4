// A stand-in for one program, first on PATH for the object's lifetime (zenity, xclip, xdg-open…).
//
//   const test_support::FakeProgram zenity("zenity", test_support::answering("/tmp/a.png", 0));
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "process.hpp"

namespace test_support {

struct FakeProgram {
  std::filesystem::path dir{make_temp_dir("quelmar-fake")};
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // `script` follows the "#!/bin/sh" line.
  FakeProgram(const std::string& name, const std::string& script) {
    std::ofstream(dir / name) << "#!/bin/sh\n" << script;
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
    setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  }
  ~FakeProgram() {
    setenv("PATH", old_path.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  FakeProgram(const FakeProgram&) = delete;
  FakeProgram& operator=(const FakeProgram&) = delete;
};

// A dialog's script: after 0.2 s prints `answer` on a line and ends with `status`.
inline std::string answering(const std::string& answer, int status) {
  return "sleep 0.2\nprintf '%s\\n' '" + answer + "'\nexit " + std::to_string(status) + "\n";
}

}  // namespace test_support
