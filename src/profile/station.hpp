// The station profile: every setting of the program in one plain record, with its sub-records and defaults.
// Default member initialisers are the defaults, so `Station{}` equals `station::default_station()`.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace station {

// The thirteen destinations of a logged QSO, in their stored order.
enum class LogTarget : std::uint8_t {
  Adif,
  Hrd,
  N1mm,
  DxLog,
  WinTest,
  WinRef,
  Log4om,
  Log32,
  Eqsl,
  ClubLog,
  WaveLog,
  Qrz,
  Lotw,
};

inline constexpr std::array<std::string_view, 13> kLogTargetNames = {"Adif",    "Hrd",    "N1mm",  "DxLog", "WinTest",
                                                                     "WinRef",  "Log4om", "Log32", "Eqsl",  "ClubLog",
                                                                     "WaveLog", "Qrz",    "Lotw"};

std::string_view log_target_name(LogTarget target);
// Exact, case-sensitive match of a stored name.
std::optional<LogTarget> log_target_by_name(std::string_view name);

// Network endpoint of one local logging program.
struct Udp {
  std::string host = "127.0.0.1";
  std::uint16_t port = 2333;

  bool operator==(const Udp&) const = default;
};

// The ADIF path of the default log settings, from the environment of this moment.
std::string default_adif_path();

// Log targets, their endpoints and the logbook services' accounts (22 fields).
struct LogSettings {
  std::vector<LogTarget> selected = {LogTarget::Adif};
  std::string adif_path = default_adif_path();
  Udp hrd = {"127.0.0.1", 2333};
  Udp n1mm = {"127.0.0.1", 12060};
  Udp dxlog = {"127.0.0.1", 2333};
  Udp wintest = {"127.0.0.1", 9871};
  Udp winref = {"127.0.0.1", 2333};
  Udp log4om = {"127.0.0.1", 2237};
  Udp log32 = {"127.0.0.1", 2000};
  std::string eqsl_user;
  std::string eqsl_password;  // credential
  std::string eqsl_nickname;
  std::string clublog_email;
  std::string clublog_password;  // credential
  std::string clublog_api;       // credential
  std::string wavelog_url;
  std::string wavelog_key;  // credential
  std::string wavelog_station;
  std::string qrz_key;  // credential
  std::string lotw_tqsl = "tqsl";
  std::string lotw_station;
  std::string lotw_password;  // credential

  bool operator==(const LogSettings&) const = default;
};

// Callbook lookup switch and accounts. A record read without `auto` has it false;
// the default profile holds it true.
struct Credentials {
  bool auto_lookup = false;  // JSON key "auto"
  std::string qrz_user;
  std::string qrz_password;  // credential
  std::string hamqth_user;
  std::string hamqth_password;  // credential

  bool operator==(const Credentials&) const = default;
};

// A satellite whose passes are recorded automatically.
struct ArmedSatellite {
  std::uint64_t norad = 25544;
  std::string name = "ISS (ZARYA)";
  std::uint64_t frequency = 437550000;  // Hz
  bool auto_arm = false;                // JSON key "auto"

  bool operator==(const ArmedSatellite&) const = default;
};

// Transmit parameters of one digital picture mode (16 fields). The default is the DRM instance.
struct Choice {
  std::uint8_t mode = 1;  // 0 A, 1 B, 2 E
  std::uint8_t qam = 16;
  bool wide = true;
  std::uint8_t protection = 1;
  bool long_interleave = false;
  std::uint8_t rs = 2;
  std::uint8_t quality = 60;
  bool repeat = false;
  bool rs_v2 = true;
  bool wf_start = false;
  std::string wf_start_text;
  bool wf_end = false;
  std::string wf_end_text;
  std::uint8_t clip = 0;
  bool turbo = false;
  std::uint8_t rate = 2;

  bool operator==(const Choice&) const = default;
};

// The Turbo workshop's default instance: the Choice default with mode 0 and turbo on.
Choice default_turbo_choice();

// A float field kept finite: NaN becomes `fallback`, an infinity the largest finite value of its sign.
float finite_or(float value, float fallback);
double finite_or(double value, double fallback);

// Defaults of the float fields, also what replaces a non-finite value.
namespace float_defaults {
inline constexpr float monitor_volume = 0.3f;
inline constexpr float min_elevation = 10.0f;
inline constexpr float pass_max_gb = 5.0f;
inline constexpr double sstv_clock_ppm = 0.0;
inline constexpr float sstv_rx_gain_db = 0.0f;
inline constexpr float ui_scale = 0.0f;
inline constexpr float sstv_tx_level = 0.25f;
inline constexpr double clock_calibration = 0.0;
}  // namespace float_defaults

