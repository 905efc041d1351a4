/*
 * Feeds whole texts, TLE sets or OMM records in JSON, to the catalogue parser and compares either
 * the satellites it returns or the exact error text. Small builders assemble the texts, so each
 * table row differs from a valid catalogue in one respect. The first table covers size, count,
 * blanks, names and duplicates, and the second covers faults raised by the readers and the
 * propagator. The last test looks inside the parsed entries and also prepares satellites directly
 * from elements. The cases share only constants, so their order does not matter.
 */
#include "tracking/catalogue.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tracking/omm.hpp"
#include "tracking/oracle.hpp"
#include "tracking/tle.hpp"

namespace {

// The last digit of an element line is a checksum of the 68 characters before it. Changing a digit
// means computing it again, which is why the later ISS line below goes through with_checksum.
constexpr const char* kIss1 = "1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927";
constexpr const char* kIss2 = "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537";
constexpr const char* kMolniya1 = "1 09880U 77021A   06176.56157475  .00000421  00000-0  10000-3 0  9814";
constexpr const char* kMolniya2 = "2 09880  64.5968 349.3786 7069051 270.0229  16.3320  2.00813614112380";
// The ISS a day later: the same NORAD number with another epoch.
const std::string kIssLater1 =
    tracking_test::with_checksum("1 25544U 98067A   08265.51782528 -.00002182  00000-0 -11606-4 0  2920");

// One OMM record; `norad` and `name` are written as given (JSON text).
std::string record(std::string_view norad = "25544", std::string_view name = "\"ISS (ZARYA)\"",
                   std::string_view eccentricity = "0.0004525", std::string_view mean_motion = "15.50103472") {
  // Doubled braces come out as single ones. The arguments follow the order of the placeholders in
  // the text, not that of the parameters, so a field moved in the template must move in the list
  // below too.
  return fmt::format(
      R"({{"OBJECT_NAME":{},"OBJECT_ID":"1998-067A","EPOCH":"2024-05-02T11:52:57.123456","MEAN_MOTION":{},)"
      R"("ECCENTRICITY":{},"INCLINATION":51.6393,"RA_OF_ASC_NODE":182.4183,"ARG_OF_PERICENTER":52.5,)"
      R"("MEAN_ANOMALY":307.6,"EPHEMERIS_TYPE":0,"CLASSIFICATION_TYPE":"U","NORAD_CAT_ID":{},)"
      R"("ELEMENT_SET_NO":999,"REV_AT_EPOCH":45185,"BSTAR":0.00030538,"MEAN_MOTION_DOT":0.00016717,)"
      R"("MEAN_MOTION_DDOT":0}})",
      name, mean_motion, eccentricity, norad);
}

// The records share one NORAD number and differ by name, COPY 0 upwards, so the name in the result
// tells which duplicate was kept.
std::string records(int count, std::string_view norad) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    if (i) text += ",";
    text += record(norad, fmt::format("\"COPY {}\"", i));
  }
  return text + "]";
}

std::string padded(std::string text, std::size_t size) {
  // Adds blanks, which change the size but not the content; a text longer than size would be cut
  // instead.
  text.resize(size, ' ');
  return text;
}

std::string lines(std::initializer_list<std::string_view> parts, std::string_view end = "\n") {
  std::string text;
  // The ending also follows the last part, so a case without a final line end has to be written by
  // hand.
  for (auto p : parts) (text += p) += end;
  return text;
}

struct Entry {
  std::uint64_t norad;
  std::optional<std::string> name;
  // Compares the optional name too: no name and an empty name are different entries.
  bool operator==(const Entry&) const = default;
};

std::string shown(const std::vector<Entry>& entries) {
  std::string s;
  for (const auto& e : entries) s += fmt::format("[{} {}] ", e.norad, e.name ? "\"" + *e.name + "\"" : "none");
  return s;
}

const std::string kCount = "Le catalogue doit contenir 1 à 1000 satellites";
const std::string kIncomplete = "TLE incomplet : deux lignes orbitales sont nécessaires";
const std::string kTooLarge = "Catalogue trop volumineux (2 Mo maximum)";

