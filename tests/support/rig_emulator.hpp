// Radios on a pseudo-terminal for serial link tests: a socat pair of linked pseudo-terminals in a
// temporary folder (stopped by its process id), and a transceiver emulator on one end that speaks
// one serial dialect, records every byte and command it gets, and keeps a state the test reads.
//
//   auto pair = test_support::PtyPair::start();
//   test_support::RigEmulator radio(pair->rig_side(), test_support::Dialect::Kenwood);
//   // open pair->radio_side() as the radio's port, then read radio.state()
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"

namespace test_support {

class PtyPair {
 public:
  // Nothing when socat is not installed or its two ends did not appear within `timeout`.
  static std::optional<PtyPair> start(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  PtyPair(PtyPair&&) noexcept;
  PtyPair& operator=(PtyPair&&) = delete;
  ~PtyPair();

  // The end the program opens as the radio's port.
  const std::string& radio_side() const { return a_; }
  // The end the emulator opens.
  const std::string& rig_side() const { return b_; }
  const std::string& folder() const { return dir_; }
  // A descriptor on the radio's end held for the pair's life: socat would end when the program
  // closes its port otherwise. Also where a test reads back the port's settings.
  int keeper() const { return keeper_; }

 private:
  PtyPair() = default;
  Process socat_;
  std::string dir_, a_, b_;
  int keeper_ = -1;
};

enum class Dialect { Kenwood, YaesuText, YaesuBinary, Civ };

// What the emulator does besides answering normally; changed while it runs through script().
struct EmulatorScript {
  std::set<std::string> refuse;        // text dialects: commands (without ";") answered "?;" and not done
  int civ_refusals = 0;                // CI-V: so many next commands answered FA
  std::chrono::milliseconds delay{0};  // before each answer
  bool silent = false;                 // answers nothing (a CI-V bus still echoes)
  bool other_controller = false;       // CI-V: a reply to controller E1 before each answer
  std::size_t noise = 0;               // CI-V: so many noise bytes (never FD) before each answer
  bool civ_echo = true;                // CI-V: the bus echoes each command
};

struct EmulatorCommand {
  std::string text;  // text dialects: the command without ";"; binary ones: the bytes in hex
  std::chrono::steady_clock::time_point at;
};

struct EmulatorState {
  std::uint64_t hz = 14'230'000;
  int mode = -1;  // the dialect's own mode code, -1 before any was set
  bool ptt = false;
  unsigned smeter = 0;  // the level the radio reports (the dialect's scale)
  int cat_on = 0, cat_off = 0;
  std::vector<std::uint8_t> received;
  std::vector<EmulatorCommand> commands;
};

class RigEmulator {
 public:
  RigEmulator(const std::string& device, Dialect dialect, std::uint8_t civ_address = 0x94, unsigned fa_digits = 9);
  RigEmulator(const RigEmulator&) = delete;
  RigEmulator& operator=(const RigEmulator&) = delete;
  ~RigEmulator();

  // Empty once the emulator runs.
  const std::string& error() const { return error_; }
  EmulatorState state() const;
  void set(const std::function<void(EmulatorState&)>& change);
  void script(const std::function<void(EmulatorScript&)>& change);
  // Polls the state until `done` holds.
  bool wait_for(const std::function<bool(const EmulatorState&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  void run();
  void take(std::uint8_t byte);
  void text_command(const std::string& command);
  void binary_command(const std::vector<std::uint8_t>& frame);
  void civ_frame(const std::vector<std::uint8_t>& frame);
  void send(const std::vector<std::uint8_t>& bytes);
  void send(const std::string& text);

  Dialect dialect_;
  std::uint8_t civ_address_;
  unsigned fa_digits_;
  int fd_ = -1;
  std::string error_;
  mutable std::mutex mutex_;
  EmulatorState state_;
  EmulatorScript script_;
  std::vector<std::uint8_t> pending_;
  std::uint32_t noise_seed_ = 12345;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace test_support
