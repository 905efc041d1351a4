// Stands in for the OmniRig bridge: a first line, then one reply line per command line, as the
// variables below ask. Every command line, the rig number it was given and its arguments go to the
// log file.
//
//   FAKE_BRIDGE_LOG      file that receives "rig=…", "pid=…", "args=…" and "> command" lines
//   FAKE_BRIDGE_FIRST    the first line (default "OK TS-590S"); "<silent>": no line, ever
//   FAKE_BRIDGE_EXIT     "1": exit with status 1 after the first line
//   FAKE_BRIDGE_REPLY    the reply to every command instead of the radio's
//   FAKE_BRIDGE_QUIET    "1": no reply to commands
//   FAKE_BRIDGE_LATE_MS  the first command is answered "OK" only after so many milliseconds
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

std::string var(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

void say(const std::string& line) {
  std::cout << line << '\n';
  std::cout.flush();
}

}  // namespace

int main(int argc, char** argv) {
  std::ofstream log;
  if (const std::string path = var("FAKE_BRIDGE_LOG"); !path.empty()) log.open(path, std::ios::app);
  const auto note = [&log](const std::string& line) {
    if (log) log << line << std::endl;
  };
  note("rig=" + var("QUELMAR_OMNIRIG_RIG", "<absent>"));
  note("pid=" + std::to_string(::getpid()));
  std::string args;
  for (int i = 1; i < argc; ++i) args += (i > 1 ? " " : "") + std::string(argv[i]);
  note("args=" + args);

  const std::string first = var("FAKE_BRIDGE_FIRST", "OK TS-590S");
  if (first == "<silent>") {
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    std::this_thread::sleep_for(std::chrono::hours(1));
    return 0;
  }
  say(first);
  if (var("FAKE_BRIDGE_EXIT") == "1") return 1;

  const std::string fixed = var("FAKE_BRIDGE_REPLY");
  const bool quiet = var("FAKE_BRIDGE_QUIET") == "1";
  const int late_ms = std::atoi(var("FAKE_BRIDGE_LATE_MS", "0").c_str());
  bool answered_one = false;
  std::string hz = "14230000";
  std::string line;
  while (std::getline(std::cin, line)) {
    note("> " + line);
    if (late_ms > 0 && !answered_one) {
      answered_one = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(late_ms));
      say("OK");
      continue;
    }
    answered_one = true;
    if (quiet) continue;
    if (!fixed.empty()) {
      say(fixed);
    } else if (line == "f") {
      say(hz);
    } else if (line.rfind("F ", 0) == 0) {
      hz = line.substr(2);
      say("OK");
    } else if (line.rfind("T ", 0) == 0 || line.rfind("M ", 0) == 0) {
      say("OK");
    } else {
      say("ERR commande inconnue");
    }
  }
  return 0;
}
