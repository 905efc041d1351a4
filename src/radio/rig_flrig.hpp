// FLRig link: each operation is one XML-RPC call, an HTTP POST to FLRig's server; no connection
// is kept between calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net.hpp"
#include "radio/rig.hpp"

namespace rig {

inline constexpr std::chrono::milliseconds kFlrigTimeout{3000};  // the whole request
inline constexpr std::size_t kFlrigMaxBody = 65'536;             // bytes of a reply

class Flrig final : public Rig {
 public:
  // Only keeps the address: an unreachable FLRig shows at the first operation.
  explicit Flrig(const net::SocketAddress& address) : address_(address) {}

  core::Result<std::uint64_t> get_frequency() override;
  // Sent unchanged: this link makes no range check before sending.
  core::Status set_frequency(std::uint64_t hz) override;
  core::Status set_ptt(bool on) override;
  core::Status set_mode(RigMode mode) override;
  core::Result<float> read_smeter() override;

 private:
  net::SocketAddress address_;
};

// "http://127.0.0.1:12345/RPC2", an IPv6 address in brackets.
std::string flrig_url(const net::SocketAddress& address);
// The method call on one line, the name and the parameters text put in unescaped.
std::string flrig_body(std::string_view method, std::string_view params);
// POSTs the call and returns the reply body once flrig_check_reply accepts it.
core::Result<std::string> flrig_call(const net::SocketAddress& address, std::string_view method,
                                     std::string_view params);

// A reply body: at most 65 536 bytes, UTF-8, well-formed XML without a document type
// declaration, and no "fault" element.
core::Status flrig_check_reply(std::string_view body);
// The first number in the first "value" element, rounded to Hz and kept within 10 kHz to 10 GHz.
core::Result<std::uint64_t> flrig_parse_frequency(std::string_view body);
// The first number in any "value" element, FLRig's 0 to 100 scale as dB relative to S9.
core::Result<float> flrig_parse_smeter(std::string_view body);
// FLRig's 0 to 100 reading as dB relative to S9 (0 → -54, 50 → 0, 100 → +60).
float flrig_smeter_db(float reading);

}  // namespace rig
