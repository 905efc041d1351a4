/*
 * Feeds JSON texts to omm::read and checks either the elements it returns or the exact wording and
 * column of its error. Most texts come from one complete record, which the helpers extend with
 * extra keys or alter by swapping a fragment, so that a test differs from valid input in one known
 * place. A single object and an array both give a list of elements. The last test also limits the
 * time taken to detect repeated keys in a very large record.
 */
#include "tracking/omm.hpp"

#include <chrono>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

// Every key, `extra` inserted before the last one.
std::string record(std::string_view extra = "", std::string_view name = "\"OBJECT_NAME\":\"ISS (ZARYA)\",") {
  // Doubled braces print as single ones. Both `name` and `extra` must bring their own trailing
  // comma, so that an empty string removes the key and still leaves valid JSON.
  return fmt::format(
      R"({{{}"OBJECT_ID":"1998-067A","EPOCH":"2024-05-02T11:52:57.123456","MEAN_MOTION":15.50103472,)"
      R"("ECCENTRICITY":0.0004525,"INCLINATION":51.6393,"RA_OF_ASC_NODE":182.4183,"ARG_OF_PERICENTER":52.5,)"
      R"("MEAN_ANOMALY":307.6,"EPHEMERIS_TYPE":0,"CLASSIFICATION_TYPE":"U","NORAD_CAT_ID":25544,)"
      R"("ELEMENT_SET_NO":999,"REV_AT_EPOCH":45185,"BSTAR":0.00030538,"MEAN_MOTION_DOT":0.00016717,{})"
      R"("MEAN_MOTION_DDOT":0}})",
      name, extra);
}

// Changes the first occurrence only. The fragment must be present, so a change to the text of
// record() has to be carried over to the callers.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(OmmReader, ReadsOneRecordOrAnArray) {
  const auto one = omm::read(record());
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->size(), 1u);
  const auto& e = one->front();
  EXPECT_EQ(e.object_name, "ISS (ZARYA)");
  EXPECT_EQ(e.object_id, "1998-067A");
  EXPECT_EQ(e.norad_id, 25544u);
  // The fraction .123456 is given in nanoseconds, hence 123,456,000.
  EXPECT_EQ(e.epoch, *core::from_date_time({2024, 5, 2, 11, 52, 57, 123'456'000, 0}));
  // Exact equality is intended: the decimal text and the literal here must round to the same
  // double.
  EXPECT_EQ(e.mean_motion, 15.50103472);
  EXPECT_EQ(e.eccentricity, 0.0004525);
  EXPECT_EQ(e.bstar, 0.00030538);
  EXPECT_EQ(e.element_set_no, 999u);
  EXPECT_EQ(e.rev_at_epoch, 45185u);

  // Whitespace around the array and between its elements is accepted.
  const auto many = omm::read(" [" + record() + ",\n" + record() + "] ");
  ASSERT_TRUE(many) << many.error();
  EXPECT_EQ(many->size(), 2u);
  // An empty array is a success with no records, unlike an empty text, which is an error.
  EXPECT_EQ(omm::read("[]")->size(), 0u);
}

TEST(OmmReader, NumbersMayBeStringsAndNamesMayBeMissing) {
  // Quoted numbers may take forms that bare JSON numbers cannot, such as .1845686 without a
  // leading zero. The name is null here and the identifier is absent; both must read as no value.
  auto as_strings = omm::read(
      R"({"OBJECT_NAME":null,"EPOCH":"2020-10-13T04:52:48.472320","MEAN_MOTION":"10.84869164",)"
      R"("ECCENTRICITY":".1845686","INCLINATION":"34.2443","RA_OF_ASC_NODE":"225.5254","ARG_OF_PERICENTER":"162.2516",)"
      R"("MEAN_ANOMALY":"205.2356","EPHEMERIS_TYPE":"0","CLASSIFICATION_TYPE":"C","NORAD_CAT_ID":"5",)"
      R"("ELEMENT_SET_NO":"999","REV_AT_EPOCH":"21814","BSTAR":"-.22483E-4","MEAN_MOTION_DOT":"-1.6E-7",)"
      R"("MEAN_MOTION_DDOT":"0"})");
  ASSERT_TRUE(as_strings) << as_strings.error();
  const auto& e = as_strings->front();
  EXPECT_FALSE(e.object_name);
  EXPECT_FALSE(e.object_id);
  EXPECT_EQ(e.norad_id, 5u);
  EXPECT_EQ(e.classification, elements::Classification::Classified);
  EXPECT_EQ(e.eccentricity, 0.1845686);
  EXPECT_EQ(e.bstar, -0.22483e-4);
  EXPECT_EQ(e.mean_motion_dot, -1.6e-7);
  EXPECT_EQ(e.epoch, *core::from_date_time({2020, 10, 13, 4, 52, 48, 472'320'000, 0}));

  // The reverse of the record above: the name key is absent and the identifier is null.
  const auto nameless = omm::read(replaced(record("", ""), R"("OBJECT_ID":"1998-067A")", R"("OBJECT_ID":null)"));
  ASSERT_TRUE(nameless) << nameless.error();
  EXPECT_FALSE(nameless->front().object_name);
  EXPECT_FALSE(nameless->front().object_id);
  // Unknown keys are skipped whatever they hold.
  EXPECT_TRUE(omm::read(record(R"("CENTER_NAME":{"a":[1,2,{"b":null}]},"TLE_LINE0":"0 ISS",)")));
}