// The station profile (74 fields, in stored order).
struct Station {
  std::string callsign;
  std::string locator;
  std::string backend = "Icom / Win4Icom";
  std::string host = "127.0.0.1";
  std::uint16_t port = 4532;
  std::string input;
  std::string output;
  std::string monitor_output;
  float monitor_volume = float_defaults::monitor_volume;
  bool alerts = true;
  std::uint32_t lead_minutes = 5;
  float min_elevation = float_defaults::min_elevation;
  std::uint64_t frequency = 14230000;
  std::string com;
  std::uint32_t baud = 19200;
  std::string civ_address = "94";
  std::string radio_model = "IC-7300";
  std::uint8_t omnirig_rig = 1;
  bool doppler_auto = false;
  std::uint64_t doppler_nominal = 437550000;
  std::uint32_t doppler_step = 500;
  bool pass_record = false;
  std::uint32_t pass_keep = 20;
  float pass_max_gb = float_defaults::pass_max_gb;
  std::vector<ArmedSatellite> arm_satellites;
  std::uint32_t arm_lead_s = 60;
  bool notify_toast = true;
  bool notify_discord = false;
  std::string discord_webhook;  // credential
  bool notify_telegram = false;
  std::string telegram_token;  // credential
  std::string telegram_chat;
  bool map_globe = true;
  bool tracker_enabled = true;
  std::uint16_t tracker_port = 2237;
  std::string tracker_path;
  LogSettings logbooks;
  Credentials callbook = {true, {}, {}, {}, {}};
  bool qsy_mode = true;
  bool iss_437 = false;
  bool receiver_only = false;
  std::string orbital_data;
  std::string meteo_orbital_data;
  std::int64_t meteo_fetch = 0;
  std::uint64_t satellite_id = 25544;
  std::array<std::int64_t, 2> orbit_fetch = {0, 0};
  double sstv_clock_ppm = float_defaults::sstv_clock_ppm;
  float sstv_rx_gain_db = float_defaults::sstv_rx_gain_db;
  float ui_scale = float_defaults::ui_scale;
  bool sstv_auto_clock = true;
  bool sstv_auto_slant = true;
  std::string voice_input;
  std::int32_t voice_bitrate = 6000;
  std::uint32_t drm_part_kb = 20;
  bool sstv_auto_save = true;
  bool sstv_keep_partial = true;
  std::uint8_t sstv_tx_mode = 44;
  Choice drm_tx;
  bool drm_listen = false;
  Choice turbo_tx = default_turbo_choice();
  bool turbo_listen = false;
  bool rig_follow = true;
  float sstv_tx_level = float_defaults::sstv_tx_level;
  bool sstv_tx_cat = true;
  std::uint32_t sstv_tx_lead_ms = 300;
  bool sstv_fsk_id = false;
  bool sstv_cw_id = false;
  std::string sstv_cw_text;
  std::uint32_t sstv_cw_wpm = 20;
  std::uint32_t sstv_cw_hz = 800;
  std::uint32_t sstv_tx_tail_ms = 200;
  std::optional<std::uint8_t> sstv_mode_vis;
  std::string sstv_clock_device;
  std::map<std::string, double> sstv_clock_calibrations;  // device name → ppm; no order is promised

  // Setters of the float fields: a non-finite value never enters the profile (it could not be
  // stored and read back). NaN takes the field's default, an infinity the largest finite value.
  void set_monitor_volume(float v);
  void set_min_elevation(float v);
  void set_pass_max_gb(float v);
  void set_sstv_clock_ppm(double v);
  void set_sstv_rx_gain_db(float v);
  void set_ui_scale(float v);
  void set_sstv_tx_level(float v);
  void set_clock_calibration(const std::string& device, double ppm);

  bool operator==(const Station&) const = default;
};

inline constexpr std::size_t kStationFieldCount = 74;

// The default profile: the profile of a first start and the source of every absent field.
Station default_station();

// Stored keys of the 74 fields, in declaration order (index 0 is field 1).
extern const std::array<std::string_view, kStationFieldCount> kStationKeys;

// Field number 1..74 of an exact, case-sensitive key; nothing for a key that names no field.
std::optional<int> station_field_index(std::string_view key);
// The same for the sub-records (1-based field numbers in declaration order).
std::optional<int> choice_field_from_str(std::string_view key);
std::optional<int> log_settings_field_from_str(std::string_view key);
std::optional<int> credentials_field_from_str(std::string_view key);
std::optional<int> armed_satellite_field_from_str(std::string_view key);
std::optional<int> udp_field_from_str(std::string_view key);

extern const std::array<std::string_view, 16> kChoiceKeys;
extern const std::array<std::string_view, 22> kLogSettingsKeys;
extern const std::array<std::string_view, 5> kCredentialsKeys;
extern const std::array<std::string_view, 4> kArmedSatelliteKeys;
extern const std::array<std::string_view, 2> kUdpKeys;

}  // namespace station

namespace logbook {

// The default log settings; reads the environment each time (home folder for the ADIF file).
station::LogSettings default_log_settings();

}  // namespace logbook
