// Synthetic Meteor-M LRPT transfer frames for tests, the layer above the convolutional code: space
// packets packed back to back into 882-byte packet zones with their first-header pointers and idle
// fill, VCDU frames (version 01), four interleaved Reed-Solomon codewords from libfec, the
// pseudo-random sequence from a register of its own, the marker, and optional NRZ-M coding of the
// bit stream. It shares no code with the receiver.
//
//   auto zones = lrpt::pack_packets({{.apid = 64, .data = bytes}});
//   std::vector<std::uint8_t> stream;
//   for (const auto& z : zones) lrpt::append_bits(stream, lrpt::cadu({.zone = z}));
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace test_support::lrpt {

inline constexpr std::size_t ZONE = 882;

struct SpacePacket {
  std::uint16_t apid = 64;
  std::uint16_t sequence = 0;
  std::vector<std::uint8_t> data{};  // the data field; the length field is its size − 1
  // Overrides the length field when set (it may then disagree with the data).
  int length_field = -1;
};

// One packet zone and its first-header pointer (0x7FF when no header starts in it).
struct Zone {
  std::uint16_t fhp = 0x7FF;
  std::array<std::uint8_t, ZONE> bytes{};
};

// The packet's 6 header bytes then its data.
std::vector<std::uint8_t> serialise(const SpacePacket& packet);

// The packets back to back from the start of the first zone, the last zone completed with idle
// packets (APID 0x7FF) or, when fewer than 7 bytes remain, zero bytes.
std::vector<Zone> pack_packets(std::span<const SpacePacket> packets);

struct Vcdu {
  std::uint8_t version = 1;  // 2 bits
  std::uint8_t vcid = 5;     // 6 bits
  std::uint32_t counter = 0;
  Zone zone{};
  std::uint8_t spare = 0;  // the 5 bits above the first-header pointer
};

// The CCSDS pseudo-random sequence, 255 bytes, from its own shift register.
std::array<std::uint8_t, 255> pn_bytes();

// Marker, VCDU header, insert zone, M_PDU header, zone, Reed-Solomon check symbols (codeword c:
// bytes 4 + c + 4k), then bytes 4..1023 randomised.
std::array<std::uint8_t, 1024> cadu(const Vcdu& frame);

// A fill frame: VCID 63, its zone all 0x55 with pointer 0x7FF.
std::array<std::uint8_t, 1024> fill_cadu(std::uint32_t counter);

// Appends the bytes as bits, most significant first.
void append_bits(std::vector<std::uint8_t>& bits, std::span<const std::uint8_t> bytes);

// NRZ-M: each 1 toggles the line level, each 0 keeps it; `level` carries across calls.
std::vector<std::uint8_t> nrz_m(std::span<const std::uint8_t> bits, std::uint8_t& level);

}  // namespace test_support::lrpt
