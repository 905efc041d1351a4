// A scripted TCP peer on a free loopback port: answers each received line as its script says,
// and records what it received. One connection at a time, in its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace radio_test {

struct PeerReply {
  std::string bytes;   // sent as they are (the script adds the line end it wants)
  bool close = false;  // close the connection after sending
};

class ScriptPeer {
 public:
  // The script sees each received line without its line feed.
  using Script = std::function<PeerReply(const std::string& line)>;
  // After `max_connections` connections (0: no limit) the peer stops listening: later
  // connection attempts are refused.
  explicit ScriptPeer(Script script, int max_connections = 0);
  ScriptPeer(const ScriptPeer&) = delete;
  ScriptPeer& operator=(const ScriptPeer&) = delete;
  ~ScriptPeer();

  std::uint16_t port() const { return port_; }
  // Every byte received so far, over every connection.
  std::string received() const;
  // Lines received so far, without their line feeds.
  std::vector<std::string> lines() const;
  int connections() const { return connections_.load(); }

 private:
  void serve();
  Script script_;
  int max_connections_ = 0;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::string received_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

// A peer that answers every line with the same bytes.
PeerReply reply(std::string bytes);

}  // namespace radio_test
