// Hamlib's rigctld with the dummy rig and PTT enabled, on a free loopback port, for one test.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "support/process.hpp"

namespace test_support {

class RigctldClient;

class RigctldServer {
 public:
  // Starts `rigctld -m 1 -P RIG` on 127.0.0.1 and waits until it accepts connections.
  // Nothing when it is not installed or did not come up within `timeout`.
  static std::optional<RigctldServer> start(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  RigctldServer(RigctldServer&&) noexcept;
  RigctldServer& operator=(RigctldServer&&) noexcept;
  ~RigctldServer();

  int port() const { return port_; }
  // Stops the daemon by its process id.
  void stop();
  pid_t pid() const { return process_.pid; }

  // One command on the test's own connection, kept open between calls; the reply's first line
  // without its line feed, or empty when the daemon did not answer.
  std::string ask(const std::string& command) const;

  // Waits until the daemon has finished with every client that has gone. rigctld 4.5 closes a
  // finished client's descriptor twice, which can close the next client's connection when it
  // comes within that moment; tests that open links in quick succession wait here in between.
  // `live` is the number of links the test still holds open.
  bool wait_idle(std::size_t live = 0, std::chrono::milliseconds timeout = std::chrono::seconds(3)) const;

 private:
  RigctldServer(Process process, int port);
  Process process_;
  int port_ = 0;
  mutable std::unique_ptr<RigctldClient> observer_;
};

// A client connection of the test's own, kept open for many commands (e.g. polling PTT).
class RigctldClient {
 public:
  explicit RigctldClient(int port);
  RigctldClient(const RigctldClient&) = delete;
  RigctldClient& operator=(const RigctldClient&) = delete;
  ~RigctldClient();
  bool connected() const { return fd_ >= 0; }
  // One command; the first reply line, or empty on failure.
  std::string ask(const std::string& command);

 private:
  std::string read_line();
  int fd_ = -1;
  std::string pending_;
};

}  // namespace test_support
