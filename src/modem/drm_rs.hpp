// Reed-Solomon outer code of the digital modes: a file is wrapped in a 7-byte header, cut into
// blocks of k bytes, each block extended to an RS(255, k) codeword over GF(256), and the
// codewords sent interleaved column by column, so that a lost segment spreads its erasures over
// every block.
//
//   auto body = drm_rs::encode(file, "jpg", 2);            // or a French error for a too-big file
//   auto got = drm_rs::decode(received, erased_flags, 2);  // file bytes and extension, or nothing
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace drm_rs {

inline constexpr std::size_t CODEWORD = 255;
inline constexpr std::size_t HEADER = 7;
inline constexpr std::uint64_t MAX_BLOCKS = 65535;  // the header's 16-bit block count

constexpr bool valid_level(std::uint64_t level) { return level >= 1 && level <= 4; }
// Data bytes per codeword: 224, 192, 160 or 128 for levels 1 to 4.
constexpr std::size_t data_length(std::uint64_t level) { return 256 - 32 * static_cast<std::size_t>(level); }
constexpr std::size_t parity_length(std::uint64_t level) { return CODEWORD - data_length(level); }

// Blocks B of a file of `size` bytes: ceil((size + 7) / k).
std::uint64_t block_count(std::uint64_t size, std::uint64_t level);
// The largest file whose block count fits the header.
std::uint64_t max_file_size(std::uint64_t level);

// The protected body of a file (B × 255 bytes). Fails with a French text for a level outside 1
// to 4, and for a file too big for the 16-bit block count, which no receiver could rebuild.
core::Result<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> file, std::string_view tag,
                                               std::uint64_t level);
// The body of any payload (zero-padded to whole blocks): parity appended to each block and the
// codewords interleaved. Level 1 to 4.
std::vector<std::uint8_t> encode_payload(std::span<const std::uint8_t> payload, std::uint64_t level);

// Corrects one codeword in place (data in bytes 0 .. k − 1, parity after), given the erased
// positions in increasing order. False when it cannot be corrected; the bytes may then be changed.
bool correct_block(std::span<std::uint8_t, CODEWORD> codeword, std::span<const std::uint8_t> erased,
                   std::uint64_t level);

struct RsDecoded {
  std::vector<std::uint8_t> bytes;
  std::string extension;  // UTF-8
};

// The file of a received body. `erasures` holds one flag per body byte (non-zero: not received);
// bytes past its end count as erased, bytes past the body read as 0. Nothing when any block
// cannot be corrected or the header does not fit the body.
std::optional<RsDecoded> decode(std::span<const std::uint8_t> body, std::span<const std::uint8_t> erasures,
                                std::uint64_t level);

// The received file's name: the content name (such as photo.rs2) without the text from its last
// "." on, then "." and the decoded extension. Separators, dots and control characters of the
// extension become "_"; an empty extension adds no dot.
std::string restored_name(std::string_view content_name, std::string_view extension);

}  // namespace drm_rs
