/*
 * Checks the JSON text that station::station_json makes from a Station, both as exact bytes and by
 * feeding it back through station::read_station_json. Most tests follow one path: build a Station,
 * change some fields, write it, compare one member cut out by member_of, then read the text back
 * and compare the result with what went in. Credentials are the planned exception to that
 * equality, since they are written as empty strings. Other tests cover key order as an independent
 * parser sees it, number forms, non-finite values, comma placement and bytes that are not UTF-8.
 */
#include "profile/station_write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "core/text.hpp"
#include "profile/changed_station.hpp"
#include "profile/station_json.hpp"
#include "support/process.hpp"

namespace {

using station::Station;

// The member `"key":value` as written, up to the next top-level member.
std::string member_of(const std::string& text, std::string_view key) {
  // The opening quote and the colon are part of the search, so "output" does not match inside
  // "monitor_output". Nesting is ignored and the first occurrence wins, so a key that appears at
  // several levels yields the earliest one.
  const std::string needle = "\"" + std::string(key) + "\":";
  const auto at = text.find(needle);
  if (at == std::string::npos) return {};
  core::json::Reader r(std::string_view(text).substr(at + needle.size()));
  if (!r.skip_value()) return {};
  // The reader started just after the colon, so its offset is the length of the value alone. For
  // "port":4532 the needle is 7 bytes and the value 4, giving 11 bytes without the following
  // comma.
  return text.substr(at, needle.size() + r.offset());
}

// Gives the expected result of a round trip for a profile that holds credentials. The parameter is
// a copy, so the caller's Station keeps its values; a new credential field must be added to this
// list too, or the round trip comparison will fail.
Station without_credentials(Station s) {
  for (std::string* c : {&s.discord_webhook, &s.telegram_token, &s.callbook.qrz_password, &s.callbook.hamqth_password,
                         &s.logbooks.eqsl_password, &s.logbooks.clublog_password, &s.logbooks.clublog_api,
                         &s.logbooks.wavelog_key, &s.logbooks.qrz_key, &s.logbooks.lotw_password})
    c->clear();
  return s;
}

TEST(StationWrite, DefaultProfileText) {
  const Station def;
  const std::string text = station::station_json(def);
  const std::string start =
      R"({"callsign":"","locator":"","backend":"Icom / Win4Icom","host":"127.0.0.1","port":4532,"input":"",)"
      R"("output":"","monitor_output":"","monitor_volume":0.3,"alerts":true,"lead_minutes":5,"min_elevation":10.0,)"
      R"("frequency":14230000,"com":"",)";
  // A byte comparison of the beginning fixes the key order, the absence of spaces and the number
  // forms, such as 10.0 beside 5. The members in the loop below are only searched for, so their
  // position is left open.
  EXPECT_EQ(text.substr(0, start.size()), start);
  EXPECT_EQ(text.back(), '}');
  for (std::string_view member :
       {R"("arm_satellites":[])", R"("sstv_clock_calibrations":{})", R"("sstv_mode_vis":null)",
        R"("orbit_fetch":[0,0])", R"("sstv_clock_ppm":0.0)", R"("pass_max_gb":5.0)", R"("sstv_tx_level":0.25)",
        R"("callbook":{"auto":true,"qrz_user":"","qrz_password":"","hamqth_user":"","hamqth_password":""})",
        R"("selected":["Adif"])", R"("hrd":{"host":"127.0.0.1","port":2333})"})
    EXPECT_NE(text.find(member), std::string::npos) << member;
  auto back = station::read_station_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, def);
}

TEST(StationWrite, PythonReadsSeventyFourKeysInOrder) {
  if (!test_support::on_path("python3")) GTEST_SKIP() << "python3 missing";
  const std::string dir = test_support::make_temp_dir("quelmar-profile-json");
  const std::string path = dir + "/station.json";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before Python opens it.
  std::ofstream(path, std::ios::binary) << station::station_json(test_profile::changed_station());
  // The hook makes json.load return lists of pairs instead of dicts, which keeps the written order
  // and would also show a duplicate key. Only the outermost object's keys are printed.
  const auto r = test_support::run({"python3", "-c",
                                    "import json,sys\n"
                                    "pairs=json.load(open(sys.argv[1],encoding='utf-8'),object_pairs_hook=lambda p:p)\n"
                                    "print(','.join(k for k,_ in pairs))",
                                    path});
  // The folder is removed before the first assertion, because a failing ASSERT returns from the
  // test at once.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(r.status, 0);
  std::string keys;
  for (std::string_view k : station::kStationKeys) keys += (keys.empty() ? "" : ",") + std::string(k);
  EXPECT_EQ(r.out, keys + "\n");
}

