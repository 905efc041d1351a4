// The callsign checks, with the record a callbook lookup answers. Pure text functions without
// state; no network code here, so every subsystem that checks a callsign can link this alone.
// Two rules, each kept for its users:
// - is_valid_callsign: a shape test of prefix, digits and suffix on the base call of a compound
//   callsign; the check every subsystem uses before it takes a text as a callsign.
// - is_fsk_id_callsign: the FSK identification's check, what its frame can carry.
//
//   callsign::is_valid_callsign("QA8/Q1ABC/P")  → true
//   callsign::base_callsign("qa8/q1abc/p")      → "Q1ABC"
//   callsign::callsign_syntax_ok("Q1ABC")       → true (one piece, no "/")
//   callsign::is_fsk_id_callsign("A1/")         → true (is_valid_callsign: false)
#pragma once

#include <string>
#include <string_view>

namespace callsign {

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

// The check every subsystem uses: trimmed, 1 to 14 bytes of A–Z, 0–9 and "/" only, and a base
// call that passes the shape test. Never changes case: lower-case text is not a callsign.
bool is_valid_callsign(std::string_view text);

// The FSK identification's check, on a text already trimmed and upper-cased: 3 to 12 bytes of
// A–Z, 0–9 and "/", with at least one digit and one letter. No shape test: the frame carries any
// such text.
bool is_fsk_id_callsign(std::string_view text);

}  // namespace callsign
