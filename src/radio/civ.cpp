/*
 * Builds command frames for a radio on a serial bus, picks its answer out of the incoming bytes
 * and decodes it. The operations build a frame and pass it to command, which writes it and repeats
 * it while refused; transaction underneath only reads, until a matching reply or the deadline. PTT
 * is the exception: it writes once and calls transaction directly. A refusal travels as the error
 * text kRefusedText, which several functions compare against, so that text is part of the control
 * flow.
 */
#include "radio/civ.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace civ {

namespace {

// Both nibbles must be decimal digits: 0x4A would otherwise decode as 4 * 10 + 10 = 50 and pass
// for a real pair.
bool valid_bcd(std::uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }

unsigned bcd_value(std::uint8_t b) { return (b >> 4) * 10u + (b & 0x0Fu); }

}  // namespace

Frame frame(std::uint8_t address, std::initializer_list<std::uint8_t> body) {
  Frame f;
  f.reserve(body.size() + 5);
  for (std::uint8_t b : {kPreamble, kPreamble, address, kController}) f.push_back(b);
  for (std::uint8_t b : body) f.push_back(b);
  f.push_back(kEnd);
  return f;
}

core::Result<Frame> transaction(serial::Port& port, std::uint8_t address, std::uint8_t expected,
                                const serial::Pacing& pacing) {
  // Fixed once for the whole wait, so noise and foreign frames cannot extend it.
  const auto deadline = pacing.now() + kDeadline;
  // A reply carries the addresses in the opposite order to a command: controller first, then the
  // radio.
  const std::array<std::uint8_t, 4> header{kPreamble, kPreamble, kController, address};
  Frame buffer;
  while (pacing.now() < deadline) {
    auto read = port.read_byte();
    if (!read) return core::fail(read.error());
    if (!*read) continue;
    const std::uint8_t byte = **read;
    // Past 128 bytes the buffer starts over from this byte, so a reply right after long noise is kept.
    if (buffer.size() > kMaxBuffer) buffer.clear();
    buffer.push_back(byte);
    if (byte != kEnd) continue;
    if (buffer.size() < 4) {
      buffer.clear();
      continue;
    }
    // The echo of the command (FE FE a E0) and replies to other controllers do not match.
    const auto start = std::search(buffer.begin(), buffer.end(), header.begin(), header.end());
    // Six bytes are the header, one code and FD, so reply[4] below exists. Searching for the
    // header, not testing the start, skips noise left in front of it.
    if (start == buffer.end() || buffer.end() - start < 6) {
      buffer.clear();
      continue;
    }
    Frame reply(start, buffer.end());
    if (reply[4] == kRefused) return core::fail(std::string(kRefusedText));
    if (reply[4] == expected) return reply;
    // A frame from this radio with another code is dropped and the wait goes on.
    buffer.clear();
  }
  return core::fail(std::string(kNoReply));
}

core::Result<Frame> command(serial::Port& port, std::uint8_t address, std::span<const std::uint8_t> frame,
                            std::uint8_t expected, const serial::Pacing& pacing) {
  auto t0 = pacing.now();
  if (auto w = port.write(frame); !w) return core::fail(w.error());
  for (int writes = 1;; ++writes) {
    auto reply = transaction(port, address, expected, pacing);
    // Only refusals are repeated; a timeout or port error returns at once, as does the fourth
    // refusal.
    if (reply || reply.error() != kRefusedText || writes >= kMaxWrites) return reply;
    // A refusal after 300 ms is followed by 250 ms of pause, one after 1500 ms by 3300 ms. Four
    // slow refusals can hold the thread for over 20 seconds.
    pacing.sleep(pacing.now() - t0 >= kSlowRefusal ? kLongPause : kShortPause);
    // Restarted after the pause, so that the pause does not count as the next refusal's delay.
    t0 = pacing.now();
    if (auto w = port.write(frame); !w) return core::fail(w.error());
  }
}

core::Result<std::uint64_t> decode_bcd_frequency(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 5) return core::fail("Fréquence CI-V : cinq octets attendus");
  std::uint64_t hz = 0;
  // Walks from the last byte, the most significant pair: 00 00 55 37 04 gives 4, 437, 43755,
  // 4375500, then 437550000 Hz.
  for (std::size_t k = bytes.size(); k-- > 0;) {
    if (!valid_bcd(bytes[k])) return core::fail("Fréquence BCD invalide");
    hz = hz * 100 + bcd_value(bytes[k]);
  }
  return rig::check_frequency_range(hz);
}