TEST(StationWrite, ChangedProfileRoundTripsThroughText) {
  const Station changed = test_profile::changed_station();
  const std::string text = station::station_json(changed);
  auto back = station::read_station_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, without_credentials(changed));
  // Writing the profile that was read must give the same bytes. This holds although the
  // credentials were lost, as they are blank in both texts.
  EXPECT_EQ(station::station_json(*back), text);
}

TEST(StationWrite, ValueForms) {
  // One change to a default Station and the exact member it must produce, key included.
  struct Case {
    std::function<void(Station&)> change;
    std::string member;
  };
  // Float and double fields switch to exponent form at different points: 0.000001 stays in plain
  // digits in the float ui_scale but becomes 1e-6 in the double sstv_clock_ppm. For large doubles,
  // 1e15 is still written out with a trailing .0, while 1e16 is not.
  const Case cases[] = {
      {[](Station& s) { s.callsign = "a\"b\\c"; }, R"("callsign":"a\"b\\c")"},
      {[](Station& s) { s.callsign = "\t\n\r\b\f"; }, R"("callsign":"\t\n\r\b\f")"},
      {[](Station& s) { s.callsign = "\x01\x1b\x1f"; }, R"("callsign":"\u0001\u001b\u001f")"},
      {[](Station& s) { s.callsign = "é • ° / \x7f ’"; }, "\"callsign\":\"é • ° / \x7f ’\""},
      {[](Station& s) { s.logbooks.adif_path = "C:\\Users\\op\\Documents\\Quelmar.adi"; },
       R"("adif_path":"C:\\Users\\op\\Documents\\Quelmar.adi")"},
      {[](Station& s) { s.sstv_mode_vis = 44; }, R"("sstv_mode_vis":44)"},
      {[](Station& s) { s.sstv_mode_vis = 255; }, R"("sstv_mode_vis":255)"},
      {[](Station& s) { s.orbit_fetch = {-5, 0}; }, R"("orbit_fetch":[-5,0])"},
      {[](Station& s) { s.meteo_fetch = -7; }, R"("meteo_fetch":-7)"},
      {[](Station& s) { s.voice_bitrate = -1; }, R"("voice_bitrate":-1)"},
      {[](Station& s) { s.frequency = 0; }, R"("frequency":0)"},
      {[](Station& s) { s.pass_max_gb = 1e13f; }, R"("pass_max_gb":1e+13)"},
      {[](Station& s) { s.ui_scale = 0.000001f; }, R"("ui_scale":0.000001)"},
      {[](Station& s) { s.ui_scale = -0.0f; }, R"("ui_scale":-0.0)"},
      {[](Station& s) { s.min_elevation = 437.5f; }, R"("min_elevation":437.5)"},
      {[](Station& s) { s.sstv_clock_ppm = 1e15; }, R"("sstv_clock_ppm":1000000000000000.0)"},
      {[](Station& s) { s.sstv_clock_ppm = 1e16; }, R"("sstv_clock_ppm":1e+16)"},
      {[](Station& s) { s.sstv_clock_ppm = 0.00001; }, R"("sstv_clock_ppm":0.00001)"},
      {[](Station& s) { s.sstv_clock_ppm = 0.000001; }, R"("sstv_clock_ppm":1e-6)"},
      {[](Station& s) { s.sstv_clock_ppm = 2.5e-7; }, R"("sstv_clock_ppm":2.5e-7)"},
      {[](Station& s) { s.logbooks.selected.clear(); }, R"("selected":[])"},
      {[](Station& s) {
         using T = station::LogTarget;
         // The repeated WaveLog shows that the list is written in its own order, with duplicates
         // kept.
         s.logbooks.selected = {T::WaveLog, T::DxLog, T::WaveLog};
       },
       R"("selected":["WaveLog","DxLog","WaveLog"])"},
      {[](Station& s) { s.arm_satellites = {{}}; },
       R"x("arm_satellites":[{"norad":25544,"name":"ISS (ZARYA)","frequency":437550000,"auto":false}])x"},
      {[](Station& s) { s.sstv_clock_calibrations = {{"A", 1.5}, {"B\"", -3.0}}; },
       R"("sstv_clock_calibrations":{"A":1.5,"B\"":-3.0})"},
      {[](Station& s) { s.drm_tx.wf_start_text = "CQ\n"; },
       R"("drm_tx":{"mode":1,"qam":16,"wide":true,"protection":1,"long_interleave":false,"rs":2,"quality":60,)"
       R"("repeat":false,"rs_v2":true,"wf_start":false,"wf_start_text":"CQ\n","wf_end":false,"wf_end_text":"",)"
       R"("clip":0,"turbo":false,"rate":2})"},
  };
  for (const Case& c : cases) {
    Station s;
    c.change(s);
    const std::string text = station::station_json(s);
    // Takes the key from between the first two quotes of the expected member. In "frequency":0 the
    // second quote is at index 10, so 9 characters are taken from index 1.
    const std::string key = c.member.substr(1, c.member.find('"', 1) - 1);
    // A missing member comes back empty and fails here. For -0.0 this text check is what fixes the
    // sign, since floating-point equality treats both zeros as equal.
    EXPECT_EQ(member_of(text, key), c.member);
    auto back = station::read_station_json(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s) << c.member;
  }
}

