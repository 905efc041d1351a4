/*
 * Checks the JSON sheet of a satellite pass in both directions. One fully filled record is
 * compared with a golden file as text and, after reading, as a value, so a change of key order,
 * spacing or number format shows up at once. A table then pins the exact error text and column of
 * malformed sheets, and the last test shows that NaN and infinities are replaced on writing,
 * because the reader refuses null for a number.
 */
#include "records/pass_record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixture.hpp"

namespace {

using records::PassImage;
using records::PassRecord;

// Has to agree with pass_sheet.json value for value; change both together. The fractions, such as
// 48.125 and -21.25, are exact in binary, so comparing with == after a round trip does not depend
// on rounding.
PassRecord sample_sheet() {
  PassRecord p;
  p.satellite = "ISS (ZARYA)";
  p.norad = 25544;
  p.orbit = 49876;
  p.aos = "2025-03-14T10:15:00Z";
  p.los = "2025-03-14T10:25:30Z";
  p.predicted_maximum = 43.5;
  p.maximum = 44.25;
  p.aos_azimuth = 212.0;
  p.maximum_azimuth = 135.5;
  p.los_azimuth = 48.125;
  p.frequency = 145800000;
  p.doppler_auto = true;
  p.input = "USB Audio CODEC";
  p.wav = "20250314-101500_ISS (ZARYA)_el43.wav";
  p.audio_start = "2025-03-14T10:15:01Z";
  p.sample_rate = 48000;
  p.duration_s = 630.5;
  p.silence_filled_s = 0.0;
  p.peak_dbfs = -3.5f;
  p.rms_dbfs = -21.25f;
  p.images = {
      PassImage{"20250314-101700-000000001-0001", "PD 120", true, 496, "2025-03-14T10:17:00Z", 20.5, 38.0, false},
      PassImage{"20250314-102000-000000001-0002", "PD 120", false, 120, "2025-03-14T10:20:00Z", 41.0, 44.0, true},
  };
  return p;
}

}  // namespace

TEST(PassRecordSheet, GoldenSheetIsWrittenByteForByteAndReadBack) {
  const std::string text = records_fixture("pass_sheet.json");
  EXPECT_EQ(records::write_pass_record_json(sample_sheet()), text);
  auto read = records::read_pass_record_map(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, sample_sheet());
  // An empty picture list is written as [] on the same line.
  PassRecord empty;
  // images is the last key of the sheet, which is why the closing brace follows directly on the
  // next line.
  EXPECT_NE(records::write_pass_record_json(empty).find("\"images\": []\n}"), std::string::npos);
}

TEST(PassRecordSheet, EveryKeyIsDefaultedAndFaultsAreNamed) {
  struct Case {
    std::string text;
    std::string result;
  } cases[] = {
      {"{}", "<ok>"},
      {"[]", "<ok>"},
      {"{\"images\": null}", "invalid type: null, expected a sequence at line 1 column 15"},
      {"{\"images\": {}}", "invalid type: map, expected a sequence at line 1 column 11"},
      {"{\"images\": [3]}", "invalid type: integer `3`, expected struct PassImage at line 1 column 13"},
      {"{\"images\": [{}, {\"lines\": -1}]}", "invalid value: integer `-1`, expected u64 at line 1 column 28"},
      {"{\"images\": [{\"id\": \"a\", \"id\": \"a\"}]}", "duplicate field `id` at line 1 column 28"},
      {"{\"sample_rate\": 48000.0}", "invalid type: floating point `48000.0`, expected u32 at line 1 column 23"},
      {"{\"frequency\": 1.5e8}", "invalid type: floating point `150000000.0`, expected u64 at line 1 column 19"},
      {"{\"norad\": -1}", "invalid value: integer `-1`, expected u64 at line 1 column 12"},
      {"{\"maximum\": null}", "invalid type: null, expected f64 at line 1 column 16"},
      {"{\"doppler_auto\": true, \"doppler_auto\": true}", "duplicate field `doppler_auto` at line 1 column 37"},
      {"{\"future_key\": {\"nested\": [[], {}]}, \"future_key\": 2}", "<ok>"},
      {"\"sheet\"", "invalid type: string \"sheet\", expected struct PassRecord at line 1 column 7"},
  };
  // A scalar of the wrong type is reported at its last character: in {"sample_rate": 48000.0} the
  // number fills columns 17 to 23, giving 23. A map is refused before its brace is consumed, so
  // {"images": {}} gives 11 although the brace is at 12. A known key given twice fails even with
  // equal values, while the repeated future_key passes.
  for (const auto& c : cases) EXPECT_EQ(error_of(records::read_pass_record_map(c.text)), c.result) << c.text;

  auto empty = records::read_pass_record_map("{}");
  EXPECT_EQ(*empty, PassRecord{});
  auto one = records::read_pass_record_map("{\"images\": [{}], \"peak_dbfs\": -12}");
  ASSERT_TRUE(one);
  ASSERT_EQ(one->images.size(), 1u);
  EXPECT_EQ(one->images[0], PassImage{});
  EXPECT_EQ(one->peak_dbfs, -12.0f);
  // Elements fill the fields in list order: satellite, norad, orbit. The array may stop there
  // because the later fields are defaulted, so aos stays empty.
  auto positional = records::read_pass_record_map("[\"NOAA 19\", 33591, 7]");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->satellite, "NOAA 19");
  EXPECT_EQ(positional->orbit, 7u);
  EXPECT_EQ(positional->aos, "");
}

TEST(PassRecordSheet, NonFiniteNumbersAreWrittenSoTheSheetStillReads) {
  // Starting from filled values proves the replacement: maximum was 44.25 before it became NaN,
  // and it reads back as 0.0.
  PassRecord p = sample_sheet();
  p.maximum = std::nan("");
  p.duration_s = std::numeric_limits<double>::infinity();
  p.peak_dbfs = -std::numeric_limits<float>::infinity();
  p.rms_dbfs = std::nanf("");
  p.images[1].elevation_end = std::nan("");
  const std::string text = records::write_pass_record_json(p);
  EXPECT_EQ(text.find("null"), std::string::npos) << text;
  auto back = records::read_pass_record_map(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->maximum, 0.0);
  EXPECT_EQ(back->duration_s, 0.0);
  // A level that is not finite comes back as -120 and not as 0, which in dBFS would mean full
  // scale.
  EXPECT_EQ(back->peak_dbfs, -120.0f);
  EXPECT_EQ(back->rms_dbfs, -120.0f);
  EXPECT_EQ(back->images.size(), 2u);
  EXPECT_EQ(back->images[1].elevation_end, 0.0);
}
