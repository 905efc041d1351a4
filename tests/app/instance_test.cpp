// The program as the system runs it: one instance per data folder, the stop signals of a terminal,
// and the temporary files a killed save leaves, each with real processes under a private X server.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app_window.hpp"
#include "shell/folder_lock.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTitle = "Quelmar • Station satellite";

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file of the folder with its content.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out[e.path().filename().string()] = e.is_regular_file() ? read_text(e.path()) : std::string("<dossier>");
  return out;
}

// The zoom the program reports for its last frame, or 0.
float dumped_zoom(const fs::path& path) { return test_support::read_layout(path.string()).zoom; }

// Several runs of the program on one display and one data folder, <test folder>/donnees.
class Instances : public app_window::AppWindow {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_display());
    dir_ = make_data("quelmar-instances");
    folder_ = dir_ / "donnees";
    runtime_ = dir_ / "run";
    fs::create_directories(runtime_);
    fake_zenity();
  }

  test_support::Process start(const std::string& log_name) {
    return spawn_on_display({QUELMAR_EXE},
                            {{"QUELMAR_DATA_DIR", folder_.string()},
                             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "pas-de-bus").string()},
                             {"XDG_RUNTIME_DIR", runtime_.string()},
                             {"PATH", (dir_ / "bin").string() + ":" + std::getenv("PATH")},
                             {"FAKE_ZENITY_LOG", (dir_ / "zenity.txt").string()}},
                            (dir_ / log_name).string());
  }
  // A zenity first on PATH that writes its arguments, one a line, and ends at once.
  void fake_zenity() {
    fs::create_directories(dir_ / "bin");
    const fs::path script = dir_ / "bin" / "zenity";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$FAKE_ZENITY_LOG.tmp\"\n"
                             "mv \"$FAKE_ZENITY_LOG.tmp\" \"$FAKE_ZENITY_LOG\"\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  // The arguments the fake zenity was given, once it has run.
  std::optional<std::string> zenity_arguments() {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      if (fs::exists(dir_ / "zenity.txt")) return read_text(dir_ / "zenity.txt");
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  // Waits until the program has drawn a frame (its layout report exists).
  bool wait_first_frame() {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      if (dumped_zoom(dir_ / "layout.txt") > 0) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  fs::path dir_, folder_, runtime_;
};

}  // namespace

// A second start on the same data folder says so on the terminal and leaves without writing; the lock
// goes with the first process, however it ends. At start the first one removes the temporary files
// of killed saves, and only those.
TEST_F(Instances, OneProgramPerDataFolder) {
  fs::create_directories(folder_);
  pid_t dead = -1;
  {
    auto ended = test_support::spawn({"true"});
    dead = ended.pid;
    ASSERT_TRUE(ended.wait_for(10s));
  }
  auto live = test_support::spawn({"sleep", "60"});
  const std::string stale = ".ui-state.ron." + std::to_string(dead) + "-0.tmp";
  const std::string running = ".ui-state.ron." + std::to_string(live.pid) + "-0.tmp";
  const std::string foreign = ".notes.txt." + std::to_string(dead) + "-0.tmp";
  for (const auto& f : {stale, running, foreign}) std::ofstream(folder_ / f) << std::string(4096, 'x');

  auto first = start("premier.log");
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(conn_->find_window(kTitle)) << "fenêtre introuvable";
  ASSERT_TRUE(wait_first_frame());
  EXPECT_FALSE(fs::exists(folder_ / stale)) << "reste d’une sauvegarde interrompue";
  EXPECT_TRUE(fs::exists(folder_ / running)) << "fichier d’un processus vivant";
  EXPECT_TRUE(fs::exists(folder_ / foreign)) << "fichier d’un autre nom";

  const auto before = snapshot(folder_);
  auto second = start("second.log");
  const auto status = second.wait_for(15s);
  ASSERT_TRUE(status) << "la deuxième instance doit s’arrêter d’elle-même";
  EXPECT_EQ(*status, 1);
  const std::string said = read_text(dir_ / "second.log");
  EXPECT_NE(said.find("Quelmar est déjà ouvert sur le dossier de données " + folder_.string()), std::string::npos)
      << said;
  EXPECT_EQ(snapshot(folder_), before) << "la deuxième instance n’écrit rien";
  EXPECT_TRUE(first.running());
  // Started from a desktop launcher nobody reads the terminal: the same text as a desktop message.
  const auto shown = zenity_arguments();
  ASSERT_TRUE(shown) << "no desktop message";
  EXPECT_EQ(*shown,
            "--error\n--no-markup\n--title=Quelmar • Station satellite\n--text=Quelmar est déjà ouvert sur le "
            "dossier de données " +
                folder_.string() +
                " : fermez l’autre fenêtre avant d’en ouvrir une nouvelle. Rien n’a été enregistré.\n");

  // Killed without a chance to clean up: the system releases the lock with the process.
  ::kill(first.pid, SIGKILL);
  ASSERT_TRUE(first.wait_for(10s));
  fs::remove(dir_ / "layout.txt");
  auto third = start("troisieme.log");
  ASSERT_TRUE(wait_first_frame()) << read_text(dir_ / "troisieme.log");
  EXPECT_TRUE(third.running());
  ::kill(third.pid, SIGTERM);
  EXPECT_EQ(third.wait_for(15s), 0);
}

// A data folder that takes no lock file (here one is a folder) starts and says so in its journal;
// a second start on it is still refused, through the lock named after it in the runtime folder.
TEST_F(Instances, AFolderWithoutItsLockFileStillTakesOneProgram) {
  fs::create_directories(folder_ / quelmar::kLockFileName);
  auto first = start("premier.log");
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(conn_->find_window(kTitle)) << "fenêtre introuvable";
  ASSERT_TRUE(wait_first_frame()) << read_text(dir_ / "premier.log");
  const auto layout = test_support::read_layout((dir_ / "layout.txt").string());
  bool said = false;
  for (const auto& item : layout.items)
    said = said || item.label.starts_with("Verrou du dossier de données impossible");
  EXPECT_TRUE(said) << "the window says the folder is not locked";

  auto second = start("second.log");
  const auto status = second.wait_for(15s);
  ASSERT_TRUE(status) << "la deuxième instance doit s’arrêter d’elle-même";
  EXPECT_EQ(*status, 1);
  EXPECT_NE(read_text(dir_ / "second.log").find("Quelmar est déjà ouvert"), std::string::npos);
  EXPECT_TRUE(zenity_arguments());
  ::kill(first.pid, SIGTERM);
  EXPECT_EQ(first.wait_for(15s), 0);
}

// Ctrl+C in the terminal, a kill or a closed terminal: the program leaves as a closed window does,
// so a change of the last seconds is in the file for the next start.
TEST_F(Instances, StopSignalsSaveBeforeLeaving) {
  struct Case {
    int signal;
    const char* name;
  } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::remove(dir_ / "layout.txt");
    auto app = start(std::string(c.name) + ".log");
    ASSERT_GT(app.pid, 0);
    auto win = conn_->find_window(kTitle);
    ASSERT_TRUE(win) << "fenêtre introuvable";
    ASSERT_TRUE(wait_first_frame());
    // The first frame is drawn at 1.0, the next ones at the automatic 0.9 of this window size.
    auto end = std::chrono::steady_clock::now() + 10s;
    while (std::abs(dumped_zoom(dir_ / "layout.txt") - 0.9f) > 1e-3 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(100ms);
    ASSERT_NEAR(dumped_zoom(dir_ / "layout.txt"), 0.9f, 1e-3);
    // The change: Ctrl + = takes the automatic 0.9 to 1.0, well within the 30 s between saves.
    conn_->key(win->id, "equal", true);
    end = std::chrono::steady_clock::now() + 10s;
    while (dumped_zoom(dir_ / "layout.txt") < 0.95f && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(100ms);
    ASSERT_NEAR(dumped_zoom(dir_ / "layout.txt"), 1.0f, 1e-3);
    ::kill(app.pid, c.signal);
    const auto status = app.wait_for(15s);
    ASSERT_TRUE(status) << "le programme ne s’est pas arrêté";
    EXPECT_EQ(*status, 0) << "fin normale";
    ui::Storage stored(folder_ / "ui-state.ron");
    const auto profile = stored.get_string("station-v1");
    ASSERT_TRUE(profile) << "profil enregistré à la sortie";
    EXPECT_NEAR(nlohmann::json::parse(*profile).at("ui_scale").get<double>(), 1.0, 1e-4);
    // Nothing is left behind: no temporary file, and the folder can be taken again.
    for (const auto& e : fs::directory_iterator(folder_))
      EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
    // The window is gone before the next round looks for one of the same title.
    const auto gone = std::chrono::steady_clock::now() + 5s;
    while (conn_->find_window(kTitle, 100) && std::chrono::steady_clock::now() < gone)
      std::this_thread::sleep_for(100ms);
  }
}

// The profile texts the window shows, a megabyte each: the program starts, draws, and leaves normally
// with the texts whole in its file.
TEST_F(Instances, MegabyteTextsInTheProfileStartAndStayWhole) {
  std::string big;
  while (big.size() < 1'000'000) big += "F4ABC/P ";
  auto profile = station::default_station();
  profile.iss_437 = true;
  profile.callsign = big;
  profile.backend = big;
  profile.locator = big;
  {
    ui::Storage storage(folder_ / "ui-state.ron");
    storage.set_string("station-v1", station::station_json(profile));
    storage.flush();
  }
  auto app = start("long.log");
  ASSERT_GT(app.pid, 0);
  auto win = conn_->find_window(kTitle);
  ASSERT_TRUE(win) << "fenêtre introuvable";
  ASSERT_TRUE(wait_first_frame()) << read_text(dir_ / "long.log");
  std::this_thread::sleep_for(1s);  // a few more frames, at the automatic zoom
  ASSERT_TRUE(app.running()) << read_text(dir_ / "long.log");
  ASSERT_TRUE(conn_->request_close(win->id));
  EXPECT_EQ(app.wait_for(15s), 0) << read_text(dir_ / "long.log");
  ui::Storage stored(folder_ / "ui-state.ron");
  const auto text = stored.get_string("station-v1");
  ASSERT_TRUE(text);
  const auto json = nlohmann::json::parse(*text);
  EXPECT_EQ(json.at("callsign").get<std::string>(), big);
  EXPECT_EQ(json.at("backend").get<std::string>(), big);
  EXPECT_EQ(json.at("locator").get<std::string>(), big);
}
