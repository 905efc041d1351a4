// A private session bus (dbus-run-session) with an unlocked gnome-keyring in a temporary home,
// started and stopped by the test that owns it. The test process is pointed at that bus.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "core/file.hpp"
#include "support/process.hpp"

namespace test_support {

class KeyringSession {
 public:
  static bool tools_present() {
    return on_path("dbus-run-session") && on_path("gnome-keyring-daemon") && on_path("secret-tool") &&
           on_path("dbus-send");
  }

  // Starts the bus and the keyring; on failure `error()` says why.
  bool start() {
    dir_ = make_temp_dir("quelmar-keyring");
    if (dir_.empty()) return fail("no temporary folder");
    std::filesystem::create_directories(dir_ + "/run");
    std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
    env_ = {{"HOME", dir_},
            {"XDG_RUNTIME_DIR", dir_ + "/run"},
            {"XDG_DATA_HOME", dir_ + "/data"},
            {"XDG_CONFIG_HOME", dir_ + "/config"},
            {"DISPLAY", ""}};
    const std::string addr_file = dir_ + "/bus-address";
    bus_ = spawn({"dbus-run-session", "--", "sh", "-c",
                  "printf %s \"$DBUS_SESSION_BUS_ADDRESS\" > \"$1\"; exec sleep 600", "sh", addr_file},
                 env_, dir_ + "/bus.log");
    for (int i = 0; i < 500 && address_.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (auto text = core::read_file(addr_file)) address_ = *text;
    }
    if (address_.empty()) return fail("the session bus gave no address");
    env_["DBUS_SESSION_BUS_ADDRESS"] = address_;
    keyring_ =
        spawn({"sh", "-c", "printf %s \"$1\" | exec gnome-keyring-daemon --foreground --unlock --components=secrets",
               "sh", "quelmar-test"},
              env_, dir_ + "/keyring.log");
    for (int i = 0; i < 500; ++i) {
      const RunResult r =
          run({"dbus-send", "--session", "--dest=org.freedesktop.DBus", "--print-reply", "/org/freedesktop/DBus",
               "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
              env_);
      if (r.out.find("boolean true") != std::string::npos) {
        // This process talks to the private bus from now on (GDBus reads it at first use).
        for (const auto& [k, v] : env_) ::setenv(k.c_str(), v.c_str(), 1);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fail("gnome-keyring did not take the Secret Service name");
  }

  // What `secret-tool lookup application quelmar key <key>` prints (with its exit status).
  RunResult secret_tool_lookup(const std::string& key) const {
    return run({"secret-tool", "lookup", "application", "quelmar", "key", key}, env_);
  }

  const std::string& error() const { return error_; }

  ~KeyringSession() {
    keyring_.terminate();
    bus_.terminate();
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

 private:
  bool fail(std::string why) {
    error_ = std::move(why);
    return false;
  }
  std::string dir_;
  std::string address_;
  std::string error_;
  std::map<std::string, std::string> env_;
  Process bus_;
  Process keyring_;
};

}  // namespace test_support
