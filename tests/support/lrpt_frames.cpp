/*
 * Builds 1024-byte transfer frames from space packets and turns them into bits. Packets are
 * serialised and cut into fixed zones, and each zone is then wrapped by cadu with headers, check
 * symbols and randomising. append_bits flattens the frames into a bit stream, which nrz_m may
 * recode differentially before it reaches the convolutional encoder. The functions keep no state
 * of their own; the line level of nrz_m belongs to the caller.
 */
#include "support/lrpt_frames.hpp"

#include <algorithm>

extern "C" {
#include <fec.h>
}

namespace test_support::lrpt {

std::vector<std::uint8_t> serialise(const SpacePacket& p) {
  // Zero is a valid override, so a negative value stands for "not set". Empty data without an
  // override gives -1, which goes out as 0xFFFF.
  const int length = p.length_field >= 0 ? p.length_field : static_cast<int>(p.data.size()) - 1;
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(0x08 | ((p.apid >> 8) & 7)),
                                static_cast<std::uint8_t>(p.apid & 0xFF),
                                static_cast<std::uint8_t>(0xC0 | ((p.sequence >> 8) & 0x3F)),
                                static_cast<std::uint8_t>(p.sequence & 0xFF),
                                static_cast<std::uint8_t>((length >> 8) & 0xFF),
                                static_cast<std::uint8_t>(length & 0xFF)};
  out.insert(out.end(), p.data.begin(), p.data.end());
  return out;
}

std::vector<Zone> pack_packets(std::span<const SpacePacket> packets) {
  std::vector<std::uint8_t> stream;
  std::vector<std::size_t> starts;
  for (const auto& p : packets) {
    starts.push_back(stream.size());
    const auto b = serialise(p);
    stream.insert(stream.end(), b.begin(), b.end());
  }
  while (stream.size() % ZONE != 0) {
    const std::size_t left = ZONE - stream.size() % ZONE;
    // A packet takes at least 7 bytes, 6 of header and 1 of data. With 10 bytes left, the idle
    // packet carries 4 data bytes and ends exactly on the zone boundary.
    if (left < 7) {
      stream.resize(stream.size() + left, 0);
      break;
    }
    starts.push_back(stream.size());
    const auto b = serialise({.apid = 0x7FF, .data = std::vector<std::uint8_t>(left - 6, 0x55)});
    stream.insert(stream.end(), b.begin(), b.end());
  }
  std::vector<Zone> zones(stream.size() / ZONE);
  for (std::size_t z = 0; z < zones.size(); ++z) {
    std::copy_n(stream.begin() + static_cast<long>(z * ZONE), ZONE, zones[z].bytes.begin());
    // The starts are in ascending order, so the first match is the lowest offset in the zone. A
    // zone wholly inside a long packet matches none and keeps 0x7FF.
    for (const std::size_t s : starts)
      if (s >= z * ZONE && s < (z + 1) * ZONE) {
        zones[z].fhp = static_cast<std::uint16_t>(s - z * ZONE);
        break;
      }
  }
  return zones;
}

std::array<std::uint8_t, 255> pn_bytes() {
  // x^8+x^7+x^5+x^3+1 as a shift register: out at bit 0, feedback of bits 0, 3, 5 and 7 in at bit 7.
  std::uint8_t reg = 0xFF;
  std::array<std::uint8_t, 255> out{};
  for (auto& byte : out)
    for (int k = 0; k < 8; ++k) {
      const std::uint8_t bit = reg & 1u;
      byte = static_cast<std::uint8_t>((byte << 1) | bit);
      const std::uint8_t fb = static_cast<std::uint8_t>((reg ^ (reg >> 3) ^ (reg >> 5) ^ (reg >> 7)) & 1u);
      reg = static_cast<std::uint8_t>((reg >> 1) | (fb << 7));
    }
  return out;
}

std::array<std::uint8_t, 1024> cadu(const Vcdu& f) {
  std::array<std::uint8_t, 1024> c{};
  c[0] = 0x1A, c[1] = 0xCF, c[2] = 0xFC, c[3] = 0x1D;
  c[4] = static_cast<std::uint8_t>((f.version & 3) << 6 | 0x01);  // spacecraft id 0x04 over bytes 4..5
  c[5] = static_cast<std::uint8_t>(0x00 | (f.vcid & 0x3F));
  c[6] = static_cast<std::uint8_t>(f.counter >> 16), c[7] = static_cast<std::uint8_t>(f.counter >> 8),
  c[8] = static_cast<std::uint8_t>(f.counter);
  c[9] = 0;
  c[12] = static_cast<std::uint8_t>((f.spare & 0x1F) << 3 | ((f.zone.fhp >> 8) & 7));
  c[13] = static_cast<std::uint8_t>(f.zone.fhp & 0xFF);
  std::copy(f.zone.bytes.begin(), f.zone.bytes.end(), c.begin() + 14);
  // The 892 bytes from 4 to 895 split into four codewords of 223, each taking every fourth byte;
  // their check symbols fill 896 to 1023 in the same interleaving.
  for (std::size_t w = 0; w < 4; ++w) {
    unsigned char data[223], parity[32];
    for (std::size_t k = 0; k < 223; ++k) data[k] = c[4 + w + 4 * k];
    encode_rs_8(data, parity, 0);
    for (std::size_t k = 0; k < 32; ++k) c[4 + w + 4 * (223 + k)] = parity[k];
  }
  const auto pn = pn_bytes();
  // Randomising must follow the Reed-Solomon step, whose check symbols cover the plain bytes. The
  // marker stays unchanged, and the 1020 bytes after it take the sequence four times.
  for (std::size_t i = 4; i < 1024; ++i) c[i] ^= pn[(i - 4) % 255];
  return c;
}

std::array<std::uint8_t, 1024> fill_cadu(std::uint32_t counter) {
  Vcdu f{.vcid = 63, .counter = counter};
  f.zone.bytes.fill(0x55);
  return cadu(f);
}

void append_bits(std::vector<std::uint8_t>& bits, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes)
    for (int k = 7; k >= 0; --k) bits.push_back((b >> k) & 1u);
}

std::vector<std::uint8_t> nrz_m(std::span<const std::uint8_t> bits, std::uint8_t& level) {
  std::vector<std::uint8_t> out(bits.size());
  // From level 0, the bits 1, 0, 1, 1 give 1, 1, 0, 1.
  for (std::size_t i = 0; i < bits.size(); ++i) out[i] = level ^= (bits[i] & 1u);
  return out;
}

}  // namespace test_support::lrpt
