#include "modem/drm_rs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace drm_rs {

namespace {

// GF(256) on x^8 + x^4 + x^3 + x^2 + 1, α = 2. The antilogarithms are doubled so that a sum of
// two logarithms needs no reduction.
struct Field {
  std::array<std::uint8_t, 510> exp{};
  std::array<std::uint16_t, 256> log{};  // log[0] unused
};

constexpr Field make_field() {
  Field f;
  unsigned x = 1;
  for (unsigned i = 0; i < 255; ++i) {
    f.exp[i] = static_cast<std::uint8_t>(x);
    f.exp[i + 255] = static_cast<std::uint8_t>(x);
    f.log[x] = static_cast<std::uint16_t>(i);
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  return f;
}

constexpr Field GF = make_field();

constexpr std::uint8_t mul(std::uint8_t a, std::uint8_t b) {
  return a == 0 || b == 0 ? 0 : GF.exp[GF.log[a] + GF.log[b]];
}
constexpr std::uint8_t div(std::uint8_t a, std::uint8_t b) {  // b ≠ 0
  return a == 0 ? 0 : GF.exp[GF.log[a] + 255 - GF.log[b]];
}
// α^e for any e ≥ 0.
constexpr std::uint8_t alpha_pow(std::size_t e) { return GF.exp[e % 255]; }

// Coefficients g_0 .. g_r of (x + α^1)…(x + α^r), g_r = 1.
std::vector<std::uint8_t> generator(std::size_t roots) {
  std::vector<std::uint8_t> g(roots + 1, 0);
  g[0] = 1;
  for (std::size_t i = 1; i <= roots; ++i) {
    const std::uint8_t root = alpha_pow(i);
    for (std::size_t j = i; j >= 1; --j) g[j] = static_cast<std::uint8_t>(g[j - 1] ^ mul(g[j], root));
    g[0] = mul(g[0], root);
  }
  return g;
}

// S_j = Σ c_v α^(j·v) for j = 1 .. r, into s[0 .. r − 1]; true when all are zero.
bool syndromes(std::span<const std::uint8_t, CODEWORD> c, std::size_t roots, std::span<std::uint8_t> s) {
  bool zero = true;
  for (std::size_t j = 1; j <= roots; ++j) {
    unsigned acc = 0;
    for (std::size_t v = CODEWORD; v-- > 0;) acc = (acc == 0 ? 0u : GF.exp[GF.log[acc] + j]) ^ c[v];
    s[j - 1] = static_cast<std::uint8_t>(acc);
    zero = zero && acc == 0;
  }
  return zero;
}

// Value of the polynomial p (coefficient i of x^i) at α^(−v).
std::uint8_t eval_at_inverse(std::span<const std::uint8_t> p, std::size_t v) {
  const std::size_t step = (CODEWORD - v % CODEWORD) % CODEWORD;  // log of α^(−v)
  unsigned acc = 0;
  std::size_t e = 0;
  for (const auto coef : p) {
    if (coef != 0) acc ^= GF.exp[(GF.log[coef] + e) % 255];
    e += step;
    if (e >= 255) e -= 255;
  }
  return static_cast<std::uint8_t>(acc);
}

}  // namespace

std::uint64_t block_count(std::uint64_t size, std::uint64_t level) {
  const std::uint64_t k = data_length(level);
  return (size + HEADER + k - 1) / k;
}

std::uint64_t max_file_size(std::uint64_t level) { return MAX_BLOCKS * data_length(level) - HEADER; }

std::vector<std::uint8_t> encode_payload(std::span<const std::uint8_t> payload, std::uint64_t level) {
  const std::size_t k = data_length(level), roots = CODEWORD - k;
  const std::size_t blocks = (payload.size() + k - 1) / k;
  const auto g = generator(roots);
  std::vector<std::uint8_t> body(blocks * CODEWORD, 0);
  std::vector<std::uint8_t> reg(roots);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t start = b * k;
    auto data = [&](std::size_t i) -> std::uint8_t { return start + i < payload.size() ? payload[start + i] : 0; };
    std::fill(reg.begin(), reg.end(), 0);
    for (std::size_t i = k; i-- > 0;) {
      const std::uint8_t f = data(i) ^ reg[roots - 1];
      for (std::size_t j = roots - 1; j >= 1; --j) reg[j] = reg[j - 1] ^ mul(f, g[j]);
      reg[0] = mul(f, g[0]);
    }
    for (std::size_t v = 0; v < k; ++v) body[v * blocks + b] = data(v);
    for (std::size_t j = 0; j < roots; ++j) body[(k + j) * blocks + b] = reg[j];
  }
  return body;
}

