// Start-up without a session bus: the credentials stay in memory with their French line, and no bus
// or keyring daemon is started on the way (they would outlive the program).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/secret_store.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

// A unix socket file that nobody serves.
bool make_socket_file(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

TEST(SessionBus, NoBusMeansMemoryStoreAndNothingLaunched) {
  const fs::path dir = test_support::make_temp_dir("quelmar-bus");
  // Programs a bus client would start to make a bus: each leaves a mark when run.
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  for (const char* tool : {"dbus-launch", "dbus-daemon", "gnome-keyring-daemon"}) {
    std::ofstream(bin / tool) << "#!/bin/sh\ntouch '" << (dir / "lance").string() << "-" << tool << "'\nexit 1\n";
    fs::permissions(bin / tool, fs::perms::owner_all);
  }
  const fs::path runtime = dir / "run";
  const fs::path served = dir / "servi";
  fs::create_directories(runtime);
  fs::create_directories(served);
  ASSERT_TRUE(make_socket_file(served / "bus"));
  const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  const std::string no_bus = std::string(secret_store::kMemoryOnlyNotice) + " (pas de bus de session D-Bus)";
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;
    bool says_no_bus;
  } cases[] = {
      {"aucune adresse ni bus par défaut", {{"XDG_RUNTIME_DIR", runtime.string()}}, {"DBUS_SESSION_BUS_ADDRESS"}, true},
      {"aucune adresse ni dossier d’exécution", {}, {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}, true},
      {"adresse vide", {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", runtime.string()}}, {}, true},
      {"lancement automatique demandé", {{"DBUS_SESSION_BUS_ADDRESS", "autolaunch:"}}, {}, true},
      {"socket absente", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "bus").string()}}, {}, true},
      // A bus socket is there (nobody answers): the store is asked, and fails, without a launch.
      {"bus par défaut présent", {{"XDG_RUNTIME_DIR", served.string()}}, {"DBUS_SESSION_BUS_ADDRESS"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto env = c.env;
    env["PATH"] = path;
    env["DISPLAY"] = "";
    std::vector<std::string> argv = {SECRET_STORE_PROBE};
    argv.insert(argv.end(), c.unset.begin(), c.unset.end());
    const auto run = test_support::run(argv, env, std::chrono::seconds(60));
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("persistent=0\n"), std::string::npos) << run.out;
    if (c.says_no_bus)
      EXPECT_NE(run.out.find("notice=" + no_bus + "\n"), std::string::npos) << run.out;
    else
      EXPECT_NE(run.out.find("notice=" + std::string(secret_store::kMemoryOnlyNotice) + " ("), std::string::npos)
          << run.out;
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_FALSE(e.path().filename().string().starts_with("lance")) << e.path().filename();
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with("lance")) fs::remove(e.path());
  }
  fs::remove_all(dir);
}
