// The callsign checks: validity and base call of whole texts, the shape test of one piece, and the
// FSK identification's own rule beside the general one.
#include "core/callsign.hpp"

#include <gtest/gtest.h>

namespace {

struct CallCase {
  const char* text;
  bool valid;
  const char* base;
};

TEST(Callsign, ValidityAndBaseCall) {
  const CallCase cases[] = {
      {"Q1ABC", true, "Q1ABC"},
      {"  Q1ABC \t", true, "Q1ABC"},
      {"\u00A0Q1ABC\u3000", true, "Q1ABC"},  // Unicode blanks are trimmed too
      {"Q1ABC/", true, "Q1ABC"},
      {"q1abc", false, "Q1ABC"},
      {"QA8/Q1ABC/P", true, "Q1ABC"},
      {"QQ1AB", true, "QQ1AB"},
      {"1Q1AB", true, "1Q1AB"},
      {"1QA0XYZ", true, "1QA0XYZ"},
      {"QBCD1E", false, "QBCD1E"},
      {"Q1", false, "Q1"},
      {"Q1ABCDE", false, "Q1ABCDE"},
      {"Q1234567A", false, "Q1234567A"},
      {"QP2EAB/Q1ABC", true, "QP2EAB"},
      {"Q2XYZ/Q1ABC", true, "Q2XYZ"},
      {"AB/CD", false, "AB"},
      {"QA8/Q1ABC/MM/QR", false, "Q1ABC"},  // 15 bytes
      {"QA8/Q1ABC/QRPP", true, "Q1ABC"},    // 14 bytes
      {"/", false, ""},
      {"", false, ""},
      {"   ", false, ""},
      {"Q1A-BC", false, "Q1ABC"},
      {"Q1\u00C9BC", false, "Q1BC"},
      {"Q1 ABC", false, "Q1ABC"},
      {"q1\uFB01", false, "Q1FI"},  // full upper-casing: the ligature becomes two letters
      {"Q1ABC//QA8", true, "Q1ABC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(callsign::is_valid_callsign(c.text), c.valid) << '"' << c.text << '"';
    EXPECT_EQ(callsign::base_callsign(c.text), c.base) << '"' << c.text << '"';
  }
}

TEST(Callsign, ShapeOfOnePiece) {
  const std::pair<const char*, bool> cases[] = {
      {"Q1ABC", true},      {"Q1A", true},     {"Q1ABCD", true}, {"Q1234A", true}, {"Q12345A", true},  // Q1 2345
      {"Q123456A", true},                     // prefix Q12, digits 3456
      {"Q1234567A", false}, {"qA1BC", true},  // a prefix letter may be lower case
      {"q1ABC", false},                       // no upper-case letter in any prefix
      {"Q1abc", false},     {"Q12345", false}, {"QABC", false},  {"", false},      {"Q", false},
      {"1", false},         {"Q1AB/", false},  {"Ä1AB", false},
  };
  for (const auto& [piece, ok] : cases) EXPECT_EQ(callsign::callsign_syntax_ok(piece), ok) << piece;
}

// The two rules on the same texts: the FSK identification's takes any 3 to 12 bytes holding a digit
// and a letter, the general one wants 1 to 14 bytes and a base call of amateur shape.
TEST(Callsign, FskIdentificationRuleBesideTheGeneralOne) {
  const struct {
    const char* text;
    bool fsk_id;
    bool valid;
  } cases[] = {
      {"Q1ABC", true, true},
      {"QA8/Q1ABC/P", true, true},
      {"A1/", true, false},  // no suffix: not of amateur shape
      {"1A2", true, false},
      {"ABCDEFGHIJ12", true, false},
      {"QA8/Q1ABC/QRPP", false, true},  // 14 bytes: too long for the frame
      {"Q1", false, false},
      {"ABCD", false, false},   // no digit
      {"q1abc", false, false},  // neither changes case
      {" Q1ABC", false, true},  // only the general check trims
      {"Q1-AB", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(callsign::is_fsk_id_callsign(c.text), c.fsk_id) << '"' << c.text << '"';
    EXPECT_EQ(callsign::is_valid_callsign(c.text), c.valid) << '"' << c.text << '"';
  }
}

}  // namespace
