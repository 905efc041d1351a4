/*
 * Drives a radio through Hamlib's rigctld over one TCP stream. Each Rig method sends one command
 * line and reads one reply line: settings go through rigctld_command, which wants a success code,
 * and readings go through rigctld_exchange and then a parser. Replies do not name their command,
 * so exchanges on one link must follow one another and never overlap.
 */
#include "radio/rig_rigctld.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "core/text.hpp"

namespace rig {

namespace {

constexpr std::string_view kCutShort = "Réponse interrompue ou trop longue";

}  // namespace

core::Result<RigBox> Rigctld::open(const net::SocketAddress& address) {
  auto stream = net::TcpStream::connect(address, kRigctldTimeout);
  if (!stream) {
    return core::fail(fmt::format("rigctld {}:{} : {}", address.ip.to_string(), address.port, stream.error()));
  }
  // Set before the link exists, so that no exchange can run without a time limit.
  if (auto s = stream->set_read_timeout(kRigctldTimeout); !s) return core::fail(s.error());
  if (auto s = stream->set_write_timeout(kRigctldTimeout); !s) return core::fail(s.error());
  return RigBox(std::make_unique<Rigctld>(std::move(*stream)));
}

// The reader must borrow the member, not the parameter, which has been moved from. This relies on
// stream_ being declared before reader_, as members are built in that order.
Rigctld::Rigctld(net::TcpStream stream) : stream_(std::move(stream)), reader_(stream_, kRigctldBufferBytes) {}

core::Result<std::string> rigctld_read_line(net::LineReader& reader) {
  auto line = reader.read_line(kRigctldMaxLine);
  if (!line) return core::fail(line.error());
  // A line without its line feed was cut by the end of the stream or by the length limit. It is
  // refused because a part can look valid: "14580" cut from "145800000" is a number within the
  // accepted range.
  if (line->empty() || line->back() != '\n') return core::fail(std::string(kCutShort));
  if (!core::is_valid_utf8(*line)) return core::fail("données reçues non valides en UTF-8");
  return std::string(core::trim(*line));
}

core::Result<std::string> rigctld_exchange(Rigctld& link, std::string_view command) {
  std::string line(command);
  line += '\n';
  if (auto s = link.stream().write_all(line); !s) return core::fail(s.error());
  return rigctld_read_line(link.reader());
}

core::Status rigctld_command(Rigctld& link, std::string_view command) {
  auto reply = rigctld_exchange(link, command);
  if (!reply) return core::fail(reply.error());
  // Any other reply, an error code included, is quoted in the message with the command that caused
  // it.
  if (*reply != "RPRT 0") return core::fail(fmt::format("Hamlib a refusé « {} » : {}", command, *reply));
  return {};
}

core::Result<std::uint64_t> rigctld_parse_frequency(std::string_view reply) {
  const auto value = parse_f64(core::trim(reply));
  if (!value) return core::fail("Réponse fréquence Hamlib invalide");
  const double rounded = std::round(*value);  // halves away from zero
  std::uint64_t hz = 0;
  // Converting a double that does not fit in the integer type is undefined, so such values are
  // settled before the cast. Zero, negatives and NaN become 0, huge ones the maximum, and the
  // range check then refuses them.
  if (std::isnan(rounded) || rounded <= 0.0) {
    hz = 0;
  } else if (rounded >= 18446744073709551616.0) {  // 2^64
    hz = std::numeric_limits<std::uint64_t>::max();
  } else {
    hz = static_cast<std::uint64_t>(rounded);
  }
  return check_frequency_range(hz);
}

core::Result<float> rigctld_parse_strength(std::string_view reply) {
  const std::string_view trimmed = core::trim(reply);
  const auto value = parse_f32(trimmed);
  // A reply that is not a number, such as "RPRT -1", ends up here and is shown as received.
  if (!value) return core::fail(fmt::format("S-mètre Hamlib : {}", trimmed));
  return *value;
}

core::Result<std::uint64_t> Rigctld::get_frequency() {
  auto reply = rigctld_exchange(*this, "f");
  if (!reply) return core::fail(reply.error());
  return rigctld_parse_frequency(*reply);
}

core::Status Rigctld::set_frequency(std::uint64_t hz) { return rigctld_command(*this, fmt::format("F {}", hz)); }

core::Status Rigctld::set_ptt(bool on) { return rigctld_command(*this, on ? "T 1" : "T 0"); }

// The second argument is the passband; 0 asks Hamlib for the normal width of that mode.
core::Status Rigctld::set_mode(RigMode mode) { return rigctld_command(*this, fmt::format("M {} 0", mode_name(mode))); }

core::Result<float> Rigctld::read_smeter() {
  auto reply = rigctld_exchange(*this, "l STRENGTH");
  if (!reply) return core::fail(reply.error());
  return rigctld_parse_strength(*reply);
}

}  // namespace rig