TEST(Catalogue, TextsAndLimits) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Entry> satellites;  // expected when `error` is empty
    // Left empty for a text that must parse; a non-empty value makes the loop expect a refusal
    // with exactly this message.
    std::string error = {};
  };
  const std::string tle_set = lines({"ISS (ZARYA)", kIss1, kIss2});
  // The size limit counts raw bytes and comes before the content: 2,000,001 blanks are too large,
  // not an empty catalogue. The count limit applies before duplicates are dropped: 1001 records of
  // one satellite are refused, while 1000 are accepted and leave one entry, COPY 0.
  const std::vector<Case> cases = {
      {"2,000,000 bytes", padded(tle_set, 2'000'000), {{25544, "ISS (ZARYA)"}}},
      {"2,000,001 bytes", padded(tle_set, 2'000'001), {}, kTooLarge},
      {"2,000,001 blanks", std::string(2'000'001, ' '), {}, kTooLarge},
      {"2,000,001 bytes of JSON", padded(record(), 2'000'001), {}, kTooLarge},
      {"two byte-order marks, blanks, then an array",
       "\xEF\xBB\xBF\xEF\xBB\xBF \n\t[" + record() + "]",
       {{25544, "ISS (ZARYA)"}}},
      {"one record", "\xC2\xA0" + record() + "\xE3\x80\x80\n", {{25544, "ISS (ZARYA)"}}},
      {"empty array", "[]", {}, kCount},
      {"empty text", "", {}, kCount},
      {"blank text", " \r\n\t\xE2\x80\x83\n", {}, kCount},
      {"byte-order mark alone", "\xEF\xBB\xBF", {}, kCount},
      {"1001 records of one satellite", records(1001, "25544"), {}, kCount},
      {"1000 records of one satellite", records(1000, "25544"), {{25544, "COPY 0"}}},
      {"NORAD number as a string", "[" + record(R"("25544")") + "]", {{25544, "ISS (ZARYA)"}}},
      {"no object name", record("25544", "null"), {{25544, std::nullopt}}},
      {"name line with 0", lines({"0 ISS (ZARYA)", kIss1, kIss2}), {{25544, "ISS (ZARYA)"}}},
      {"every leading 0 removed", lines({"0 0 0 ISS", kIss1, kIss2}), {{25544, "ISS"}}},
      {"a lone 0 is a name", lines({"0", kIss1, kIss2}), {{25544, "0"}}},
      {"no name line", lines({kIss1, kIss2}), {{25544, std::nullopt}}},
      {"sets with and without names",
       lines({kIss1, kIss2, "MOLNIYA 1-36", kMolniya1, kMolniya2}),
       {{25544, std::nullopt}, {9880, "MOLNIYA 1-36"}}},
      {"name and one element line", lines({"ISS (ZARYA)", kIss1}), {}, kIncomplete},
      {"a lone element line", lines({kIss1}), {}, kIncomplete},
      {"trailing name line", lines({"ISS (ZARYA)", kIss1, kIss2, "MOLNIYA 1-36"}), {}, kIncomplete},
      {"CR LF and blank lines",
       "\r\n  ISS (ZARYA)  \r\n" + lines({kIss1, kIss2}, "\r\n") + "\r\n \r\n\r\n" +
           lines({kMolniya1, kMolniya2}, "\r\n"),
       {{25544, "ISS (ZARYA)"}, {9880, std::nullopt}}},
      {"no end of line after the last set", std::string(kIss1) + "\n" + kIss2, {{25544, std::nullopt}}},
      {"first set wins",
       lines({"FIRST", kIss1, kIss2, "MOLNIYA 1-36", kMolniya1, kMolniya2, "SECOND", kIssLater1, kIss2}),
       {{25544, "FIRST"}, {9880, "MOLNIYA 1-36"}}},
      {"first record wins",
       "[" + record("25544", R"("FIRST")") + "," + record("25544", R"("SECOND")") + "]",
       {{25544, "FIRST"}}},
  };
  for (const auto& c : cases) {
    const auto got = tracking::parse_catalogue(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    std::vector<Entry> entries;
    for (const auto& s : *got) entries.push_back({s.elements.norad_id, s.elements.object_name});
    // The vectors are compared in order, so a kept satellite must also hold the place of its first
    // appearance in the text.
    EXPECT_EQ(entries, c.satellites) << c.name << ": " << shown(entries);
  }
}

