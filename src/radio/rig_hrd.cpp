/*
 * Turns rig operations into text commands for HRD Rig Control and its replies back into values. A
 * command goes down through hrd_command, which adds the context, then hrd_exchange and hrd_frame;
 * the answer comes back up through hrd_read_reply and decode_units, and hrd_command then sorts
 * refusals from results. hrd_connect must come first, because the context it obtains is part of
 * what later commands send. Stream, context and transmit button belong to one link, while the
 * S-meter command that worked is shared by the whole process under a mutex.
 */
#include "radio/rig_hrd.hpp"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace rig {

namespace {

constexpr std::uint32_t kMarker1 = 0x1234ABCD;
constexpr std::uint32_t kMarker2 = 0xABCD1234;
constexpr std::string_view kNotHrd = "Réponse HRD inattendue : vérifier le port de HRD Rig Control (7809)";
constexpr std::string_view kSmeterMain = "get smeter-main";
constexpr std::string_view kSmeter = "get smeter";

// The command that last gave an S-meter value, whichever server or radio gave it.
std::mutex smeter_mutex;
// Holds views of the two constants above, which live as long as the process. Storing a view of a
// local or reply string here would leave it dangling.
std::optional<std::string_view> smeter_command;

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Builds the value from the last byte down, so CD AB 34 12 gives 0x1234ABCD. The cast to unsigned
// char matters: a signed char such as 0xCD would be sign-extended and set all the higher bits.
std::uint32_t get_u32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

void put_unit(std::string& out, std::uint16_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>(unit >> 8));
}

std::string decode_units(const char* bytes, std::size_t size) {
  std::vector<std::uint16_t> units;
  for (std::size_t i = 0; i + 1 < size; i += 2) {  // an odd last byte is ignored
    const auto unit = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint16_t u = units[i];
    // A valid pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. The length test comes before the look-ahead, so a high surrogate in last place
    // falls to the replacement branch.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      core::append_utf8(text, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      core::append_utf8(text, 0xFFFD);
    } else {
      core::append_utf8(text, u);
    }
  }
  return std::string(core::trim(text));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The run of decimal digits at `pos`; `pos` moves past it.
std::string_view digits_at(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

}  // namespace

// The length counts header, text and terminator in bytes: "get context" has 11 units, so 22 + 2 +
// 16 = 40.
std::string hrd_frame(std::string_view command) {
  std::string units = utf16le(command);
  put_unit(units, 0);
  std::string frame;
  put_u32(frame, static_cast<std::uint32_t>(kHrdHeaderBytes + units.size()));
  put_u32(frame, kMarker1);
  put_u32(frame, kMarker2);
  put_u32(frame, 0);
  return frame + units;
}

core::Result<std::string> hrd_read_reply(const std::function<core::Status(char*, std::size_t)>& read_exact) {
  std::array<char, kHrdHeaderBytes> header{};
  if (auto s = read_exact(header.data(), header.size()); !s) return core::fail(fmt::format("HRD : {}", s.error()));
  const std::uint32_t total = get_u32(header.data());
  // The test for a total below 16 must precede the subtraction, which is unsigned and would wrap.
  // Passing all four tests also bounds the allocation below. The checksum in bytes 12 to 15 is not
  // compared.
  if (get_u32(header.data() + 4) != kMarker1 || get_u32(header.data() + 8) != kMarker2 || total < kHrdHeaderBytes ||
      total - kHrdHeaderBytes > kHrdMaxPayload) {
    return core::fail(std::string(kNotHrd));
  }
  std::vector<char> payload(total - kHrdHeaderBytes);
  // A total of exactly 16 is a valid reply without text: nothing more is read and the result is an
  // empty string.
  if (!payload.empty()) {
    if (auto s = read_exact(payload.data(), payload.size()); !s) return core::fail(fmt::format("HRD : {}", s.error()));
  }
  return decode_units(payload.data(), payload.size());
}

core::Result<std::string> hrd_exchange(net::TcpStream& stream, std::string_view text) {
  if (auto s = stream.write_all(hrd_frame(text)); !s) return core::fail(fmt::format("HRD : {}", s.error()));
  return hrd_read_reply([&stream](char* buffer, std::size_t size) -> core::Status {
    std::size_t got = 0;
    while (got < size) {
      auto n = stream.read_some(buffer + got, size - got);
      if (!n) return core::fail(n.error());
      // Zero bytes means the peer has closed; without this test the loop would never advance or
      // end.
      if (*n == 0) return core::fail("connexion fermée par le serveur");
      got += *n;
    }
    return {};
  });
}

core::Result<std::string> hrd_command(Hrd& link, std::string_view command) {
  auto reply = hrd_exchange(link.stream(), fmt::format("[{}] {}", link.context(), command));
  if (!reply) return reply;
  // The lower-case copy serves only the comparison; callers and the error text get the reply in
  // its original case.
  const std::string lower = core::to_lower_ascii(*reply);
  if (lower.starts_with("error") || lower.starts_with("unknown") || lower.find("not found") != std::string::npos) {
    return core::fail(fmt::format("HRD a refusé « {} » : {}", command, *reply));
  }
  return reply;
}

