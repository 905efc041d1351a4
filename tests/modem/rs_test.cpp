// The Reed-Solomon outer code: protected names, the payload header, the codeword layout (checked
// by syndromes over an independent field multiply and against libfec's codec), corrections of
// errors and erasures, lost segments, hostile headers, and both forms of the header's byte 0.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <tuple>

extern "C" {
#include <fec.h>
}

#include "modem/drm_rs.hpp"
#include "modem/drm_tx.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t N = drm_rs::CODEWORD;

Bytes random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

// Bitwise multiply on x^8 + x^4 + x^3 + x^2 + 1, free of any table.
std::uint8_t gmul(std::uint8_t a, std::uint8_t b) {
  unsigned r = 0, x = a;
  for (unsigned y = b; y != 0; y >>= 1) {
    if (y & 1u) r ^= x;
    x <<= 1;
    if (x & 0x100u) x ^= 0x11Du;
  }
  return static_cast<std::uint8_t>(r);
}

std::uint8_t gpow(std::uint8_t a, std::size_t e) {
  std::uint8_t r = 1;
  for (std::size_t i = 0; i < e; ++i) r = gmul(r, a);
  return r;
}

bool is_codeword(std::span<const std::uint8_t, N> c, std::size_t roots) {
  for (std::size_t j = 1; j <= roots; ++j) {
    const std::uint8_t a = gpow(2, j);
    std::uint8_t s = 0, x = 1;
    for (std::size_t v = 0; v < N; ++v, x = gmul(x, a)) s ^= gmul(c[v], x);
    if (s != 0) return false;
  }
  return true;
}

// Codeword b of a body of `blocks` blocks.
std::array<std::uint8_t, N> codeword(const Bytes& body, std::size_t blocks, std::size_t b) {
  std::array<std::uint8_t, N> c{};
  for (std::size_t v = 0; v < N; ++v) c[v] = body[v * blocks + b];
  return c;
}

// Payload bytes as sent: the data part of every codeword.
Bytes payload_of(const Bytes& body, std::uint64_t level) {
  const std::size_t k = drm_rs::data_length(level), blocks = body.size() / N;
  Bytes p;
  for (std::size_t b = 0; b < blocks; ++b) {
    const auto c = codeword(body, blocks, b);
    p.insert(p.end(), c.begin(), c.begin() + static_cast<long>(k));
  }
  return p;
}

// libfec holds the coefficient of x^(254 − i) at index i, data first; the codeword here is the
// standard systematic one rotated by k, so position v sits at index (254 + k − v) mod 255.
struct Libfec {
  void* rs;
  std::size_t k;
  explicit Libfec(std::uint64_t level)
      : rs(init_rs_char(8, 0x11D, 1, 1, static_cast<int>(drm_rs::parity_length(level)), 0)),
        k(drm_rs::data_length(level)) {}
  ~Libfec() { free_rs_char(rs); }
  Libfec(const Libfec&) = delete;
  Libfec& operator=(const Libfec&) = delete;
  std::size_t index(std::size_t v) const { return (254 + k - v) % N; }
};

TEST(DrmRs, ProtectedNames) {
  const std::tuple<std::string, std::uint64_t, std::string, std::string> cases[] = {
      {"photo.jpg", 3, "photo.rs3", "jpg"}, {"photo.jpg", 2, "photo.rs2", "jpg"},
      {"archive", 1, "archive.rs1", ""},    {"bsr.bin", 2, "bsr.bin", "bin"},
      {"photo.jpg", 0, "photo.jpg", "jpg"}, {"my.photo.jpeg", 4, "my.photo.rs4", "jpeg"},
      {".hidden", 1, ".rs1", "hidden"},     {"trailing.", 2, "trailing.rs2", ""}};
  for (const auto& [name, level, sent, tag] : cases) {
    EXPECT_EQ(drm_tx::rs_file_name(name, level), sent) << name << " " << level;
    EXPECT_EQ(drm_tx::rs_extension_tag(name), tag) << name;
  }
}

