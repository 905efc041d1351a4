// Sections: escapes, UTF-8 check and float layout (top); messages; number; writing forms; reader
// (navigation, typed reads, the skipper); writer; value tree.
#include "core/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/text.hpp"

namespace core::json {

namespace {

// Reads and writes JSON text in three layers: a reader that moves one cursor over the input, a
// writer that appends to out_, and a value tree built on both. Reader calls follow the document's
// order: open a container, ask for the next key or element, read its value, repeat, then close it.
// The cursor pos_, the nesting count depth_ and the buffer scratch_ are shared by these calls, so
// a string view from one call may not outlive the next string scan. Reader errors are plain text
// ending in a line and column worked out from the cursor, so whether a byte is consumed before
// failing decides the reported position. The writer keeps a stack of open containers and places
// commas and line breaks itself.
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Bytes that end the plain run of a string: the quote, the backslash, controls.
struct StringStops {
  // Indexed by the byte as unsigned char; a plain char may be negative and would index before the
  // table. Bytes from 0x80 up are not stops, so UTF-8 sequences stay inside the run and have to be
  // checked separately.
  bool stop[256] = {};
  constexpr StringStops() {
    for (int i = 0; i < 0x20; ++i) stop[i] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr StringStops kStops;

// Bytes the writer escapes: the same set.
const char* short_escape(unsigned char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: return nullptr;
  }
}

int hex_value(char c) {
  // Both letter cases are accepted. The -1 must be tested before the result is shifted into a code
  // unit.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// UTF-8 check with an ASCII fast path (8 bytes at a time).
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // The 8-byte load needs 8 bytes left, and memcpy keeps it legal at any alignment. The mask
    // tests the top bit of each byte, so byte order does not matter.
    if (i + 8 <= n) {
      std::uint64_t chunk;
      std::memcpy(&chunk, s.data() + i, 8);
      if ((chunk & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    // Reached in the last 7 bytes, or when a chunk holds some byte above 0x7F; ASCII bytes around
    // that one are stepped over singly.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    // The call moves i past the sequence it decoded, which is what lets the loop go on.
    if (!core::next_code_point(s, i)) return false;
  }
  return true;
}

// Lays out the shortest digits of a float: `digits` without point, `exp10` the power of ten of
// the first digit; plain notation for exp10 in [lo, hi].
void layout_float(std::string& out, bool negative, std::string_view digits, int exp10, int lo, int hi) {
  if (negative) out += '-';
  const int n = static_cast<int>(digits.size());
  if (exp10 >= lo && exp10 <= hi) {
    // The first digit lies after the point, so -exp10 - 1 zeros come before it: digits "125" with
    // exp10 -3 give "0." + "00" + "125" = 0.00125.
    if (exp10 < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp10 - 1), '0');
      out += digits;
    } else if (exp10 >= n - 1) {
      // All digits lie before the point and zeros fill up to the units: digits "12" with exp10 3
      // give "12" + "00" + ".0" = 1200.0.
      out += digits;
      out.append(static_cast<std::size_t>(exp10 - (n - 1)), '0');
      // The ".0" marks the number as a float; without it the reader would classify the text as an
      // integer.
      out += ".0";
    } else {
      // The point falls inside the digits, after exp10 + 1 of them: "125" with exp10 1 gives 12.5.
      out.append(digits.substr(0, static_cast<std::size_t>(exp10 + 1)));
      out += '.';
      out.append(digits.substr(static_cast<std::size_t>(exp10 + 1)));
    }
    return;
  }
  // Scientific notation: one digit, then a point only if more digits follow. Digits "125" with
  // exp10 16 give 1.25e+16, and a lone "1" gives 1e+16.
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits.substr(1));
  }
  out += 'e';
  // The sign is written for positive exponents too, and the magnitude is printed without padding
  // zeros.
  out += exp10 < 0 ? '-' : '+';
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, exp10 < 0 ? -exp10 : exp10);
  out.append(buf, r.ptr);
}

// Splits the scientific text of to_chars ("-1.25e+16") into sign, digits and exponent.
template <class F>
void append_float(std::string& out, F value, int lo, int hi) {
  // JSON has no NaN or infinity, so they are written as null. Such a value does not read back as a
  // number: read_f32 and read_f64 report null as a wrong type.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  // Without a precision argument, to_chars gives the fewest digits that read back to the same
  // value of type F. That is why this is a template: widening a float to double first would bring
  // in extra digits.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci[0] == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  // A finite value in scientific format has an 'e', so the search succeeds here.
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::string_view ex = sci.substr(e + 1);
  // from_chars accepts a leading minus but not a plus, so the plus has to go first. For "1.25e+16"
  // the digits become "125" and exp10 becomes 16.
  if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
  std::from_chars(ex.data(), ex.data() + ex.size(), exp10);
  layout_float(out, negative, digits, exp10, lo, hi);
}

