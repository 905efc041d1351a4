// Hostile input to the frame layer and the image decoder. By the low two bits of the first byte:
// even, the rest as raw decoded bits; 1, as the contents of transfer frames (bytes 4..895 each)
// made valid with marker, check symbols and randomisation, so that they reach the packet
// assembler; 3, as image packets (an APID selector, sequence count, length field, then data field
// bytes: time stamp, MCU number, Q, compressed data) sent back to back in the packet zones of valid
// frames, so that every packet reaches the image decoder.
extern "C" {
#include <fec.h>
}

#include <cstdlib>
#include <vector>

#include "weather/meteor_lrpt.hpp"

namespace {

constexpr std::size_t CONTENT = 892;  // frame bytes 4..895

void append_bits(std::vector<std::uint8_t>& bits, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes)
    for (int k = 7; k >= 0; --k) bits.push_back((b >> k) & 1u);
}

// Frame contents (bytes 4..895) to a whole frame: marker, check symbols, randomisation.
void append_frame(std::vector<std::uint8_t>& bits, std::span<const std::uint8_t> content) {
  meteor_fec::Frame f{0x1A, 0xCF, 0xFC, 0x1D};
  std::copy(content.begin(), content.end(), f.begin() + 4);
  for (std::size_t c = 0; c < 4; ++c) {
    unsigned char word[223], parity[32];
    for (std::size_t k = 0; k < 223; ++k) word[k] = f[4 + c + 4 * k];
    encode_rs_8(word, parity, 0);
    for (std::size_t k = 0; k < 32; ++k) f[4 + c + 4 * (223 + k)] = parity[k];
  }
  meteor_fec::derandomize(f);
  append_bits(bits, f);
}

// Records of 5 bytes (APID 64 + selector mod 6, sequence count, length field) and up to
// min(length + 1, 2056) data bytes, as one packet stream in the zones of version-01, VCID-5
// frames; the first zone starts with a packet, the others continue the stream.
void append_packet_frames(std::vector<std::uint8_t>& bits, std::span<const std::uint8_t> in) {
  std::vector<std::uint8_t> stream;
  for (std::size_t at = 0; at + 5 <= in.size();) {
    const unsigned apid = 64 + in[at] % 6;
    const std::size_t length = (std::size_t{in[at + 3]} << 8) | in[at + 4];
    stream.insert(stream.end(),
                  {static_cast<std::uint8_t>(0x08 | (apid >> 8)), static_cast<std::uint8_t>(apid),
                   static_cast<std::uint8_t>(0xC0 | (in[at + 1] & 0x3F)), in[at + 2], in[at + 3], in[at + 4]});
    at += 5;
    const std::size_t n = std::min({length + 1, meteor_lrpt::BODY_BYTES, in.size() - at});
    stream.insert(stream.end(), in.begin() + static_cast<std::ptrdiff_t>(at),
                  in.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  for (std::size_t z = 0; z * meteor_lrpt::ZONE_BYTES < stream.size(); ++z) {
    std::array<std::uint8_t, CONTENT> content{};
    content[0] = 0x40, content[1] = 0x05;  // version 01, VCID 5
    const std::uint16_t fhp = z == 0 ? 0 : meteor_lrpt::NO_HEADER;
    content[8] = static_cast<std::uint8_t>(fhp >> 8), content[9] = static_cast<std::uint8_t>(fhp);
    const std::size_t from = z * meteor_lrpt::ZONE_BYTES;
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(from),
                std::min(meteor_lrpt::ZONE_BYTES, stream.size() - from), content.begin() + 10);
    append_frame(bits, content);
  }
}

bool sound(const meteor_lrpt::LrptDecoder& d) {
  for (const auto& [apid, c] : d.inspect().channels)
    if (apid < 64 || apid > 69 || c.position % meteor_lrpt::PACKET_BLOCKS != 0 ||
        c.position >= meteor_lrpt::LINE_BLOCKS || c.strip > meteor_lrpt::MAX_STRIPS ||
        c.pixels.size() != (c.strip + (c.position != 0)) * meteor_lrpt::STRIP_BYTES)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  auto d = meteor_lrpt::new_decoder();
  std::vector<std::uint8_t> bits;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    append_bits(bits, rest);
  } else {
    if ((data[0] & 3) == 1)
      for (std::size_t at = 0; at < rest.size(); at += CONTENT)
        append_frame(bits, rest.subspan(at, std::min(CONTENT, rest.size() - at)));
    else
      append_packet_frames(bits, rest);
    append_bits(bits, std::array<std::uint8_t, 4>{0x1A, 0xCF, 0xFC, 0x1D});
  }
  // Batches of uneven sizes, so frames and put-back bits straddle batch ends.
  for (std::size_t i = 0, step = 1 + data[0] * 37u; i < bits.size(); i += step)
    meteor_lrpt::process_bits(d, std::span(bits).subspan(i, std::min(step, bits.size() - i)));
  if (d.inspect().assembler.body.size() != meteor_lrpt::BODY_BYTES ||
      d.inspect().assembler.offset > meteor_lrpt::ZONE_BYTES || d.inspect().assembler.state > 2 ||
      d.inspect().direct.bits.size() > meteor_fec::FRAME_BITS ||
      d.inspect().differential.bits.size() > meteor_fec::FRAME_BITS || !sound(d))
    std::abort();
  // The products of small decoders (large ones only cost time here).
  bool small = true;
  for (const auto& [apid, c] : d.inspect().channels) small = small && c.strip < 32;
  if (small)
    for (const auto& image : meteor_lrpt::build_images(d))
      if (image.picture.width != meteor_lrpt::IMAGE_WIDTH ||
          image.picture.rgb.size() != image.picture.width * image.picture.height * 3)
        std::abort();
  return 0;
}
