/*
 * Converts profile records to and from a JSON tree, using the same field table in both directions.
 * Reading takes the tree over and moves strings and subtrees out of it: read_record chooses the
 * keyed or positional form, and the read_into overload for each member's type checks the node
 * before taking its value. Writing goes the other way through for_each_field and the to_node
 * overloads, with both sides recursing for nested records. A failed read returns the first error
 * and no partial record. station_to_value makes a last pass over the tree so that the float fields
 * can be read back.
 */
#include "profile/station_value.hpp"

#include <bitset>
#include <cmath>

#include "profile/field_rules.hpp"
#include "profile/fields.hpp"

namespace station {

namespace detail {
namespace {

// Caller has checked v.is_number().
Number number_of(const Value& v) {
  // The kind is set only for floats and negatives; a non-negative integer keeps the kind Number
  // starts with and travels in `u`, whether the tree held it signed or unsigned. A signed 5 and an
  // unsigned 5 both give u = 5, while -5 gives Negative with i = -5. The unsigned test comes
  // before the signed read because a value above the signed 64-bit range would not survive that
  // read.
  Number n;
  if (v.is_number_float()) {
    n.kind = NumberClass::Float;
    n.f = v.get<double>();
  } else if (v.is_number_unsigned()) {
    n.u = v.get<std::uint64_t>();
  } else {
    const std::int64_t i = v.get<std::int64_t>();
    if (i >= 0) {
      n.u = static_cast<std::uint64_t>(i);
    } else {
      n.kind = NumberClass::Negative;
      n.i = i;
    }
  }
  return n;
}

// Describes the node that was met, for the first half of an invalid_type error: scalars are given
// with their value, arrays and objects only by their kind.
std::string found_value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::string: return found_string(v.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return found_number(number_of(v));
    default: return "map";
  }
}

// The tree's own rule: a non-finite float becomes null.
Value float_node(double d) { return std::isfinite(d) ? Value(d) : Value(nullptr); }

// ---- reading one field from a node -------------------------------------------------------------

template <class R>
core::Result<R> read_record(Value&& node);

// The type test has to come first, since get_ref throws on a node of another type. The text is
// moved out, so the node must not be read again.
core::Status read_into(std::string& out, Value&& v) {
  if (!v.is_string()) return core::fail(invalid_type(found_value(v), "a string"));
  out = std::move(v.get_ref<std::string&>());
  return {};
}

// Being no template, this overload wins over the integral one below, which would also accept bool.
// A number such as 1 is therefore refused for a switch.
core::Status read_into(bool& out, Value&& v) {
  if (!v.is_boolean()) return core::fail(invalid_type(found_value(v), "a boolean"));
  out = v.get<bool>();
  return {};
}

// Serves every integer width. integer_from judges whether the number fits T, and on its error
// `out` keeps its former value.
template <class T>
  requires std::is_integral_v<T>
core::Status read_into(T& out, Value&& v) {
  if (!v.is_number()) return core::fail(invalid_type(found_value(v), type_name<T>()));
  auto r = integer_from<T>(number_of(v));
  if (!r) return core::fail(std::move(r.error()));
  out = *r;
  return {};
}

// Integer nodes are accepted as well as floats, but null is not a number and fails. Because
// float_node writes null for a non-finite value, station_to_value has to replace such values
// before the tree is read back.
core::Status read_into(float& out, Value&& v) {
  if (!v.is_number()) return core::fail(invalid_type(found_value(v), "f32"));
  out = f32_from(number_of(v));
  return {};
}

core::Status read_into(double& out, Value&& v) {
  if (!v.is_number()) return core::fail(invalid_type(found_value(v), "f64"));
  out = f64_from(number_of(v));
  return {};
}

// Leaves `out` untouched on failure, so a member never receives half a list or table.
template <class T>
core::Status assign(T& out, core::Result<T>&& r) {
  if (!r) return core::fail(std::move(r.error()));
  out = std::move(*r);
  return {};
}

core::Status read_into(std::optional<std::uint8_t>& out, Value&& v) {
  return assign(out, read_optional_vis_value(std::move(v)));
}
core::Status read_into(std::array<std::int64_t, 2>& out, Value&& v) {
  return assign(out, read_orbit_fetch_value_seq(std::move(v)));
}
core::Status read_into(std::map<std::string, double>& out, Value&& v) {
  return assign(out, read_clock_calibrations_value(std::move(v)));
}
core::Status read_into(std::vector<ArmedSatellite>& out, Value&& v) {
  return assign(out, read_armed_satellites_value(std::move(v)));
}
core::Status read_into(std::vector<LogTarget>& out, Value&& v) {
  return assign(out, read_log_targets_value(std::move(v)));
}
// The nested record begins at its own type's default and not at the parent's value. A `turbo_tx`
// of `{}` therefore yields mode 1 with turbo off, whereas leaving the key out keeps
// default_turbo_choice().
template <class R>
  requires requires { Fields<R>::name; }
core::Status read_into(R& out, Value&& v) {
  return assign(out, read_record<R>(std::move(v)));
}

// ---- records ----------------------------------------------------------------------------------

template <class R>
core::Result<R> read_map(Value::object_t&& members) {
  // Starting from the default is the same as filling the absent fields from it afterwards.
  R record{};
  // Bit n - 1 stands for field number n, as field numbers start at 1.
  std::bitset<field_count<R>> filled;
  for (auto& [key, node] : members) {
    const auto field = field_of<R>(key);
    if (!field) continue;  // released with the tree, unread
    if (filled[*field - 1]) return core::fail(duplicate_field(key));
    filled[*field - 1] = true;
    // The lambda is instantiated for each member type, which is how a field number found at run
    // time reaches the right read_into overload. The node is moved from and not used again.
    auto st = visit_field<R>(record, *field, [&](auto& member) { return read_into(member, std::move(node)); });
    if (!st) return core::fail(std::move(st.error()));
  }
  return record;
}

// A short array is valid and leaves the remaining fields at their defaults. Surplus is tested only
// after the known fields are read, so a wrong type among them is reported first: a Udp array of
// three elements reads host and port, then fails with length 3.
template <class R>
core::Result<R> read_seq(Value::array_t&& elements) {
  R record{};
  const std::size_t k = field_count<R>;
  for (std::size_t i = 0; i < elements.size() && i < k; ++i) {
    auto st = visit_field<R>(record, i + 1, [&](auto& member) { return read_into(member, std::move(elements[i])); });
    if (!st) return core::fail(std::move(st.error()));
  }
  if (elements.size() > k) return core::fail(invalid_length(elements.size(), "fewer elements in array"));
  return record;
}

template <class R>
core::Result<R> read_record(Value&& node) {
  if (node.is_object()) return read_map<R>(std::move(node.get_ref<Value::object_t&>()));
  if (node.is_array()) return read_seq<R>(std::move(node.get_ref<Value::array_t&>()));
  return core::fail(invalid_type(found_value(node), Fields<R>::name));
}

// ---- writing nodes ----------------------------------------------------------------------------

template <class R>
Value record_to_value(const R& record);

// This overload set must cover the type of each record member. The bool version is preferred to
// the integral template, which would otherwise write true as the number 1.
Value to_node(const std::string& s) { return Value(s); }
Value to_node(bool b) { return Value(b); }
template <class T>
  requires std::is_integral_v<T>
Value to_node(T n) {
  // Only negative numbers are stored signed. A voice_bitrate of 6000 becomes an unsigned node
  // although the field is signed, while -1 must stay signed, because the cast below would wrap it
  // to a huge value.
  if constexpr (std::is_signed_v<T>) {
    if (n < 0) return Value(static_cast<std::int64_t>(n));
  }
  return Value(static_cast<std::uint64_t>(n));
}
Value to_node(float f) { return float_node(static_cast<double>(f)); }
Value to_node(double d) { return float_node(d); }
// No code is written as null, which read_optional_vis_value turns back into an empty optional.
Value to_node(const std::optional<std::uint8_t>& vis) { return vis ? to_node(*vis) : Value(nullptr); }
Value to_node(const std::array<std::int64_t, 2>& pair) {
  Value a = Value::array();
  a.push_back(to_node(pair[0]));
  a.push_back(to_node(pair[1]));
  return a;
}
Value to_node(const std::map<std::string, double>& table) { return clock_calibrations_to_value(table); }
Value to_node(const std::vector<ArmedSatellite>& list) { return armed_satellites_to_value(list); }
Value to_node(const std::vector<LogTarget>& list) { return log_targets_to_value(list); }
template <class R>
  requires requires { Fields<R>::name; }
Value to_node(const R& record) {
  return record_to_value(record);
}

// Fields are written even when they equal their default, so the tree doesn't depend on the
// defaults in force when it is read.
template <class R>
Value record_to_value(const R& record) {
  Value object = Value::object();
  for_each_field<R>(
      record, [&](std::string_view key, const auto& member) { object.emplace(std::string(key), to_node(member)); });
  return object;
}

}  // namespace
}  // namespace detail

