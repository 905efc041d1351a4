// A private PulseAudio server for audio tests: its own runtime folder, one or more null sinks, no
// autospawn, stopped by its process id and its folder removed when the object goes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace test_support {

class PulseServer {
 public:
  // Starts the server with a null sink named `sink` at `rate` Hz (mono) and waits until it answers.
  explicit PulseServer(std::string sink = "quelmar_rx", int rate = 48000);
  // Several null sinks at `rate` Hz (mono): the first one's monitor is the default source (what a
  // program records), the last one is the default sink (where a program plays).
  explicit PulseServer(std::vector<std::string> sinks, int rate = 48000);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Empty once the server runs; otherwise why it does not.
  const std::string& error() const { return error_; }
  bool ok() const { return error_.empty(); }

  // The first sink, whose monitor is the default source.
  const std::string& sink() const { return sink_; }
  std::string monitor() const { return sink_ + ".monitor"; }
  // The default sink: the last one.
  const std::string& output_sink() const { return output_; }
  const std::string& folder() const { return dir_; }

  // Variables a client (pactl, pacat, or libpulse inside this process) needs to reach this server
  // and only it, with the sink and its monitor as default devices.
  std::map<std::string, std::string> client_env() const;
  // Sets client_env() in this process, before anything here opens an audio device.
  void export_client_env() const;

  // Runs a pactl command against the server; its exit status and output.
  RunResult pactl(const std::vector<std::string>& args) const;

  // Adds a second null sink `sink` at `rate` Hz (mono) and two ALSA devices defined in a user
  // configuration that libasound reads from XDG_CONFIG_HOME: `capture` records the first sink's
  // monitor, `playback` plays into the new sink. Exports the client variables into this process.
  // Empty on success, else why not.
  std::string add_alsa_pair(const std::string& sink, int rate, const std::string& capture,
                            const std::string& playback) const;

  // Records the monitor of `sink` (mono float samples at `rate` Hz) into `path` with parec and
  // waits up to 20 s until data arrives; the recorder, whose pid is not positive on failure.
  Process record_monitor(const std::string& sink, int rate, const std::string& path) const;
  // The raw float samples of a file written by record_monitor.
  static std::vector<float> read_samples(const std::string& path);

 private:
  std::string sink_;
  std::string output_;
  std::string dir_;
  std::string error_;
  Process server_;
};

}  // namespace test_support
