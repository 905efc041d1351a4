// Whatever arrives as a voice message never crashes the reader or the decoder, and never makes
// more samples than the message declares (30 s and a margin at most). The first byte picks the
// input: the bytes as a file, or a well-formed stream whose identification header, last granule
// position and audio packets come from the bytes (so the decoder itself is reached).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "radio/voice.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::uint64_t le(std::span<const std::uint8_t> b, std::size_t at, std::size_t bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = bytes; i-- > 0;) v = (v << 8) | (at + i < b.size() ? b[at + i] : 0);
  return v;
}

// Header pre-skip (2 bytes), last granule (8 bytes), then packets as a length byte and its bytes.
voice::Bytes stream_from(std::span<const std::uint8_t> data) {
  const auto pre_skip = static_cast<std::uint16_t>(le(data, 0, 2));
  const std::uint64_t granule = le(data, 2, 8);
  voice::Bytes head{'O',
                    'p',
                    'u',
                    's',
                    'H',
                    'e',
                    'a',
                    'd',
                    1,
                    1,
                    static_cast<std::uint8_t>(pre_skip),
                    static_cast<std::uint8_t>(pre_skip >> 8),
                    0x80,
                    0x3E,
                    0,
                    0,
                    0,
                    0,
                    0};
  voice::Bytes file;
  voice::write_ogg_page(file, 0x02, 0, 0, std::vector<voice::Bytes>{head});
  voice::write_ogg_page(file, 0x00, 0, 1, std::vector<voice::Bytes>{voice::Bytes(23, 0)});
  std::vector<voice::Bytes> packets;
  for (std::size_t at = 10; at < data.size();) {
    const std::size_t n = data[at++];
    const std::size_t end = std::min(data.size(), at + n);
    packets.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                         data.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
  }
  std::uint32_t sequence = 2;
  for (std::size_t at = 0; at < packets.size(); at += 200) {
    const std::size_t count = std::min<std::size_t>(200, packets.size() - at);
    voice::write_ogg_page(file, at + count == packets.size() ? 0x04 : 0x00, granule, sequence++,
                          std::span<const voice::Bytes>(packets.data() + at, count));
  }
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const voice::Bytes file = (data[0] & 1) ? stream_from(rest) : voice::Bytes(rest.begin(), rest.end());

  const auto read = voice::read_ogg_packets(file);
  const auto seconds = voice::message_seconds(file);
  const auto decoded = voice::decode_message(file);
  if (!read) {
    check(!seconds);
    check(!decoded && decoded.error() == "Fichier Ogg illisible.");
    return 0;
  }
  check(seconds.has_value() == (read->packets.front().size() > 18));
  if (!decoded) {
    check(decoded.error() == "Ce fichier Ogg n’est pas un message Opus." || decoded.error().starts_with("Codec Opus"));
    return 0;
  }
  const std::uint64_t pre_skip = le(read->packets.front(), 10, 2);
  const std::uint64_t declared = read->last_granule > pre_skip ? read->last_granule - pre_skip : 0;
  check(decoded->size() <= declared && decoded->size() <= voice::kLongestDecode);
  return 0;
}