TEST(DrmRs, RestoredNames) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"my.photo.rs2", "jpg", "my.photo.jpg"},
      {"photo.rs3", "jpg", "photo.jpg"},
      {"archive.rs1", "", "archive"},
      {"x.rs1", "a/b", "x.a_b"},
      {"x.rs1", "\\\x01\x7f", "x.___"},
      {".rs1", ".", "._"},
      {"x.rs1", "..", "x.__"},
      {"noext", "png", "noext.png"},
      {"x.rs1", "\xc3\xa9", "x.\xc3\xa9"},
      {"x.rs1", "\xc2\x85\xc2\x9f\xc2\xa0", "x.__\xc2\xa0"}};  // C1 controls of header bytes 0x80-0x9F
  for (const auto& [name, ext, restored] : cases) EXPECT_EQ(drm_rs::restored_name(name, ext), restored) << name;
  // Sent and received: the header keeps three bytes of the tag.
  for (const auto& [name, received] : {std::pair<std::string, std::string>{"photo.jpg", "photo.jpg"},
                                       {"my.photo.png", "my.photo.png"},
                                       {"archive", "archive"},
                                       {"photo.jpeg", "photo.jpe"}}) {
    const auto body = drm_rs::encode(Bytes{9, 8, 7}, drm_tx::rs_extension_tag(name), 2);
    ASSERT_TRUE(body);
    const auto back = drm_rs::decode(*body, Bytes(body->size(), 0), 2);
    ASSERT_TRUE(back);
    EXPECT_EQ(drm_rs::restored_name(drm_tx::rs_file_name(name, 2), back->extension), received);
  }
}

TEST(DrmRs, PayloadHeader) {
  struct Case {
    std::size_t size;
    std::uint64_t level;
    std::size_t blocks;
    std::uint8_t byte0;
  };
  const Case cases[] = {{0, 1, 1, 224}, {217, 1, 1, 7}, {218, 1, 2, 230},    {220, 1, 2, 228},
                        {0, 4, 1, 128}, {121, 4, 1, 7}, {50000, 2, 261, 112}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes at level " << c.level);
    const auto file = random_bytes(c.size, c.size);
    const auto body = drm_rs::encode(file, "jpeg", c.level);
    ASSERT_TRUE(body) << body.error();
    ASSERT_EQ(body->size(), c.blocks * N);
    const auto p = payload_of(*body, c.level);
    ASSERT_EQ(p.size(), c.blocks * drm_rs::data_length(c.level));
    EXPECT_EQ(p[0], c.byte0);
    EXPECT_EQ(p[1] | p[2] << 8, static_cast<int>(c.blocks));
    EXPECT_EQ(Bytes(p.begin() + 3, p.begin() + 7), (Bytes{'j', 'p', 'e', 0}));
    EXPECT_TRUE(std::equal(file.begin(), file.end(), p.begin() + 7));
    EXPECT_TRUE(std::all_of(p.begin() + 7 + static_cast<long>(c.size), p.end(), [](std::uint8_t x) { return x == 0; }));
    const auto back = drm_rs::decode(*body, Bytes(body->size(), 0), c.level);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bytes, file);
    EXPECT_EQ(back->extension, "jpe");
  }
  // A short tag is zero-filled; bytes from 0x80 read as ISO 8859-1.
  for (const auto& [tag, ext] :
       {std::pair<std::string, std::string>{"", ""}, {"j", "j"}, {"\xe9t\xe9", "\xc3\xa9t\xc3\xa9"}}) {
    const auto body = drm_rs::encode(Bytes{1, 2, 3}, tag, 2);
    ASSERT_TRUE(body);
    const auto back = drm_rs::decode(*body, {}, 2);  // an empty erasure list erases everything
    EXPECT_FALSE(back);
    const auto ok = drm_rs::decode(*body, Bytes(body->size(), 0), 2);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->extension, ext);
  }
}

TEST(DrmRs, CodewordLayout) {
  for (std::uint64_t level = 1; level <= 4; ++level) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    const std::size_t k = drm_rs::data_length(level), roots = N - k;
    const auto file = random_bytes(3 * k, level);
    const auto body = drm_rs::encode(file, "bin", level);
    ASSERT_TRUE(body);
    const std::size_t blocks = body->size() / N;
    const Libfec lib(level);
    for (std::size_t b = 0; b < blocks; ++b) {
      const auto c = codeword(*body, blocks, b);
      ASSERT_TRUE(is_codeword(c, roots)) << "block " << b;
      // libfec's encoder gives the same parity.
      std::array<std::uint8_t, N> word{};
      for (std::size_t v = 0; v < k; ++v) word[lib.index(v)] = c[v];
      encode_rs_char(lib.rs, word.data(), word.data() + k);
      for (std::size_t v = k; v < N; ++v) ASSERT_EQ(word[lib.index(v)], c[v]) << "block " << b << " byte " << v;
    }
  }
}

