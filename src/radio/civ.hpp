// Icom CI-V over a serial port: command frames, the radio's reply picked out of the byte stream
// (the bus echo and other controllers' traffic skipped), refused commands repeated, and the packed
// BCD frequencies. Every call blocks the worker thread that owns the port.
//
//   auto frame = civ::command(port, 0x94, {0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD}, 0x03);
//   auto hz = civ::read_frequency(port, 0x94);
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/serial.hpp"
#include "radio/rig.hpp"

namespace civ {

inline constexpr std::uint8_t kController = 0xE0;
inline constexpr std::uint8_t kPreamble = 0xFE;
inline constexpr std::uint8_t kEnd = 0xFD;
inline constexpr std::uint8_t kAccepted = 0xFB;
inline constexpr std::uint8_t kRefused = 0xFA;

inline constexpr std::chrono::milliseconds kDeadline{3000};
inline constexpr std::chrono::milliseconds kShortPause{250};
inline constexpr std::chrono::milliseconds kLongPause{3300};
// A refusal this long after the write is followed by the long pause.
inline constexpr std::chrono::milliseconds kSlowRefusal{1200};
inline constexpr int kMaxWrites = 4;
inline constexpr std::size_t kMaxBuffer = 128;

inline constexpr std::string_view kRefusedText = "Commande refusée par le poste";
inline constexpr std::string_view kNoReply =
    "Pas de réponse CI-V : vérifier la paire COM, le débit et l'adresse radio. Avec Icom Remote ou Win4Icom : la "
    "ligne du port auxiliaire doit être cochée et ouverte (« Appliquer / ouvrir les ports ») après chaque démarrage.";
inline constexpr std::string_view kUnreachable =
    "Le poste ne répond pas (refus CI-V même pour une simple lecture). Avec Win4Icom ou Icom Remote, ce refus signale "
    "en général que le poste n’est plus joint : vérifier qu’il est allumé et que le logiciel intermédiaire le voit.";

using Frame = std::vector<std::uint8_t>;

// FE FE address E0, the body, FD.
Frame frame(std::uint8_t address, std::initializer_list<std::uint8_t> body);

// Only reads (the caller has written the command): the reply frame from its FE to its FD.
core::Result<Frame> transaction(serial::Port& port, std::uint8_t address, std::uint8_t expected,
                                const serial::Pacing& pacing = serial::real_pacing());

// Writes the frame and waits for its reply, writing it again (up to four writes) while refused.
core::Result<Frame> command(serial::Port& port, std::uint8_t address, std::span<const std::uint8_t> frame,
                            std::uint8_t expected, const serial::Pacing& pacing = serial::real_pacing());

core::Result<std::uint64_t> read_frequency(serial::Port& port, std::uint8_t address,
                                           const serial::Pacing& pacing = serial::real_pacing());

// Five bytes, least significant pair first.
core::Result<std::uint64_t> decode_bcd_frequency(std::span<const std::uint8_t> bytes);
core::Result<std::array<std::uint8_t, 5>> encode_bcd_frequency(std::uint64_t hz);

// The operations of a CI-V serial link.
core::Result<std::uint64_t> get_frequency(serial::Port& port, std::uint8_t address, const serial::Pacing& pacing);
core::Status set_frequency(serial::Port& port, std::uint8_t address, std::uint64_t hz, const serial::Pacing& pacing);
core::Status set_mode(serial::Port& port, std::uint8_t address, rig::RigMode mode, const serial::Pacing& pacing);
core::Result<float> read_smeter(serial::Port& port, std::uint8_t address, const serial::Pacing& pacing);
// Written once, a refusal is not repeated.
core::Status set_ptt(serial::Port& port, std::uint8_t address, bool on, const serial::Pacing& pacing);

// A level 0..255 as dB relative to S9.
float smeter_db(unsigned level);

}  // namespace civ
