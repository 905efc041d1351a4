/*
 * Checks the JSON sidecar of an entry in both directions, including its optional pass link. Golden
 * entries are written, compared byte for byte with fixtures and read back. For the fault cases,
 * small helpers build a text with one member per line from a valid base list and change, drop or
 * add one member, so the line in an expected error tells which member is at fault. Further tests
 * cover defaults, non-finite numbers and the limit on nesting. Adding, removing or reordering base
 * members shifts the expected positions.
 */
#include "records/entry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fixture.hpp"

namespace {

using records::Entry;
using records::PassLink;

// A sidecar of one member per line: the members given, then "}" on its own line.
std::string sidecar(const std::vector<std::string>& members) {
  std::string text = "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) text += members[i] + (i + 1 < members.size() ? ",\n" : "\n");
  return text + "}";
}

// The members an entry cannot be read without; pass is left out because it is optional. The
// helpers below address them by index, so their order matters.
const std::vector<std::string> kBase{
    "\"id\": \"a\"",   "\"title\": \"t\"", "\"date\": \"d\"",    "\"mode\": \"m\"",     "\"width\": 320",
    "\"height\": 256", "\"lines\": 256",   "\"complete\": true", "\"favorite\": false", "\"note\": \"\"",
};

// Works on a copy, so kBase stays intact between cases, and keeps every other member on its line.
std::vector<std::string> with(std::size_t index, std::string member) {
  auto m = kBase;
  m[index] = std::move(member);
  return m;
}

std::vector<std::string> without(std::size_t index) {
  auto m = kBase;
  m.erase(m.begin() + static_cast<std::ptrdiff_t>(index));
  return m;
}

std::vector<std::string> plus(std::string member) {
  auto m = kBase;
  m.push_back(std::move(member));
  return m;
}

}  // namespace

TEST(EntryRecord, GoldenSidecarsAreWrittenByteForByteAndReadBack) {
  Entry plain{"20250314-101500-123456789-0001",
              "Martin 1 · Complète",
              "2025-03-14 11:15:00",
              "Martin 1",
              320,
              256,
              256,
              true,
              false,
              "",
              std::nullopt};
  const std::string plain_text = records_fixture("entry_sidecar.json");
  EXPECT_EQ(records::write_entry_json(plain), plain_text);
  auto read = records::read_entry_map(plain_text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, plain);

  // Covers what the plain entry does not: a pass link, and a note whose quotes, backslash and
  // newline need escaping next to accented letters.
  Entry linked{"20250314-101500-123456789-0002",
               "PD 120 · Partielle",
               "2025-03-14 11:17:30",
               "PD 120",
               640,
               496,
               312,
               false,
               true,
               "Reçue à 14°, \"bruit\" \\ fort\n2e ligne",
               PassLink{"ISS (ZARYA)", 25544, 49876, 12.5, 43.0, "20250314-101500_ISS_el43"}};
  const std::string linked_text = records_fixture("entry_with_pass.json");
  EXPECT_EQ(records::write_entry_json(linked), linked_text);
  read = records::read_entry_map(linked_text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, linked);
}