using namespace detail;

Value choice_to_value(const Choice& c) { return record_to_value(c); }
Value credentials_to_value(const Credentials& c) { return record_to_value(c); }
Value armed_satellite_to_value(const ArmedSatellite& s) { return record_to_value(s); }
Value log_settings_to_value(const LogSettings& l) { return record_to_value(l); }
Value udp_to_value(const Udp& u) { return record_to_value(u); }
Value log_target_to_value(LogTarget t) { return Value(std::string(log_target_name(t))); }

// Order and repeated entries are kept, since the result is an array with one node per element.
Value armed_satellites_to_value(const std::vector<ArmedSatellite>& list) {
  Value a = Value::array();
  for (const auto& s : list) a.push_back(armed_satellite_to_value(s));
  return a;
}

Value log_targets_to_value(const std::vector<LogTarget>& list) {
  Value a = Value::array();
  for (const LogTarget t : list) a.push_back(log_target_to_value(t));
  return a;
}

// A non-finite ppm leaves here as null; station_to_value puts the default in its place when the
// table is part of a whole profile.
Value clock_calibrations_to_value(const std::map<std::string, double>& table) {
  Value o = Value::object();
  for (const auto& [device, ppm] : table) o.emplace(device, float_node(ppm));
  return o;
}

Value station_to_value(const Station& s) {
  Value tree = record_to_value(s);
  // A non-finite float would come back as null and make the copy unreadable: its default goes in instead.
  auto keep_finite = [&](std::string_view key, double value, double fallback) {
    // The test looks at the record's value, not at the node, which is already null by now. NaN and
    // both infinities take the default here, unlike the Station setters, which turn an infinity
    // into the largest finite value.
    if (!std::isfinite(value)) tree[std::string(key)] = Value(fallback);
  };
  namespace d = float_defaults;
  // Each float or double member of Station needs its line here; a new one left out would be
  // written as null when non-finite, and station_from_value would then refuse the tree.
  keep_finite("monitor_volume", s.monitor_volume, d::monitor_volume);
  keep_finite("min_elevation", s.min_elevation, d::min_elevation);
  keep_finite("pass_max_gb", s.pass_max_gb, d::pass_max_gb);
  keep_finite("sstv_clock_ppm", s.sstv_clock_ppm, d::sstv_clock_ppm);
  keep_finite("sstv_rx_gain_db", s.sstv_rx_gain_db, d::sstv_rx_gain_db);
  keep_finite("ui_scale", s.ui_scale, d::ui_scale);
  keep_finite("sstv_tx_level", s.sstv_tx_level, d::sstv_tx_level);
  // The device keys are already in the tree, so this overwrites their null nodes and adds no
  // entries.
  for (const auto& [device, ppm] : s.sstv_clock_calibrations)
    if (!std::isfinite(ppm)) tree["sstv_clock_calibrations"][device] = Value(d::clock_calibration);
  return tree;
}