// JSON has no NaN or infinity, so the writer must substitute a number. That number is the field's
// own default, not a general zero: 0.3 for monitor_volume and 0.25 for sstv_tx_level.
TEST(StationWrite, NonFiniteFloatsAreWrittenAsTheirDefault) {
  Station s;
  s.monitor_volume = std::numeric_limits<float>::quiet_NaN();
  s.sstv_rx_gain_db = -std::numeric_limits<float>::infinity();
  s.sstv_tx_level = std::numeric_limits<float>::infinity();
  s.sstv_clock_ppm = std::numeric_limits<double>::quiet_NaN();
  s.sstv_clock_calibrations = {{"A", std::numeric_limits<double>::infinity()}, {"B", 2.0}};
  const std::string text = station::station_json(s);
  // The 16 is the length of the key with its two quotes and colon: 13 + 2 + 1.
  EXPECT_EQ(text.find("null,"), text.find("\"sstv_mode_vis\":null,") + 16);  // the only null
  EXPECT_EQ(member_of(text, "monitor_volume"), R"("monitor_volume":0.3)");
  EXPECT_EQ(member_of(text, "sstv_rx_gain_db"), R"("sstv_rx_gain_db":0.0)");
  EXPECT_EQ(member_of(text, "sstv_tx_level"), R"("sstv_tx_level":0.25)");
  EXPECT_EQ(member_of(text, "sstv_clock_ppm"), R"("sstv_clock_ppm":0.0)");
  // A calibration entry with an infinite value keeps its key and gets 0.0, and its neighbour B is
  // unaffected.
  EXPECT_EQ(member_of(text, "sstv_clock_calibrations"), R"("sstv_clock_calibrations":{"A":0.0,"B":2.0})");
  // Only acceptance is checked, as the values read back differ from the non-finite ones in s.
  EXPECT_TRUE(station::read_station_json(text));
}

TEST(StationWrite, CredentialsNeverReachTheText) {
  const Station changed = test_profile::changed_station();
  const std::string text = station::station_json(changed);
  // The short values are searched with their quotes, because bare letters such as ca or ep also
  // occur in keys like callsign and repeat.
  for (std::string_view secret : {"https://discord.invalid/api/webhooks/1/abc", "123456:ABC-def", "\"qp\"", "\"hp\"",
                                  "\"ep\"", "\"cp\"", "\"ca\"", "\"wk\"", "\"qk\"", "\"lp\""})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_EQ(member_of(text, "telegram_token"), R"("telegram_token":"")");
  // The password keys stay in place with empty values, and the user names beside them are still
  // written.
  EXPECT_EQ(member_of(text, "callbook"),
            R"("callbook":{"auto":false,"qrz_user":"qu","qrz_password":"","hamqth_user":"hu","hamqth_password":""})");
  EXPECT_NE(text.find(R"("lotw_tqsl":"/usr/bin/tqsl","lotw_station":"Maison","lotw_password":"")"), std::string::npos);
}