core::Result<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> file, std::string_view tag,
                                               std::uint64_t level) {
  if (!valid_level(level)) return core::fail(fmt::format("Niveau de protection Reed-Solomon inconnu : {}", level));
  const std::uint64_t w = file.size();
  const std::uint64_t blocks = block_count(w, level);
  if (blocks > MAX_BLOCKS)
    return core::fail(fmt::format("Fichier trop volumineux pour la protection RS{} : {} octets, {} au plus", level, w,
                                  max_file_size(level)));
  const std::size_t k = data_length(level);
  std::vector<std::uint8_t> payload(blocks * k, 0);
  payload[0] = static_cast<std::uint8_t>(blocks * k - w);  // at most k + 6 ≤ 230
  payload[1] = static_cast<std::uint8_t>(blocks & 0xFF);
  payload[2] = static_cast<std::uint8_t>(blocks >> 8);
  for (std::size_t i = 0; i < 3 && i < tag.size(); ++i) payload[3 + i] = static_cast<std::uint8_t>(tag[i]);
  std::copy(file.begin(), file.end(), payload.begin() + HEADER);
  return encode_payload(payload, level);
}

bool correct_block(std::span<std::uint8_t, CODEWORD> c, std::span<const std::uint8_t> erased, std::uint64_t level) {
  if (!valid_level(level)) return false;
  const std::size_t roots = parity_length(level);
  const std::size_t e = erased.size();
  if (e > roots) return false;
  std::array<std::uint8_t, CODEWORD> s{};
  if (syndromes(c, roots, s)) return true;

  // Erasure locator Γ(x) = Π (1 + α^v x), the start of Berlekamp–Massey.
  std::array<std::uint8_t, CODEWORD + 1> lambda{}, prev{}, t{};
  lambda[0] = 1;
  for (std::size_t i = 0; i < e; ++i) {
    const std::uint8_t x = alpha_pow(erased[i]);
    for (std::size_t j = i + 1; j >= 1; --j) lambda[j] ^= mul(x, lambda[j - 1]);
  }
  prev = lambda;
  std::size_t l = e;
  for (std::size_t r = e + 1; r <= roots; ++r) {
    std::uint8_t delta = 0;
    for (std::size_t i = 0; i < r; ++i) delta ^= mul(lambda[i], s[r - i - 1]);
    for (std::size_t i = roots; i >= 1; --i) prev[i] = prev[i - 1];  // x·B(x), roots + 1 coefficients
    prev[0] = 0;
    if (delta != 0) {
      for (std::size_t i = 0; i <= roots; ++i) t[i] = lambda[i] ^ mul(delta, prev[i]);
      if (2 * l < r + e) {
        for (std::size_t i = 0; i <= roots; ++i) prev[i] = div(lambda[i], delta);
        l = r + e - l;
      }
      lambda = t;
    }
  }

  std::size_t degree = 0;
  for (std::size_t i = 0; i <= roots; ++i)
    if (lambda[i] != 0) degree = i;
  const std::span<const std::uint8_t> lam(lambda.data(), degree + 1);
  std::array<std::uint8_t, CODEWORD> positions{};
  std::size_t found = 0;
  for (std::size_t v = 0; v < CODEWORD; ++v)
    if (eval_at_inverse(lam, v) == 0) positions[found++] = static_cast<std::uint8_t>(v);
  if (degree == 0 || found != degree) return false;

  // Ω(x) = S(x)·Λ(x) mod x^roots; Λ′ keeps the odd coefficients, moved down one place.
  std::array<std::uint8_t, CODEWORD> omega{}, deriv{};
  for (std::size_t i = 0; i < roots; ++i) {
    unsigned acc = 0;
    for (std::size_t j = 0; j <= std::min(i, degree); ++j) acc ^= mul(s[i - j], lambda[j]);
    omega[i] = static_cast<std::uint8_t>(acc);
  }
  for (std::size_t i = 1; i <= degree; i += 2) deriv[i - 1] = lambda[i];
  const std::span<const std::uint8_t> om(omega.data(), roots), de(deriv.data(), degree);
  for (std::size_t i = 0; i < found; ++i) {
    const std::uint8_t den = eval_at_inverse(de, positions[i]);
    if (den == 0) return false;
    c[positions[i]] ^= div(eval_at_inverse(om, positions[i]), den);
  }
  return syndromes(c, roots, s);
}

