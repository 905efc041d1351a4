/*
 * Controls a radio on a serial port, each SerialCat method choosing the exchange that fits the
 * dialect. Text commands pass through cat_transaction or cat_ptt_command, 5-byte frames through
 * yaesu_binary_transaction, and CI-V calls go to the civ functions. open_serial opens the port,
 * start_serial readies the radio and then builds the SerialCat, whose destructor sends the closing
 * CAT OFF. Reply deadlines here are measured on the link's Pacing clock, not on the system clock
 * directly.
 */
#include "radio/rig_serial.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <utility>

#include "core/text.hpp"
#include "radio/civ.hpp"

namespace rig {

namespace {

// A view without a copy: the text must outlive the write that uses it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Drops the final ";" so that "TX1;" is named "TX1" in the message.
std::string refusal(std::string_view command) {
  while (command.ends_with(';')) command.remove_suffix(1);
  return fmt::format("Commande {} refusée par le poste", command);
}

std::string_view no_reply_text(CatProtocol protocol) {
  return protocol == CatProtocol::YaesuText ? kNoReplyYaesuText : kNoReplyKenwood;
}

bool text_dialect(CatProtocol protocol) {
  return protocol == CatProtocol::YaesuText || protocol == CatProtocol::Kenwood;
}

// A level as the radio writes it: plain decimal, leading zeros allowed.
std::optional<float> parse_level(std::string_view text) {
  // An empty text is refused here. The loop then lets through only digits, "." and "-", which
  // keeps out the "nan" and "inf" that from_chars would accept.
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!(c >= '0' && c <= '9') && c != '.' && c != '-') return std::nullopt;
  }
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // The whole text must have been used: "0015" gives 15, but "12-3" stops after 12 and is refused.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

SerialCat::SerialCat(serial::PortBox port, CatProtocol protocol, std::uint8_t civ_address, unsigned fa_digits,
                     serial::Pacing pacing)
    : port_(std::move(port)),
      protocol_(protocol),
      civ_address_(civ_address),
      fa_digits_(fa_digits),
      pacing_(std::move(pacing)) {}

// The body runs before the members are destroyed, so the port is still open for this last frame.
// With no reply bytes asked for, it does not wait for the radio.
SerialCat::~SerialCat() {
  if (protocol_ == CatProtocol::YaesuBinary && civ_address_ != 0)
    (void)yaesu_binary_transaction(*port_, kNoParameters, kCatOff, 0, pacing_);
}

serial::PortSettings port_settings(const RigLinkConfig::Serial& link) {
  const bool yaesu = link.protocol == CatProtocol::YaesuText || link.protocol == CatProtocol::YaesuBinary;
  return serial::PortSettings{.baud = link.baud, .stop_bits = yaesu ? serial::StopBits::Two : serial::StopBits::One};
}

core::Result<RigBox> start_serial(serial::PortBox port, const RigLinkConfig::Serial& link, serial::Pacing pacing) {
  // The result is dropped on purpose: a port that cannot raise RTS does not stop the link from
  // being built.
  if (link.protocol == CatProtocol::YaesuText) (void)port->set_rts(true);
  // In the 5-byte dialect civ_address is no address but the CAT ON flag, non-zero meaning set. The
  // destructor tests the same condition, so ON and OFF stay paired.
  if (link.protocol == CatProtocol::YaesuBinary && link.civ_address != 0) {
    // Before the link exists, so that a failed CAT ON sends no CAT OFF.
    if (auto on = yaesu_binary_transaction(*port, kNoParameters, kCatOn, 0, pacing); !on) return core::fail(on.error());
  }
  // The port and the pacing are moved only now, since CAT ON above still needed both.
  return RigBox(
      std::make_unique<SerialCat>(std::move(port), link.protocol, link.civ_address, link.fa_digits, std::move(pacing)));
}

core::Result<RigBox> open_serial(const RigLinkConfig::Serial& link) {
  auto port = serial::open_port(link.port, port_settings(link));
  if (!port) return core::fail(fmt::format("{} : {}", link.port, port.error()));
  return start_serial(std::move(*port), link);
}

namespace {

// The next text reply (the bytes before its ';') read by `deadline`, or nothing at the deadline.
// A full buffer is emptied and the byte dropped with it: it never holds more than 64 bytes.
core::Result<std::optional<std::string>> next_text_reply(serial::Port& port, const serial::Pacing& pacing,
                                                         serial::Pacing::Clock::time_point deadline) {
  std::string buffer;
  // The clock is checked between bytes, so a read begun just before the deadline may end a little
  // after it. Bytes of a reply still unfinished then are dropped with the buffer.
  while (pacing.now() < deadline) {
    auto read = port.read_byte();
    if (!read) return core::fail(read.error());
    // No byte arrived during this read. That is not an error: the loop goes back to check the
    // clock.
    if (!*read) continue;
    const char c = static_cast<char>(**read);
    if (c == ';') return std::optional<std::string>(std::move(buffer));
    if (buffer.size() >= kCatMaxReply)
      buffer.clear();
    else
      buffer.push_back(c);
  }
  return std::optional<std::string>();
}

}  // namespace

core::Result<std::string> cat_transaction(SerialCat& link, std::string_view command,
                                          std::optional<std::string_view> prefix) {
  serial::Port& port = link.port();
  const serial::Pacing& pacing = link.pacing();
  if (auto w = port.write(bytes_of(command)); !w) return core::fail(w.error());
  // Commands that set something pass no prefix. Success then means only that the bytes were
  // written, not that the radio accepted them.
  if (!prefix) return std::string();
  // One deadline covers the whole wait, so a stream of unrelated replies cannot prolong it.
  const auto deadline = pacing.now() + kCatDeadline;
  for (;;) {
    auto raw = next_text_reply(port, pacing, deadline);
    if (!raw) return core::fail(raw.error());
    if (!*raw) break;
    const std::string reply(core::trim(core::sanitize_utf8(**raw)));
    if (reply == "?") return core::fail(refusal(command));
    // "FA014250000" with the prefix "FA" returns "014250000". A reply that begins otherwise
    // belongs to something else and is skipped.
    if (reply.starts_with(*prefix)) return reply.substr(prefix->size());
  }
  return core::fail(std::string(no_reply_text(link.protocol())));
}

core::Status cat_ptt_command(SerialCat& link, std::string_view command) {
  serial::Port& port = link.port();
  const serial::Pacing& pacing = link.pacing();
  if (auto w = port.write(bytes_of(command)); !w) return core::fail(w.error());
  // A radio that refuses keying or release answers at once; a later "?" belongs to no PTT command.
  const auto deadline = pacing.now() + kPttRefusalWait;
  for (;;) {
    auto raw = next_text_reply(port, pacing, deadline);
    if (!raw) return core::fail(raw.error());
    // Silence until the deadline is the good outcome here, the opposite of cat_transaction, where
    // it is a failure. Replies other than "?" are read and ignored.
    if (!*raw) break;
    if (core::trim(**raw) == "?") return core::fail(refusal(command));
  }
  return {};
}

core::Result<std::vector<std::uint8_t>> yaesu_binary_transaction(serial::Port& port,
                                                                 std::array<std::uint8_t, 4> parameters,
                                                                 std::uint8_t opcode, std::size_t reply_bytes,
                                                                 const serial::Pacing& pacing) {
  // The opcode goes last, so a frequency read is sent as 00 00 00 00 03.
  const std::array<std::uint8_t, 5> frame{parameters[0], parameters[1], parameters[2], parameters[3], opcode};
  if (auto w = port.write(frame); !w) return core::fail(w.error());
  std::vector<std::uint8_t> reply;
  // With no reply expected, a completed write is the whole success and the result is empty.
  if (reply_bytes == 0) return reply;
  const auto deadline = pacing.now() + kYaesuBinaryDeadline;
  while (pacing.now() < deadline) {
    auto read = port.read_byte();
    if (!read) return core::fail(read.error());
    if (!*read) continue;
    reply.push_back(**read);
    // This dialect has no end mark, so the count alone tells when a reply is complete. The caller
    // must ask for the exact length; fewer bytes by the deadline make the call fail and are
    // discarded.
    if (reply.size() == reply_bytes) return reply;
  }
  return core::fail(std::string(kNoReplyYaesuBinary));
}

std::array<std::uint8_t, 4> bcd_digits(std::uint32_t value) {
  std::array<std::uint8_t, 4> out{};
  // Filled from the last byte back, two decimal digits at a time: 1425000 gives 00, 50, 42, 01,
  // stored as 01 42 50 00. Digits above the eighth are lost, so callers must stay below 10^8.
  for (std::size_t i = out.size(); i-- > 0;) {
    const auto pair = value % 100;
    out[i] = static_cast<std::uint8_t>(((pair / 10) << 4) | (pair % 10));
    value /= 100;
  }
  return out;
}

std::array<std::uint8_t, 4> yaesu_frame(std::uint32_t tens_of_hz) { return bcd_digits(tens_of_hz); }

// Two straight lines that meet at 120, which is S9: 0 gives −54 dB, 60 gives −27, 120 gives 0 and
// 255 gives +60.
float yaesu_smeter_db(float c) { return c <= 120.0f ? c / 120.0f * 54.0f - 54.0f : (c - 120.0f) / 135.0f * 60.0f; }

// The same shape with S9 at 15: 0 gives −54 dB, 15 gives 0 and 30 gives +60.
float kenwood_smeter_db(float c) { return c <= 15.0f ? c / 15.0f * 54.0f - 54.0f : (c - 15.0f) / 15.0f * 60.0f; }

core::Result<std::uint64_t> SerialCat::get_frequency() {
  switch (protocol_) {
    case CatProtocol::Civ: return civ::get_frequency(*port_, civ_address_, pacing_);
    case CatProtocol::YaesuBinary: {
      // Five bytes are awaited although only the first four hold the frequency, so that the fifth
      // does not stay behind and pass for the start of the next reply.
      auto reply = yaesu_binary_transaction(*port_, kNoParameters, 0x03, 5, pacing_);
      if (!reply) return core::fail(reply.error());
      std::uint64_t tens = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        const std::uint8_t b = (*reply)[i];
        // A half-byte above 9 is no decimal digit and would yield a plausible but false frequency.
        // Valid bytes 01 42 50 00 build 1, 142, 14250, then 1425000 tens of hertz: 14.25 MHz.
        if ((b >> 4) > 9 || (b & 0x0F) > 9) return core::fail("Fréquence BCD invalide");
        tens = tens * 100 + (b >> 4) * 10u + (b & 0x0Fu);
      }
      return check_frequency_range(tens * 10);
    }
    case CatProtocol::YaesuText:
    case CatProtocol::Kenwood: break;
  }
  // Both text dialects leave the switch and ask with the same command.
  auto reply = cat_transaction(*this, "FA;", "FA");
  if (!reply) return core::fail(reply.error());
  return check_frequency(*reply);
}