// Takes the tree by value because reading empties it; a caller that still needs its tree passes a
// copy.
core::Result<Station> station_from_value(Value tree) { return read_record<Station>(std::move(tree)); }

core::Result<Choice> read_choice_value(Value node) { return read_record<Choice>(std::move(node)); }
core::Result<Udp> read_udp_value(Value node) { return read_record<Udp>(std::move(node)); }
core::Result<LogSettings> read_log_settings_value(Value node) { return read_record<LogSettings>(std::move(node)); }
core::Result<Credentials> read_credentials_value(Value node) { return read_record<Credentials>(std::move(node)); }
core::Result<ArmedSatellite> read_armed_satellite_value(Value node) {
  return read_record<ArmedSatellite>(std::move(node));
}

// An empty array gives an empty list, and one bad element fails the whole list.
core::Result<std::vector<ArmedSatellite>> read_armed_satellites_value(Value node) {
  if (!node.is_array()) return core::fail(invalid_type(found_value(node), "a sequence"));
  std::vector<ArmedSatellite> list;
  for (Value& element : node.get_ref<Value::array_t&>()) {
    auto r = read_record<ArmedSatellite>(std::move(element));
    if (!r) return core::fail(std::move(r.error()));
    list.push_back(std::move(*r));
  }
  return list;
}

