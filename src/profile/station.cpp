/*
 * Supplies the names, keys, defaults and guarded setters of the profile records. Each key array
 * gives a record's JSON keys in the order of its member list in fields.hpp, and lookups return a
 * 1-based position that stands for the field in both. The setters keep NaN and infinities out of
 * the floating-point fields, since JSON has no form for them. The default path of the ADIF log is
 * worked out from environment variables and, failing those, from the XDG user folder settings.
 */
#include "profile/station.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

namespace station {

// Uses the enum value directly as an index, so the enumerators of LogTarget must count up from 0
// in the order of kLogTargetNames. The index is not checked.
std::string_view log_target_name(LogTarget target) { return kLogTargetNames[static_cast<std::size_t>(target)]; }

// The inverse of log_target_name: the position found is cast back to the enum. Names must match
// exactly, and an unknown one gives nothing.
std::optional<LogTarget> log_target_by_name(std::string_view name) {
  for (std::size_t i = 0; i < kLogTargetNames.size(); ++i)
    if (kLogTargetNames[i] == name) return static_cast<LogTarget>(i);
  return std::nullopt;
}

namespace {

// An unset variable and an empty one both give an empty string, so callers test only empty().
// getenv returns null for an unset name, which must not reach the string constructor.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// XDG_DOCUMENTS_DIR from the environment or from user-dirs.dirs, "$HOME" expanded; empty when unset.
std::string xdg_documents_dir(const std::string& home) {
  // The environment wins; the file is read only when the variable is unset or empty.
  std::string dir = env_or_empty("XDG_DOCUMENTS_DIR");
  if (dir.empty()) {
    std::string config = env_or_empty("XDG_CONFIG_HOME");
    // The XDG rules name this folder as the default when XDG_CONFIG_HOME is not set.
    if (config.empty()) config = home + "/.config";
    // A missing file needs no check: getline fails at once and dir stays empty.
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    const std::string_view prefix = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
      // The name must stand at the very start of the line, so comment lines with a leading # are
      // skipped, as are lines shorter than the prefix.
      if (line.compare(0, prefix.size(), prefix) != 0) continue;
      std::string value = line.substr(prefix.size());
      // The length check keeps a lone quote, which is both front and back, from being taken for a
      // pair.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // The loop goes on after a match, so the last assignment in the file wins, as it would in a
      // shell.
      dir = value;
    }
  }
  // With home "/home/op", "$HOME/Docs" becomes "/home/op/Docs". No other variable is expanded:
  // "$OTHER/Docs" keeps its leading $ and is dropped below for not being an absolute path.
  if (dir.compare(0, 5, "$HOME") == 0) dir = home + dir.substr(5);
  // A documents folder equal to the home folder itself (XDG's "disabled" form) is no documents folder.
  if (dir.empty() || dir.front() != '/' || std::filesystem::path(dir) == std::filesystem::path(home)) return {};
  return dir;
}

}  // namespace

// Tries USERPROFILE, then HOME, and only under HOME the XDG documents folder. The result is just a
// path: nothing here creates the folder or checks that it exists.
std::string default_adif_path() {
  namespace fs = std::filesystem;
  const std::string profile = env_or_empty("USERPROFILE");
  // Normally set on Windows, where it names the user's folder; when set, HOME and the XDG settings
  // are not consulted.
  if (!profile.empty()) return (fs::path(profile) / "Documents" / "Quelmar.adi").string();
  const std::string home = env_or_empty("HOME");
  // With no home folder known, the path is relative to the current directory, so it depends on
  // where the program was started.
  if (home.empty()) return (fs::path(".") / "Documents" / "Quelmar.adi").string();
  const std::string docs = xdg_documents_dir(home);
  if (!docs.empty()) return (fs::path(docs) / "Quelmar.adi").string();
  // Taken when the XDG folder is unset, relative or equal to the home folder.
  return (fs::path(home) / "Documents" / "Quelmar.adi").string();
}

// Sets just the mode and the turbo flag; the other fields keep the defaults of Choice, so a change
// to those defaults also changes this one.
Choice default_turbo_choice() {
  Choice c;
  c.mode = 0;
  c.turbo = true;
  return c;
}

