/*
 * Appends a Station or one of its sub-records as JSON text to a single caller-owned string. A
 * field visitor hands over each member with its key, and the member's C++ type picks the
 * write_value overload; nested records come back through write_record. MemberState places the
 * commas and has to belong to one object only. Credential strings are blanked by key on the way,
 * at the top level and in the nested records alike.
 */
#include "profile/station_write.hpp"

#include <cmath>

#include "core/json_text.hpp"
#include "profile/fields.hpp"

namespace station {

namespace json = core::json;

namespace {

// The credential members of each record, by key.
template <class R>
bool is_credential(std::string_view key) {
  // A key counts only within its own record: qrz_key is a credential in LogSettings, but would not
  // be one in Credentials.
  if constexpr (std::is_same_v<R, Station>) return key == "discord_webhook" || key == "telegram_token";
  if constexpr (std::is_same_v<R, Credentials>) return key == "qrz_password" || key == "hamqth_password";
  if constexpr (std::is_same_v<R, LogSettings>)
    return key == "eqsl_password" || key == "clublog_password" || key == "clublog_api" || key == "wavelog_key" ||
           key == "qrz_key" || key == "lotw_password";
  return false;
}

// The first member of an object gets no comma and each later one does, as in {"a":1,"b":2}. A
// state reused for a second object would put a comma straight after its opening brace.
void key_colon(std::string& out, std::string_view key, MemberState& state) {
  if (state.any) out += ',';
  state.any = true;
  json::append_string(out, key);
  out += ':';
}

// Declared ahead because the ArmedSatellite list writer calls it, while its definition in turn
// needs the write_value overloads that stand before it.
template <class R>
void write_record(const R& record, std::string& out);

void write_value(const std::string& s, std::string& out) { json::append_string(out, s); }
// bool is an integral type too, but a plain function wins over the template below on an equal
// match, so flags come out as true or false and not as 1 or 0.
void write_value(bool b, std::string& out) { out += b ? "true" : "false"; }
template <class T>
  requires std::is_integral_v<T>
void write_value(T n, std::string& out) {
  if constexpr (std::is_signed_v<T>)
    json::append_signed(out, n);
  else
    json::append_unsigned(out, n);
}
void write_value(float f, std::string& out) { json::append_f32(out, f); }
void write_value(double d, std::string& out) { json::append_f64(out, d); }
void write_value(const std::optional<std::uint8_t>& vis, std::string& out) {
  if (vis)
    json::append_unsigned(out, *vis);
  else
    out += "null";
}
void write_value(const std::array<std::int64_t, 2>& pair, std::string& out) {
  out += '[';
  json::append_signed(out, pair[0]);
  out += ',';
  json::append_signed(out, pair[1]);
  out += ']';
}
void write_value(const std::map<std::string, double>& table, std::string& out) {
  out += '{';
  MemberState state;
  // std::map iterates in ascending key order, so equal tables give equal text. JSON has no form
  // for NaN or infinity, hence the replacement before append_f64.
  for (const auto& [device, ppm] : table) {
    key_colon(out, device, state);
    json::append_f64(out, std::isfinite(ppm) ? ppm : float_defaults::clock_calibration);
  }
  out += '}';
}
void write_value(const std::vector<ArmedSatellite>& list, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    write_record(list[i], out);
  }
  out += ']';
}
void write_value(const std::vector<LogTarget>& list, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    write_log_target_json(list[i], out);
  }
  out += ']';
}
// Takes the types that have a detail::Fields entry, which is how a record nested in another one
// finds its way to write_record.
template <class R>
  requires requires { detail::Fields<R>::name; }
void write_value(const R& record, std::string& out) {
  write_record(record, out);
}

template <class R>
void write_record(const R& record, std::string& out) {
  out += '{';
  MemberState state;
  detail::for_each_field<R>(record, [&](std::string_view key, const auto& member) {
    key_colon(out, key, state);
    using T = std::decay_t<decltype(member)>;
    // Only std::string members are tested, so a credential held in another type would be written
    // with its value.
    if constexpr (std::is_same_v<T, std::string>) {
      if (is_credential<R>(key)) {
        out += "\"\"";
        return;
      }
    }
    write_value(member, out);
  });
  out += '}';
}

// The default of a float field, written in place of a value that is not finite.
double float_default(std::string_view key) {
  namespace d = float_defaults;
  if (key == "monitor_volume") return d::monitor_volume;
  if (key == "min_elevation") return d::min_elevation;
  if (key == "pass_max_gb") return d::pass_max_gb;
  if (key == "sstv_rx_gain_db") return d::sstv_rx_gain_db;
  if (key == "ui_scale") return d::ui_scale;
  if (key == "sstv_tx_level") return d::sstv_tx_level;
  // Every key not tested above ends here, so a new float field without its own line would fall
  // back to the sstv_clock_ppm default.
  return d::sstv_clock_ppm;
}

}  // namespace

void write_station_json(const Station& s, std::string& out) {
  out += '{';
  MemberState state;
  detail::for_each_field<Station>(s, [&](std::string_view key, const auto& member) {
    using T = std::decay_t<decltype(member)>;
    // The two field writers put separator, key and colon themselves, so key_colon is called only
    // in the last branch; calling it up front would write those keys twice.
    if constexpr (std::is_same_v<T, std::vector<ArmedSatellite>>) {
      write_armed_satellites_field(key, member, state, out);
    } else if constexpr (std::is_same_v<T, Credentials>) {
      write_credentials_field(key, member, state, out);
    } else {
      key_colon(out, key, state);
      if constexpr (std::is_same_v<T, std::string>) {
        if (is_credential<Station>(key)) {
          out += "\"\"";
          // Leaves the visitor's call for this one field; the fields after it are still written.
          return;
        }
        write_value(member, out);
      } else if constexpr (std::is_same_v<T, float>) {
        // The cast keeps both arms float. Without it the conditional would have type double, and
        // finite values too would go through append_f64 instead of append_f32.
        write_value(std::isfinite(member) ? member : static_cast<float>(float_default(key)), out);
      } else if constexpr (std::is_same_v<T, double>) {
        write_value(std::isfinite(member) ? member : float_default(key), out);
      } else {
        write_value(member, out);
      }
    }
  });
  out += '}';
}

std::string station_json(const Station& s) {
  std::string out;
  // A size hint only: the two orbital texts are added to a fixed allowance for the rest, and the
  // string still grows if escapes make the text longer.
  out.reserve(4096 + s.orbital_data.size() + s.meteo_orbital_data.size());
  write_station_json(s, out);
  return out;
}

void write_choice_json(const Choice& c, std::string& out) { write_record(c, out); }
void write_log_settings_json(const LogSettings& l, std::string& out) { write_record(l, out); }
void write_udp_json(const Udp& u, std::string& out) { write_record(u, out); }
void write_log_target_json(LogTarget t, std::string& out) { json::append_string(out, log_target_name(t)); }

void write_armed_satellites_field(std::string_view key, const std::vector<ArmedSatellite>& list, MemberState& state,
                                  std::string& out) {
  key_colon(out, key, state);
  write_value(list, out);
}

void write_credentials_field(std::string_view key, const Credentials& c, MemberState& state, std::string& out) {
  key_colon(out, key, state);
  write_record(c, out);
}

}  // namespace station
