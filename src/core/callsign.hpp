// The program's one callsign check: a shape test of prefix, digits and suffix, and the base call
// of a compound callsign, with the record a callbook lookup answers. Pure text functions without
// state; no network code here, so every subsystem that checks a callsign can link this alone.
//
//   callbook::is_valid_callsign("QA8/Q1ABC/P")  → true
//   callbook::base_callsign("qa8/q1abc/p")      → "Q1ABC"
//   callbook::callsign_syntax_ok("Q1ABC")       → true (one piece, no "/")
//   callbook::percent_encode("Q1ABC/P é")       → "Q1ABC%2FP%20%C3%A9"
#pragma once

#include <string>
#include <string_view>

namespace callbook {

// What a callbook lookup found about a callsign; `source` is the label of the service that
// answered. A failed lookup gives an error text instead.
struct CallbookResult {
  std::string name;
  std::string qth;
  std::string grid;
  std::string country;
  std::string source;
};

// One piece: 1 to 3 letters or digits holding an upper-case letter, 1 to 4 digits, 1 to 4
// upper-case letters, in that order and nothing else. The digit run is always taken whole.
bool callsign_syntax_ok(std::string_view piece);

// The station's own call out of a compound or untidy text: upper-cased, reduced to ASCII letters,
// digits and "/", split at "/"; the longest piece that passes the shape test (the first of equal
// length), else the longest piece; empty when no piece is left.
std::string base_callsign(std::string_view text);

// Trimmed, 1 to 14 bytes of A–Z, 0–9 and "/" only, and a base call that passes the shape test.
// Never changes case: lower-case text is not a callsign.
bool is_valid_callsign(std::string_view text);

// Percent-encoding of a query or path value over its UTF-8 bytes: A–Z, a–z, 0–9, "-", ".", "_"
// and "~" stay, every other byte becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

}  // namespace callbook
