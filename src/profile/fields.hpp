// The field lists of the profile records, in declaration order, shared by the readers and writers
// of both the text and the value-tree forms. Internal to the profile folder.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "profile/station.hpp"

namespace station::detail {

// Left undefined, so using a record without a specialisation fails to compile. Each specialisation
// pairs a tuple of member pointers with an array of keys, and position alone ties them: key number
// i names member number i. A new field must go to the same place in both.
template <class R>
struct Fields;

template <>
struct Fields<Udp> {
  static constexpr std::string_view name = "struct Udp";
  static constexpr auto members = std::make_tuple(&Udp::host, &Udp::port);
  // The key arrays are defined in station.cpp, so they are reached by reference through a function
  // while members stays a compile-time constant.
  static const auto& keys() { return kUdpKeys; }
};

template <>
struct Fields<Credentials> {
  static constexpr std::string_view name = "struct Credentials";
  // The first member is stored under the key "auto", so the key cannot be derived from the member
  // name.
  static constexpr auto members =
      std::make_tuple(&Credentials::auto_lookup, &Credentials::qrz_user, &Credentials::qrz_password,
                      &Credentials::hamqth_user, &Credentials::hamqth_password);
  static const auto& keys() { return kCredentialsKeys; }
};

template <>
struct Fields<ArmedSatellite> {
  static constexpr std::string_view name = "struct ArmedSatellite";
  // As with the credentials, a member here has another name than its key: auto_arm is the fourth
  // entry and is stored under "auto".
  static constexpr auto members = std::make_tuple(&ArmedSatellite::norad, &ArmedSatellite::name,
                                                  &ArmedSatellite::frequency, &ArmedSatellite::auto_arm);
  static const auto& keys() { return kArmedSatelliteKeys; }
};

template <>
struct Fields<Choice> {
  static constexpr std::string_view name = "struct Choice";
  // Must follow kChoiceKeys entry by entry: wf_start is the tenth in both lists.
  static constexpr auto members = std::make_tuple(
      &Choice::mode, &Choice::qam, &Choice::wide, &Choice::protection, &Choice::long_interleave, &Choice::rs,
      &Choice::quality, &Choice::repeat, &Choice::rs_v2, &Choice::wf_start, &Choice::wf_start_text, &Choice::wf_end,
      &Choice::wf_end_text, &Choice::clip, &Choice::turbo, &Choice::rate);
  static const auto& keys() { return kChoiceKeys; }
};

template <>
struct Fields<LogSettings> {
  static constexpr std::string_view name = "struct LogSettings";
  // Swapping two members of the same type, such as clublog_password and clublog_api, still
  // compiles and passes the count check below, but each value would then be read and written under
  // the other's key.
  static constexpr auto members = std::make_tuple(
      &LogSettings::selected, &LogSettings::adif_path, &LogSettings::hrd, &LogSettings::n1mm, &LogSettings::dxlog,
      &LogSettings::wintest, &LogSettings::winref, &LogSettings::log4om, &LogSettings::log32, &LogSettings::eqsl_user,
      &LogSettings::eqsl_password, &LogSettings::eqsl_nickname, &LogSettings::clublog_email,
      &LogSettings::clublog_password, &LogSettings::clublog_api, &LogSettings::wavelog_url, &LogSettings::wavelog_key,
      &LogSettings::wavelog_station, &LogSettings::qrz_key, &LogSettings::lotw_tqsl, &LogSettings::lotw_station,
      &LogSettings::lotw_password);
  static const auto& keys() { return kLogSettingsKeys; }
};

template <>
struct Fields<Station> {
  static constexpr std::string_view name = "struct Station";
  // The nested records logbooks and callbook count as one field each. Their own fields are listed
  // in Fields<LogSettings> and Fields<Credentials>.
  static constexpr auto members = std::make_tuple(
      &Station::callsign, &Station::locator, &Station::backend, &Station::host, &Station::port, &Station::input,
      &Station::output, &Station::monitor_output, &Station::monitor_volume, &Station::alerts, &Station::lead_minutes,
      &Station::min_elevation, &Station::frequency, &Station::com, &Station::baud, &Station::civ_address,
      &Station::radio_model, &Station::omnirig_rig, &Station::doppler_auto, &Station::doppler_nominal,
      &Station::doppler_step, &Station::pass_record, &Station::pass_keep, &Station::pass_max_gb,
      &Station::arm_satellites, &Station::arm_lead_s, &Station::notify_toast, &Station::notify_discord,
      &Station::discord_webhook, &Station::notify_telegram, &Station::telegram_token, &Station::telegram_chat,
      &Station::map_globe, &Station::tracker_enabled, &Station::tracker_port, &Station::tracker_path,
      &Station::logbooks, &Station::callbook, &Station::qsy_mode, &Station::iss_437, &Station::receiver_only,
      &Station::orbital_data, &Station::meteo_orbital_data, &Station::meteo_fetch, &Station::satellite_id,
      &Station::orbit_fetch, &Station::sstv_clock_ppm, &Station::sstv_rx_gain_db, &Station::ui_scale,
      &Station::sstv_auto_clock, &Station::sstv_auto_slant, &Station::voice_input, &Station::voice_bitrate,
      &Station::drm_part_kb, &Station::sstv_auto_save, &Station::sstv_keep_partial, &Station::sstv_tx_mode,
      &Station::drm_tx, &Station::drm_listen, &Station::turbo_tx, &Station::turbo_listen, &Station::rig_follow,
      &Station::sstv_tx_level, &Station::sstv_tx_cat, &Station::sstv_tx_lead_ms, &Station::sstv_fsk_id,
      &Station::sstv_cw_id, &Station::sstv_cw_text, &Station::sstv_cw_wpm, &Station::sstv_cw_hz,
      &Station::sstv_tx_tail_ms, &Station::sstv_mode_vis, &Station::sstv_clock_device,
      &Station::sstv_clock_calibrations);
  static const auto& keys() { return kStationKeys; }
};

// Counted from the member tuple, not from the keys, so it is known at compile time.
template <class R>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(Fields<R>::members)>;

// Catches a member added to or dropped from the tuple without a change of the count. It checks
// neither the order nor the spelling of the keys.
static_assert(field_count<Station> == kStationFieldCount);
static_assert(field_count<Choice> == 16 && field_count<LogSettings> == 22 && field_count<Credentials> == 5 &&
              field_count<ArmedSatellite> == 4 && field_count<Udp> == 2);

// Calls f(record.field) for the field number `index` (1-based); returns what f returns.
template <class R, class Rec, class F>
decltype(auto) visit_field(Rec& record, std::size_t index, F&& f) {
  using Ret = decltype(f(record.*std::get<0>(Fields<R>::members)));
  // Turns the run-time index into a compile-time member by testing each position in turn; the ||
  // fold stops at the first match. For Udp and index 2, I = 0 compares 2 with 1 and fails, then I
  // = 1 matches and f gets record.port. Ret comes from the call on the first member, so what f
  // returns for the other members must be able to construct it.
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> Ret {
    if constexpr (std::is_void_v<Ret>) {
      (void)((index == I + 1 ? (f(record.*std::get<I>(Fields<R>::members)), true) : false) || ...);
    } else {
      // An optional lets Ret be a type without a default constructor.
      std::optional<Ret> result;
      (void)((index == I + 1 ? (result.emplace(f(record.*std::get<I>(Fields<R>::members))), true) : false) || ...);
      // Needs an index from 1 to field_count<R>: with another one no position matches and result
      // is still empty here. The void form then simply calls nothing.
      return std::move(*result);
    }
  }(std::make_index_sequence<field_count<R>>{});
}

// Calls f(key, record.field) for every field in declaration order.
template <class R, class Rec, class F>
void for_each_field(Rec& record, F&& f) {
  // The comma fold runs from left to right, which gives the declaration order. Members are passed
  // by reference, so f can change them when the record is not const.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(Fields<R>::keys()[I], record.*std::get<I>(Fields<R>::members)), ...);
  }(std::make_index_sequence<field_count<R>>{});
}

// 1-based field number of an exact key, nothing when the key names no field.
template <class R>
std::optional<std::size_t> field_of(std::string_view key) {
  // The number returned is the one visit_field takes: "port" in Udp is at i = 1 and gives 2. The
  // comparison is exact, including case.
  const auto& keys = Fields<R>::keys();
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return i + 1;
  return std::nullopt;
}

}  // namespace station::detail
