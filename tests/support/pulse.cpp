/*
 * Runs a private PulseAudio server with null sinks inside a temporary folder, so that tests can
 * play and record without sound hardware. The constructor writes the server script and client
 * settings, spawns the daemon and polls until pactl gets an answer; if a step fails it leaves a
 * message in error_ and returns. Clients find the server through the variables from client_env,
 * which pactl and record_monitor pass to their children and export_client_env puts into this
 * process. The destructor stops the server and then deletes the folder.
 */
#include "support/pulse.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace test_support {

namespace {
bool write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}
}  // namespace

PulseServer::PulseServer(std::string sink, int rate) : PulseServer(std::vector<std::string>{std::move(sink)}, rate) {}

PulseServer::PulseServer(std::vector<std::string> sinks, int rate) {
  if (sinks.empty()) {
    error_ = "aucun sink demandé";
    return;
  }
  // The first sink is the one whose monitor becomes the default source, the last is the default
  // for playback. With a single name they are the same, so what is played can be recorded back.
  sink_ = sinks.front();
  output_ = sinks.back();
  if (!on_path("pulseaudio") || !on_path("pactl")) {
    error_ = "pulseaudio ou pactl introuvable";
    return;
  }
  dir_ = make_temp_dir("quelmar-pulse");
  if (dir_.empty()) {
    error_ = "dossier temporaire impossible";
    return;
  }
  namespace fs = std::filesystem;
  // This folder will hold the server's socket. Mode 0700 is what the XDG convention asks of a
  // runtime directory.
  const std::string runtime = dir_ + "/run";
  fs::create_directories(runtime);
  fs::create_directories(dir_ + "/home");
  ::chmod(runtime.c_str(), 0700);
  const std::string script = dir_ + "/server.pa";
  const std::string client_conf = dir_ + "/client.conf";
  // Anonymous access lets clients connect without a cookie file, which they would not find because
  // client_env does not pass on the server's HOME.
  std::string commands = "load-module module-native-protocol-unix auth-anonymous=1\n";
  for (const auto& name : sinks)
    commands += "load-module module-null-sink sink_name=" + name + " rate=" + std::to_string(rate) + " channels=1\n";
  commands += "set-default-sink " + output_ + "\nset-default-source " + sink_ + ".monitor\n";
  // With autospawn off, a pactl call made before the server is up fails instead of starting
  // another daemon.
  if (!write_text(script, commands) || !write_text(client_conf, "autospawn = no\n")) {
    error_ = "configuration PulseAudio impossible à écrire";
    return;
  }

  // Home, configuration, state and runtime paths all lie under dir_, which keeps the user's own
  // PulseAudio setup out of the test. PULSE_RUNTIME_PATH places the socket at run/pulse/native,
  // the path that client_env names.
  std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", runtime},
                                            {"HOME", dir_ + "/home"},
                                            {"XDG_CONFIG_HOME", dir_ + "/home"},
                                            {"PULSE_STATE_PATH", dir_ + "/state"},
                                            {"PULSE_RUNTIME_PATH", runtime + "/pulse"},
                                            {"PULSE_CLIENTCONFIG", client_conf},
                                            {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
  // Without daemonizing, the server stays the direct child, so server_ can watch and end it. -n
  // skips the default script in favour of the one given with -F, and the idle time of −1 keeps the
  // server alive while no client is connected. Its log goes to stderr and so into server.log.
  server_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                   "--realtime=no", "--high-priority=no", "--log-target=stderr", "-F", script},
                  env, dir_ + "/server.log");
  if (server_.pid <= 0) {
    error_ = "pulseaudio n’a pas démarré";
    return;
  }
  // Ready once pactl gets an answer on the server's own socket.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // A server that has died ends the wait at once. The socket test comes before pactl because it
    // is cheap and spares starting a process that could not connect.
    if (!server_.running()) break;
    if (fs::exists(runtime + "/pulse/native") && pactl({"info"}).status == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream log(dir_ + "/server.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // Only the end of the log is kept: from 5000 bytes, those from 3000 on.
  error_ = "pulseaudio ne répond pas : " + text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
}

PulseServer::~PulseServer() {
  // The server goes first so that it cannot write into the folder during removal. The error_code
  // overload keeps a failed removal from throwing out of the destructor.
  server_.terminate();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::map<std::string, std::string> PulseServer::client_env() const {
  return {{"PULSE_SERVER", "unix:" + dir_ + "/run/pulse/native"},
          {"PULSE_CLIENTCONFIG", dir_ + "/client.conf"},
          {"PULSE_SINK", output_},
          {"PULSE_SOURCE", monitor()},
          {"XDG_RUNTIME_DIR", dir_ + "/run"}};
}

// Changes the environment of the whole test process, replacing existing values, and nothing here
// restores them. Programs spawned later inherit the variables. Call it before other threads use
// the environment, as setenv is not thread-safe.
void PulseServer::export_client_env() const {
  for (const auto& [key, value] : client_env()) ::setenv(key.c_str(), value.c_str(), 1);
}

// Returns an empty string on success, otherwise the reason for the failure. The capture device
// reads from monitor() and the playback device writes to the newly loaded sink.
std::string PulseServer::add_alsa_pair(const std::string& sink, int rate, const std::string& capture,
                                       const std::string& playback) const {
  if (!ok()) return error_;
  const auto loaded =
      pactl({"load-module", "module-null-sink", "sink_name=" + sink, "rate=" + std::to_string(rate), "channels=1"});
  if (loaded.status != 0) return "second null sink: " + loaded.out;
  const std::string config = dir_ + "/config";
  std::filesystem::create_directories(config + "/alsa");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // XDG_CONFIG_HOME points ALSA to it.
  std::ofstream(config + "/alsa/asoundrc") << "pcm." << capture << " { type pulse device \"" << monitor() << "\" }\n"
                                           << "pcm." << playback << " { type pulse device \"" << sink << "\" }\n";
  export_client_env();
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  return {};
}

// Returns once the file holds data, so sound played after that falls within the recording. The
// caller owns the recorder and must end it; a pid of −1 means that it did not start or wrote
// nothing within 20 seconds.
Process PulseServer::record_monitor(const std::string& sink, int rate, const std::string& path) const {
  Process recorder = spawn({"parec", "--device=" + sink + ".monitor", "--raw", "--format=float32le",
                            "--rate=" + std::to_string(rate), "--channels=1", "--latency-msec=20", path},
                           client_env());
  if (recorder.pid <= 0) return recorder;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    // On an error file_size returns the largest value, which is above zero, so ec has to be
    // checked too.
    if (std::filesystem::file_size(path, ec) > 0 && !ec) return recorder;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  recorder.terminate();
  return Process{};
}

std::vector<float> PulseServer::read_samples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Integer division drops an incomplete last sample, as a recorder stopped in mid-write can
  // leave: 10 bytes give 2 floats. A file that cannot be opened gives an empty vector.
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

RunResult PulseServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  // client_env directs the command to this server rather than the user's. A command still running
  // after 10 seconds is ended and gives status −1.
  return run(argv, client_env(), std::chrono::seconds(10));
}

}  // namespace test_support
