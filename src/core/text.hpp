// UTF-8 text helpers: decoding, encoding, counting, trimming, percent-encoding.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Decodes one code point at `pos`; advances `pos`. Nothing on a malformed sequence (pos then moves one byte).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);
bool is_valid_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(char32_t cp);
// Code points of a text; malformed bytes become U+FFFD.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);
// Number of code points (malformed bytes count one each).
std::size_t char_count(std::string_view text);
// The first `n` code points.
std::string take_chars(std::string_view text, std::size_t n);
// Replaces malformed sequences with U+FFFD.
std::string sanitize_utf8(std::string_view text);

// Trim space, tab, CR, LF, form feed, vertical tab.
std::string_view trim_ascii(std::string_view text);
// Trim Unicode white space (ASCII blanks, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028/9, U+202F, U+205F, U+3000).
std::string_view trim(std::string_view text);
bool is_unicode_space(char32_t cp);

std::string to_upper_ascii(std::string_view text);
std::string to_lower_ascii(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
std::vector<std::string_view> split(std::string_view text, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Percent-encoding of a query or path value over its UTF-8 bytes: A–Z, a–z, 0–9, "-", ".", "_"
// and "~" stay, every other byte becomes "%" and two upper-case hexadecimal digits.
//   percent_encode("Q1ABC/P é") → "Q1ABC%2FP%20%C3%A9"
std::string percent_encode(std::string_view text);

}  // namespace core