std::optional<RsDecoded> decode(std::span<const std::uint8_t> body, std::span<const std::uint8_t> erasures,
                                std::uint64_t level) {
  if (!valid_level(level) || body.empty()) return std::nullopt;
  const std::size_t k = data_length(level), roots = CODEWORD - k;
  const std::size_t blocks = (body.size() + CODEWORD - 1) / CODEWORD;
  std::vector<std::uint8_t> payload;
  payload.reserve(blocks * k);
  std::array<std::uint8_t, CODEWORD> word{};
  std::array<std::uint8_t, CODEWORD> erased{};
  for (std::size_t b = 0; b < blocks; ++b) {
    std::size_t e = 0;
    for (std::size_t v = 0; v < CODEWORD; ++v) {
      const std::size_t pos = v * blocks + b;
      word[v] = pos < body.size() ? body[pos] : 0;
      if (pos >= erasures.size() || erasures[pos] != 0) {
        if (e == roots) return std::nullopt;
        erased[e++] = static_cast<std::uint8_t>(v);
      }
    }
    if (!correct_block(word, std::span<const std::uint8_t>(erased.data(), e), level)) return std::nullopt;
    payload.insert(payload.end(), word.begin(), word.begin() + static_cast<std::ptrdiff_t>(k));
  }

  const std::size_t total = blocks * k;
  const std::size_t claimed = payload[1] | static_cast<std::size_t>(payload[2]) << 8;
  const std::size_t spare = payload[0];
  if (claimed != blocks || spare > total) return std::nullopt;
  // This layout writes B·k − w there, at least 7. Other programs of the same file layer write
  // k − (w mod k), which falls below 7 only when the header pushed the file into one more block:
  // then w = (B − 1)·k − byte 0. Either way the file fits after the header.
  std::size_t length;
  if (spare >= HEADER) {
    length = total - spare;
  } else {
    if (total - k < spare) return std::nullopt;
    length = total - k - spare;
  }

  RsDecoded out;
  out.bytes.assign(payload.begin() + HEADER, payload.begin() + static_cast<std::ptrdiff_t>(HEADER + length));
  for (std::size_t i = 3; i < 6 && payload[i] != 0; ++i) core::append_utf8(out.extension, payload[i]);
  return out;
}

// The extension comes from the received header: a sent one never holds a "." (it is the text after
// the last one) nor a separator, so those and control characters cannot make the name a path.
std::string restored_name(std::string_view content_name, std::string_view extension) {
  std::string name(content_name.substr(0, content_name.rfind('.')));
  if (extension.empty()) return name;
  name += '.';
  // Header bytes 0x80 to 0x9F arrive as the C1 controls U+0080 to U+009F.
  for (const char32_t cp : core::decode_utf8(extension)) {
    if (cp == U'/' || cp == U'\\' || cp == U'.' || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
      name += '_';
    else
      core::append_utf8(name, cp);
  }
  return name;
}

}  // namespace drm_rs
