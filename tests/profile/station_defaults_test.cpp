/*
 * Fixes the values of a new profile, the names and numbers of its fields, and what its float
 * setters do with NaN and infinities. The field table follows declaration order and is checked by
 * position against the key list and the index lookup, so one table covers names, order and
 * defaults. The default ADIF path depends on environment variables; tests that need it stable set
 * them through EnvGuard, which puts the old values back when it goes out of scope.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "profile/station.hpp"
#include "support/process.hpp"

namespace {

using station::Station;

// Sets or clears environment variables for one test and restores them afterwards.
class EnvGuard {
 public:
  // A null value unsets the variable, while "" sets it to an empty text; the path tests need both.
  void set(const char* name, const char* value) {
    // Must come before the change, or the new value would be saved as the old one.
    remember(name);
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Restores both states: variables that had a value get it back, and those that were unset are
  // unset again.
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  // Keeps the value from before the first change only. Setting HOME twice under one guard still
  // restores the original, because the second call finds the name and returns.
  void remember(const char* name) {
    for (auto& [n, v] : saved_)
      if (n == name) return;
    const char* v = std::getenv(name);
    // Copied into a string, since a later setenv may invalidate the pointer getenv returned. An
    // empty optional records that the variable was unset.
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// One line of the default table: the field's JSON key and a predicate that is true when a station
// holds the default there.
struct FieldRow {
  std::string_view key;
  std::function<bool(const Station&)> is_default;
};

TEST(DefaultStation, EveryFieldHoldsItsDefaultInDeclarationOrder) {
  EnvGuard env;
  // default_log_settings() derives the ADIF path from the environment. The station under test and
  // the "logbooks" row each compute it, so the variable stays fixed for the whole test.
  env.set("USERPROFILE", "/home/op");
  const station::Choice drm;
  const FieldRow rows[] = {
      {"callsign", [](const Station& s) { return s.callsign.empty(); }},
      {"locator", [](const Station& s) { return s.locator.empty(); }},
      {"backend", [](const Station& s) { return s.backend == "Icom / Win4Icom"; }},
      {"host", [](const Station& s) { return s.host == "127.0.0.1"; }},
      {"port", [](const Station& s) { return s.port == 4532; }},
      {"input", [](const Station& s) { return s.input.empty(); }},
      {"output", [](const Station& s) { return s.output.empty(); }},
      {"monitor_output", [](const Station& s) { return s.monitor_output.empty(); }},
      {"monitor_volume", [](const Station& s) { return s.monitor_volume == 0.3f; }},
      {"alerts", [](const Station& s) { return s.alerts; }},
      {"lead_minutes", [](const Station& s) { return s.lead_minutes == 5; }},
      {"min_elevation", [](const Station& s) { return s.min_elevation == 10.0f; }},
      {"frequency", [](const Station& s) { return s.frequency == 14230000; }},
      {"com", [](const Station& s) { return s.com.empty(); }},
      {"baud", [](const Station& s) { return s.baud == 19200; }},
      {"civ_address", [](const Station& s) { return s.civ_address == "94"; }},
      {"radio_model", [](const Station& s) { return s.radio_model == "IC-7300"; }},
      {"omnirig_rig", [](const Station& s) { return s.omnirig_rig == 1; }},
      {"doppler_auto", [](const Station& s) { return !s.doppler_auto; }},
      {"doppler_nominal", [](const Station& s) { return s.doppler_nominal == 437550000; }},
      {"doppler_step", [](const Station& s) { return s.doppler_step == 500; }},
      {"pass_record", [](const Station& s) { return !s.pass_record; }},
      {"pass_keep", [](const Station& s) { return s.pass_keep == 20; }},
      {"pass_max_gb", [](const Station& s) { return s.pass_max_gb == 5.0f; }},
      {"arm_satellites", [](const Station& s) { return s.arm_satellites.empty(); }},
      {"arm_lead_s", [](const Station& s) { return s.arm_lead_s == 60; }},
      {"notify_toast", [](const Station& s) { return s.notify_toast; }},
      {"notify_discord", [](const Station& s) { return !s.notify_discord; }},
      {"discord_webhook", [](const Station& s) { return s.discord_webhook.empty(); }},
      {"notify_telegram", [](const Station& s) { return !s.notify_telegram; }},
      {"telegram_token", [](const Station& s) { return s.telegram_token.empty(); }},
      {"telegram_chat", [](const Station& s) { return s.telegram_chat.empty(); }},
      {"map_globe", [](const Station& s) { return s.map_globe; }},
      {"tracker_enabled", [](const Station& s) { return s.tracker_enabled; }},
      {"tracker_port", [](const Station& s) { return s.tracker_port == 2237; }},
      {"tracker_path", [](const Station& s) { return s.tracker_path.empty(); }},
      {"logbooks", [](const Station& s) { return s.logbooks == logbook::default_log_settings(); }},
      {"callbook",
       [](const Station& s) {
         // Automatic lookup is on from the start even though no account is filled in.
         return s.callbook.auto_lookup && s.callbook.qrz_user.empty() && s.callbook.qrz_password.empty() &&
                s.callbook.hamqth_user.empty() && s.callbook.hamqth_password.empty();
       }},
      {"qsy_mode", [](const Station& s) { return s.qsy_mode; }},
      {"iss_437", [](const Station& s) { return !s.iss_437; }},
      {"receiver_only", [](const Station& s) { return !s.receiver_only; }},
      {"orbital_data", [](const Station& s) { return s.orbital_data.empty(); }},
      {"meteo_orbital_data", [](const Station& s) { return s.meteo_orbital_data.empty(); }},
      {"meteo_fetch", [](const Station& s) { return s.meteo_fetch == 0; }},
      {"satellite_id", [](const Station& s) { return s.satellite_id == 25544; }},
      {"orbit_fetch", [](const Station& s) { return s.orbit_fetch[0] == 0 && s.orbit_fetch[1] == 0; }},
      {"sstv_clock_ppm", [](const Station& s) { return s.sstv_clock_ppm == 0.0; }},
      {"sstv_rx_gain_db", [](const Station& s) { return s.sstv_rx_gain_db == 0.0f; }},
      {"ui_scale", [](const Station& s) { return s.ui_scale == 0.0f; }},
      {"sstv_auto_clock", [](const Station& s) { return s.sstv_auto_clock; }},
      {"sstv_auto_slant", [](const Station& s) { return s.sstv_auto_slant; }},
      {"voice_input", [](const Station& s) { return s.voice_input.empty(); }},
      {"voice_bitrate", [](const Station& s) { return s.voice_bitrate == 6000; }},
      {"drm_part_kb", [](const Station& s) { return s.drm_part_kb == 20; }},
      {"sstv_auto_save", [](const Station& s) { return s.sstv_auto_save; }},
      {"sstv_keep_partial", [](const Station& s) { return s.sstv_keep_partial; }},
      {"sstv_tx_mode", [](const Station& s) { return s.sstv_tx_mode == 44; }},
      {"drm_tx", [&](const Station& s) { return s.drm_tx == drm; }},
      {"drm_listen", [](const Station& s) { return !s.drm_listen; }},
      {"turbo_tx",
       [&](const Station& s) {
         // The turbo default is the DRM one with mode 0 and turbo set; copying drm keeps the other
         // fields tied to it.
         station::Choice t = drm;
         t.mode = 0;
         t.turbo = true;
         return s.turbo_tx == t;
       }},
      {"turbo_listen", [](const Station& s) { return !s.turbo_listen; }},
      {"rig_follow", [](const Station& s) { return s.rig_follow; }},
      {"sstv_tx_level", [](const Station& s) { return s.sstv_tx_level == 0.25f; }},
      {"sstv_tx_cat", [](const Station& s) { return s.sstv_tx_cat; }},
      {"sstv_tx_lead_ms", [](const Station& s) { return s.sstv_tx_lead_ms == 300; }},
      {"sstv_fsk_id", [](const Station& s) { return !s.sstv_fsk_id; }},
      {"sstv_cw_id", [](const Station& s) { return !s.sstv_cw_id; }},
      {"sstv_cw_text", [](const Station& s) { return s.sstv_cw_text.empty(); }},
      {"sstv_cw_wpm", [](const Station& s) { return s.sstv_cw_wpm == 20; }},
      {"sstv_cw_hz", [](const Station& s) { return s.sstv_cw_hz == 800; }},
      {"sstv_tx_tail_ms", [](const Station& s) { return s.sstv_tx_tail_ms == 200; }},
      {"sstv_mode_vis", [](const Station& s) { return !s.sstv_mode_vis.has_value(); }},
      {"sstv_clock_device", [](const Station& s) { return s.sstv_clock_device.empty(); }},
      {"sstv_clock_calibrations", [](const Station& s) { return s.sstv_clock_calibrations.empty(); }},
  };
  // An assertion, not an expectation: the loop indexes kStationKeys by row, so extra rows would
  // read past its end.
  ASSERT_EQ(std::size(rows), station::kStationFieldCount);
  const Station s = station::default_station();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].key);
    EXPECT_EQ(station::kStationKeys[i], rows[i].key) << "field " << i + 1;
    // Field numbers start at 1: row 0, "callsign", is field 1 and the last row is field 74.
    EXPECT_EQ(station::station_field_index(rows[i].key), static_cast<int>(i + 1));
    EXPECT_TRUE(rows[i].is_default(s));
  }
  // Both ways of getting a default profile must agree.
  EXPECT_EQ(s, Station{});
}

// Spells out each field as a literal. The table test above compares drm_tx with a Choice built the
// same way, so by itself it would not notice a changed default.
TEST(DefaultStation, ChoiceDefaultIsTheDrmColumn) {
  const station::Choice c;
  EXPECT_EQ(c.mode, 1);
  EXPECT_EQ(c.qam, 16);
  EXPECT_TRUE(c.wide);
  EXPECT_EQ(c.protection, 1);
  EXPECT_FALSE(c.long_interleave);
  EXPECT_EQ(c.rs, 2);
  EXPECT_EQ(c.quality, 60);
  EXPECT_FALSE(c.repeat);
  EXPECT_TRUE(c.rs_v2);
  EXPECT_FALSE(c.wf_start);
  EXPECT_EQ(c.wf_start_text, "");
  EXPECT_FALSE(c.wf_end);
  EXPECT_EQ(c.wf_end_text, "");
  EXPECT_EQ(c.clip, 0);
  EXPECT_FALSE(c.turbo);
  EXPECT_EQ(c.rate, 2);
}

// Lookup by name neither folds case nor trims spaces, and an unknown name gives nullopt. The
// numbers count from 1 within each record, so moving a field changes them.
TEST(DefaultStation, KeyMatchingIsExact) {
  EXPECT_EQ(station::station_field_index("Callsign"), std::nullopt);
  EXPECT_EQ(station::station_field_index("callsign "), std::nullopt);
  EXPECT_EQ(station::station_field_index("sstv_clock_calibrations"), 74);
  // rate is the last field of Choice, so this also fixes the number of its fields.
  EXPECT_EQ(station::choice_field_from_str("rate"), 16);
  EXPECT_EQ(station::log_settings_field_from_str("lotw_password"), 22);
  EXPECT_EQ(station::log_settings_field_from_str("n1mm"), 4);
  EXPECT_EQ(station::credentials_field_from_str("auto"), 1);
  // The same key "auto" is field 1 of the credentials but field 4 of an armed satellite: each
  // record has its own lookup.
  EXPECT_EQ(station::armed_satellite_field_from_str("auto"), 4);
  EXPECT_EQ(station::udp_field_from_str("Port"), std::nullopt);
  EXPECT_EQ(station::log_target_by_name("ClubLog"), station::LogTarget::ClubLog);
  EXPECT_EQ(station::log_target_by_name("clublog"), std::nullopt);
  EXPECT_EQ(station::log_target_name(station::LogTarget::Lotw), "Lotw");
}

TEST(DefaultLogSettings, EndpointsAndTexts) {
  const station::LogSettings l = logbook::default_log_settings();
  EXPECT_EQ(l.selected, std::vector<station::LogTarget>{station::LogTarget::Adif});
  // These ports belong to the complete default settings. An endpoint that is present in a profile
  // but lacks its port gets Udp's own default instead: conformance_test.cpp expects 2333 for n1mm,
  // not 12060.
  const std::pair<const station::Udp*, int> ports[] = {{&l.hrd, 2333},     {&l.n1mm, 12060},  {&l.dxlog, 2333},
                                                       {&l.wintest, 9871}, {&l.winref, 2333}, {&l.log4om, 2237},
                                                       {&l.log32, 2000}};
  for (auto [udp, port] : ports) {
    EXPECT_EQ(udp->host, "127.0.0.1");
    EXPECT_EQ(udp->port, port);
  }
  EXPECT_EQ(l.lotw_tqsl, "tqsl");
  for (const std::string* t :
       {&l.eqsl_user, &l.eqsl_password, &l.eqsl_nickname, &l.clublog_email, &l.clublog_password, &l.clublog_api,
        &l.wavelog_url, &l.wavelog_key, &l.wavelog_station, &l.qrz_key, &l.lotw_station, &l.lotw_password})
    EXPECT_EQ(*t, "");
}

// Tries the sources of the documents folder in order of rank. A non-empty USERPROFILE wins over
// HOME; an unset or empty one gives way to HOME; with neither, the path starts at the current
// folder. Under HOME, a user-dirs.dirs file can replace "Documents" with another folder.
TEST(DefaultLogSettings, AdifPathFollowsTheEnvironment) {
  const std::string tmp = test_support::make_temp_dir("quelmar-adif");
  const std::string with_dirs = tmp + "/withdirs";
  std::filesystem::create_directories(with_dirs + "/.config");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // anything reads it.
  std::ofstream(with_dirs + "/.config/user-dirs.dirs") << "# made by a test\nXDG_DOCUMENTS_DIR=\"$HOME/Papiers\"\n";
  // In both variables nullptr means unset and "" means set but empty; the table shows that the two
  // lead to the same path.
  struct Case {
    const char* userprofile;
    const char* home;
    std::string expected;
  };
  const Case cases[] = {
      {"/win/op", "/home/op", "/win/op/Documents/Quelmar.adi"},
      {"", "/nowhere/op", "/nowhere/op/Documents/Quelmar.adi"},
      {nullptr, "/nowhere/op", "/nowhere/op/Documents/Quelmar.adi"},
      {"", nullptr, "./Documents/Quelmar.adi"},
      {nullptr, "", "./Documents/Quelmar.adi"},
      {nullptr, with_dirs.c_str(), with_dirs + "/Papiers/Quelmar.adi"},
  };
  for (const Case& c : cases) {
    // Created inside the loop, so each case starts from the original environment and not from what
    // the previous case left.
    EnvGuard env;
    env.set("USERPROFILE", c.userprofile);
    env.set("HOME", c.home);
    // Unset so that the configuration is sought in .config under the HOME of the case, not in a
    // folder of the machine running the test.
    env.set("XDG_CONFIG_HOME", nullptr);
    // Cleared as well, to keep the documents folder of whoever runs the test from deciding the
    // result.
    env.set("XDG_DOCUMENTS_DIR", nullptr);
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(logbook::default_log_settings().adif_path, c.expected);
    // The same path must arrive in a full default profile.
    EXPECT_EQ(station::default_station().logbooks.adif_path, c.expected);
  }
  std::filesystem::remove_all(tmp);
}

// JSON has no notation for NaN or infinity, so the setters replace them on entry. An infinity
// becomes the largest finite value of its sign. Starting from a default Station, a NaN leaves the
// field at its default, such as 0.3 for the monitor volume.
TEST(StationSetters, NonFiniteFloatsNeverEnterTheProfile) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Station s;
  s.set_monitor_volume(nan);
  EXPECT_EQ(s.monitor_volume, 0.3f);
  s.set_min_elevation(-inf);
  // lowest() is the most negative finite float; min() would be a tiny positive number.
  EXPECT_EQ(s.min_elevation, std::numeric_limits<float>::lowest());
  s.set_pass_max_gb(inf);
  EXPECT_EQ(s.pass_max_gb, std::numeric_limits<float>::max());
  s.set_sstv_rx_gain_db(nan);
  EXPECT_EQ(s.sstv_rx_gain_db, 0.0f);
  s.set_ui_scale(1.25f);
  // A finite value passes through unchanged.
  EXPECT_EQ(s.ui_scale, 1.25f);
  s.set_sstv_tx_level(nan);
  EXPECT_EQ(s.sstv_tx_level, 0.25f);
  s.set_sstv_clock_ppm(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(s.sstv_clock_ppm, 0.0);
  s.set_clock_calibration("Carte USB", std::numeric_limits<double>::infinity());
  // Calibrations are doubles, so the limit here is that of double, not float.
  EXPECT_EQ(s.sstv_clock_calibrations.at("Carte USB"), std::numeric_limits<double>::max());
  // A second call for the same device replaces its entry.
  s.set_clock_calibration("Carte USB", -12.5);
  EXPECT_EQ(s.sstv_clock_calibrations.at("Carte USB"), -12.5);
}

}  // namespace
