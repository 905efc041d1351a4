/*
 * Checks the reception history, a text with one JSON record per line. Single lines go through
 * read_line, which shows the exact form written, the accepted object and array forms and the error
 * for each malformed one. Whole histories go through read_history_text or read_history_file, which
 * split the input, collect good records in order and note each bad line with its number and error
 * instead of failing.
 */
#include "records/reception.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace {

using records::Reception;

// Reads one record from the complete text. The line feed that write_reception_line adds may stay
// on the end, since white space after the record is accepted.
core::Result<Reception> read_line(std::string_view text) {
  return records::read_whole(text, [](core::json::Reader& r) { return records::read_reception_map(r); });
}

}  // namespace

TEST(ReceptionHistory, LineFormIsCompactWithOneLineFeed) {
  Reception r{"2026-05-14T09:41:07Z", "F4ABC", 437550000, "DRM QAM16", "photo\n1.jpg", "photo.png"};
  // The line feed inside the file name is written as a backslash and an n, so the only real line
  // feed is the one that ends the record. Without that escape one record would split into two
  // broken lines.
  EXPECT_EQ(records::write_reception_line(r),
            "{\"utc\":\"2026-05-14T09:41:07Z\",\"call\":\"F4ABC\",\"hz\":437550000,\"mode\":\"DRM QAM16\","
            "\"file\":\"photo\\n1.jpg\",\"png\":\"photo.png\"}\n");
  r.hz.reset();
  const std::string line = records::write_reception_line(r);
  EXPECT_NE(line.find("\"hz\":null,"), std::string::npos);
  auto back = read_line(line);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);
}

TEST(ReceptionHistory, FixtureKeepsGoodLinesInOrderAndSkipsBadOnes) {
  const auto history = records::read_history_text(records_fixture("history.jsonl"));
  ASSERT_EQ(history.records.size(), 4u);
  EXPECT_EQ(records::read_history_file(std::string(QUELMAR_FIXTURES_DIR) + "/records/history.jsonl").records,
            history.records);
  EXPECT_TRUE(records::read_history_file(std::string(QUELMAR_FIXTURES_DIR) + "/records/none.jsonl").records.empty());
  EXPECT_EQ(history.records[0].call, "F4ABC");  // CRLF line
  EXPECT_EQ(history.records[0].hz, 437550000u);
  EXPECT_EQ(history.records[1].call, "ON4XYZ");  // hz null, extra key
  EXPECT_FALSE(history.records[1].hz);
  EXPECT_EQ(history.records[2].call, "G0BBB");  // hz absent
  EXPECT_FALSE(history.records[2].hz);
  EXPECT_EQ(history.records[3].call, "HB9D");  // array form, no final line feed
  EXPECT_EQ(history.records[3].png, "d.png");

  struct Skipped {
    std::size_t line;
    std::string error;
  } expected[] = {
      {2, "EOF while parsing a value at line 1 column 0"},
      {4, "EOF while parsing a string at line 1 column 63"},
      {5, "EOF while parsing a value at line 1 column 3"},
      {7, "missing field `png` at line 1 column 73"},
      {8, "invalid value: integer `-5`, expected u64 at line 1 column 51"},
      {9, "trailing characters at line 1 column 63"},
  };
  // Stops the test on a different count, so the loop below cannot index past the end of skipped.
  ASSERT_EQ(history.skipped.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(history.skipped[i].line, expected[i].line);
    EXPECT_EQ(history.skipped[i].error, expected[i].error);
  }
}

TEST(ReceptionHistory, LineRulesAndWholeFileRules) {
  struct Case {
    std::string text;
    std::string result;
  } cases[] = {
      {"{\"utc\":\"u\",\"call\":\"c\",\"hz\":1,\"mode\":\"m\",\"file\":\"f\",\"png\":\"p\"}", "<ok>"},
      {"{\"utc\":\"u\",\"utc\":\"u\"}", "duplicate field `utc` at line 1 column 16"},
      // An optional key given twice fails too, even with two equal nulls.
      {"{\"utc\":\"u\",\"hz\":null,\"hz\":null}", "duplicate field `hz` at line 1 column 25"},
      {"{\"call\":\"c\"}", "missing field `utc` at line 1 column 12"},
      {"{\"utc\":\"u\",\"call\":\"c\",\"hz\":1.0,\"mode\":\"m\",\"file\":\"f\",\"png\":\"p\"}",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 30"},
      {"{\"utc\":\"u\",\"call\":\"c\",\"hz\":\"1\",\"mode\":\"m\",\"file\":\"f\",\"png\":\"p\"}",
       "invalid type: string \"1\", expected u64 at line 1 column 30"},
      {"[\"u\",\"c\",null,\"m\",\"f\"]",
       "invalid length 5, expected struct Reception with 6 elements at line 1 column 22"},
      {"[\"u\",\"c\"]", "invalid length 2, expected struct Reception with 6 elements at line 1 column 9"},
      {"[\"u\",\"c\",1,\"m\",\"f\",\"p\",7]", "trailing characters at line 1 column 24"},
      {"42", "invalid type: integer `42`, expected struct Reception at line 1 column 2"},
  };
  // In array form the length error gives the position of the first element that may not be
  // missing. ["u","c"] fails with 2 because hz, although it may be null, has to be present there.
  for (const auto& c : cases) EXPECT_EQ(error_of(read_line(c.text)), c.result) << c.text;

  EXPECT_TRUE(records::read_history_text("").records.empty());
  // A lone line feed is one empty line and is reported as skipped, whereas the line feed after the
  // last record below does not add a record.
  EXPECT_TRUE(records::read_history_text("\n").skipped.size() == 1);
  const std::string good = "[\"u\",\"c\",null,\"m\",\"f\",\"p\"]\n";
  EXPECT_EQ(records::read_history_text(good + good).records.size(), 2u);
  // Bad JSON costs one line, but a byte that is not UTF-8 rejects the whole text, so the good
  // lines on both sides are lost as well.
  EXPECT_TRUE(records::read_history_text(good + "\"\xFF\"\n" + good).records.empty());  // not UTF-8: empty history
}