TEST(StationWrite, MemberWritersPutTheSeparatorWhenDue) {
  std::string out = "{";
  // Both calls must share this state: the first member is written without a comma, and the second
  // sees that one is due. The braces are the caller's job.
  station::MemberState state;
  // A bare Credentials has auto false, whereas the callbook of a default Station has it true.
  station::write_credentials_field("callbook", station::Credentials{}, state, out);
  station::write_armed_satellites_field("arm_satellites", {}, state, out);
  out += "}";
  EXPECT_EQ(
      out,
      R"({"callbook":{"auto":false,"qrz_user":"","qrz_password":"","hamqth_user":"","hamqth_password":""},"arm_satellites":[]})");
  EXPECT_TRUE(state.any);
  std::string udp;
  // Writes just the object, with no key and no separator, so it needs no MemberState.
  station::write_udp_json(station::Udp{}, udp);
  EXPECT_EQ(udp, R"({"host":"127.0.0.1","port":2333})");
}

}  // namespace

namespace {

// Device names, paths and imported catalogues come from the system and may hold bytes that are
// not UTF-8. The reader refuses such text, so writing them unchanged would lose the whole profile
// at the next start; each malformed sequence is written as U+FFFD instead.
TEST(StationWrite, MalformedUtf8StillGivesAReadableProfile) {
  // The literal is split because a hex escape takes in every hex digit that follows, and e is one.
  // In UTF-8 the byte e9 opens a three-byte sequence, which the plain e after it breaks.
  const std::string latin1 =
      "Entr\xe9"
      "e";  // "Entrée" in Latin-1
  const std::string lone_byte =
      "a\xff"
      "b";
  const std::string surrogate = "\xed\xa0\x80";  // U+D800 encoded
  // These two bytes would decode to a slash, but UTF-8 allows only the shortest encoding of a
  // character.
  const std::string overlong = "\xc0\xaf";
  // In the written text the closing quote follows these bytes directly, so the repair must not
  // swallow it.
  const std::string cut = "\xe2\x80";  // a three-byte sequence cut short
  // Each pair stores a string in one place and fetches it again, covering top-level and nested
  // strings, a list element's name and a map key.
  const struct {
    std::function<void(Station&, const std::string&)> put;
    std::function<std::string(const Station&)> get;
  } fields[] = {
      {[](Station& s, const std::string& t) { s.input = t; }, [](const Station& s) { return s.input; }},
      {[](Station& s, const std::string& t) { s.orbital_data = t; }, [](const Station& s) { return s.orbital_data; }},
      {[](Station& s, const std::string& t) { s.logbooks.adif_path = t; },
       [](const Station& s) { return s.logbooks.adif_path; }},
      {[](Station& s, const std::string& t) { s.callbook.qrz_user = t; },
       [](const Station& s) { return s.callbook.qrz_user; }},
      {[](Station& s, const std::string& t) { s.turbo_tx.wf_end_text = t; },
       [](const Station& s) { return s.turbo_tx.wf_end_text; }},
      {[](Station& s, const std::string& t) { s.arm_satellites = {{1, t, 2, false}}; },
       [](const Station& s) { return s.arm_satellites.empty() ? std::string("-") : s.arm_satellites[0].name; }},
      {[](Station& s, const std::string& t) { s.sstv_clock_calibrations = {{t, 1.5}}; },
       [](const Station& s) {
         // The dash stands for a lost entry, so that case fails the comparison instead of
         // dereferencing begin() of an empty map.
         return s.sstv_clock_calibrations.empty() ? std::string("-") : s.sstv_clock_calibrations.begin()->first;
       }},
  };
  for (const std::string& bad : {latin1, lone_byte, surrogate, overlong, cut}) {
    for (const auto& field : fields) {
      Station s;
      field.put(s, bad);
      const std::string text = station::station_json(s);
      EXPECT_TRUE(core::is_valid_utf8(text));
      auto back = station::read_station_json(text);
      ASSERT_TRUE(back) << back.error();
      // The expected text comes from the sanitizer itself, so the test does not fix how many
      // replacement characters a bad sequence yields.
      EXPECT_EQ(field.get(*back), core::sanitize_utf8(bad));
    }
  }
}

}  // namespace