// Random errors and erasures: within the parity, the original codeword, as libfec corrects it;
// beyond, a refusal or another codeword.
TEST(DrmRs, CorrectionsAgreeWithLibfec) {
  std::mt19937_64 gen(11);
  for (std::uint64_t level = 1; level <= 4; ++level) {
    const std::size_t k = drm_rs::data_length(level), roots = N - k;
    const Libfec lib(level);
    std::size_t beyond_failed = 0;
    for (int trial = 0; trial < 60; ++trial) {
      const auto body = drm_rs::encode_payload(random_bytes(k, gen()), level);
      std::array<std::uint8_t, N> sent{};
      std::copy(body.begin(), body.end(), sent.begin());
      const bool beyond = trial % 4 == 3;
      const std::size_t erasures = gen() % (roots + 1);
      const std::size_t capacity = (roots - erasures) / 2;
      const std::size_t errors = beyond ? capacity + 1 + gen() % 3 : gen() % (capacity + 1);
      std::array<std::size_t, N> order{};
      std::iota(order.begin(), order.end(), 0);
      std::shuffle(order.begin(), order.end(), gen);
      auto word = sent;
      Bytes erased;
      for (std::size_t i = 0; i < erasures; ++i) erased.push_back(static_cast<std::uint8_t>(order[i]));
      std::sort(erased.begin(), erased.end());
      for (std::size_t i = 0; i < erasures + errors && i < N; ++i)
        word[order[i]] ^= static_cast<std::uint8_t>(i < erasures ? gen() : 1 + gen() % 255);

      std::array<std::uint8_t, N> lib_word{};
      for (std::size_t v = 0; v < N; ++v) lib_word[lib.index(v)] = word[v];
      std::vector<int> lib_eras(roots, 0);  // libfec writes the corrected positions back here
      for (std::size_t i = 0; i < erased.size(); ++i) lib_eras[i] = static_cast<int>(lib.index(erased[i]));
      const int lib_result = decode_rs_char(lib.rs, lib_word.data(), lib_eras.data(), static_cast<int>(erased.size()));

      const bool ours = drm_rs::correct_block(word, erased, level);
      SCOPED_TRACE(testing::Message() << "level " << level << " trial " << trial << ": " << erasures << " erasures, "
                                      << errors << " errors");
      if (!beyond) {
        ASSERT_TRUE(ours);
        EXPECT_EQ(word, sent);
        ASSERT_GE(lib_result, 0);
      } else {
        beyond_failed += !ours;
      }
      if (!beyond) {
        for (std::size_t v = 0; v < N; ++v) ASSERT_EQ(lib_word[lib.index(v)], word[v]);
      } else if (ours) {
        // Past the parity the two decoders may settle on different codewords (the search of
        // this one runs on the rotated layout), but a success is always a codeword.
        EXPECT_TRUE(is_codeword(word, roots));
      }
    }
    EXPECT_GT(beyond_failed, 0u);
  }
}

TEST(DrmRs, ParityLimitsAtLevelOne) {
  const auto file = random_bytes(1000, 5);  // 5 blocks
  const auto body = *drm_rs::encode(file, "txt", 1);
  const std::size_t blocks = body.size() / N;
  ASSERT_EQ(blocks, 5u);
  struct Case {
    std::size_t errors, erasures;
    bool decodes;
  };
  const Case cases[] = {{15, 0, true}, {0, 31, true}, {10, 11, true}, {0, 32, false}, {16, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.errors << " errors, " << c.erasures << " erasures in every block");
    auto bad = body;
    Bytes flags(body.size(), 0);
    std::mt19937_64 gen(c.errors * 100 + c.erasures);
    for (std::size_t b = 0; b < blocks; ++b) {
      std::array<std::size_t, N> order{};  // random distinct positions, data and parity alike
      std::iota(order.begin(), order.end(), 0);
      std::shuffle(order.begin(), order.end(), gen);
      for (std::size_t i = 0; i < c.errors + c.erasures; ++i) {
        const std::size_t pos = order[i] * blocks + b;
        bad[pos] ^= static_cast<std::uint8_t>(1 + gen() % 255);
        if (i >= c.errors) flags[pos] = 1;
      }
    }
    const auto back = drm_rs::decode(bad, flags, 1);
    ASSERT_EQ(back.has_value(), c.decodes);
    if (back) {
      EXPECT_EQ(back->bytes, file);
    }
  }
}

