// Received bodies into the Reed-Solomon outer decoder and its header reader: raw bodies with
// arbitrary erasure lists and levels, and real bodies damaged by lost segments and byte errors.
// The decoder must never read out of bounds; within the parity of every block it must give the
// file back exactly, and a decoded file always fits the body and its header.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/text.hpp"
#include "modem/drm_rs.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void check_decoded(const drm_rs::RsDecoded& d, std::size_t body_size, std::uint64_t level) {
  const std::size_t blocks = (body_size + drm_rs::CODEWORD - 1) / drm_rs::CODEWORD;
  check(d.bytes.size() + drm_rs::HEADER <= blocks * drm_rs::data_length(level));
  check(d.extension.size() <= 6 && core::is_valid_utf8(d.extension));
  const auto name = drm_rs::restored_name("x.rs1", d.extension);
  for (const char c : name) check(c != '/' && c != '\\' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  for (const char32_t cp : core::decode_utf8(name)) check(cp < 0x80 || cp > 0x9F);
}

// Small deterministic generator over the fuzzer's bytes.
struct Gen {
  std::uint64_t x;
  std::uint64_t next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t mode = data[0];
  const std::span<const std::uint8_t> rest(data + 4, size - 4);

  if ((mode & 1) == 0) {
    // A raw body: levels 0 to 5 (the outer two invalid), erasures from one bit per body byte
    // of the second half, an erasure list that may stop short.
    const std::uint64_t level = data[1] % 6;
    const std::size_t half = rest.size() / 2;
    const auto body = rest.first(half);
    std::vector<std::uint8_t> flags(std::min<std::size_t>(half, data[2] * 16u + half * ((mode >> 1) & 1)));
    for (std::size_t i = 0; i < flags.size(); ++i)
      flags[i] = (rest[half + i % (rest.size() - half)] >> (i % 8)) & (mode >> 2) & 1;
    const auto got = drm_rs::decode(body, flags, level);
    if (got) {
      check(drm_rs::valid_level(level) && !body.empty());
      check_decoded(*got, body.size(), level);
    }
    return 0;
  }

  // A real body of the input as a file, then damage drawn from the first bytes.
  const std::uint64_t level = 1 + data[1] % 4;
  const std::string_view tag(reinterpret_cast<const char*>(data + 1), 3);
  auto body = drm_rs::encode(rest, tag, level);
  check(body.has_value());
  const std::size_t blocks = body->size() / drm_rs::CODEWORD;
  const std::size_t roots = drm_rs::parity_length(level);
  Gen gen{0x9E3779B97F4A7C15ull ^ (std::uint64_t{data[2]} << 8 | data[3]) ^ (std::uint64_t{mode} << 16)};
  std::vector<std::uint8_t> flags(body->size(), 0);
  std::vector<std::size_t> erased(blocks, 0), errors(blocks, 0);
  const std::size_t segment = 1 + gen.next() % 300;
  const std::size_t lose = gen.next() % 5;
  for (std::size_t i = 0; i < lose; ++i) {
    const std::size_t start = (gen.next() % (body->size() / segment + 1)) * segment;
    for (std::size_t p = start; p < std::min(body->size(), start + segment); ++p) {
      if (!flags[p]) ++erased[p % blocks];
      flags[p] = 1;
      (*body)[p] = static_cast<std::uint8_t>(gen.next());
    }
  }
  const std::size_t flips = gen.next() % (3 * blocks + 1);
  std::vector<std::uint8_t> flipped(body->size(), 0);
  for (std::size_t i = 0; i < flips; ++i) {
    const std::size_t p = gen.next() % body->size();
    if (flags[p] || flipped[p]) continue;
    flipped[p] = 1;
    ++errors[p % blocks];
    (*body)[p] ^= static_cast<std::uint8_t>(1 + gen.next() % 255);
  }
  bool within = true;
  for (std::size_t b = 0; b < blocks; ++b) within = within && erased[b] + 2 * errors[b] <= roots;
  const auto got = drm_rs::decode(*body, flags, level);
  if (within) {
    check(got.has_value());
    check(std::equal(got->bytes.begin(), got->bytes.end(), rest.begin(), rest.end()));
  }
  if (got) check_decoded(*got, body->size(), level);
  return 0;
}
