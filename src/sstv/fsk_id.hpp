// FSK ID: the short 45.45 baud burst that carries the callsign after a picture. Frame building for
// transmission and the receiver that finds such frames anywhere in the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fsk_id {

inline constexpr double BIT_SECONDS = 0.022002200220022;
inline constexpr double BAUD = 45.45;
inline constexpr double MARK_HZ = 1900.0;   // bit 1
inline constexpr double SPACE_HZ = 2100.0;  // bit 0
inline constexpr double TAIL_SECONDS = 0.05;
inline constexpr std::uint8_t FRAME_START = 0x2A;
inline constexpr std::uint8_t FRAME_END = 0x01;

// Upper case as far as the callsign and Morse rules can see it: ASCII letters, and the characters
// whose full upper case holds ASCII letters (ß → SS, ﬁ → FI, ı → I, …); other characters are kept.
std::string upper_full(std::string_view text);

// 3..12 bytes of "A"–"Z", "0"–"9" and "/", at least one digit and one letter.
bool is_valid_callsign(std::string_view text);

// Trimmed, upper-cased callsign, when valid.
std::optional<std::string> normalize_callsign(std::string_view text);

// The frame bytes (0x2A, characters − 0x20, 0x01, XOR), or absent for an invalid callsign.
std::optional<std::vector<std::uint8_t>> callsign_frame(std::string_view text);

// Bit tones of the frame, 6 bits per byte, least significant first: 1900 Hz for 1, 2100 Hz for 0.
std::optional<std::vector<double>> encode_callsign(std::string_view text);

}  // namespace fsk_id