core::Status SerialCat::set_frequency(std::uint64_t hz) {
  // Checked before any byte is written, whatever the dialect; the limits of a given dialect come
  // on top below.
  if (auto r = check_frequency_range(hz); !r) return core::fail(r.error());
  switch (protocol_) {
    case CatProtocol::Civ: return civ::set_frequency(*port_, civ_address_, hz, pacing_);
    case CatProtocol::YaesuText: {
      std::uint64_t limit = 1;
      // Builds 10^fa_digits but stops once it exceeds hz, so it cannot overflow however large
      // fa_digits is. With 8 digits, 145800000 is not below 10^8 and is refused; with 9 it passes.
      for (unsigned i = 0; i < fa_digits_ && limit <= hz; ++i) limit *= 10;
      if (hz >= limit) return core::fail(std::string(kOutOfRadioRange));
      // The inner braces take their width from fa_digits_: 14250000 with 9 digits becomes
      // "FA014250000;". Padding never shortens a number, hence the test above.
      auto w = cat_transaction(*this, fmt::format("FA{:0{}};", hz, fa_digits_), std::nullopt);
      if (!w) return core::fail(w.error());
      return {};
    }
    case CatProtocol::Kenwood: {
      auto w = cat_transaction(*this, fmt::format("FA{:011};", hz), std::nullopt);
      if (!w) return core::fail(w.error());
      return {};
    }
    case CatProtocol::YaesuBinary: {
      // The frame holds eight digits in units of 10 Hz, so 999999999 Hz is the last value that
      // fits. The division cuts the final digit without rounding: 145800005 is sent as 145.8 MHz.
      if (hz > 999'999'999) return core::fail(std::string(kOutOfRadioRange));
      auto w = yaesu_binary_transaction(*port_, yaesu_frame(static_cast<std::uint32_t>(hz / 10)), 0x01, 0, pacing_);
      if (!w) return core::fail(w.error());
      return {};
    }
  }
  // Each case above returns, so this line is reached only with a protocol value outside them.
  return {};
}

