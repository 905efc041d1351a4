// Ham Radio Deluxe link: Rig Control's TCP server, English command lines in frames of UTF-16LE
// text. The radio context asked for at connection prefixes every later command.
//
// Frame (both ways, little-endian): total length u32 (header included), 0x1234ABCD, 0xABCD1234,
// checksum u32 (0 in requests), then the text; a request's text ends with one 0x0000 unit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net.hpp"
#include "radio/rig.hpp"

namespace rig {

inline constexpr std::chrono::milliseconds kHrdConnectTimeout{2000};
inline constexpr std::chrono::milliseconds kHrdTimeout{3000};  // each read, each write
inline constexpr std::size_t kHrdHeaderBytes = 16;
inline constexpr std::size_t kHrdMaxPayload = 65'520;  // so a whole reply is at most 65 536 bytes

class Hrd final : public Rig {
 public:
  Hrd(net::TcpStream stream, std::string context) : stream_(std::move(stream)), context_(std::move(context)) {}
  Hrd(const Hrd&) = delete;
  Hrd& operator=(const Hrd&) = delete;

  core::Result<std::uint64_t> get_frequency() override;
  core::Status set_frequency(std::uint64_t hz) override;
  // Asks for the button list on the first call only.
  core::Status set_ptt(bool on) override;
  core::Status set_mode(RigMode mode) override;
  core::Result<float> read_smeter() override;

  net::TcpStream& stream() { return stream_; }
  const std::string& context() const { return context_; }
  const std::optional<std::string>& tx_button() const { return tx_button_; }

 private:
  net::TcpStream stream_;
  std::string context_;
  std::optional<std::string> tx_button_;
};

// Connects (2 s), sets the 3 s time-outs and asks for the context.
core::Result<RigBox> hrd_connect(const net::SocketAddress& address);

// The request frame of a command: header and UTF-16LE text with its terminating unit.
std::string hrd_frame(std::string_view command);
// Reads one reply frame through `read_exact` (which fills the whole buffer or fails) and gives
// its text: cut at the first 0x0000 unit, unpaired surrogates as U+FFFD, trimmed.
core::Result<std::string> hrd_read_reply(const std::function<core::Status(char*, std::size_t)>& read_exact);

// One frame out, one frame back; no context, no refusal check.
core::Result<std::string> hrd_exchange(net::TcpStream& stream, std::string_view text);
// "[context] command"; a reply starting with "error" or "unknown", or holding "not found", is a refusal.
core::Result<std::string> hrd_command(Hrd& link, std::string_view command);

// The transmit button in a "get buttons" reply ("TX" when none is named).
std::string hrd_find_tx_button(std::string_view buttons);
// dB relative to S9 from an S-meter reply ("S9+20" → 20, "S7" → -12, "-73.5" → -73.5).
std::optional<float> hrd_parse_smeter(std::string_view reply);

// The S-meter command that last gave a value, for the whole process; tests start from none.
void hrd_forget_smeter_command_for_tests();

}  // namespace rig