// NaN has no nearest number and gives the fallback, while an infinity has a natural neighbour and
// becomes the largest finite value of its sign. Finite values pass unchanged.
float finite_or(float value, float fallback) {
  if (std::isnan(value)) return fallback;
  // lowest() is the most negative float, about -3.4e38; min() would be the smallest positive
  // normal value and turn minus infinity into almost zero.
  if (std::isinf(value)) return value > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
  return value;
}

// The same rule over the range of double, so that a finite value such as 1e300 is kept instead of
// being narrowed to float.
double finite_or(double value, double fallback) {
  if (std::isnan(value)) return fallback;
  if (std::isinf(value)) return value > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
  return value;
}

// Like the setters below, it replaces NaN by the field's own default from float_defaults. A finite
// value is stored as given, with no check against a range that makes sense for the field.
void Station::set_monitor_volume(float v) { monitor_volume = finite_or(v, float_defaults::monitor_volume); }
void Station::set_min_elevation(float v) { min_elevation = finite_or(v, float_defaults::min_elevation); }
void Station::set_pass_max_gb(float v) { pass_max_gb = finite_or(v, float_defaults::pass_max_gb); }
// Both arguments must be double to select the double overload; with a float default the call would
// be ambiguous.
void Station::set_sstv_clock_ppm(double v) { sstv_clock_ppm = finite_or(v, float_defaults::sstv_clock_ppm); }
void Station::set_sstv_rx_gain_db(float v) { sstv_rx_gain_db = finite_or(v, float_defaults::sstv_rx_gain_db); }
void Station::set_ui_scale(float v) { ui_scale = finite_or(v, float_defaults::ui_scale); }
void Station::set_sstv_tx_level(float v) { sstv_tx_level = finite_or(v, float_defaults::sstv_tx_level); }
// Keeps one value per device name. A new device gets an entry, a known one is overwritten, and
// neither sstv_clock_device nor sstv_clock_ppm changes.
void Station::set_clock_calibration(const std::string& device, double ppm) {
  sstv_clock_calibrations[device] = finite_or(ppm, float_defaults::clock_calibration);
}

// The values come from the member initialisers of Station, so a default is changed there and not
// here.
Station default_station() { return Station{}; }

// Must keep the order of Fields<Station>::members, as the readers and writers pair the two by
// position: "monitor_volume" is the ninth key and the ninth member. The size is fixed, so one key
// too many does not compile, but one too few leaves an empty key at the end without any message.
// When adding a field, change kStationFieldCount, this array and the member list together.
const std::array<std::string_view, kStationFieldCount> kStationKeys = {"callsign",
                                                                       "locator",
                                                                       "backend",
                                                                       "host",
                                                                       "port",
                                                                       "input",
                                                                       "output",
                                                                       "monitor_output",
                                                                       "monitor_volume",
                                                                       "alerts",
                                                                       "lead_minutes",
                                                                       "min_elevation",
                                                                       "frequency",
                                                                       "com",
                                                                       "baud",
                                                                       "civ_address",
                                                                       "radio_model",
                                                                       "omnirig_rig",
                                                                       "doppler_auto",
                                                                       "doppler_nominal",
                                                                       "doppler_step",
                                                                       "pass_record",
                                                                       "pass_keep",
                                                                       "pass_max_gb",
                                                                       "arm_satellites",
                                                                       "arm_lead_s",
                                                                       "notify_toast",
                                                                       "notify_discord",
                                                                       "discord_webhook",
                                                                       "notify_telegram",
                                                                       "telegram_token",
                                                                       "telegram_chat",
                                                                       "map_globe",
                                                                       "tracker_enabled",
                                                                       "tracker_port",
                                                                       "tracker_path",
                                                                       "logbooks",
                                                                       "callbook",
                                                                       "qsy_mode",
                                                                       "iss_437",
                                                                       "receiver_only",
                                                                       "orbital_data",
                                                                       "meteo_orbital_data",
                                                                       "meteo_fetch",
                                                                       "satellite_id",
                                                                       "orbit_fetch",
                                                                       "sstv_clock_ppm",
                                                                       "sstv_rx_gain_db",
                                                                       "ui_scale",
                                                                       "sstv_auto_clock",
                                                                       "sstv_auto_slant",
                                                                       "voice_input",
                                                                       "voice_bitrate",
                                                                       "drm_part_kb",
                                                                       "sstv_auto_save",
                                                                       "sstv_keep_partial",
                                                                       "sstv_tx_mode",
                                                                       "drm_tx",
                                                                       "drm_listen",
                                                                       "turbo_tx",
                                                                       "turbo_listen",
                                                                       "rig_follow",
                                                                       "sstv_tx_level",
                                                                       "sstv_tx_cat",
                                                                       "sstv_tx_lead_ms",
                                                                       "sstv_fsk_id",
                                                                       "sstv_cw_id",
                                                                       "sstv_cw_text",
                                                                       "sstv_cw_wpm",
                                                                       "sstv_cw_hz",
                                                                       "sstv_tx_tail_ms",
                                                                       "sstv_mode_vis",
                                                                       "sstv_clock_device",
                                                                       "sstv_clock_calibrations"};