TEST(DrmRs, LostSegment) {
  const auto file = random_bytes(800, 6);  // level 1: 4 blocks, body 1020 bytes
  const auto body = *drm_rs::encode(file, "jpg", 1);
  ASSERT_EQ(body.size(), 4 * N);
  // A segment of 124 body bytes erases 31 bytes of each block; 128 bytes erase 32.
  for (const auto& [start, length, decodes] : {std::tuple<std::size_t, std::size_t, bool>{0, 124, true},
                                               {500, 124, true},
                                               {896, 124, true},
                                               {300, 128, false},
                                               {0, 0, true}}) {
    SCOPED_TRACE(testing::Message() << "segment " << start << " + " << length);
    auto got = body;
    Bytes flags(body.size(), 0);
    for (std::size_t i = start; i < start + length; ++i) {
      got[i] = 0;
      flags[i] = 1;
    }
    const auto back = drm_rs::decode(got, flags, 1);
    ASSERT_EQ(back.has_value(), decodes);
    if (back) {
      EXPECT_EQ(back->bytes, file);
    }
  }
  // The last segment missing from the body itself: bytes past the body read as 0, flags past the
  // list count as erased.
  const Bytes cut(body.begin(), body.end() - 124);
  const auto back = drm_rs::decode(cut, Bytes(cut.size(), 0), 1);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bytes, file);
  EXPECT_FALSE(drm_rs::decode(cut, Bytes(cut.size() - 4, 0), 1));  // 32 erasures in some block
}

// Lost segments and byte errors at random, at every level: either the exact file or nothing.
TEST(DrmRs, RandomDamageNeverDeliversWrongBytes) {
  std::mt19937_64 gen(21);
  for (std::uint64_t level = 1; level <= 4; ++level) {
    std::size_t delivered = 0, refused = 0;
    for (int trial = 0; trial < 40; ++trial) {
      const auto file = random_bytes(gen() % 6000, gen());
      const auto body = *drm_rs::encode(file, "png", level);
      const std::size_t segment = 50 + gen() % 200;
      auto got = body;
      Bytes flags(body.size(), 0);
      const double lost = 0.05 * static_cast<double>(trial % 8);
      for (std::size_t s = 0; s * segment < body.size(); ++s)
        if (std::uniform_real_distribution<>(0, 1)(gen) < lost)
          for (std::size_t i = s * segment; i < std::min(body.size(), (s + 1) * segment); ++i) {
            got[i] = static_cast<std::uint8_t>(gen());
            flags[i] = 1;
          }
      const std::size_t errors = gen() % (body.size() / 20 + 1);
      for (std::size_t i = 0; i < errors; ++i) got[gen() % got.size()] ^= static_cast<std::uint8_t>(1 + gen() % 255);
      const auto back = drm_rs::decode(got, flags, level);
      if (back) {
        ++delivered;
        EXPECT_EQ(back->bytes, file) << "level " << level << " trial " << trial;
        EXPECT_EQ(back->extension, "png");
      } else {
        ++refused;
      }
    }
    EXPECT_GT(delivered, 0u) << "level " << level;
    EXPECT_GT(refused, 0u) << "level " << level;
  }
}