core::Result<RigBox> hrd_connect(const net::SocketAddress& address) {
  auto stream = net::TcpStream::connect(address, kHrdConnectTimeout);
  if (!stream) {
    return core::fail(fmt::format("HRD Rig Control {}:{} : {}", address.ip.to_string(), address.port, stream.error()));
  }
  // Both time-outs are set before the first exchange so that "get context" is already bound by
  // them.
  if (auto s = stream->set_read_timeout(kHrdTimeout); !s) return core::fail(s.error());
  if (auto s = stream->set_write_timeout(kHrdTimeout); !s) return core::fail(s.error());
  auto context = hrd_exchange(*stream, "get context");
  if (!context) return core::fail(context.error());  // the stream closes as it goes
  return RigBox(std::make_unique<Hrd>(std::move(*stream), std::move(*context)));
}

std::string hrd_find_tx_button(std::string_view buttons) {
  for (std::string_view piece : core::split(buttons, ',')) {
    const std::string_view trimmed = core::trim(piece);
    const std::string upper = core::to_upper_ascii(trimmed);
    // Compares whole names, so "Tune, TX~ ,TX2" gives "TX~" and "TX2" alone would not match. The
    // server's own spelling is returned because set_ptt sends it back in "set button-select".
    if (upper == "TX" || upper == "TX~" || upper == "~/TX") return std::string(trimmed);
  }
  return "TX";
}

std::optional<float> hrd_parse_smeter(std::string_view reply) {
  const std::string upper = core::to_upper_ascii(reply);
  const std::string_view u = upper;
  if (const std::size_t s_at = u.find('S'); s_at != std::string_view::npos) {
    std::size_t pos = s_at + 1;
    const std::string_view s_digits = digits_at(u, pos);
    const std::optional<float> s = s_digits.empty() ? std::nullopt : parse_f32(s_digits);
    // An S unit is 6 dB, so "S5" gives (5 - 9) * 6 = -24. An S without digits after it, as in
    // "S-meter: 12", or with a number above 9, is not taken as an S unit and the scan for a plain
    // number below decides.
    if (s && *s <= 9.0f) {
      const std::string_view rest = u.substr(pos);
      std::size_t over_at = 0;
      while (over_at < rest.size() && (rest[over_at] == '+' || rest[over_at] == ' ' || rest[over_at] == '\t')) {
        ++over_at;
      }
      const std::string_view over = digits_at(rest, over_at);
      const std::string_view after_blanks = core::trim_ascii(rest);
      float d = 0.0f;
      // The excess counts only after a plus sign: "S9 +10" gives 10, while "S9 20" gives 0 because
      // the digits follow a blank alone.
      if (after_blanks.starts_with('+') && !over.empty()) d = parse_f32(over).value_or(0.0f);
      return (*s - 9.0f) * 6.0f + d;
    }
  }
  std::size_t start = 0;
  // The index runs one past the end so that a number closing the text is still tried: in "-73.5"
  // the run is complete only at i = 5. A run that parse_f32 rejects is passed over and the scan
  // goes on.
  for (std::size_t i = 0; i <= u.size(); ++i) {
    if (i < u.size() && (is_digit(u[i]) || u[i] == '-' || u[i] == '.')) continue;
    if (i > start) {
      if (auto value = parse_f32(u.substr(start, i - start))) return value;
    }
    start = i + 1;
  }
  return std::nullopt;
}

void hrd_forget_smeter_command_for_tests() {
  std::lock_guard lock(smeter_mutex);
  smeter_command.reset();
}

core::Result<std::uint64_t> Hrd::get_frequency() {
  auto reply = hrd_command(*this, "get frequency");
  if (!reply) return core::fail(reply.error());
  return check_frequency(*reply);
}

core::Status Hrd::set_frequency(std::uint64_t hz) {
  auto reply = hrd_command(*this, fmt::format("set frequency-hz {}", hz));
  if (!reply) return core::fail(reply.error());
  return {};
}

core::Status Hrd::set_ptt(bool on) {
  // The name is kept only once the list has been read, so a failed "get buttons" leaves it empty
  // and the next call asks again.
  if (!tx_button_) {
    auto buttons = hrd_command(*this, "get buttons");
    if (!buttons) return core::fail(buttons.error());
    tx_button_ = hrd_find_tx_button(*buttons);
  }
  auto reply = hrd_command(*this, fmt::format("set button-select {} {}", *tx_button_, on ? 1 : 0));
  if (!reply) return core::fail(reply.error());
  return {};
}

core::Status Hrd::set_mode(RigMode) { return core::fail("changement de mode non pris en charge par cette liaison"); }

core::Result<float> Hrd::read_smeter() {
  std::optional<std::string_view> remembered;
  {
    // The lock covers only the copy. Holding it through the exchange would make every other link
    // wait on this one's network time-out.
    std::lock_guard lock(smeter_mutex);
    remembered = smeter_command;
  }
  std::vector<std::string_view> candidates;
  if (remembered) candidates.push_back(*remembered);
  candidates.push_back(kSmeterMain);
  candidates.push_back(kSmeter);
  std::string last_error;
  for (std::string_view candidate : candidates) {
    auto reply = hrd_command(*this, candidate);
    if (reply) {
      if (auto value = hrd_parse_smeter(*reply)) {
        std::lock_guard lock(smeter_mutex);
        smeter_command = candidate;
        return *value;
      }
      // A reply without a number counts as a failure too, and its text is quoted; when no
      // candidate gives a value, the caller sees the error of the last one tried.
      last_error = fmt::format("HRD « {} » : {}", candidate, *reply);
    } else {
      last_error = reply.error();
    }
    if (remembered) break;  // a remembered command that fails is not replaced by the fixed ones
  }
  return core::fail(last_error);
}

}  // namespace rig
