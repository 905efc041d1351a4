/*
 * Checks how read_station_json turns JSON text into a Station, and that text it refuses gives an
 * exact message ending in a line and column. Most inputs are table rows handed to run_cases, where
 * a row holds either a predicate for the resulting record or the expected error. The positional
 * and key-order tests start instead from the text station_json writes for the changed fixture, cut
 * it up with core::json::Reader, and put it together again as an array or in reverse member order
 * before reading it.
 */
#include "profile/station_json.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "profile/changed_station.hpp"
#include "profile/station_write.hpp"

namespace {

using station::Station;

// Tail shared by the unknown-variant errors in LogTargets. Errors are compared as whole strings,
// so the order, backquotes and commas here must match the reader's message exactly.
const std::string kVariants =
    "one of `Adif`, `Hrd`, `N1mm`, `DxLog`, `WinTest`, `WinRef`, `Log4om`, `Log32`, `Eqsl`, `ClubLog`, `WaveLog`, "
    "`Qrz`, `Lotw`";

// One row of a table. Passing nullptr for check leaves the std::function empty, which is how a row
// asks for a failure; in a row that sets check, error is not looked at.
struct ReadCase {
  std::string text;
  std::function<bool(const Station&)> check;  // success expected when set
  std::string error;                          // else this exact text
};

// Reads the text of each row and compares the outcome. SCOPED_TRACE adds the input to a failure
// message, since the line number alone would not tell which row failed. A failed ASSERT returns
// from this function, so the later rows of that table are skipped while the calling test goes on;
// a failed EXPECT lets the next row run.
void run_cases(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = station::read_station_json(c.text);
    if (c.check) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(c.check(*r));
    } else {
      ASSERT_FALSE(r) << "read without error";
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Covers the rules for single fields in the object form. A missing key keeps the value of a
// default Station, and a key that differs in case, such as Callsign, counts as unknown: its value
// is skipped and it may occur twice. Known keys are matched after escapes are decoded and may
// occur once. Integer fields refuse any number written as a float, even 4532.0, while float fields
// accept integers. Null is accepted for sstv_mode_vis, where it means no code, but not for
// callsign or monitor_volume.
TEST(StationJson, ObjectFormFieldRules) {
  const Station def;
  // Columns start at 1 and show how far the reader had got. A value of the wrong type or range is
  // reported at its last character: in {"port":4532.0} the number fills columns 9 to 14, hence 14.
  // A duplicate is reported at the closing quote of the second key, before its value is read,
  // hence 26 for callsign. A syntax error names the offending character, as with the brace after
  // nul at column 21.
  run_cases({
      {"", nullptr, "EOF while parsing a value at line 1 column 0"},
      {"{}", [&](const Station& s) { return s == def; }, ""},
      {" \t\r\n{} \n", [&](const Station& s) { return s == def; }, ""},
      {R"({"Callsign":"F4ABC","zz":{"a":[1,{"b":[[]]}]},"zz":null})", [&](const Station& s) { return s == def; }, ""},
      {R"({"c\u0061llsign":"F4ABC"})", [](const Station& s) { return s.callsign == "F4ABC"; }, ""},
      {R"({"callsign":"F\u00e9\ud83d\ude00\/\"\\\n"})",
       [](const Station& s) { return s.callsign == "Fé\U0001F600/\"\\\n"; }, ""},
      {R"({"callsign":"a","callsign":"a"})", nullptr, "duplicate field `callsign` at line 1 column 26"},
      {R"({"sstv_mode_vis":null,"sstv_mode_vis":null})", nullptr,
       "duplicate field `sstv_mode_vis` at line 1 column 37"},
      {R"({"port":4533})",
       [&](const Station& s) {
         // Starts from a default record, so the comparison also shows that reading port leaves the
         // other fields alone. The callbook and turbo_tx checks pin the defaults that apply when
         // those objects are absent; NestedDefaults covers what applies when they are present but
         // incomplete.
         Station want;
         want.port = 4533;
         return s == want && s.callbook.auto_lookup && s.turbo_tx == station::default_turbo_choice();
       },
       ""},
      {R"({"port":0})", [](const Station& s) { return s.port == 0; }, ""},
      {R"({"port":4532.0})", nullptr, "invalid type: floating point `4532.0`, expected u16 at line 1 column 14"},
      {R"({"port":-1})", nullptr, "invalid value: integer `-1`, expected u16 at line 1 column 10"},
      {R"({"port":65536})", nullptr, "invalid value: integer `65536`, expected u16 at line 1 column 13"},
      {R"({"port":"4532"})", nullptr, "invalid type: string \"4532\", expected u16 at line 1 column 14"},
      {R"({"port":-0})", nullptr, "invalid type: floating point `-0.0`, expected u16 at line 1 column 10"},
      {R"({"frequency":14230000.0})", nullptr,
       "invalid type: floating point `14230000.0`, expected u64 at line 1 column 23"},
      {R"({"frequency":1e3})", nullptr, "invalid type: floating point `1000.0`, expected u64 at line 1 column 16"},
      {R"({"monitor_volume":1})", [](const Station& s) { return s.monitor_volume == 1.0f; }, ""},
      {R"({"monitor_volume":0.3})", [](const Station& s) { return s.monitor_volume == 0.3f; }, ""},
      {R"({"monitor_volume":null})", nullptr, "invalid type: null, expected f32 at line 1 column 22"},
      {R"({"sstv_clock_ppm":-3})", [](const Station& s) { return s.sstv_clock_ppm == -3.0; }, ""},
      {R"({"alerts":1})", nullptr, "invalid type: integer `1`, expected a boolean at line 1 column 11"},
      {R"({"alerts":"true"})", nullptr, "invalid type: string \"true\", expected a boolean at line 1 column 16"},
      {R"({"callsign":null})", nullptr, "invalid type: null, expected a string at line 1 column 16"},
      {R"({"meteo_fetch":-9223372036854775808})",
       [](const Station& s) { return s.meteo_fetch == std::numeric_limits<std::int64_t>::min(); }, ""},
      {R"({"meteo_fetch":9223372036854775808})", nullptr,
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 34"},
      {R"({"sstv_mode_vis":null})", [](const Station& s) { return !s.sstv_mode_vis; }, ""},
      {R"({"sstv_mode_vis":44})", [](const Station& s) { return s.sstv_mode_vis == 44; }, ""},
      {R"({"sstv_mode_vis":300})", nullptr, "invalid value: integer `300`, expected u8 at line 1 column 20"},
      {R"({"sstv_mode_vis":nul})", nullptr, "expected ident at line 1 column 21"},
      {R"({"sstv_mode_vis":)", nullptr, "EOF while parsing a value at line 1 column 17"},
      {R"({"orbit_fetch":[-1,0]})",
       [](const Station& s) { return s.orbit_fetch == std::array<std::int64_t, 2>{-1, 0}; }, ""},
      {R"({"orbit_fetch":[1]})", nullptr, "invalid length 1, expected an array of length 2 at line 1 column 18"},
      {R"({"orbit_fetch":[]})", nullptr, "invalid length 0, expected an array of length 2 at line 1 column 17"},
      {R"({"orbit_fetch":[1,2,3]})", nullptr, "trailing characters at line 1 column 21"},
      {R"({"orbit_fetch":7})", nullptr, "invalid type: integer `7`, expected an array of length 2 at line 1 column 16"},
      {R"({"sstv_clock_calibrations":{"A":1.5,"A":-3,"callsign":2}})",
       [](const Station& s) {
         // Inside this map a repeated key is no error and the last value wins, so A ends as -3,
         // unlike a repeated field of the record. A map key that happens to be called callsign
         // stays in the map and must not reach the field of that name.
         return s.sstv_clock_calibrations == std::map<std::string, double>{{"A", -3.0}, {"callsign", 2.0}} &&
                s.callsign.empty();
       },
       ""},
      {R"({"sstv_clock_calibrations":[]})", nullptr, "invalid type: sequence, expected a map at line 1 column 27"},
      {R"({"sstv_clock_calibrations":{"A":null}})", nullptr, "invalid type: null, expected f64 at line 1 column 36"},
      {"{\n\"port\":\n-1}", nullptr, "invalid value: integer `-1`, expected u16 at line 3 column 2"},
      {R"({"zz":[1,]})", nullptr, "trailing comma at line 1 column 10"},
      {"{}x", nullptr, "trailing characters at line 1 column 3"},
      {"\xEF\xBB\xBF{}", nullptr, "expected value at line 1 column 1"},
      {R"({"callsign":"a")", nullptr, "EOF while parsing an object at line 1 column 15"},
      {R"({"callsign" "a"})", nullptr, "expected `:` at line 1 column 13"},
      {R"({"a":1,})", nullptr, "trailing comma at line 1 column 8"},
      {R"({1:2})", nullptr, "key must be a string at line 1 column 2"},
      {"null", nullptr, "invalid type: null, expected struct Station at line 1 column 4"},
      {"\"F4ABC\"", nullptr, "invalid type: string \"F4ABC\", expected struct Station at line 1 column 7"},
  });
}

// Covers nested records that are present but incomplete. Their gaps are filled from the nested
// type's own default, not from the value the default Station holds there: auto_lookup is true when
// callbook is absent, yet false once callbook is given as {} or []. Nested records can also be
// written as arrays, with the missing tail filled in the same way.
TEST(StationJson, NestedDefaults) {
  run_cases({
      {R"({"callbook":{}})", [](const Station& s) { return s.callbook == station::Credentials{}; }, ""},
      {R"({"callbook":{"qrz_user":"u"}})",
       [](const Station& s) { return !s.callbook.auto_lookup && s.callbook.qrz_user == "u"; }, ""},
      {R"({"callbook":[]})", [](const Station& s) { return !s.callbook.auto_lookup; }, ""},
      {R"({"turbo_tx":{"qam":64}})",
       [](const Station& s) {
         // The expected value is built on Choice{}, not on default_turbo_choice(), because
         // turbo_tx is present in the text. The drm_tx comparison shows that setting one of the
         // two does not affect the other.
         station::Choice want;
         want.qam = 64;
         return s.turbo_tx == want && s.drm_tx == station::Choice{};
       },
       ""},
      {R"({"turbo_tx":[]})", [](const Station& s) { return s.turbo_tx == station::Choice{}; }, ""},
      {R"({"drm_tx":{}})", [](const Station& s) { return s.drm_tx == station::Choice{}; }, ""},
      {R"({"drm_tx":[0,4]})",
       [](const Station& s) {
         // In the array form position decides the field: the first element is mode and the second
         // qam. The remaining members keep their Choice defaults.
         station::Choice want;
         want.mode = 0;
         want.qam = 4;
         return s.drm_tx == want;
       },
       ""},
      {R"({"drm_tx":{"mode":7,"qam":32,"rate":9}})",
       [](const Station& s) { return s.drm_tx.mode == 7 && s.drm_tx.qam == 32 && s.drm_tx.rate == 9; }, ""},
      {R"({"drm_tx":{"mode":256}})", nullptr, "invalid value: integer `256`, expected u8 at line 1 column 21"},
      {R"({"drm_tx":{"mode":-1}})", nullptr, "invalid value: integer `-1`, expected u8 at line 1 column 20"},
      {R"({"drm_tx":{"mode":1,"zz":[{"a":1}],"mode":2}})", nullptr, "duplicate field `mode` at line 1 column 41"},
      {R"({"drm_tx":5})", nullptr, "invalid type: integer `5`, expected struct Choice at line 1 column 11"},
      {R"({"drm_tx":null})", nullptr, "invalid type: null, expected struct Choice at line 1 column 14"},
      {R"({"logbooks":{}})", [](const Station& s) { return s.logbooks == logbook::default_log_settings(); }, ""},
      {R"({"logbooks":{"n1mm":{"host":"pc"}}})",
       [](const Station& s) { return s.logbooks.n1mm == station::Udp{"pc", 2333} && s.logbooks.wintest.port == 9871; },
       ""},
      {R"({"logbooks":{"n1mm":["pc"]}})", [](const Station& s) { return s.logbooks.n1mm == station::Udp{"pc", 2333}; },
       ""},
      {R"({"logbooks":{"hrd":[]}})", [](const Station& s) { return s.logbooks.hrd == station::Udp{}; }, ""},
      {R"({"logbooks":{"hrd":["h",]}})", nullptr, "trailing comma at line 1 column 25"},
      {R"({"logbooks":{"hrd":["h",1,]}})", nullptr, "trailing comma at line 1 column 27"},
      {R"({"logbooks":{"hrd":["h" 1]}})", nullptr, "expected `,` or `]` at line 1 column 25"},
      {R"({"logbooks":{"hrd":{"port":70000}}})", nullptr,
       "invalid value: integer `70000`, expected u16 at line 1 column 32"},
      {R"({"logbooks":"x"})", nullptr, "invalid type: string \"x\", expected struct LogSettings at line 1 column 15"},
      {R"({"logbooks":{"lotw_tqsl":"C:\\TQSL\\tqsl.exe","Selected":[1]}})",
       [](const Station& s) { return s.logbooks.lotw_tqsl == "C:\\TQSL\\tqsl.exe" && s.logbooks.selected.size() == 1; },
       ""},
      {R"({"arm_satellites":[{}]})",
       [](const Station& s) { return s.arm_satellites == std::vector<station::ArmedSatellite>{{}}; }, ""},
      {R"({"arm_satellites":[{"norad":43017},[57166,"M2-3"],[],{"auto":true,"frequency":145800000}]})",
       [](const Station& s) {
         // Row by row: an object with just norad keeps the default name, frequency and auto flag;
         // an array of two sets norad and name; an empty array gives the plain default; an object
         // without norad keeps 25544. The name does not follow the number, so 43017 still carries
         // the default ISS (ZARYA).
         return s.arm_satellites == std::vector<station::ArmedSatellite>{{43017, "ISS (ZARYA)", 437550000, false},
                                                                         {57166, "M2-3", 437550000, false},
                                                                         {},
                                                                         {25544, "ISS (ZARYA)", 145800000, true}};
       },
       ""},
      {R"({"arm_satellites":[{"norad":-1}]})", nullptr,
       "invalid value: integer `-1`, expected u64 at line 1 column 30"},
      {R"({"arm_satellites":[{},])", nullptr, "trailing comma at line 1 column 23"},
      {R"({"arm_satellites":[{} {}]})", nullptr, "expected `,` or `]` at line 1 column 23"},
      {R"({"arm_satellites":[)", nullptr, "EOF while parsing a list at line 1 column 19"},
      {R"({"arm_satellites":[{},)", nullptr, "EOF while parsing a value at line 1 column 22"},
      {R"({"arm_satellites":{}})", nullptr, "invalid type: map, expected a sequence at line 1 column 18"},
  });
}

// A log target may be written as a bare name or as an object with that name as its single key and
// null as the value. Names are case sensitive, and the list keeps its order and its duplicates. An
// object with two keys is refused at column 36, the end of the first null, and an empty one at its
// closing brace.
TEST(StationJson, LogTargets) {
  using T = station::LogTarget;
  // Builds the predicate for a row. The inner lambda must capture want by value, because it is
  // called after this function has returned and its parameter is gone.
  auto selected = [](std::vector<T> want) { return [want](const Station& s) { return s.logbooks.selected == want; }; };
  run_cases({
      {R"({"logbooks":{"selected":["Adif","Qrz"]}})", selected({T::Adif, T::Qrz}), ""},
      {R"({"logbooks":{"selected":[{"Qrz":null}]}})", selected({T::Qrz}), ""},
      {R"({"logbooks":{"selected":["Lotw","Lotw",{ "Hrd" : null }]}})", selected({T::Lotw, T::Lotw, T::Hrd}), ""},
      {R"({"logbooks":{"selected":[]}})", selected({}), ""},
      {R"({"logbooks":{"selected":["adif"]}})", nullptr,
       "unknown variant `adif`, expected " + kVariants + " at line 1 column 31"},
      {R"({"logbooks":{"selected":["ADIF"]}})", nullptr,
       "unknown variant `ADIF`, expected " + kVariants + " at line 1 column 31"},
      {R"({"logbooks":{"selected":[{"Nope":null}]}})", nullptr,
       "unknown variant `Nope`, expected " + kVariants + " at line 1 column 32"},
      {R"({"logbooks":{"selected":[3]}})", nullptr, "expected value at line 1 column 26"},
      {R"({"logbooks":{"selected":[null]}})", nullptr, "expected value at line 1 column 26"},
      {R"({"logbooks":{"selected":[["Adif"]]}})", nullptr, "expected value at line 1 column 26"},
      {R"({"logbooks":{"selected":[{1:null}]}})", nullptr, "key must be a string at line 1 column 27"},
      {R"({"logbooks":{"selected":[{"Qrz":1}]}})", nullptr,
       "invalid type: integer `1`, expected unit at line 1 column 33"},
      {R"({"logbooks":{"selected":[{}]}})", nullptr, "expected value at line 1 column 27"},
      {R"({"logbooks":{"selected":[{"Qrz":null,"Adif":null}]}})", nullptr, "expected value at line 1 column 36"},
  });
}

// Covers the form in which the whole record is an array. Position stands for the field, in the
// order station_json writes the keys. A shorter array is accepted and its missing tail comes from
// the default record; a longer one is refused.
TEST(StationJson, PositionalForm) {
  const Station changed = test_profile::changed_station();
  // The object text of the fixture, turned into an array of its values.
  const std::string object = station::station_json(changed);
  // Walks the members of an object and returns the raw text of their values in the order written.
  // The text is cut between the offsets before and after skip_value(), so quotes and escapes
  // survive and the pieces can be pasted into new JSON unchanged.
  auto values_of = [&](const std::string& text) {
    std::vector<std::string> values;
    core::json::Reader r(text);
    EXPECT_TRUE(r.open_record("struct Station"));
    core::json::Members m;
    while (true) {
      auto key = r.next_key(m);
      // Ends the walk both on a reader error and on the end of the object. An error is not
      // reported here; it shows up as a short list in the size check below.
      if (!key || !*key) break;
      EXPECT_TRUE(r.colon());
      r.peek();
      const std::size_t start = r.offset();
      EXPECT_TRUE(r.skip_value());
      values.push_back(text.substr(start, r.offset() - start));
    }
    return values;
  };
  const std::vector<std::string> values = values_of(object);
  // This has to be an ASSERT: array_of and the fixed indexes 57 and 71 further down use the list
  // without a bounds check.
  ASSERT_EQ(values.size(), 74u);
  // Joins the first n values into an array and puts extra just before the closing bracket. For
  // example, array_of(2, ",@") gives the first value, a comma, the second value, then ,@ and the
  // bracket.
  auto array_of = [&](std::size_t n, std::string extra = "") {
    std::string a = "[";
    for (std::size_t i = 0; i < n; ++i) a += (i ? "," : "") + values[i];
    return a + extra + "]";
  };
  std::string text74 = array_of(74);
  auto whole = station::read_station_json(text74);
  ASSERT_TRUE(whole) << whole.error();
  // The text was written without the ten credentials below, so the record read back equals the
  // fixture only after they are cleared in the expected copy.
  Station expected = changed;
  for (auto* credential :
       {&expected.discord_webhook, &expected.telegram_token, &expected.callbook.qrz_password,
        &expected.callbook.hamqth_password, &expected.logbooks.eqsl_password, &expected.logbooks.clublog_password,
        &expected.logbooks.clublog_api, &expected.logbooks.wavelog_key, &expected.logbooks.qrz_key,
        &expected.logbooks.lotw_password})
    credential->clear();  // never in the text
  EXPECT_EQ(*whole, expected);

  const Station def;
  // Callbook is the 38th value, so this is the shortest array that still sets it. It brings the
  // fixture's false for auto_lookup, while iss_437 and the calibrations lie further on and keep
  // their defaults.
  auto r38 = station::read_station_json(array_of(38));
  ASSERT_TRUE(r38) << r38.error();
  EXPECT_EQ(r38->callsign, changed.callsign);
  EXPECT_FALSE(r38->callbook.auto_lookup);
  EXPECT_EQ(r38->iss_437, def.iss_437);
  EXPECT_EQ(r38->sstv_clock_calibrations, def.sstv_clock_calibrations);
  // One element less leaves callbook out, and auto_lookup falls back to the true of the default
  // record.
  EXPECT_TRUE(station::read_station_json(array_of(37))->callbook.auto_lookup);
  EXPECT_EQ(station::read_station_json(array_of(59))->turbo_tx, station::default_turbo_choice());

  // Surplus elements are never parsed: the 75th element is reported at its first character.
  const std::string text75 = array_of(74, ",@");
  auto r75 = station::read_station_json(text75);
  ASSERT_FALSE(r75);
  // The closing bracket sits at column size(), so the @ before it is at size() - 1. As @ cannot
  // start a JSON value, getting this message rather than a syntax error proves the element was not
  // parsed. size() counts bytes, and so must the reader's columns.
  EXPECT_EQ(r75.error(), "trailing characters at line 1 column " + std::to_string(text75.size() - 1));
  auto r74c = station::read_station_json(array_of(74, ","));
  ASSERT_FALSE(r74c);
  // The comma takes the column where text74 had its bracket, which moves the bracket to size() +
  // 1. The error is reported at that bracket, not at the comma.
  EXPECT_EQ(r74c.error(), "trailing comma at line 1 column " + std::to_string(text74.size() + 1));

  // Null does not mean "use the default" in the array form either: as the first element it is
  // checked against callsign, which needs a string.
  run_cases({
      {"[]", [&](const Station& s) { return s == def; }, ""},
      {"[null]", nullptr, "invalid type: null, expected a string at line 1 column 5"},
      {R"(["F4ABC","JN18"])", [](const Station& s) { return s.callsign == "F4ABC" && s.locator == "JN18"; }, ""},
      {"[ \n ]", [&](const Station& s) { return s == def; }, ""},
  });
  // null as element 72 leaves no VIS code; a drm_tx object inside the array form reads.
  std::vector<std::string> v = values;
  v[71] = "null";
  // Index 57 is drm_tx. Just mode is given, so the qam of 16 checked below comes from the Choice
  // default and not from the fixture.
  v[57] = R"({"mode":0})";
  std::string a = "[";
  for (std::size_t i = 0; i < v.size(); ++i) a += (i ? "," : "") + v[i];
  auto mixed = station::read_station_json(a + "]");
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_FALSE(mixed->sstv_mode_vis);
  EXPECT_EQ(mixed->drm_tx.mode, 0);
  EXPECT_EQ(mixed->drm_tx.qam, 16);
}

// Reads the same members forwards and backwards and expects equal records, so no field may depend
// on one that comes earlier in the text.
TEST(StationJson, KeyOrderDoesNotMatter) {
  const std::string object = station::station_json(test_profile::changed_station());
  // Rebuild the object with its members in reverse order.
  core::json::Reader r(object);
  ASSERT_TRUE(r.open_record("struct Station"));
  core::json::Members m;
  std::vector<std::string> members;
  while (true) {
    // Taken before next_key(), so the slice cut below covers key, colon and value. From the second
    // member on it also starts with the separating comma, which is removed so that the members can
    // be joined afresh.
    const std::size_t before = r.offset();
    auto key = r.next_key(m);
    ASSERT_TRUE(key);
    if (!*key) break;
    ASSERT_TRUE(r.colon());
    ASSERT_TRUE(r.skip_value());
    std::string member = object.substr(before, r.offset() - before);
    if (member.front() == ',') member.erase(0, 1);
    members.push_back(member);
  }
  std::string reversed = "{";
  // Counts down with an unsigned index: the test happens before the decrement, so the body sees
  // size - 1 down to 0 and the loop stops without wrapping into it. The comma is left out after
  // member 0, now the last; three members give m2,m1,m0.
  for (std::size_t i = members.size(); i-- > 0;) reversed += members[i] + (i ? "," : "");
  reversed += "}";
  auto a = station::read_station_json(object);
  auto b = station::read_station_json(reversed);
  ASSERT_TRUE(a && b);
  // The two results are compared with each other, not with the fixture, because the credentials
  // are not in the text.
  EXPECT_EQ(*a, *b);
}

}  // namespace