TEST(DrmRs, HostileHeaders) {
  const std::size_t k = drm_rs::data_length(2);
  auto payload = [&](std::size_t blocks, std::uint8_t byte0, std::uint16_t claimed) {
    Bytes p(blocks * k, 0x41);
    p[0] = byte0;
    p[1] = static_cast<std::uint8_t>(claimed);
    p[2] = static_cast<std::uint8_t>(claimed >> 8);
    p[3] = '/';
    p[4] = 0x01;
    p[5] = '.';
    p[6] = 0;
    return drm_rs::encode_payload(p, 2);
  };
  EXPECT_FALSE(drm_rs::decode(payload(2, 10, 3), Bytes(2 * N, 0), 2));  // more blocks than the body
  EXPECT_FALSE(drm_rs::decode(payload(2, 10, 1), Bytes(2 * N, 0), 2));  // fewer
  EXPECT_FALSE(drm_rs::decode(payload(1, 193, 1), Bytes(N, 0), 2));     // more spare bytes than the matrix
  const auto odd = drm_rs::decode(payload(1, 192, 1), Bytes(N, 0), 2);  // the whole matrix spare
  ASSERT_TRUE(odd);
  EXPECT_TRUE(odd->bytes.empty());
  EXPECT_EQ(odd->extension, "/\x01.");
  EXPECT_EQ(drm_rs::restored_name("a.rs2", odd->extension), "a.___");
  // Bodies that are not whole codewords, wrong levels, nothing at all.
  EXPECT_FALSE(drm_rs::decode(Bytes(100, 0), Bytes(100, 0), 2));
  EXPECT_FALSE(drm_rs::decode({}, {}, 1));
  const auto body = *drm_rs::encode(Bytes{1, 2}, "x", 2);
  for (std::uint64_t level : {0u, 5u, 255u}) EXPECT_FALSE(drm_rs::decode(body, Bytes(body.size(), 0), level));
}

// Byte 0 as this layout writes it (B·k − w) and as other programs of the same file layer write it
// (k − (w mod k)), over every size class of each level: a whole number of blocks, room left for
// the header, the header exactly filling the last block, and a file ending within six bytes of a
// block end (where the other form falls below 7).
TEST(DrmRs, BothFormsOfTheSpareCount) {
  for (std::uint64_t level = 1; level <= 4; ++level) {
    const std::size_t k = drm_rs::data_length(level);
    const std::size_t sizes[] = {0,     1,         k - 8,     k - 7,     k - 6, k - 1,    k,
                                 k + 1, 2 * k - 7, 2 * k - 6, 2 * k - 3, 2 * k, 3 * k - 1};
    for (const auto w : sizes) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", " << w << " bytes");
      const auto file = random_bytes(w, w + level);
      const auto ours = drm_rs::encode(file, "dat", level);
      ASSERT_TRUE(ours);
      const auto a = drm_rs::decode(*ours, Bytes(ours->size(), 0), level);
      ASSERT_TRUE(a);
      EXPECT_EQ(a->bytes, file);

      const std::size_t blocks = (w + 7 + k - 1) / k;
      Bytes p(blocks * k, 0);
      p[0] = static_cast<std::uint8_t>(k - w % k);
      p[1] = static_cast<std::uint8_t>(blocks);
      p[2] = static_cast<std::uint8_t>(blocks >> 8);
      p[3] = 'd', p[4] = 'a', p[5] = 't';
      std::copy(file.begin(), file.end(), p.begin() + 7);
      const auto theirs = drm_rs::encode_payload(p, level);
      EXPECT_EQ(theirs.size(), ours->size());
      const auto b = drm_rs::decode(theirs, Bytes(theirs.size(), 0), level);
      ASSERT_TRUE(b);
      EXPECT_EQ(b->bytes, file);
      EXPECT_EQ(b->extension, "dat");
    }
  }
  // Below 7 in a single block cannot come from either form.
  Bytes p(drm_rs::data_length(1), 0);
  p[0] = 3;
  p[1] = 1;
  EXPECT_FALSE(drm_rs::decode(drm_rs::encode_payload(p, 1), Bytes(N, 0), 1));
}

TEST(DrmRs, FileTooBigForTheBlockCount) {
  for (std::uint64_t level = 1; level <= 4; ++level) {
    const auto max = drm_rs::max_file_size(level);
    EXPECT_EQ(drm_rs::block_count(max, level), drm_rs::MAX_BLOCKS);
    EXPECT_EQ(drm_rs::block_count(max + 1, level), drm_rs::MAX_BLOCKS + 1);
    const Bytes big(max + 1, 0);
    const auto body = drm_rs::encode(big, "jpg", level);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), fmt::format("Fichier trop volumineux pour la protection RS{} : {} octets, {} au plus",
                                        level, max + 1, max));
  }
  EXPECT_EQ(drm_rs::max_file_size(1), 14'679'833u);
  EXPECT_FALSE(drm_rs::encode(Bytes{1}, "", 0));
  EXPECT_FALSE(drm_rs::encode(Bytes{1}, "", 5));
}

}  // namespace