core::Status SerialCat::set_ptt(bool on) {
  switch (protocol_) {
    case CatProtocol::Civ: return civ::set_ptt(*port_, civ_address_, on, pacing_);
    case CatProtocol::YaesuText: return cat_ptt_command(*this, on ? "TX1;" : "TX0;");
    case CatProtocol::Kenwood: return cat_ptt_command(*this, on ? "TX;" : "RX;");
    case CatProtocol::YaesuBinary: {
      // One byte is awaited as the acknowledgement. Its arrival is what counts; its value is not
      // examined.
      auto ack = yaesu_binary_transaction(*port_, kNoParameters, on ? 0x08 : 0x88, 1, pacing_);
      if (!ack) return core::fail(ack.error());
      return {};
    }
  }
  return {};
}

core::Status SerialCat::set_mode(RigMode mode) {
  // Both tables are indexed by the numeric value of RigMode, so their order must follow the
  // enumeration, and a new mode needs an entry in each.
  static constexpr char kDigits[] = {'1', '2', '4'};
  static constexpr std::uint8_t kYaesuBinaryModes[] = {0x00, 0x01, 0x08};
  const auto index = static_cast<std::size_t>(mode);
  // Filled by the two text dialects and checked after the switch; the other two return from their
  // own case.
  core::Result<std::string> written = std::string();
  switch (protocol_) {
    case CatProtocol::Civ: return civ::set_mode(*port_, civ_address_, mode, pacing_);
    case CatProtocol::YaesuText:
      written = cat_transaction(*this, fmt::format("MD0{};", kDigits[index]), std::nullopt);
      break;
    case CatProtocol::Kenwood:
      written = cat_transaction(*this, fmt::format("MD{};", kDigits[index]), std::nullopt);
      break;
    case CatProtocol::YaesuBinary: {
      auto w = yaesu_binary_transaction(*port_, {kYaesuBinaryModes[index], 0, 0, 0}, 0x07, 0, pacing_);
      if (!w) return core::fail(w.error());
      return {};
    }
  }
  if (!written) return core::fail(written.error());
  return {};
}

core::Result<float> SerialCat::read_smeter() {
  if (protocol_ == CatProtocol::Civ) return civ::read_smeter(*port_, civ_address_, pacing_);
  if (!text_dialect(protocol_)) return core::fail("S-mètre non lisible en CAT Yaesu ancien");
  // The reply repeats the command's letters and digit: "SM00015" leaves "0015", a level of 15.
  auto reply = cat_transaction(*this, "SM0;", "SM0");
  if (!reply) return core::fail(reply.error());
  const auto level = parse_level(core::trim(*reply));
  if (!level) return core::fail(fmt::format("Réponse S-mètre invalide : {}", *reply));
  // The same level means different strengths: 15 is S9 on the Kenwood scale but −47.25 dB on the
  // Yaesu one.
  return protocol_ == CatProtocol::YaesuText ? yaesu_smeter_db(*level) : kenwood_smeter_db(*level);
}

}  // namespace rig
