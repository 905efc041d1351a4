/*
 * Checks the conversion between a Station and a Value tree in both directions. The first tests
 * write the default and the changed fixture with station_to_value, look at the kinds and keys in
 * the tree, and read it back with station_from_value. The later ones feed hand-written trees to
 * station_from_value, as objects and as arrays, and compare the record or the exact error. The
 * tree is already parsed by then, so these errors carry no line or column.
 */
#include "profile/station_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "profile/changed_station.hpp"

namespace {

using station::Station;
using station::Value;

// Turns the JSON text of a row into the tree that the reader under test takes. Syntax is dealt
// with here, so the rows hold well-formed JSON whose content may still be refused.
Value tree(const char* json) { return Value::parse(json); }

// Guards the other tests. If a fixture field equalled its default, a conversion that lost the
// field would still compare equal after a round trip, so a new field needs a differing value in
// changed_station().
TEST(StationValue, EveryFieldOfTheFixtureDiffersFromTheDefault) {
  const Value changed = station::station_to_value(test_profile::changed_station());
  const Value plain = station::station_to_value(station::default_station());
  // Together with the lookup of each listed key below, the size check shows that the tree has no
  // key beyond those in kStationKeys.
  ASSERT_EQ(changed.size(), station::kStationFieldCount);
  for (std::string_view key : station::kStationKeys)
    EXPECT_NE(changed.at(std::string(key)), plain.at(std::string(key))) << key;
}

// Writes a record to a tree and reads it back without loss. Unlike the JSON text, the tree
// includes the credentials, so the fixture can be compared whole, with nothing cleared first.
TEST(StationValue, RoundTripGivesAnEqualRecord) {
  for (const Station& s : {station::default_station(), test_profile::changed_station()}) {
    auto back = station::station_from_value(station::station_to_value(s));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
  }
  // A 32-bit float travels as its exact widening.
  Station s;
  // 0.3f is not the double 0.3 but about 0.3000000119. The tree must hold that widened value,
  // since narrowing it gives back the same float; comparing with the literal 0.3 would fail.
  s.monitor_volume = 0.3f;
  const Value t = station::station_to_value(s);
  EXPECT_EQ(t.at("monitor_volume").get<double>(), static_cast<double>(0.3f));
  EXPECT_EQ(station::station_from_value(t)->monitor_volume, 0.3f);
}

// Pins how values are stored, which a round trip alone would not show: a wrong number kind or key
// name used by both directions would still come back equal.
TEST(StationValue, TreeHoldsTheStoredKindsInKeyOrder) {
  const Value t = station::station_to_value(test_profile::changed_station());
  // Starting from an empty string makes the first comparison demand a non-empty key. The strict
  // comparison then requires ascending keys without repeats.
  std::string previous;
  for (auto it = t.begin(); it != t.end(); ++it) {
    EXPECT_LT(previous, it.key());
    previous = it.key();
  }
  // Signed and unsigned integers are separate kinds in the tree. The fixture uses the extremes:
  // the smallest int64 needs the signed kind, and 18446744073709551615, the largest uint64, fits
  // no signed 64-bit integer.
  EXPECT_TRUE(t.at("meteo_fetch").is_number_integer() && !t.at("meteo_fetch").is_number_unsigned());
  EXPECT_EQ(t.at("meteo_fetch").get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(t.at("frequency").is_number_unsigned());
  EXPECT_EQ(t.at("frequency").get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(t.at("orbit_fetch"), tree("[-5, 9223372036854775807]"));
  // Code 0 is a real value and must stay distinct from no code, which the last line of this test
  // expects as null. A writer that tested the number instead of its presence would mix them up.
  EXPECT_EQ(t.at("sstv_mode_vis"), Value(0u));
  // The field auto_lookup is stored under the key auto. Comparing the dumped text pins the key
  // names and their order as well as the values.
  EXPECT_EQ(t.at("callbook").dump(),
            R"({"auto":false,"hamqth_password":"hp","hamqth_user":"hu","qrz_password":"qp","qrz_user":"qu"})");
  // The repeated Qrz is deliberate input: the selection is a list, not a set, and keeps both order
  // and duplicates.
  EXPECT_EQ(t.at("logbooks").at("selected"), tree(R"(["Qrz","Adif","Qrz","Lotw"])"));
  EXPECT_EQ(t.at("logbooks").at("n1mm"), tree(R"({"host":"","port":0})"));
  EXPECT_TRUE(station::station_to_value(Station{}).at("sstv_mode_vis").is_null());
}

// Null is refused for f32 and f64 fields, so a NaN or infinity stored as null would make the whole
// record unreadable. station_to_value therefore puts in the field's default, such as 0.3 for
// monitor_volume, and the copy can be read.
TEST(StationValue, NonFiniteFloatsAreReplacedByTheirDefaultSoTheCopyReadsBack) {
  Station s = test_profile::changed_station();
  s.sstv_rx_gain_db = std::numeric_limits<float>::quiet_NaN();
  s.monitor_volume = std::numeric_limits<float>::infinity();
  s.sstv_clock_ppm = -std::numeric_limits<double>::infinity();
  // A map entry has no default of its own in the record, so it becomes 0.0 and keeps its key. The
  // finite entry called callsign must come through unchanged, as checked below.
  s.sstv_clock_calibrations["Carte"] = std::numeric_limits<double>::quiet_NaN();
  auto back = station::station_from_value(station::station_to_value(s));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->sstv_rx_gain_db, 0.0f);
  EXPECT_EQ(back->monitor_volume, 0.3f);
  EXPECT_EQ(back->sstv_clock_ppm, 0.0);
  EXPECT_EQ(back->sstv_clock_calibrations.at("Carte"), 0.0);
  EXPECT_EQ(back->sstv_clock_calibrations.at("callsign"), 1e16);
  // The tree's own rule: a non-finite float put into it is null.
  EXPECT_TRUE(station::clock_calibrations_to_value({{"x", INFINITY}}).at("x").is_null());
}

// One row of the table below. An empty check, written as nullptr, asks for a failure with exactly
// the given error.
struct Case {
  const char* json;
  std::function<bool(const Station&)> check;  // success expected when set
  std::string error;                          // else this error
};

// Applies the field rules to trees: missing keys take defaults, unknown keys are ignored, integers
// must be in range and not floats, and nested records may be objects or arrays. Some messages are
// specific to the tree. Three numbers for orbit_fetch give "invalid length 3" because the element
// count is known, and a bare 3 as log target is named by its type.
TEST(StationValue, ObjectAndPositionalCases) {
  const Station def;
  // Two rows are easy to misread. With {"port":"a","baud":"b"} both values are wrong, but the
  // error is about baud, because the tree is walked in key order and not in the order of the text.
  // And 1e300 is too large for a 32-bit float, yet ui_scale accepts it and becomes infinity
  // instead of failing.
  const Case cases[] = {
      {"{}", [&](const Station& s) { return s == def; }, ""},
      {"[]", [&](const Station& s) { return s == def; }, ""},
      {R"({"Callsign":"F4X","zz":{"a":[1,{"b":null}]}})", [&](const Station& s) { return s == def; }, ""},
      {R"({"port":65535})", [](const Station& s) { return s.port == 65535; }, ""},
      {R"({"port":65536})", nullptr, "invalid value: integer `65536`, expected u16"},
      {R"({"port":-1})", nullptr, "invalid value: integer `-1`, expected u16"},
      {R"({"port":5.0})", nullptr, "invalid type: floating point `5.0`, expected u16"},
      {R"({"monitor_volume":1})", [](const Station& s) { return s.monitor_volume == 1.0f; }, ""},
      {R"({"sstv_clock_ppm":-3})", [](const Station& s) { return s.sstv_clock_ppm == -3.0; }, ""},
      {R"({"monitor_volume":null})", nullptr, "invalid type: null, expected f32"},
      {R"({"sstv_clock_ppm":null})", nullptr, "invalid type: null, expected f64"},
      {R"({"ui_scale":1e300})", [](const Station& s) { return std::isinf(s.ui_scale) && s.ui_scale > 0; }, ""},
      {R"({"alerts":"true"})", nullptr, "invalid type: string \"true\", expected a boolean"},
      {R"({"alerts":1})", nullptr, "invalid type: integer `1`, expected a boolean"},
      {R"({"callsign":null})", nullptr, "invalid type: null, expected a string"},
      {R"({"meteo_fetch":-5})", [](const Station& s) { return s.meteo_fetch == -5; }, ""},
      {R"({"meteo_fetch":9223372036854775808})", nullptr, "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"voice_bitrate":-2147483649})", nullptr, "invalid value: integer `-2147483649`, expected i32"},
      {R"({"sstv_mode_vis":null})", [](const Station& s) { return !s.sstv_mode_vis; }, ""},
      {R"({"sstv_mode_vis":44})", [](const Station& s) { return s.sstv_mode_vis == 44; }, ""},
      {R"({"sstv_mode_vis":300})", nullptr, "invalid value: integer `300`, expected u8"},
      {R"({"sstv_mode_vis":-1})", nullptr, "invalid value: integer `-1`, expected u8"},
      {R"({"sstv_mode_vis":44.0})", nullptr, "invalid type: floating point `44.0`, expected u8"},
      {R"({"callbook":{}})", [](const Station& s) { return s.callbook == station::Credentials{}; }, ""},
      {R"({"port":4533})", [](const Station& s) { return s.callbook.auto_lookup && s.port == 4533; }, ""},
      {R"({"turbo_tx":{}})", [](const Station& s) { return s.turbo_tx == station::Choice{}; }, ""},
      {R"({"turbo_tx":[]})", [](const Station& s) { return s.turbo_tx == station::Choice{}; }, ""},
      {R"({"drm_tx":[0,4]})", [](const Station& s) { return s.drm_tx.mode == 0 && s.drm_tx.qam == 4 && s.drm_tx.wide; },
       ""},
      {R"({"drm_tx":7})", nullptr, "invalid type: integer `7`, expected struct Choice"},
      {R"({"logbooks":5})", nullptr, "invalid type: integer `5`, expected struct LogSettings"},
      {R"({"logbooks":{"n1mm":{"host":"h"}}})",
       [](const Station& s) { return s.logbooks.n1mm == station::Udp{"h", 2333} && s.logbooks.hrd.port == 2333; }, ""},
      {R"({"logbooks":{"n1mm":["h"]}})", [](const Station& s) { return s.logbooks.n1mm == station::Udp{"h", 2333}; },
       ""},
      {R"({"logbooks":{}})", [](const Station& s) { return s.logbooks == logbook::default_log_settings(); }, ""},
      {R"({"logbooks":{"n1mm":"h"}})", nullptr, "invalid type: string \"h\", expected struct Udp"},
      {R"({"port":"a","baud":"b"})", nullptr, "invalid type: string \"b\", expected u32"},
      {R"({"orbit_fetch":[1,-2]})", [](const Station& s) { return s.orbit_fetch[0] == 1 && s.orbit_fetch[1] == -2; },
       ""},
      {R"({"orbit_fetch":[1,2,3]})", nullptr, "invalid length 3, expected fewer elements in array"},
      {R"({"orbit_fetch":[1]})", nullptr, "invalid length 1, expected an array of length 2"},
      {R"({"orbit_fetch":[]})", nullptr, "invalid length 0, expected an array of length 2"},
      {R"({"orbit_fetch":{}})", nullptr, "invalid type: map, expected an array of length 2"},
      {R"({"sstv_clock_calibrations":{"A":3,"callsign":1.5}})",
       [](const Station& s) {
         // The integer 3 is accepted as a double, and the map key callsign must not spill over
         // into the record's field of the same name.
         return s.sstv_clock_calibrations == std::map<std::string, double>{{"A", 3.0}, {"callsign", 1.5}} &&
                s.callsign.empty();
       },
       ""},
      {R"({"sstv_clock_calibrations":{"A":"x"}})", nullptr, "invalid type: string \"x\", expected f64"},
      {R"({"sstv_clock_calibrations":{"A":null}})", nullptr, "invalid type: null, expected f64"},
      {R"({"sstv_clock_calibrations":[]})", nullptr, "invalid type: sequence, expected a map"},
      {R"({"arm_satellites":[[43017],{"norad":57166,"auto":true}]})",
       [](const Station& s) {
         // The array [43017] sets norad alone, and the object sets norad and auto. Name and
         // frequency are fixed defaults that do not depend on the number, so both entries read ISS
         // (ZARYA) and 437550000.
         return s.arm_satellites == std::vector<station::ArmedSatellite>{{43017, "ISS (ZARYA)", 437550000, false},
                                                                         {57166, "ISS (ZARYA)", 437550000, true}};
       },
       ""},
      {R"({"arm_satellites":[{}]})",
       [](const Station& s) { return s.arm_satellites == std::vector<station::ArmedSatellite>{{}}; }, ""},
      {R"({"arm_satellites":{}})", nullptr, "invalid type: map, expected a sequence"},
      {R"({"arm_satellites":["x"]})", nullptr, "invalid type: string \"x\", expected struct ArmedSatellite"},
      {R"({"arm_satellites":[{"norad":-1}]})", nullptr, "invalid value: integer `-1`, expected u64"},
      {R"({"logbooks":{"selected":["Adif","Qrz",{"Lotw":null}]}})",
       [](const Station& s) {
         using T = station::LogTarget;
         // Bare names and the single-key object form can be mixed in one list, and the order is
         // kept.
         return s.logbooks.selected == std::vector<T>{T::Adif, T::Qrz, T::Lotw};
       },
       ""},
      {R"({"logbooks":{"selected":[]}})", [](const Station& s) { return s.logbooks.selected.empty(); }, ""},
      {R"({"logbooks":{"selected":["ADIF"]}})", nullptr,
       "unknown variant `ADIF`, expected one of `Adif`, `Hrd`, `N1mm`, `DxLog`, `WinTest`, `WinRef`, `Log4om`, "
       "`Log32`, `Eqsl`, `ClubLog`, `WaveLog`, `Qrz`, `Lotw`"},
      {R"({"logbooks":{"selected":[{"Nope":null}]}})", nullptr,
       "unknown variant `Nope`, expected one of `Adif`, `Hrd`, `N1mm`, `DxLog`, `WinTest`, `WinRef`, `Log4om`, "
       "`Log32`, `Eqsl`, `ClubLog`, `WaveLog`, `Qrz`, `Lotw`"},
      {R"({"logbooks":{"selected":[{"Qrz":1}]}})", nullptr, "invalid type: integer `1`, expected unit"},
      {R"({"logbooks":{"selected":[{}]}})", nullptr, "invalid value: map, expected map with a single key"},
      {R"({"logbooks":{"selected":[{"Qrz":null,"Adif":null}]}})", nullptr,
       "invalid value: map, expected map with a single key"},
      {R"({"logbooks":{"selected":[3]}})", nullptr, "invalid type: integer `3`, expected string or map"},
      {R"({"logbooks":{"selected":"Adif"}})", nullptr, "invalid type: string \"Adif\", expected a sequence"},
      {R"([null])", nullptr, "invalid type: null, expected a string"},
      {R"("F4ABC")", nullptr, "invalid type: string \"F4ABC\", expected struct Station"},
      {"12", nullptr, "invalid type: integer `12`, expected struct Station"},
      {"null", nullptr, "invalid type: null, expected struct Station"},
      {"true", nullptr, "invalid type: boolean `true`, expected struct Station"},
  };
  // The loop sits in the test body, so a failed ASSERT ends the test and skips the remaining rows.
  // The trace prints the row's JSON next to a failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = station::station_from_value(tree(c.json));
    if (c.check) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(c.check(*r));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Covers a Station given as an array. kStationKeys fixes which field a position stands for; a
// short array is filled up from the default record and one that is too long is refused.
TEST(StationValue, PositionalStationLengths) {
  Value a = Value::array();
  // Takes the keys at index 0 to 37, that is the first 38 fields, the last of which is callbook.
  for (int i = 0; i < 38; ++i)
    a.push_back(station::station_to_value(test_profile::changed_station())[std::string(station::kStationKeys[i])]);
  auto r = station::station_from_value(a);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->callsign, "F4ABC/P \"é\"");
  EXPECT_FALSE(r->callbook.auto_lookup);  // element 38 given
  EXPECT_FALSE(r->iss_437);               // element 40 from the default
  EXPECT_EQ(r->turbo_tx, station::default_turbo_choice());
  // Drops index 37, now the last element. With callbook gone, auto_lookup comes from the default
  // record again and is true.
  a.erase(37);
  EXPECT_TRUE(station::station_from_value(a)->callbook.auto_lookup);  // stops before callbook

  Value full = Value::array();
  const Value object = station::station_to_value(test_profile::changed_station());
  // The order must come from kStationKeys. Walking the object itself would give its keys in sorted
  // order and put values at the wrong positions.
  for (std::string_view key : station::kStationKeys) full.push_back(object.at(std::string(key)));
  auto whole = station::station_from_value(full);
  ASSERT_TRUE(whole) << whole.error();
  // With 74 elements nothing is filled in from the defaults, so the result has to equal the
  // fixture, credentials included.
  EXPECT_EQ(*whole, test_profile::changed_station());
  // One element beyond the 74 fields. The error names the full length of 75, not the position of
  // the surplus element.
  full.push_back(1);
  auto longer = station::station_from_value(full);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error(), "invalid length 75, expected fewer elements in array");
  // The same length rule holds for a nested record read on its own: Udp takes host and port, so a
  // third element is refused with the total count of 3.
  EXPECT_EQ(station::read_udp_value(tree(R"(["h",1,2])")).error(),
            "invalid length 3, expected fewer elements in array");
}

}  // namespace