// The column just after the last occurrence of `fragment`.
std::size_t after(const std::string& text, std::string_view fragment) { return text.rfind(fragment) + fragment.size(); }

TEST(OmmReader, Faults) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const std::string full = record();
  // The record already holds an EPOCH and the extra one comes later, so the added key is the one
  // reported, and the backward search in after() finds it.
  const std::string twice = record(R"("EPOCH":"2024-05-02T11:52:57",)");
  const std::string unknown_twice = record(R"("X":1,"X":2,)");
  const std::string classification = replaced(full, R"("CLASSIFICATION_TYPE":"U")", R"("CLASSIFICATION_TYPE":"X")");
  const std::string bstar = replaced(full, R"("BSTAR":0.00030538)", R"("BSTAR":"1e-4x")");
  // Common number parsers accept "inf", so the reader has to refuse values that are not finite by
  // itself.
  const std::string infinite = replaced(full, R"("BSTAR":0.00030538)", R"("BSTAR":"inf")");
  // Columns count from 1, and a fault about a whole value is placed on its last character: in
  // {"NORAD_CAT_ID":25544.0} the number fills columns 17 to 23, so the error says 23. A missing
  // key is noticed only at the closing brace, column 18 in {"NORAD_CAT_ID":1}. Trailing text is
  // reported at its first character that is not a space, which is two past the record's size when
  // one space comes between.
  const std::vector<Case> cases = {
      // Right after the repeated key, as the strict reader places every fault about a whole value.
      {"duplicate key", twice, fmt::format("duplicate field `EPOCH` at line 1 column {}", after(twice, R"("EPOCH")"))},
      {"duplicate unknown key", unknown_twice,
       fmt::format("duplicate field `X` at line 1 column {}", after(unknown_twice, R"("X")"))},
      {"trailing text", full + " x", fmt::format("trailing characters at line 1 column {}", full.size() + 2)},
      {"second value", full + full, fmt::format("trailing characters at line 1 column {}", full.size() + 1)},
      {"missing key", R"({"NORAD_CAT_ID":1})", "missing field `CLASSIFICATION_TYPE` at line 1 column 18"},
      {"classification", classification,
       fmt::format("unknown variant `X`, expected one of `U`, `C`, `S` at line 1 column {}",
                   after(classification, R"("X")"))},
      {"number text", bstar,
       fmt::format("invalid value: string \"1e-4x\", expected a number at line 1 column {}",
                   after(bstar, R"("1e-4x")"))},
      {"infinite text", infinite,
       fmt::format("invalid value: string \"inf\", expected a number at line 1 column {}",
                   after(infinite, R"("inf")"))},
      {"norad float", R"({"NORAD_CAT_ID":25544.0})",
       "invalid type: floating point `25544.0`, expected an unsigned integer at line 1 column 23"},
      {"norad text", R"({"NORAD_CAT_ID":"-1"})",
       "invalid value: string \"-1\", expected an unsigned integer at line 1 column 20"},
      {"epoch", R"({"EPOCH":"2024-13-01T00:00:00"})",
       "invalid value: string \"2024-13-01T00:00:00\", expected an ISO 8601 date and time at line 1 column 30"},
      {"epoch beyond the clock", R"({"EPOCH":"9999-01-01T00:00:00"})",
       "invalid value: string \"9999-01-01T00:00:00\", expected an ISO 8601 date and time at line 1 column 30"},
      {"name of the wrong type", R"({"OBJECT_NAME":5})",
       "invalid type: integer `5`, expected a string at line 1 column 16"},
      {"not a record", "5",
       "invalid type: integer `5`, expected an OMM record or a sequence of OMM records at line 1 column 1"},
      {"array element", "[5]", "invalid type: integer `5`, expected an OMM record at line 1 column 2"},
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"byte-order mark", "\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    const auto r = omm::read(c.text);
    // Stops at the first text wrongly accepted, since only a failed result has an error to read.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(OmmReader, ManyUnknownKeysAreCheckedForRepeatsQuickly) {
  // A record of 100,000 distinct unknown keys (1 MB); comparing each key with every earlier one
  // takes some twenty seconds.
  std::string extra;
  for (int i = 0; i < 100'000; ++i) extra += fmt::format(R"("K{}":0,)", i);
  const std::string text = record(extra);
  // The clock starts once the text is built, so that only the reading is timed.
  const auto start = std::chrono::steady_clock::now();
  const auto r = omm::read(text);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error();
  EXPECT_LT(elapsed, std::chrono::seconds(3));
  // K7 was the eighth of the added keys, so its repeat is found only if early keys are still
  // remembered after all the others. Only the start of the message is compared, leaving out the
  // column.
  const auto repeated = omm::read(record(extra + R"("K7":1,)"));
  ASSERT_FALSE(repeated);
  EXPECT_TRUE(repeated.error().starts_with("duplicate field `K7` at line 1 column ")) << repeated.error();
}

}  // namespace