core::Result<std::array<std::uint8_t, 5>> encode_bcd_frequency(std::uint64_t hz) {
  if (auto r = rig::check_frequency_range(hz); !r) return core::fail(r.error());
  // Five bytes hold ten digits; the loop below would silently drop an eleventh.
  if (hz >= 10'000'000'000u) return core::fail("Fréquence hors format CI-V");
  std::array<std::uint8_t, 5> out{};
  for (std::uint8_t& b : out) {
    const auto pair = static_cast<unsigned>(hz % 100);
    b = static_cast<std::uint8_t>(((pair / 10) << 4) | (pair % 10));
    hz /= 100;
  }
  return out;
}

core::Result<std::uint64_t> read_frequency(serial::Port& port, std::uint8_t address, const serial::Pacing& pacing) {
  const Frame ask = frame(address, {0x03});
  auto reply = command(port, address, ask, 0x03, pacing);
  if (!reply) return core::fail(reply.error());
  // Strips the header, the code and the final FD. A reply has at least six bytes, so the
  // subtraction cannot wrap, and a payload that is not five bytes long is rejected by the decoder.
  return decode_bcd_frequency(std::span(*reply).subspan(5, reply->size() - 6));
}

core::Result<std::uint64_t> get_frequency(serial::Port& port, std::uint8_t address, const serial::Pacing& pacing) {
  auto hz = read_frequency(port, address, pacing);
  // A radio refusing even a read gets the unreachable message; other errors pass unchanged.
  if (!hz && hz.error() == kRefusedText) return core::fail(std::string(kUnreachable));
  return hz;
}

core::Status set_frequency(serial::Port& port, std::uint8_t address, std::uint64_t hz, const serial::Pacing& pacing) {
  if (auto r = rig::check_frequency_range(hz); !r) return core::fail(r.error());
  auto bcd = encode_bcd_frequency(hz);
  if (!bcd) return core::fail(bcd.error());
  const auto& d = *bcd;
  const Frame set = frame(address, {0x05, d[0], d[1], d[2], d[3], d[4]});
  auto reply = command(port, address, set, kAccepted, pacing);
  if (reply) return {};
  if (reply.error() != kRefusedText) return core::fail(reply.error());
  // Refused four times: a radio that still answers a read turned this frequency down.
  if (!read_frequency(port, address, pacing)) return core::fail(std::string(kUnreachable));
  return core::fail(
      fmt::format("Le poste refuse {} MHz : fréquence hors de sa couverture, poste en émission ou en mode mémoire "
                  "(repasser en VFO).",
                  rig::format_mhz(hz)));
}

core::Status set_mode(serial::Port& port, std::uint8_t address, rig::RigMode mode, const serial::Pacing& pacing) {
  // Indexed by the numeric value of the mode, so order and length must follow rig::RigMode.
  static constexpr std::uint8_t kModes[] = {0x00, 0x01, 0x05};
  const Frame set = frame(address, {0x06, kModes[static_cast<std::size_t>(mode)], 0x01});
  auto reply = command(port, address, set, kAccepted, pacing);
  if (!reply) return core::fail(reply.error());
  return {};
}

float smeter_db(unsigned level) {
  const float u = static_cast<float>(level);
  // Two straight lines meeting at S9: level 0 gives -54 dB, 60 gives -27, 120 gives 0 and 241
  // gives +60.
  return level < 121 ? u / 120.0f * 54.0f - 54.0f : (u - 120.0f) / 121.0f * 60.0f;
}

core::Result<float> read_smeter(serial::Port& port, std::uint8_t address, const serial::Pacing& pacing) {
  const Frame ask = frame(address, {0x15, 0x02});
  auto reply = command(port, address, ask, 0x15, pacing);
  if (!reply) return core::fail(reply.error());
  // The level sits at indexes 6 and 7. If only one level byte came, index 7 is FD, which the BCD
  // check rejects.
  if (reply->size() < 8) return core::fail("Réponse S-mètre CI-V incomplète");
  const std::uint8_t hi = (*reply)[6], lo = (*reply)[7];
  if (!valid_bcd(hi) || !valid_bcd(lo)) return core::fail("Fréquence BCD invalide");
  return smeter_db(bcd_value(hi) * 100u + bcd_value(lo));
}

core::Status set_ptt(serial::Port& port, std::uint8_t address, bool on, const serial::Pacing& pacing) {
  const Frame ptt = frame(address, {0x1C, 0x00, static_cast<std::uint8_t>(on ? 0x01 : 0x00)});
  if (auto w = port.write(ptt); !w) return core::fail(w.error());
  auto reply = transaction(port, address, kAccepted, pacing);
  if (!reply) return core::fail(reply.error());
  return {};
}

}  // namespace civ