// In the order of Fields<Choice>::members. write_choice_debug prints the fields in the same order
// but spells the names itself, so a new field has to be added there by hand or a change to it goes
// unnoticed.
const std::array<std::string_view, 16> kChoiceKeys = {
    "mode",  "qam",      "wide",          "protection", "long_interleave", "rs",   "quality", "repeat",
    "rs_v2", "wf_start", "wf_start_text", "wf_end",     "wf_end_text",     "clip", "turbo",   "rate"};

// The keys of the secret fields appear again in kCredentialPaths with "logbooks." in front, as in
// "logbooks.qrz_key". That list is separate and must be kept in step with this one.
const std::array<std::string_view, 22> kLogSettingsKeys = {
    "selected",      "adif_path",        "hrd",          "n1mm",         "dxlog",         "wintest",
    "winref",        "log4om",           "log32",        "eqsl_user",    "eqsl_password", "eqsl_nickname",
    "clublog_email", "clublog_password", "clublog_api",  "wavelog_url",  "wavelog_key",   "wavelog_station",
    "qrz_key",       "lotw_tqsl",        "lotw_station", "lotw_password"};

// "auto" is a C++ keyword and cannot name a member, so this key belongs to auto_lookup, the first
// entry of the member list.
const std::array<std::string_view, 5> kCredentialsKeys = {"auto", "qrz_user", "qrz_password", "hamqth_user",
                                                          "hamqth_password"};

// Here "auto" belongs to auto_arm. Both records can use the same key because each is looked up in
// its own array.
const std::array<std::string_view, 4> kArmedSatelliteKeys = {"norad", "name", "frequency", "auto"};

// "host" and "port" are also keys of Station, as fields 4 and 5, while here they are 1 and 2. A
// number is meaningful only together with the record it was looked up for.
const std::array<std::string_view, 2> kUdpKeys = {"host", "port"};

namespace {

// N is deduced from the array, so one search serves the six key arrays despite their different
// sizes.
template <std::size_t N>
std::optional<int> index_of(const std::array<std::string_view, N>& keys, std::string_view key) {
  // The array position i becomes field number i + 1, so 0 never stands for a field: "rate" is at i
  // = 15 of kChoiceKeys and gives 16. An unknown key gives nothing, not an error, and the caller
  // decides what that means.
  for (std::size_t i = 0; i < N; ++i)
    if (keys[i] == key) return static_cast<int>(i + 1);
  return std::nullopt;
}

}  // namespace

// Gives the same number as field_of<Station> in fields.hpp, since both count the same array from
// 1, but as an int. The two must keep the same base.
std::optional<int> station_field_index(std::string_view key) { return index_of(kStationKeys, key); }
// This lookup and the ones below differ only in the array they search; a key of another record
// gives nothing unless both share the name.
std::optional<int> choice_field_from_str(std::string_view key) { return index_of(kChoiceKeys, key); }
std::optional<int> log_settings_field_from_str(std::string_view key) { return index_of(kLogSettingsKeys, key); }
std::optional<int> credentials_field_from_str(std::string_view key) { return index_of(kCredentialsKeys, key); }
std::optional<int> armed_satellite_field_from_str(std::string_view key) { return index_of(kArmedSatelliteKeys, key); }
std::optional<int> udp_field_from_str(std::string_view key) { return index_of(kUdpKeys, key); }

}  // namespace station

namespace logbook {

// Takes its values from the initialisers of LogSettings alone, and each call returns a fresh
// record the caller may change freely.
station::LogSettings default_log_settings() { return station::LogSettings{}; }

}  // namespace logbook
