/*
 * Turns the station profile into link settings and holds the number, text and encoding helpers the
 * links share. The backend name in the profile decides which fields count: an IP address and port,
 * a radio number, or a serial port with a model. Profile text is checked here, before a link is
 * opened, and a failure comes back as a French message. Frequencies read as text pass through the
 * same range check as frequencies given as numbers.
 */
#include "radio/rig.hpp"

#include <fmt/format.h>

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <optional>
#include <type_traits>

#include "core/mhz.hpp"
#include "core/text.hpp"
#include "profile/station.hpp"

namespace rig {

std::string_view mode_name(RigMode mode) {
  switch (mode) {
    case RigMode::Lsb: return "LSB";
    case RigMode::Usb: return "USB";
    case RigMode::Fm: return "FM";
  }
  // Reached only by a value outside the enumerators, since the switch returns for each of the
  // three.
  return "USB";
}

std::string fmt(RigMode mode) { return " " + std::string(mode_name(mode)); }

const RigModel* find_model(std::string_view backend, std::string_view model) {
  for (const RigModel& row : RIG_MODELS) {
    if (row.backend == backend && row.model == model) return &row;
  }
  return nullptr;
}

namespace {

// A whole text read as a decimal floating-point number; a leading "+" is accepted.
template <class F>
std::optional<F> parse_decimal(std::string_view text) {
  // from_chars refuses a leading plus, so it is dropped first. In "+-5" or "++5" it stays, which
  // makes the parse fail instead of accepting a double sign.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  F value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must end where the text ends: "12a" stops at the "a" and is refused, as is a text
  // with no number at all.
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Well formed but beyond the type's range: infinity or zero, as the C library reads it.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    // The C function needs a terminating zero, which a string_view does not promise. The fixed "C"
    // locale keeps the point as decimal separator whatever locale the process uses.
    const std::string copy(text);
    if constexpr (std::is_same_v<F, float>) {
      return ::strtof_l(copy.c_str(), nullptr, c_locale);
    } else {
      return ::strtod_l(copy.c_str(), nullptr, c_locale);
    }
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

bool is_serial_backend(std::string_view backend) {
  return backend == kIcom || backend == kYaesu || backend == kKenwood;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An 8-bit hexadecimal number with an optional "+"; nothing when unreadable or too large.
std::optional<std::uint8_t> parse_hex_u8(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(d);
    // Checked after each digit, so the value is at most 255 before the next multiplication and
    // cannot overflow however long the text is. Leading zeros are harmless: "0094" gives 0x94.
    if (value > 0xFF) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

// Accepts "94", " 0x94 " or "+94", all giving 0x94. Only a lower-case "0x" is stripped; in "0X94"
// the X is not a hex digit and the address is refused. 00 and E0 to FF are refused too.
core::Result<std::uint8_t> civ_address_from_profile(std::string_view text) {
  text = core::trim(text);
  while (core::starts_with(text, "0x")) text.remove_prefix(2);
  const auto value = parse_hex_u8(text);
  if (!value) return core::fail("Adresse CI-V hexadécimale invalide");
  if (*value < 0x01 || *value > 0xDF) return core::fail("Adresse radio CI-V attendue entre 01 et DF");
  return *value;
}

}  // namespace

core::Result<RigLinkConfig> link_config(const station::Station& station) {
  const std::string_view backend = station.backend;

  if (backend == kFlrig || backend == kHamlib || backend == kHrd) {
    const auto ip = net::parse_ip(core::trim(station.host));
    if (!ip) return core::fail("Adresse IP attendue (ex. 127.0.0.1)");
    const net::SocketAddress address{*ip, station.port};
    if (backend == kFlrig) return RigLinkConfig{RigLinkConfig::FLRig{address}};
    if (backend == kHamlib) return RigLinkConfig{RigLinkConfig::Hamlib{address}};
    return RigLinkConfig{RigLinkConfig::Hrd{address}};
  }
  if (backend == kOmniRig) {
    // Any stored number other than 2 selects the first radio.
    return RigLinkConfig{RigLinkConfig::OmniRig{static_cast<std::uint8_t>(station.omnirig_rig == 2 ? 2 : 1)}};
  }
  if (backend == kSimulation) return RigLinkConfig{RigLinkConfig::Simulation{}};

  if (is_serial_backend(backend)) {
    const std::string port(core::trim(station.com));
    if (port.empty()) return core::fail("Choisir le port COM du poste dans Radio & audio");
    const RigModel* row = find_model(backend, station.radio_model);
    // A table row settles protocol, flag and digit count, while port and baud rate still come from
    // the profile, not from default_baud. The FT-847 thus gives YaesuBinary with flag 0x01 and 0
    // digits. Icom CI-V rows are passed over so that the address typed in the profile wins over
    // the table's.
    if (row && !(row->protocol == CatProtocol::Civ && row->backend == kIcom)) {
      return RigLinkConfig{RigLinkConfig::Serial{port, station.baud, row->protocol, row->civ_address, row->fa_digits}};
    }
    if (backend == kIcom) {
      // An Icom model outside the table is accepted; the address always comes from the profile.
      auto address = civ_address_from_profile(station.civ_address);
      if (!address) return core::fail(address.error());
      return RigLinkConfig{RigLinkConfig::Serial{port, station.baud, CatProtocol::Civ, *address, 0}};
    }
    // A Yaesu or Kenwood model outside the table ends here, because without its row the dialect is
    // unknown.
    return core::fail("Choisir le modèle du poste dans Radio & audio");
  }

  return core::fail(fmt::format("Interface radio inconnue : {}", backend));
}

std::string interface_label(std::string_view backend) {
  if (backend == kYaesu) return "Yaesu CAT direct";
  if (backend == kKenwood) return "Kenwood / Elecraft CAT direct";
  if (backend == kIcom) return "Icom CI-V direct (ou port Win4Icom)";
  if (backend == kHrd) return "Ham Radio Deluxe (Rig Control)";
  return std::string(backend);
}

core::Result<std::uint64_t> check_frequency_range(std::uint64_t hz) {
  if (hz < kMinFrequencyHz || hz > kMaxFrequencyHz) return core::fail("Fréquence attendue entre 10 kHz et 10 GHz");
  return hz;
}

// Accepts surrounding blanks, one leading plus and leading zeros: "00014230000" gives 14230000. A
// sign elsewhere, a decimal point or a unit makes the answer unreadable, and the message quotes
// the text as received.
core::Result<std::uint64_t> check_frequency(std::string_view text) {
  std::string_view digits = core::trim(text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const auto unreadable = [&] { return core::fail(fmt::format("Réponse fréquence invalide : {}", text)); };
  if (digits.empty()) return unreadable();
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : digits) {
    if (c < '0' || c > '9') return unreadable();
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before it happens. With 1844674407370955161 read so far, a next digit 5
    // gives exactly the largest 64-bit value and passes, while a 6 is refused.
    if (value > (kMax - d) / 10) return unreadable();
    value = value * 10 + d;
  }
  return check_frequency_range(value);
}

std::string format_mhz(std::uint64_t hz) { return core::mhz_text(static_cast<double>(hz)); }

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Counts a started group as a full one: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit indexes: 01 02 03 gives 0, 16, 8, 3, so
    // "AQID". The casts to unsigned char keep bytes from 0x80 up from being sign-extended over
    // their neighbours.
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes remain; the missing ones count as zero bits and "=" fills the group to four
    // characters. A single 01 gives "AQ==".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<double> parse_f64(std::string_view text) { return parse_decimal<double>(text); }
std::optional<float> parse_f32(std::string_view text) { return parse_decimal<float>(text); }

std::string utf16le(std::string_view utf8) {
  std::string out;
  const auto put = [&out](char32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
  };
  for (char32_t cp : core::decode_utf8(utf8)) {
    if (cp >= 0x10000) {
      // Code points beyond 16 bits become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
      // D83D then DE00, written as the bytes 3D D8 00 DE.
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

}  // namespace rig
