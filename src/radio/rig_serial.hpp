// The serial link: one radio on a serial port, in one of four dialects. Yaesu text CAT and
// Kenwood/Elecraft CAT are ";"-ended ASCII commands, old Yaesu CAT is 5-byte frames (four
// parameter bytes, then the opcode), Icom CI-V goes to the civ module.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/serial.hpp"
#include "radio/rig.hpp"

namespace rig {

inline constexpr std::chrono::milliseconds kCatDeadline{1500};
inline constexpr std::chrono::milliseconds kYaesuBinaryDeadline{1000};
// How long a PTT command of a text dialect waits for an immediate "?".
inline constexpr std::chrono::milliseconds kPttRefusalWait{100};
inline constexpr std::size_t kCatMaxReply = 64;

inline constexpr std::string_view kNoReplyYaesuText =
    "Pas de réponse CAT : vérifier le port COM (sur FTDX10 / FTDX101 / FT-710 / FT-991 : le port « Enhanced COM »), "
    "le débit égal au menu CAT RATE du poste, et le modèle";
inline constexpr std::string_view kNoReplyKenwood =
    "Pas de réponse CAT : vérifier le port COM, le débit (menu CAT RATE) et le modèle";
inline constexpr std::string_view kNoReplyYaesuBinary =
    "Pas de réponse CAT Yaesu : vérifier le port COM et le débit (menu CAT RATE)";
inline constexpr std::string_view kOutOfRadioRange = "Fréquence hors des possibilités de ce poste";

inline constexpr std::array<std::uint8_t, 4> kNoParameters{0, 0, 0, 0};
inline constexpr std::uint8_t kCatOn = 0x00;
inline constexpr std::uint8_t kCatOff = 0x80;

class SerialCat final : public Rig {
 public:
  SerialCat(serial::PortBox port, CatProtocol protocol, std::uint8_t civ_address, unsigned fa_digits,
            serial::Pacing pacing = serial::real_pacing());
  SerialCat(const SerialCat&) = delete;
  SerialCat& operator=(const SerialCat&) = delete;
  // CAT OFF first for the 5-byte dialect with the CAT ON flag (a write error is ignored).
  ~SerialCat() override;

  core::Result<std::uint64_t> get_frequency() override;
  core::Status set_frequency(std::uint64_t hz) override;
  core::Status set_ptt(bool on) override;
  core::Status set_mode(RigMode mode) override;
  core::Result<float> read_smeter() override;

  serial::Port& port() { return *port_; }
  CatProtocol protocol() const { return protocol_; }
  const serial::Pacing& pacing() const { return pacing_; }

 private:
  serial::PortBox port_;
  CatProtocol protocol_;
  std::uint8_t civ_address_;
  unsigned fa_digits_;
  serial::Pacing pacing_;
};

// The port settings of a serial link: 2 stop bits for both Yaesu dialects, 1 otherwise.
serial::PortSettings port_settings(const RigLinkConfig::Serial& link);

// Opens the port and readies the radio (RTS up for Yaesu text, CAT ON when flagged).
core::Result<RigBox> open_serial(const RigLinkConfig::Serial& link);
// The same over a port already open.
core::Result<RigBox> start_serial(serial::PortBox port, const RigLinkConfig::Serial& link,
                                  serial::Pacing pacing = serial::real_pacing());

// Writes the command; with a prefix, waits for the reply that begins with it and returns the rest.
core::Result<std::string> cat_transaction(SerialCat& link, std::string_view command,
                                          std::optional<std::string_view> prefix);
// Writes a PTT command and waits one byte time-out for an immediate "?", that command's refusal.
core::Status cat_ptt_command(SerialCat& link, std::string_view command);

core::Result<std::vector<std::uint8_t>> yaesu_binary_transaction(serial::Port& port,
                                                                 std::array<std::uint8_t, 4> parameters,
                                                                 std::uint8_t opcode, std::size_t reply_bytes,
                                                                 const serial::Pacing& pacing = serial::real_pacing());

// One byte per power of 100, from 100^3 down: tens digit high, units digit low.
std::array<std::uint8_t, 4> bcd_digits(std::uint32_t value);
// A value in 10 Hz units, below 10^8.
std::array<std::uint8_t, 4> yaesu_frame(std::uint32_t tens_of_hz);

// The S-meter level of a text dialect as dB relative to S9.
float yaesu_smeter_db(float level);
float kenwood_smeter_db(float level);

}  // namespace rig
