/*
 * Decides whether a text has the shape of a callsign and picks the station's own call out of a
 * compound one. is_valid_callsign trims the text, checks its bytes, lets base_callsign choose a
 * piece and has callsign_syntax_ok judge it; base_callsign uses that same shape test to choose
 * among the pieces. is_fsk_id_callsign stands apart and looks only at length and characters.
 */
#include "core/callsign.hpp"

#include <algorithm>
#include <vector>

#include "core/text.hpp"
#include "core/text_case.hpp"

namespace callsign {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_letter(char c) { return is_upper(c) || (c >= 'a' && c <= 'z'); }

}  // namespace

bool callsign_syntax_ok(std::string_view s) {
  const std::size_t n = s.size();
  // Several prefix lengths are tried because a digit may belong to the prefix or to the number:
  // "2Q1AB" fails with "2", which holds no letter, then passes as "2Q", "1", "AB".
  for (std::size_t p = 1; p <= 3; ++p) {
    const std::size_t prefix_len = std::min(p, n);
    const std::string_view prefix = s.substr(0, prefix_len);
    if (!std::all_of(prefix.begin(), prefix.end(), [](char c) { return is_digit(c) || is_letter(c); })) continue;
    if (std::none_of(prefix.begin(), prefix.end(), is_upper)) continue;
    std::size_t digits = 0;
    while (prefix_len + digits < n && is_digit(s[prefix_len + digits])) ++digits;
    if (digits < 1 || digits > 4) continue;
    if (n < p + digits) continue;
    const std::size_t rest = n - p - digits;
    if (rest < 1 || rest > 4) continue;
    const std::string_view tail = s.substr(p + digits);
    if (std::all_of(tail.begin(), tail.end(), is_upper)) return true;
  }
  return false;
}

std::string base_callsign(std::string_view text) {
  std::string kept;
  for (const char c : text_case::to_upper(text))
    if (is_digit(c) || is_letter(c) || c == '/') kept.push_back(c);

  std::vector<std::string_view> pieces;
  for (const auto piece : core::split(kept, '/'))
    if (!piece.empty()) pieces.push_back(piece);

  std::vector<std::string_view> candidates;
  std::copy_if(pieces.begin(), pieces.end(), std::back_inserter(candidates), callsign_syntax_ok);
  // With no well-shaped piece, all pieces compete on length alone, so a result does not prove a
  // valid shape.
  if (candidates.empty()) candidates = pieces;
  // The longest candidate, the first of equal length: what a stable sort by length would put first.
  std::string_view best;
  for (const auto c : candidates)
    if (c.size() > best.size()) best = c;
  return std::string(best);
}

bool is_valid_callsign(std::string_view text) {
  const std::string_view t = core::trim(text);
  if (t.empty() || t.size() > 14) return false;
  if (!std::all_of(t.begin(), t.end(), [](char c) { return is_upper(c) || is_digit(c) || c == '/'; })) return false;
  // The shape is tested here again because base_callsign also returns pieces that failed it.
  return callsign_syntax_ok(base_callsign(t));
}

bool is_fsk_id_callsign(std::string_view text) {
  if (text.size() < 3 || text.size() > 12) return false;
  bool digit = false, letter = false;
  for (const char c : text) {
    if (is_digit(c))
      digit = true;
    else if (is_upper(c))
      letter = true;
    else if (c != '/')
      return false;
  }
  return digit && letter;
}

}  // namespace callsign