TEST(EntryRecord, ReadingFollowsKeyClassesAndNamesEachFault) {
  // A missing field is noticed only at the closing brace, while a bad value is reported at its own
  // last character: `"width": -1` ends in column 11. 4294967296 is one more than a u32 holds,
  // whereas lines accepts the largest 64-bit value. In array form only the last element, pass, may
  // be left out, so ten elements read and nine do not.
  struct Case {
    std::string text;
    std::string result;
  } cases[] = {
      {sidecar(kBase), "<ok>"},
      {sidecar(without(9)), "missing field `note` at line 11 column 1"},
      {sidecar(without(0)), "missing field `id` at line 11 column 1"},
      {sidecar(with(1, "\"Title\": \"t\"")), "missing field `title` at line 12 column 1"},
      {sidecar(with(4, "\"width\": -1")), "invalid value: integer `-1`, expected u32 at line 6 column 11"},
      {sidecar(with(4, "\"width\": 320.0")), "invalid type: floating point `320.0`, expected u32 at line 6 column 14"},
      {sidecar(with(4, "\"width\": 4294967296")),
       "invalid value: integer `4294967296`, expected u32 at line 6 column 19"},
      {sidecar(with(6, "\"lines\": 0")), "<ok>"},
      {sidecar(with(6, "\"lines\": 18446744073709551615")), "<ok>"},
      {sidecar(with(7, "\"complete\": 1")), "invalid type: integer `1`, expected a boolean at line 9 column 13"},
      {sidecar(with(9, "\"note\": null")), "invalid type: null, expected a string at line 11 column 12"},
      {sidecar(plus("\"note\": \"\"")), "duplicate field `note` at line 12 column 6"},
      {sidecar(plus("\"later\": {\"a\": [1, {\"b\": null}], \"c\": \"\\u00e9\"}")), "<ok>"},
      {sidecar(plus("\"later\": [1,]")), "trailing comma at line 12 column 13"},
      {sidecar(plus("\"pass\": \"x\"")), "invalid type: string \"x\", expected struct PassLink at line 12 column 11"},
      {sidecar(plus("\"pass\": nulx")), "expected ident at line 12 column 12"},
      {sidecar(plus("\"pass\": {\"norad\": -3}")), "invalid value: integer `-3`, expected u64 at line 12 column 20"},
      {sidecar(plus("\"pass\": {\"satellite\": \"a\", \"satellite\": \"a\"}")),
       "duplicate field `satellite` at line 12 column 38"},
      {"null", "invalid type: null, expected struct Entry at line 1 column 4"},
      {"\xEF\xBB\xBF" + sidecar(kBase), "expected value at line 1 column 1"},
      {sidecar(kBase) + "\n \t\r\n", "<ok>"},
      {sidecar(kBase) + "\n{}", "trailing characters at line 13 column 1"},
      {"[\"a\",\"t\",\"d\",\"m\",1,2,3,true,false,\"\"]", "<ok>"},
      {"[\"a\",\"t\",\"d\",\"m\",1,2,3,true,false,\"\",null]", "<ok>"},
      {"[\"a\",\"t\",\"d\",\"m\",1,2,3,true,false]",
       "invalid length 9, expected struct Entry with 11 elements at line 1 column 34"},
      {"[]", "invalid length 0, expected struct Entry with 11 elements at line 1 column 2"},
      {"[\"a\",\"t\",\"d\",\"m\",1,2,3,true,false,\"\",null,1]", "trailing characters at line 1 column 43"},
      {"[\"a\",\"t\",\"d\",\"m\",1,2,3,true,false,\"\",null,]", "trailing comma at line 1 column 43"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(records::read_entry_map(c.text)), c.result) << c.text;
}

TEST(EntryRecord, PassLinkTakesDefaultsAndAbsentOrNullPassIsNone) {
  auto absent = records::read_entry_map(sidecar(kBase));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->pass);
  auto null = records::read_entry_map(sidecar(plus("\"pass\": null")));
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->pass);
  // An empty object or array still means that there is a pass, with every field at its default,
  // unlike null or an absent key.
  for (std::string value : {"{}", "[]"}) {
    auto empty = records::read_entry_map(sidecar(plus("\"pass\": " + value)));
    ASSERT_TRUE(empty) << empty.error();
    ASSERT_TRUE(empty->pass);
    EXPECT_EQ(*empty->pass, PassLink{});
  }
  // Five of the six elements are given, so the last text stays empty; the integer 10 is accepted
  // for a floating-point elevation.
  auto positional = records::read_entry_map(sidecar(plus("\"pass\": [\"NOAA 19\", 33591, 7, 10, 20.5]")));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(*positional->pass, (PassLink{"NOAA 19", 33591, 7, 10.0, 20.5, ""}));
}

TEST(EntryRecord, NonFiniteElevationsStillGiveAReadableSidecar) {
  // JSON has no notation for NaN or infinity, so the writer puts 0.0 in their place. One elevation
  // is NaN and the other negative infinity, to cover both kinds.
  Entry e{"x", "t", "d", "m", 1, 1, 1, true, false, "", PassLink{"ISS", 25544, 1, std::nan(""), 0.0, "r"}};
  e.pass->elevation_end = -std::numeric_limits<double>::infinity();
  const std::string text = records::write_entry_json(e);
  EXPECT_NE(text.find("\"elevation_start\": 0.0,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"elevation_end\": 0.0,"), std::string::npos) << text;
  auto back = records::read_entry_map(text);
  ASSERT_TRUE(back) << back.error();
  ASSERT_TRUE(back->pass);
  // Fields are compared one by one because the entry read back cannot equal e: its elevations are
  // now zeros.
  EXPECT_EQ(back->pass->satellite, "ISS");
  EXPECT_EQ(back->pass->elevation_start, 0.0);
}

TEST(EntryRecord, UnknownKeysAreSkippedAtAnyDepth) {
  constexpr std::size_t kDepth = 300'000;  // far beyond the 128 levels a known value may open
  // Skipping with one recursive call per bracket could exhaust the stack at this depth; the
  // skipped value must also be well formed, so the brackets balance.
  const std::string deep = std::string(kDepth, '[') + "{\"x\":null}" + std::string(kDepth, ']');
  auto read = records::read_entry_map(sidecar(plus("\"later\": " + deep)));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->id, "a");
  // Known values take their levels from the reader's budget: with two levels, the pass link
  // (the second level) no longer opens.
  const std::string linked = sidecar(plus("\"pass\": {}"));
  core::json::Reader shallow(linked, 2);
  EXPECT_EQ(error_of(records::read_entry_map(shallow)), "recursion limit exceeded at line 12 column 9");
  // One more level is enough for the same text, which fixes the limit exactly: a budget of 3 opens
  // two nested values.
  core::json::Reader enough(linked, 3);
  EXPECT_TRUE(records::read_entry_map(enough));
}
