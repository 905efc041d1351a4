// The LRPT decoding chain after the demodulator. This part: the code-lock stage, which finds the
// rotation, rail swap and pairing of the soft symbols by trial decoding, then runs the Viterbi
// decoder and checks the lock every 65 536 symbols; the decoded bits go to `process_bits`, which
// cuts and corrects the transfer frames and assembles their space packets. Image packets (APIDs
// 64..69) go to `image_packet`.
//
//   auto d = meteor_lrpt::new_decoder();
//   meteor_lrpt::feed_soft_symbols(d, soft);   // block after block, in order
//   meteor_lrpt::finish(d);                    // once, after the last block
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "weather/meteor_dsp.hpp"
#include "weather/meteor_fec.hpp"

namespace meteor_lrpt {

inline constexpr std::size_t SEARCH_VALUES = 8192;      // soft values per candidate decode (4096 symbols)
inline constexpr std::size_t SEARCH_ADVANCE = 4096;     // values dropped after a failed search
inline constexpr std::size_t CHECK_INTERVAL = 65536;    // symbols between lock checks
inline constexpr std::size_t CHECK_SYMBOLS = 1024;      // symbols a lock check decodes
inline constexpr float LOCK_THRESHOLD = 0.13f;          // figure below which a candidate may lock
inline constexpr float LOCK_MARGIN = 0.65f;             // and below this share of the ninth figure

inline constexpr std::size_t ZONE_BYTES = 882;        // packet zone of a transfer frame
inline constexpr std::size_t ZONE_START = 14;         // its offset from the marker
inline constexpr std::size_t BODY_BYTES = 2056;       // data bytes kept of one packet
inline constexpr std::size_t HEADER_BYTES = 6;
inline constexpr std::uint16_t NO_HEADER = 0x7FF;     // first-header pointer: no packet starts here
inline constexpr std::uint8_t FILL_VCID = 63;

enum class FramePath : std::uint8_t { Direct = 0, Differential = 1, Undecided = 2 };

struct PacketAssembler {
  std::vector<std::uint8_t> body = std::vector<std::uint8_t>(BODY_BYTES);  // never resized
  std::array<std::uint8_t, HEADER_BYTES> header{};
  std::uint64_t offset = 0;     // in the current packet zone
  std::uint64_t collected = 0;  // bytes of the current header or body
  std::uint8_t state = 0;       // 0 waiting for a first-header pointer, 1 header, 2 body
};

struct LrptDecoder {
  std::uint64_t locked = 0;   // 0 unlocked, 1 locked
  std::uint8_t code = 0;      // ambiguity code of the lock, 0..7
  std::uint64_t offset = 0;   // pairing offset of the lock, 0 or 1
  std::optional<std::uint64_t> first_packet_time{};  // µs, first image packet accepted
  std::uint64_t symbols_fed = 0;
  std::uint64_t cadus_found = 0;     // frames cut
  std::uint64_t frames_ok = 0;       // frames that passed Reed-Solomon
  std::uint64_t rs_corrections = 0;  // symbols corrected, all frames
  std::uint64_t image_packets = 0;
  std::uint64_t last_packet_time = 0;  // µs
  float code_error_rate = 0.0f;
  bool code_locked = false;
  std::vector<std::int8_t> pending{};  // soft values not yet decoded, two per symbol, in arrival order
  meteor_fec::ViterbiDecoder viterbi{};
  meteor_fec::FrameSync direct{};
  meteor_fec::FrameSync differential{};
  PacketAssembler assembler{};
  std::uint64_t since_check = 0;       // symbols decoded since the last lock check
  meteor_fec::RsTables rs{};
  FramePath path = FramePath::Undecided;
  std::uint8_t carry = 0;              // last input bit of the differential path
  // Observer of every batch of decoded bits handed to `process_bits` (tests, diagnostics).
  std::function<void(std::span<const std::uint8_t>)> bits_tap{};
  // Observer of every image packet handed to `image_packet` (tests, diagnostics).
  std::function<void(std::span<const std::uint8_t, HEADER_BYTES>, std::span<const std::uint8_t>)> packet_tap{};
};

LrptDecoder new_decoder();

// One candidate correction of the search: its quality figure, ambiguity code and pairing offset.
struct Candidate {
  float figure = 0.0f;
  std::uint8_t code = 0;
  std::uint8_t offset = 0;
};

// The sixteen candidates (offset 0 then 1, codes 0..7 each) decoded over the SEARCH_VALUES values
// from their offset, sorted by figure with equal figures kept in that order. Needs at least
// SEARCH_VALUES + 1 values.
std::array<Candidate, 16> rank_candidates(std::span<const std::int8_t> values);

// Appends the symbols to the pending values, searches for the code lock while unlocked and
// decodes while locked.
void feed_soft_symbols(LrptDecoder& decoder, std::span<const meteor_dsp::SoftSymbol> symbols);

// Traces back over every stored decision, empties them and hands the bits on.
void finish(LrptDecoder& decoder);

// Receives each batch of decoded bits (0 or 1 per byte, oldest first): frames are cut on the
// direct and the differential path until one path yields a frame that passes Reed-Solomon, then
// on that path only; good frames of VCIDs other than 0 and 63 feed the packet assembler.
void process_bits(LrptDecoder& decoder, std::span<const std::uint8_t> bits);

// Runs one corrected, derandomised frame through the packet assembler (after the version and
// VCID test); completed packets go to `image_packet` when their APID is 64..69 and their length
// field at least 13.
void assemble_frame(LrptDecoder& decoder, std::span<const std::uint8_t, meteor_fec::FRAME_BYTES> frame);

// Offset 0, nothing collected, waiting for a first-header pointer.
void reset_assembler(PacketAssembler& assembler);

// One image packet: its header and the whole body buffer, of which the first
// min(2056, length field + 1) bytes are the packet's data.
void image_packet(LrptDecoder& decoder, std::span<const std::uint8_t, HEADER_BYTES> header,
                  std::span<const std::uint8_t> body);

}  // namespace meteor_lrpt