std::string suffix(std::size_t line, std::size_t column) {
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Messages

std::string found_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }
std::string found_unsigned(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string found_signed(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string found_float(double value) { return "floating point `" + f64_text(value) + "`"; }

std::string found_string(std::string_view value) {
  std::string out = "string \"";
  std::size_t i = 0;
  while (i < value.size()) {
    const std::size_t start = i;
    const auto cp = core::next_code_point(value, i);
    if (!cp) {  // the reader hands over valid UTF-8 only; keep any stray byte as it is
      out += value[start];
      continue;
    }
    switch (*cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        // Covers the C0 controls left over from the cases above, DEL, and the C1 controls U+0080
        // to U+009F.
        if (*cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) {
          char buf[16];
          auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(*cp), 16);
          out += "\\u{";
          out.append(buf, r.ptr);
          out += '}';
        } else {
          out.append(value.substr(start, i - start));
        }
    }
  }
  out += '"';
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  // The wording depends on the count: `a` for one name, `a` or `b` for two, and "one of `a`, `b`,
  // `c`" for three.
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return "unknown variant `" + std::string(name) + "`, expected " + one_of(names);
}

std::string struct_with(std::string_view name, std::size_t fields) {
  return "struct " + std::string(name) + " with " + std::to_string(fields) + " elements";
}

// ---------------------------------------------------------------------------------------------
// Number

double Number::as_double() const {
  // Integers beyond 2^53 may be rounded here, since a double has 53 significant bits.
  switch (kind) {
    case NumberClass::Unsigned: return static_cast<double>(u);
    case NumberClass::Negative: return static_cast<double>(i);
    case NumberClass::Float: return f;
  }
  return f;
}

std::string Number::found() const {
  switch (kind) {
    case NumberClass::Unsigned: return found_unsigned(u);
    case NumberClass::Negative: return found_signed(i);
    case NumberClass::Float: return found_float(f);
  }
  return {};
}

bool Number::operator==(const Number& o) const {
  // Numbers of different kinds are unequal even if their values match, so 1 and 1.0 differ.
  if (kind != o.kind) return false;
  switch (kind) {
    case NumberClass::Unsigned: return u == o.u;
    case NumberClass::Negative: return i == o.i;
    // Compares bits, not values: 0.0 and -0.0 are different, while two NaNs with the same bits are
    // equal.
    case NumberClass::Float: return std::memcmp(&f, &o.f, sizeof f) == 0;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Writing forms

namespace {
// Declared ahead because append_string uses it before its body. Both unnamed namespace blocks are
// the same namespace within this source file.
void append_escaped(std::string& out, std::string_view text);
}

// Malformed UTF-8 (a device or file name from the system, say) is written as U+FFFD, so that
// what is written always reads back.
void append_string(std::string& out, std::string_view text) {
  // Valid text goes straight through without a copy; only malformed text pays for a repaired one.
  // append_escaped does no UTF-8 check of its own and copies bytes from 0x80 up unchanged.
  if (!core::is_valid_utf8(text)) {
    append_escaped(out, core::sanitize_utf8(text));
    return;
  }
  append_escaped(out, text);
}

namespace {
void append_escaped(std::string& out, std::string_view text) {
  out += '"';
  // Start of the bytes not yet written. Plain stretches are appended in one piece when a stop byte
  // or the end is reached.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!kStops.stop[c]) continue;
    out.append(text.substr(run, i - run));
    if (const char* esc = short_escape(c)) {
      out += esc;
    } else {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    // Skips the escaped byte, which must not be copied again with the next run.
    run = i + 1;
  }
  out.append(text.substr(run));
  out += '"';
}
}  // namespace

void append_unsigned(std::string& out, std::uint64_t value) {
  // 24 characters are enough: the largest 64-bit value has 20 digits. In append_signed the longest
  // text is 19 digits and a minus sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_signed(std::string& out, std::int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

// Plain notation is used while the first digit's power of ten is within -6 to 12: 1e12 is written
// 1000000000000.0 and 1e13 as 1e+13.
void append_f32(std::string& out, float value) { append_float(out, value, -6, 12); }
// The plain range for doubles is -5 to 15: 0.00001 stays plain while 0.000001 becomes 1e-6, and
// 1e15 stays plain while 1e16 becomes 1e+16.
void append_f64(std::string& out, double value) { append_float(out, value, -5, 15); }

std::string f32_text(float value) {
  std::string s;
  append_f32(s, value);
  return s;
}

std::string f64_text(double value) {
  std::string s;
  append_f64(s, value);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Reader

Reader::Reader(std::string_view text, int depth_budget) : text_(text), depth_budget_(depth_budget) {}

// Index is a count of consumed bytes, so the column names the last one consumed, counted from 1
// and in bytes rather than characters. For "ab\ncd" and index 4 the line is 2 and the column 4 - 3
// = 1, the 'c'. The text is rescanned from the start on each call, a cost paid only when a message
// is built.
std::string Reader::at(std::string_view message, std::size_t index) const {
  index = std::min(index, text_.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i)
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  return std::string(message) + suffix(line, index - line_start);
}

// For a byte that was looked at but not consumed: counting one further makes the column point at
// it. At the end of input the position is held to the text size.
std::string Reader::peeked(std::string_view message) const { return at(message, std::min(text_.size(), pos_ + 1)); }

// Skips white space for good but does not consume the byte it returns, so callers step over it
// themselves or index text_[pos_] directly. The cast to unsigned char keeps byte 0xFF apart from
// the -1 that means end of input.
int Reader::peek() {
  while (pos_ < text_.size() && is_space(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

// Decides from the first byte alone, so "trx" is reported as Bool and fails only when it is read.
Result<Kind> Reader::peek_kind() {
  const int c = peek();
  switch (c) {
    case -1: return fail(peeked(kEofValue));
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default:
      if (c == '-' || is_digit(c)) return Kind::Number;
      return fail(peeked(kExpectedValue));
  }
}

// Call after the top-level value has been read; only white space may follow it.
Status Reader::finish() {
  if (peek() != -1) return fail(peeked(kTrailingCharacters));
  return {};
}

// The caller has already consumed the first letter. A wrong byte is consumed before failing so
// that the column points at it. What follows the word is not looked at: in "nullx" the x is left
// for the next call.
Status Reader::scan_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail(here(kEofValue));
    if (text_[pos_++] != expected) return fail(here(kExpectedIdent));
  }
  return {};
}

// The cursor must stand on a minus or a digit, since text_[pos_] is read without a bounds check.
// Integers from zero up become Unsigned and negative ones Negative; fractions, exponents and
// integers too large for 64 bits become Float.
Result<Number> Reader::scan_number() {
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n) return fail(here(kEofValue));
  const char first = text_[pos_++];
  std::uint64_t sig = 0;
  bool is_float = false;
  if (first == '0') {
    // A zero may not be followed by another digit: "0.5" passes, "01" fails at the 1.
    if (pos_ < n && is_digit(text_[pos_])) return fail(peeked(kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    sig = static_cast<std::uint64_t>(first - '0');
    while (pos_ < n && is_digit(text_[pos_])) {
      const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (!is_float) {
        // Checks before multiplying, so sig cannot wrap. With sig 1844674407370955161 a next digit
        // 5 still fits, giving 18446744073709551615, while 6 does not. The remaining digits are
        // still consumed, and the value is then parsed from the text.
        if (sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
          is_float = true;  // beyond 64 bits: a float
        else
          sig = sig * 10 + d;
      }
      ++pos_;
    }
  } else {
    return fail(here(kInvalidNumber));
  }
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    const std::size_t digits = pos_;
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    // A point needs at least one digit after it: "1.x" is an invalid number, while "1." at the end
    // of the text is reported as unexpected end.
    if (pos_ == digits) return fail(peeked(pos_ < n ? kInvalidNumber : kEofValue));
    is_float = true;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) return fail(here(kEofValue));
    // The byte is consumed before it is judged, so the error column points at the offending
    // character.
    if (!is_digit(text_[pos_++])) return fail(here(kInvalidNumber));
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    is_float = true;
  }
  Number num;
  if (!is_float) {
    if (!negative) {
      num.kind = NumberClass::Unsigned;
      num.u = sig;
    } else if (sig == 0) {
      // An integer cannot hold the sign of "-0", so it becomes the float -0.0. As a result the
      // integer reads reject "-0" as a wrong type.
      num.kind = NumberClass::Float;
      num.f = -0.0;
    } else if (sig <= (std::uint64_t{1} << 63)) {
      num.kind = NumberClass::Negative;
      // Negates in unsigned arithmetic, which also works for sig = 2^63, the magnitude of the
      // smallest int64_t; negating that as a signed value would overflow.
      num.i = static_cast<std::int64_t>(~sig + 1);
    } else {
      // A magnitude above 2^63 fits uint64_t but not int64_t, so it is kept as a rounded double.
      num.kind = NumberClass::Float;
      num.f = -static_cast<double>(sig);
    }
    return num;
  }
  num.kind = NumberClass::Float;
  const char* b = text_.data() + start;
  const char* e = text_.data() + pos_;
  // The token has already passed the grammar, so the remaining failure to handle is the range. In
  // that case num.f has to be set by hand below, as from_chars leaves it unmodified.
  auto r = std::from_chars(b, e, num.f);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: tell them apart by the power of ten of the first non-zero digit.
    const char* p = b + (negative ? 1 : 0);
    // Power of ten of the first non-zero digit before the exponent is applied: 2 for "123", -3 for
    // "0.001".
    long long power = 0;
    bool found = false;
    long long int_digits = 0;
    const char* q = p;
    while (q < e && is_digit(*q)) ++q, ++int_digits;
    long long idx = 0;
    for (const char* s = p; s < q; ++s, ++idx)
      if (*s != '0') {
        power = int_digits - 1 - idx;
        found = true;
        break;
      }
    if (!found && q < e && *q == '.') {
      long long j = 0;
      for (const char* s = q + 1; s < e && is_digit(*s); ++s, ++j)
        if (*s != '0') {
          // The digit right after the point has power -1, so j counts from there.
          power = -(j + 1);
          found = true;
          break;
        }
    }
    const char* x = p;
    while (x < e && *x != 'e' && *x != 'E') ++x;
    long long exponent = 0;
    if (x < e) {
      ++x;
      bool neg_exp = false;
      if (*x == '+' || *x == '-') neg_exp = *x++ == '-';
      // The cap at 2^40 keeps a very long run of exponent digits from overflowing while still
      // leaving the exponent huge.
      for (; x < e; ++x) exponent = std::min<long long>(exponent * 10 + (*x - '0'), 1LL << 40);
      if (neg_exp) exponent = -exponent;
    }
    // For 1e400 the sum is 0 + 400, an overflow and an error. For 0.001e-400 it is -3 - 400, an
    // underflow that is accepted as zero with the sign kept.
    if (found && power + exponent > 0) return fail(here(kNumberOutOfRange));
    num.f = negative ? -0.0 : 0.0;
  } else if (!std::isfinite(num.f)) {
    return fail(here(kNumberOutOfRange));
  }
  return num;
}

// The cursor must be on the opening quote. Without escapes the result is a view into the input,
// with no copy; with escapes it views scratch_, which the next scan clears. Callers must copy the
// key or string before scanning another one.
Result<std::string_view> Reader::scan_string() {
  ++pos_;  // opening quote
  const std::size_t n = text_.size();
  const std::size_t content = pos_;
  // Start of the raw bytes not yet moved to scratch_.
  std::size_t run = pos_;
  bool copied = false;
  scratch_.clear();
  while (true) {
    while (pos_ < n && !kStops.stop[static_cast<unsigned char>(text_[pos_])]) ++pos_;
    if (pos_ >= n) return fail(at(kEofString, n));
    const char c = text_[pos_];
    if (c == '"') {
      const std::size_t end = pos_;
      ++pos_;
      // The raw text between the quotes is checked in one go. That is enough for decoded strings
      // too, since escape sequences are plain ASCII and their surrogates are checked during
      // decoding.
      if (!valid_utf8(text_.substr(content, end - content))) return fail(here(kInvalidCodePoint));
      if (!copied) return text_.substr(run, end - run);
      scratch_.append(text_.substr(run, end - run));
      return std::string_view(scratch_);
    }
    if (c != '\\') {
      // Steps over the control byte so that the reported column points at it.
      ++pos_;
      return fail(here(kControlCharacter));
    }
    // The plain bytes before the backslash must reach scratch_ before the decoded character, or
    // the order would be lost.
    scratch_.append(text_.substr(run, pos_ - run));
    copied = true;
    ++pos_;
    if (pos_ >= n) return fail(here(kEofString));
    const char e = text_[pos_++];
    switch (e) {
      case '"': scratch_ += '"'; break;
      case '\\': scratch_ += '\\'; break;
      case '/': scratch_ += '/'; break;
      case 'b': scratch_ += '\b'; break;
      case 'f': scratch_ += '\f'; break;
      case 'n': scratch_ += '\n'; break;
      case 'r': scratch_ += '\r'; break;
      case 't': scratch_ += '\t'; break;
      case 'u': {
        auto hex4 = [&]() -> Result<unsigned> {
          // pos_ is never past n here, so the unsigned subtraction cannot wrap. With fewer than
          // four characters left the error is reported at the end of the text.
          if (n - pos_ < 4) {
            pos_ = n;
            return fail(here(kEofString));
          }
          unsigned v = 0;
          bool ok = true;
          // All four characters are read before failing, so the reported position is after the
          // group whichever digit is bad.
          for (int k = 0; k < 4; ++k) {
            const int h = hex_value(text_[pos_ + static_cast<std::size_t>(k)]);
            if (h < 0) ok = false;
            v = (v << 4) | static_cast<unsigned>(h < 0 ? 0 : h);
          }
          pos_ += 4;
          if (!ok) return fail(here(kInvalidEscape));
          return v;
        };
        auto first = hex4();
        if (!first) return fail(first.error());
        unsigned cp = *first;
        // A low surrogate is valid only as the second half of a pair, which is handled just below.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(here(kLoneSurrogate));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ >= n) return fail(here(kEofString));
          if (text_[pos_++] != '\\') return fail(here(kEndOfHexEscape));
          if (pos_ >= n) return fail(here(kEofString));
          if (text_[pos_++] != 'u') return fail(here(kEndOfHexEscape));
          auto second = hex4();
          if (!second) return fail(second.error());
          if (*second < 0xDC00 || *second > 0xDFFF) return fail(here(kLoneSurrogate));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        core::append_utf8(scratch_, static_cast<char32_t>(cp));
        break;
      }
      default: return fail(here(kInvalidEscape));
    }
    // The next plain run starts after the whole escape, not after the backslash.
    run = pos_;
  }
}

// Steps over a string without decoding it and leaves scratch_ alone, so a view from an earlier
// scan_string survives. It checks escapes, hex digits and control bytes, but neither UTF-8 nor
// surrogate pairing, which scan_string does check.
Status Reader::skip_string() {
  ++pos_;
  const std::size_t n = text_.size();
  while (true) {
    while (pos_ < n && !kStops.stop[static_cast<unsigned char>(text_[pos_])]) ++pos_;
    if (pos_ >= n) return fail(at(kEofString, n));
    const char c = text_[pos_++];
    if (c == '"') return {};
    if (c != '\\') return fail(here(kControlCharacter));
    if (pos_ >= n) return fail(here(kEofString));
    switch (text_[pos_++]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': break;
      case 'u':
        if (n - pos_ < 4) {
          pos_ = n;
          return fail(here(kEofString));
        }
        for (int k = 0; k < 4; ++k)
          if (hex_value(text_[pos_ + static_cast<std::size_t>(k)]) < 0) {
            // Moves past the whole group before failing, so the column matches the one scan_string
            // would give.
            pos_ += 4;
            return fail(here(kInvalidEscape));
          }
        pos_ += 4;
        break;
      default: return fail(here(kInvalidEscape));
    }
  }
}

// Called while the cursor is still on the opening bracket, so the error points at it. Starting
// from depth 0, a budget of 4 allows three containers open at once. Each success must be balanced
// by the decrement in a closing call.
Status Reader::take_depth() {
  if (depth_ + 1 >= depth_budget_) return fail(peeked(kRecursionLimit));
  ++depth_;
  return {};
}

// Builds the message for a value of the wrong type. Scalars are consumed so that their value can
// be named, and if the scalar itself is malformed that error is returned instead. For arrays and
// objects only the kind is named and their content is not read.
std::string Reader::invalid_type_here(std::string_view expected) {
  const int c = peek();
  switch (c) {
    case -1: return peeked(kEofValue);
    case 'n':
      ++pos_;
      if (auto s = scan_ident("ull"); !s) return s.error();
      return here(invalid_type(kFoundNull, expected));
    case 't':
      ++pos_;
      if (auto s = scan_ident("rue"); !s) return s.error();
      return here(invalid_type(found_bool(true), expected));
    case 'f':
      ++pos_;
      if (auto s = scan_ident("alse"); !s) return s.error();
      return here(invalid_type(found_bool(false), expected));
    case '"': {
      auto s = scan_string();
      if (!s) return s.error();
      return here(invalid_type(found_string(*s), expected));
    }
    case '[': return here(invalid_type(kFoundSequence, expected));
    case '{': return here(invalid_type(kFoundMap, expected));
    default:
      if (c == '-' || is_digit(c)) {
        auto num = scan_number();
        if (!num) return num.error();
        return here(invalid_type(num->found(), expected));
      }
      return peeked(kExpectedValue);
  }
}

// Accepts a record written either as an object or as an array. The returned form tells the caller
// whether to go on with next_key and close_object or with next_element and close_array.
Result<Form> Reader::open_record(std::string_view expected) {
  const int c = peek();
  if (c == '{' || c == '[') {
    if (auto d = take_depth(); !d) return fail(d.error());
    ++pos_;
    return c == '{' ? Form::Object : Form::Array;
  }
  return fail(invalid_type_here(expected));
}

Status Reader::open_array(std::string_view expected) {
  if (peek() != '[') return fail(invalid_type_here(expected));
  // The depth is taken before the bracket is consumed; a refused container leaves the cursor on
  // it.
  if (auto d = take_depth(); !d) return d;
  ++pos_;
  return {};
}

Status Reader::open_object(std::string_view expected) {
  if (peek() != '{') return fail(invalid_type_here(expected));
  if (auto d = take_depth(); !d) return d;
  ++pos_;
  return {};
}

// An empty optional means the closing brace was reached; it is left for close_object to consume.
// After a key the caller must call colon and then read or skip the value. The key may be a view
// into scratch_, so it must be copied or compared before the next string is scanned.
Result<std::optional<std::string_view>> Reader::next_key(Members& state) {
  int c = peek();
  if (c == '}') return std::optional<std::string_view>();
  if (c == -1) return fail(peeked(kEofObject));
  // The first member has no comma before it. The state belongs to a single object, so nested
  // objects need their own.
  if (state.first) {
    state.first = false;
  } else if (c == ',') {
    ++pos_;
    c = peek();
    if (c == -1) return fail(peeked(kEofValue));
    // After a comma a key must follow, so {"a":1,} is reported as a trailing comma.
    if (c == '}') return fail(peeked(kTrailingComma));
  } else {
    return fail(peeked(kExpectedObjectCommaOrEnd));
  }
  if (c != '"') return fail(peeked(kKeyMustBeString));
  auto key = scan_string();
  if (!key) return fail(key.error());
  return std::optional<std::string_view>(*key);
}

Status Reader::colon() {
  const int c = peek();
  if (c == ':') {
    ++pos_;
    return {};
  }
  return fail(peeked(c == -1 ? kEofObject : kExpectedColon));
}

Status Reader::close_object() {
  const int c = peek();
  if (c == '}') {
    ++pos_;
    // Gives back the level taken when the container was opened.
    --depth_;
    return {};
  }
  if (c == ',') return fail(peeked(kTrailingComma));
  return fail(peeked(c == -1 ? kEofObject : kTrailingCharacters));
}

// True means a value should be read next; whether one is really there is left to that read. False
// leaves the closing bracket for close_array.
Result<bool> Reader::next_element(Elements& state) {
  int c = peek();
  if (c == ']') return false;
  if (c == -1) return fail(peeked(kEofList));
  if (state.first) {
    state.first = false;
    return true;
  }
  if (c != ',') return fail(peeked(kExpectedListCommaOrEnd));
  ++pos_;
  c = peek();
  if (c == -1) return fail(peeked(kEofValue));
  if (c == ']') return fail(peeked(kTrailingComma));
  return true;
}

Status Reader::close_array() {
  const int c = peek();
  if (c == ']') {
    ++pos_;
    --depth_;
    return {};
  }
  if (c == -1) return fail(peeked(kEofList));
  // Matters to a caller that stops after a fixed number of elements. After two reads of [1,2,3]
  // the rest is trailing characters, while [1,2,] is a trailing comma.
  if (c == ',') {
    ++pos_;
    if (peek() == ']') return fail(peeked(kTrailingComma));
  }
  return fail(peeked(kTrailingCharacters));
}

// The view has the same short life as the one from scan_string; read_string makes an owned copy
// instead.
Result<std::string_view> Reader::read_string_view(std::string_view expected) {
  const int c = peek();
  if (c == '"') return scan_string();
  return fail(invalid_type_here(expected));
}

Result<std::string> Reader::read_string(std::string_view expected) {
  auto s = read_string_view(expected);
  if (!s) return fail(s.error());
  return std::string(*s);
}

Result<bool> Reader::read_bool() {
  const int c = peek();
  if (c == 't' || c == 'f') {
    ++pos_;
    // The first letter is already consumed, so only the rest of the chosen word is matched.
    if (auto s = scan_ident(c == 't' ? "rue" : "alse"); !s) return fail(s.error());
    return c == 't';
  }
  return fail(invalid_type_here(kExpectBool));
}

Result<Number> Reader::read_number(std::string_view expected) {
  const int c = peek();
  if (c == '-' || is_digit(c)) return scan_number();
  return fail(invalid_type_here(expected));
}

// An integer outside the range is an invalid value, but a float is an invalid type even when it is
// whole: 300 for a u8 fails the first way, 1.0 the second.
Result<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
  auto num = read_number(expected);
  if (!num) return fail(num.error());
  switch (num->kind) {
    case NumberClass::Unsigned:
      if (num->u <= max) return num->u;
      return fail(here(invalid_value(found_unsigned(num->u), expected)));
    // No range test is needed, because the Negative kind holds only values below zero.
    case NumberClass::Negative: return fail(here(invalid_value(found_signed(num->i), expected)));
    case NumberClass::Float: break;
  }
  return fail(here(invalid_type(found_float(num->f), expected)));
}

Result<std::int64_t> Reader::read_signed(std::int64_t min, std::int64_t max, std::string_view expected) {
  auto num = read_number(expected);
  if (!num) return fail(num.error());
  switch (num->kind) {
    case NumberClass::Unsigned:
      // max must not be negative, or the cast would turn it into a huge bound. The comparison is
      // made unsigned because num->u may exceed the int64_t range.
      if (num->u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(num->u);
      return fail(here(invalid_value(found_unsigned(num->u), expected)));
    case NumberClass::Negative:
      if (num->i >= min) return num->i;
      return fail(here(invalid_value(found_signed(num->i), expected)));
    case NumberClass::Float: break;
  }
  return fail(here(invalid_type(found_float(num->f), expected)));
}

Result<std::uint8_t> Reader::read_u8() {
  auto v = read_unsigned(0xFF, kExpectU8);
  if (!v) return fail(v.error());
  // The narrowing cast loses nothing, as read_unsigned has already applied the limit. The other
  // fixed-width integer reads rely on the same check.
  return static_cast<std::uint8_t>(*v);
}
Result<std::uint16_t> Reader::read_u16() {
  auto v = read_unsigned(0xFFFF, kExpectU16);
  if (!v) return fail(v.error());
  return static_cast<std::uint16_t>(*v);
}
Result<std::uint32_t> Reader::read_u32() {
  auto v = read_unsigned(0xFFFFFFFFu, kExpectU32);
  if (!v) return fail(v.error());
  return static_cast<std::uint32_t>(*v);
}
Result<std::uint64_t> Reader::read_u64() {
  return read_unsigned(std::numeric_limits<std::uint64_t>::max(), kExpectU64);
}
Result<std::int32_t> Reader::read_i32() {
  auto v = read_signed(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), kExpectI32);
  if (!v) return fail(v.error());
  return static_cast<std::int32_t>(*v);
}
Result<std::int64_t> Reader::read_i64() {
  return read_signed(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), kExpectI64);
}

Result<float> Reader::read_f32() {
  auto num = read_number(kExpectF32);
  if (!num) return fail(num.error());
  switch (num->kind) {
    // Integers are converted straight to float, so they are rounded once rather than first to
    // double and then again.
    case NumberClass::Unsigned: return static_cast<float>(num->u);
    case NumberClass::Negative: return static_cast<float>(num->i);
    case NumberClass::Float: break;
  }
  return static_cast<float>(num->f);
}

Result<double> Reader::read_f64() {
  auto num = read_number(kExpectF64);
  if (!num) return fail(num.error());
  return num->as_double();
}

// False means the next value is something else and has not been consumed, so the caller can go on
// to read it. An error arises only when the value starts with 'n' but is not null.
Result<bool> Reader::read_null() {
  if (peek() != 'n') return false;
  ++pos_;
  if (auto s = scan_ident("ull"); !s) return fail(s.error());
  return true;
}

// Reads a choice written either as "name" or as {"name": null} and returns its index in names.
// Names are compared exactly, and the first match wins.
Result<std::size_t> Reader::read_variant(std::span<const std::string_view> names) {
  auto find = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    return std::nullopt;
  };
  int c = peek();
  if (c == '"') {
    auto s = scan_string();
    if (!s) return fail(s.error());
    if (auto i = find(*s)) return *i;
    return fail(here(unknown_variant(*s, names)));
  }
  if (c == -1) return fail(peeked(kEofValue));
  if (c != '{') return fail(peeked(kExpectedValue));
  if (auto d = take_depth(); !d) return fail(d.error());
  ++pos_;
  c = peek();
  if (c == -1) return fail(peeked(kEofValue));
  if (c == '}') return fail(peeked(kExpectedValue));
  if (c != '"') return fail(peeked(kKeyMustBeString));
  auto key = scan_string();
  if (!key) return fail(key.error());
  // The key is looked up at once, since it may live in scratch_, which a later string scan would
  // overwrite.
  const auto index = find(*key);
  if (!index) return fail(here(unknown_variant(*key, names)));
  if (auto s = colon(); !s) return fail(s.error());
  // The only payload accepted in the object form is null; another value is reported as a wrong
  // type.
  if (auto n = read_null(); !n) {
    return fail(n.error());
  } else if (!*n) {
    return fail(invalid_type_here(kExpectUnit));
  }
  // Exactly one member is allowed, so the brace must follow at once. It is closed here directly,
  // which includes giving back the depth level.
  c = peek();
  if (c == '}') {
    ++pos_;
    --depth_;
    return *index;
  }
  return fail(here(c == -1 ? kEofObject : kExpectedValue));
}

// Checks the grammar of one value and steps past it without building anything. Nesting is tracked
// in a string with one byte per open container instead of by recursion, so deep input does not use
// up the call stack. depth_ is not touched, so the depth budget does not apply here.
Status Reader::skip_value() {
  // Open brackets, innermost last. Each round reads one value, then closes what it completes.
  std::string open;
  while (true) {
    int c = peek();
    switch (c) {
      case -1: return fail(peeked(kEofValue));
      case 'n':
        ++pos_;
        if (auto s = scan_ident("ull"); !s) return s;
        break;
      case 't':
        ++pos_;
        if (auto s = scan_ident("rue"); !s) return s;
        break;
      case 'f':
        ++pos_;
        if (auto s = scan_ident("alse"); !s) return s;
        break;
      case '"':
        if (auto s = skip_string(); !s) return s;
        break;
      case '[':
        ++pos_;
        c = peek();
        // An empty array is already a complete value, so it is never pushed and goes straight on
        // to the closing step. An empty object is treated the same way.
        if (c == ']') {
          ++pos_;
          break;
        }
        if (c == -1) return fail(peeked(kEofList));
        open += '[';
        // Goes back to the top of the outer loop to read the first element, skipping the closing
        // step, as no value is complete yet.
        continue;
      case '{':
        ++pos_;
        c = peek();
        if (c == '}') {
          ++pos_;
          break;
        }
        if (c == -1) return fail(peeked(kEofObject));
        if (c != '"') return fail(peeked(kKeyMustBeString));
        // The first key and colon are consumed here and later ones after each comma, so the outer
        // loop always starts at a value.
        if (auto s = skip_string(); !s) return s;
        if (auto s = colon(); !s) return s;
        open += '{';
        continue;
      default:
        if (c == '-' || is_digit(c)) {
          // Grammar only: a skipped number is not converted.
          const std::size_t n = text_.size();
          // Follows the same grammar as scan_number but has no range test, so 1e400 can be skipped
          // although reading it fails.
          if (text_[pos_] == '-') ++pos_;
          if (pos_ >= n) return fail(here(kEofValue));
          const char first = text_[pos_++];
          if (first == '0') {
            if (pos_ < n && is_digit(text_[pos_])) return fail(peeked(kInvalidNumber));
          } else if (first >= '1' && first <= '9') {
            while (pos_ < n && is_digit(text_[pos_])) ++pos_;
          } else {
            return fail(here(kInvalidNumber));
          }
          if (pos_ < n && text_[pos_] == '.') {
            const std::size_t digits = ++pos_;
            while (pos_ < n && is_digit(text_[pos_])) ++pos_;
            if (pos_ == digits) return fail(peeked(pos_ < n ? kInvalidNumber : kEofValue));
          }
          if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (pos_ >= n) return fail(here(kEofValue));
            if (!is_digit(text_[pos_++])) return fail(here(kInvalidNumber));
            while (pos_ < n && is_digit(text_[pos_])) ++pos_;
          }
          break;
        }
        return fail(peeked(kExpectedValue));
    }
    // A value is complete: close the containers it ends, or move to the next member/element.
    bool next = false;
    // One finished value may end several containers. In [[1]] the loop consumes both brackets
    // after the 1, while in [[1],2] it stops at the comma with next set.
    while (!open.empty() && !next) {
      c = peek();
      if (open.back() == '[') {
        if (c == ']') {
          ++pos_;
          open.pop_back();
        } else if (c == ',') {
          ++pos_;
          c = peek();
          if (c == -1) return fail(peeked(kEofValue));
          if (c == ']') return fail(peeked(kTrailingComma));
          next = true;
        } else {
          return fail(peeked(c == -1 ? kEofList : kExpectedListCommaOrEnd));
        }
      } else {
        if (c == '}') {
          ++pos_;
          open.pop_back();
        } else if (c == ',') {
          ++pos_;
          c = peek();
          if (c == -1) return fail(peeked(kEofValue));
          if (c == '}') return fail(peeked(kTrailingComma));
          if (c != '"') return fail(peeked(kKeyMustBeString));
          if (auto s = skip_string(); !s) return s;
          if (auto s = colon(); !s) return s;
          next = true;
        } else {
          return fail(peeked(c == -1 ? kEofObject : kExpectedObjectCommaOrEnd));
        }
      }
    }
    // No further value is due, so the stack is empty and the value that was asked for is fully
    // consumed.
    if (!next) return {};
  }
}

// ---------------------------------------------------------------------------------------------
// Writer

void Writer::newline(std::size_t level) {
  out_ += '\n';
  // Two spaces for each open container.
  out_.append(level * 2, ' ');
}

void Writer::before_value() {
  // After a key, the comma, line break and count were already handled by key(), so the value
  // follows directly.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no separator and no indentation.
  if (levels_.empty()) return;
  Level& l = levels_.back();
  // The count serves only to tell the first entry, which gets no comma, from later ones.
  if (l.count) out_ += ',';
  if (style_ == Style::Pretty) newline(levels_.size());
  ++l.count;
}

void Writer::begin_object() {
  // Must come before the push: the new container counts as an entry of its parent, and its
  // separator depends on the parent's count.
  before_value();
  out_ += '{';
  levels_.push_back({false, 0});
}

void Writer::end_object() {
  const bool any = levels_.back().count != 0;
  // Popped before the line break, so the closing brace is indented like the line that opened the
  // object. An empty object gets no break and stays {}.
  levels_.pop_back();
  if (any && style_ == Style::Pretty) newline(levels_.size());
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({true, 0});
}

void Writer::end_array() {
  // Same order as in end_object; an empty array stays [].
  const bool any = levels_.back().count != 0;
  levels_.pop_back();
  if (any && style_ == Style::Pretty) newline(levels_.size());
  out_ += ']';
}

void Writer::key(std::string_view name) {
  // An object must be open, since back() on an empty stack is undefined. Exactly one value should
  // follow each key.
  Level& l = levels_.back();
  if (l.count) out_ += ',';
  if (style_ == Style::Pretty) newline(levels_.size());
  ++l.count;
  append_string(out_, name);
  out_ += style_ == Style::Pretty ? ": " : ":";
  // Tells the next before_value to add nothing, otherwise a comma or line break would land between
  // the key and its value.
  after_key_ = true;
}

void Writer::string(std::string_view text) {
  before_value();
  append_string(out_, text);
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::unsigned_int(std::uint64_t value) {
  before_value();
  append_unsigned(out_, value);
}

void Writer::signed_int(std::int64_t value) {
  before_value();
  append_signed(out_, value);
}

void Writer::f32(float value) {
  before_value();
  // Formatted as a float, so 0.1f comes out as 0.1 and not with the digits of its double value.
  append_f32(out_, value);
}

void Writer::f64(double value) {
  before_value();
  append_f64(out_, value);
}

// ---------------------------------------------------------------------------------------------
// Value tree

bool Value::operator==(const Value& o) const {
  // Only the field that belongs to the kind is compared; the others are ignored.
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::Null: return true;
    case Kind::Bool: return boolean == o.boolean;
    case Kind::Number: return number == o.number;
    case Kind::String: return string == o.string;
    case Kind::Array: return items == o.items;
    // Member order counts: {"a":1,"b":2} and {"b":2,"a":1} are not equal.
    case Kind::Object: return keys == o.keys && items == o.items;
  }
  return false;
}

// Recurses once for each nesting level. open_array and open_object count the levels against the
// reader's budget, which bounds the recursion.
Result<Value> read_value(Reader& r) {
  auto kind = r.peek_kind();
  if (!kind) return fail(kind.error());
  Value v;
  v.kind = *kind;
  switch (*kind) {
    case Kind::Null:
      if (auto n = r.read_null(); !n) return fail(n.error());
      break;
    case Kind::Bool: {
      auto b = r.read_bool();
      if (!b) return fail(b.error());
      v.boolean = *b;
      break;
    }
    case Kind::Number: {
      // The kind found by the reader is stored along with the value, so integers and floats stay
      // distinct in the tree.
      auto n = r.read_number("a number");
      if (!n) return fail(n.error());
      v.number = *n;
      break;
    }
    case Kind::String: {
      auto s = r.read_string();
      if (!s) return fail(s.error());
      v.string = std::move(*s);
      break;
    }
    case Kind::Array: {
      if (auto s = r.open_array(); !s) return fail(s.error());
      Elements e;
      while (true) {
        auto more = r.next_element(e);
        if (!more) return fail(more.error());
        if (!*more) break;
        auto item = read_value(r);
        // The inner error already carries its position, so it is passed on unchanged.
        if (!item) return item;
        v.items.push_back(std::move(*item));
      }
      if (auto s = r.close_array(); !s) return fail(s.error());
      break;
    }
    case Kind::Object: {
      if (auto s = r.open_object(); !s) return fail(s.error());
      Members m;
      while (true) {
        auto key = r.next_key(m);
        if (!key) return fail(key.error());
        if (!*key) break;
        // Copied before the value is read, because the key may be a view into scratch_ and a
        // string inside the value would overwrite it.
        std::string name(**key);
        if (auto s = r.colon(); !s) return fail(s.error());
        auto item = read_value(r);
        if (!item) return item;
        // Key and item are added together, so the same index in both lists is one member. Members
        // keep the order of the text, and repeated keys are all kept.
        v.keys.push_back(std::move(name));
        v.items.push_back(std::move(*item));
      }
      if (auto s = r.close_object(); !s) return fail(s.error());
      break;
    }
  }
  return v;
}

Result<Value> parse(std::string_view text) {
  Reader r(text);
  auto v = read_value(r);
  if (!v) return v;
  // Without this check, text after the first value, as in "1 2", would be silently ignored.
  if (auto s = r.finish(); !s) return fail(s.error());
  return v;
}

void write_value(Writer& w, const Value& v) {
  switch (v.kind) {
    case Kind::Null: w.null(); break;
    case Kind::Bool: w.boolean(v.boolean); break;
    case Kind::Number:
      // Writes each number in the form it was read, so 1 stays 1 and 1.0 stays 1.0. A non-finite
      // float is written as null.
      switch (v.number.kind) {
        case NumberClass::Unsigned: w.unsigned_int(v.number.u); break;
        case NumberClass::Negative: w.signed_int(v.number.i); break;
        case NumberClass::Float: w.f64(v.number.f); break;
      }
      break;
    case Kind::String: w.string(v.string); break;
    case Kind::Array:
      w.begin_array();
      for (const auto& item : v.items) write_value(w, item);
      w.end_array();
      break;
    case Kind::Object:
      w.begin_object();
      // Relies on keys and items having the same length, as read_value builds them; a tree made by
      // hand must keep to that.
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        w.key(v.keys[i]);
        write_value(w, v.items[i]);
      }
      w.end_object();
      break;
  }
}

}  // namespace core::json