// The readers' and the propagator's texts arrive unchanged (the JSON reader's behind "OMM invalide : ").
TEST(Catalogue, FaultsOfTheReadersAndThePropagator) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  std::string bad_checksum = kIss1;
  // The right digit is 7, so only the checksum is wrong.
  bad_checksum.back() = '8';
  // Both records carry the same number, and the second has an eccentricity that the propagator
  // refuses.
  const std::string duplicate_unusable = "[" + record() + "," + record("25544", "null", "1.5") + "]";
  // Where the expected text comes from calling a reader on the same input, the row checks that the
  // message is passed on, not its wording. For the bad set after good ones, this also shows that
  // the line number in the message counts within the set, not within the whole text.
  const std::vector<Case> cases = {
      {"unclosed array", "[" + record(), "OMM invalide : " + omm::read("[" + record()).error()},
      {"text after the record", record() + " x", "OMM invalide : " + omm::read(record() + " x").error()},
      {"text after the array", "[" + record() + "]]", "OMM invalide : " + omm::read("[" + record() + "]]").error()},
      {"bad checksum", lines({"ISS", bad_checksum, kIss2}),
       "TLE parse error: Bad line checksum on TLE line 1 between characters 68 and 69"},
      {"element lines swapped", lines({"ISS", kIss2, kIss1}),
       "TLE parse error: Bad first character on TLE line 1 between characters 0 and 1"},
      {"a bad set after good ones", lines({kMolniya1, kMolniya2, "ISS", kIss1, bad_checksum}),
       tle::read("ISS", kIss1, bad_checksum).error()},
      {"eccentricity 1.5", record("25544", "null", "1.5"), "The epoch eccentricity (1.5) is outside the range [0, 1["},
      {"mean motion 0", record("25544", "null", "0.0004525", "0"),
       "The Kozai mean motion calculated from epoch elements is negative"},
      // The duplicate is dropped only after it was prepared.
      {"unusable duplicate", duplicate_unusable, "The epoch eccentricity (1.5) is outside the range [0, 1["},
  };
  for (const auto& c : cases) {
    const auto got = tracking::parse_catalogue(c.text);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
    // An expected text no longer than the prefix would mean that the reader gave no message, and
    // the comparison above would then prove little.
    EXPECT_GT(c.error.size(), std::string_view("OMM invalide : ").size()) << c.name;
  }
}

TEST(Catalogue, KeepsTheElementsAndLabels) {
  const auto catalogue = tracking::parse_catalogue(lines({kIss1, kIss2, "0 MOLNIYA 1-36", kMolniya1, kMolniya2}));
  ASSERT_TRUE(catalogue) << catalogue.error();
  ASSERT_EQ(catalogue->size(), 2u);
  // The set has no name line, so the elements must equal those read with no name at all.
  EXPECT_EQ((*catalogue)[0].elements, *tle::read(std::nullopt, kIss1, kIss2));
  EXPECT_EQ((*catalogue)[0].propagator.epoch, (*catalogue)[0].elements.epoch);
  // 2.00813614 revolutions a day make a period of about 717 minutes, well over the 225 minutes at
  // which SGP4 switches to its deep-space terms.
  EXPECT_TRUE((*catalogue)[1].propagator.deep_space);
  EXPECT_EQ(orbit::satellite_label((*catalogue)[0]), "NORAD 25544");
  EXPECT_EQ(orbit::satellite_label((*catalogue)[1]), "MOLNIYA 1-36");

  auto empty_name = *orbit::satellite_from_elements(*tle::read("", kIss1, kIss2));
  // An empty name is still a name: the label falls back to the NORAD number only when there is
  // none.
  EXPECT_EQ(orbit::satellite_label(empty_name), "");
  auto e = *tle::read(std::nullopt, kIss1, kIss2);
  // The upper bound itself is excluded, so exactly 1 must be refused.
  e.eccentricity = 1.0;
  const auto refused = orbit::satellite_from_elements(e);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The epoch eccentricity (1) is outside the range [0, 1[");
}

}  // namespace