core::Result<LogTarget> log_target_from_name(std::string_view name) {
  if (auto t = log_target_by_name(name)) return *t;
  return core::fail(unknown_variant(name));
}

// Accepts `"Hrd"` or `{"Hrd": null}`. In the object form the name is looked up before the value is
// checked, so an unknown name is reported even if its value is wrong too.
core::Result<LogTarget> read_log_target_value(Value node) {
  auto from_name = [](const std::string& name) { return log_target_from_name(name); };
  if (node.is_string()) return from_name(node.get_ref<const std::string&>());
  if (node.is_object()) {
    auto& members = node.get_ref<Value::object_t&>();
    // This must precede begin(), which has nothing to refer to in an empty object.
    if (members.size() != 1) return core::fail(invalid_value("map", "map with a single key"));
    auto& [name, value] = *members.begin();
    auto target = from_name(name);
    if (!target) return target;
    if (!value.is_null()) return core::fail(invalid_type(found_value(value), "unit"));
    return target;
  }
  return core::fail(invalid_type(found_value(node), "string or map"));
}

core::Result<std::vector<LogTarget>> read_log_targets_value(Value node) {
  if (!node.is_array()) return core::fail(invalid_type(found_value(node), "a sequence"));
  std::vector<LogTarget> list;
  for (Value& element : node.get_ref<Value::array_t&>()) {
    auto r = read_log_target_value(std::move(element));
    if (!r) return core::fail(std::move(r.error()));
    list.push_back(*r);
  }
  return list;
}

// One entry that is not a number fails the whole table, null included. Device names are free text,
// so there is no unknown key to skip.
core::Result<std::map<std::string, double>> read_clock_calibrations_value(Value node) {
  if (!node.is_object()) return core::fail(invalid_type(found_value(node), "a map"));
  std::map<std::string, double> table;
  for (auto& [device, value] : node.get_ref<Value::object_t&>()) {
    if (!value.is_number()) return core::fail(invalid_type(found_value(value), "f64"));
    table.insert_or_assign(device, f64_from(number_of(value)));
  }
  return table;
}

// Success has two forms, an empty optional for null and a code for a number; only another type or
// a number that integer_from rejects is an error.
core::Result<std::optional<std::uint8_t>> read_optional_vis_value(Value node) {
  if (node.is_null()) return std::optional<std::uint8_t>();
  if (!node.is_number()) return core::fail(invalid_type(found_value(node), "u8"));
  auto code = integer_from<std::uint8_t>(number_of(node));
  if (!code) return core::fail(std::move(code.error()));
  return std::optional<std::uint8_t>(*code);
}

// Unlike a positional record, the pair has no defaults to fall back on, so both elements are
// required. `[7]` fails with length 1, the index of the absent element, and `[1, 2, 3]` fails with
// length 3 after both numbers were read.
core::Result<std::array<std::int64_t, 2>> read_orbit_fetch_value_seq(Value node) {
  if (!node.is_array()) return core::fail(invalid_type(found_value(node), "an array of length 2"));
  auto& elements = node.get_ref<Value::array_t&>();
  std::array<std::int64_t, 2> pair{};
  for (std::size_t i = 0; i < 2; ++i) {
    if (i >= elements.size()) return core::fail(invalid_length(i, "an array of length 2"));
    auto st = read_into(pair[i], std::move(elements[i]));
    if (!st) return core::fail(std::move(st.error()));
  }
  if (elements.size() > 2) return core::fail(invalid_length(elements.size(), "fewer elements in array"));
  return pair;
}

}  // namespace station
