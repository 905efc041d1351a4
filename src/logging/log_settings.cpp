/*
 * Carries over log settings from another program's parsed JSON document into an existing
 * LogSettings. Three tables pair the document's keys with text fields, UDP endpoints and log
 * targets, and one import function walks them in that order. The small readers above the tables
 * turn each member into an optional value, and an absent, mistyped or blank member gives nothing.
 * Whatever is not found leaves the current setting as it was, so a partial document merges into
 * the settings instead of resetting them.
 */
#include "logging/log_settings.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace logbook {

using core::json::Kind;
using core::json::Value;
using station::LogSettings;
using station::LogTarget;

namespace {

// The member's value, the last one when the key repeats; nothing when absent.
const Value* member(const Value& object, std::string_view key) {
  // `keys` and `items` run in parallel, so an index found in one is used in the other. Scanning
  // from the end makes the last duplicate win: with "a" at 0 and again at 2, items[2] is returned.
  for (std::size_t i = object.keys.size(); i-- > 0;)
    if (object.keys[i] == key) return &object.items[i];
  return nullptr;
}

// The trimmed text of a string member, when it is not blank.
std::optional<std::string> text_of(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (!v || v->kind != Kind::String) return std::nullopt;
  const std::string_view t = core::trim(v->string);
  // Blank text counts as absent, so an empty field in the document cannot wipe a value already set
  // here.
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// A port given as a string: decimal digits, an optional leading "+", 0..65535.
std::optional<std::uint16_t> port_of(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (!v || v->kind != Kind::String) return std::nullopt;
  std::string_view t = core::trim(v->string);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  // The digit check also refuses a lone "+" (nothing is left after the sign), "-1" and "80a",
  // before any conversion is tried.
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), port);
  // Digits that do not fit 16 bits end here: "65535" is accepted, "70000" makes from_chars report
  // out of range and gives nothing.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return port;
}

struct TextKey {
  std::string_view key;
  std::string LogSettings::* field;
};
// A new text setting needs only a row here, since the import loop writes through the member
// pointer. The array size must be raised with it.
const std::array<TextKey, 12> kTexts = {{
    {"f_eq_user", &LogSettings::eqsl_user},
    {"f_eq_pass", &LogSettings::eqsl_password},
    {"f_eq_nick", &LogSettings::eqsl_nickname},
    {"f_cl_email", &LogSettings::clublog_email},
    {"f_cl_pass", &LogSettings::clublog_password},
    {"f_cl_apikey", &LogSettings::clublog_api},
    {"f_wl_url", &LogSettings::wavelog_url},
    {"f_wl_apikey", &LogSettings::wavelog_key},
    {"qrz_api_key", &LogSettings::qrz_key},
    {"f_lotw_tqsl", &LogSettings::lotw_tqsl},
    {"f_lotw_station", &LogSettings::lotw_station},
    {"f_lotw_pass", &LogSettings::lotw_password},
}};

struct AddressKey {
  std::string_view host;
  std::string_view port;
  station::Udp LogSettings::* field;
};
const std::array<AddressKey, 7> kAddresses = {{
    {"hrd_ip", "hrd_port", &LogSettings::hrd},
    {"f_n1mm_ip", "f_n1mm_port", &LogSettings::n1mm},
    {"f_dxlog_ip", "f_dxlog_port", &LogSettings::dxlog},
    {"f_wt_ip", "f_wt_port", &LogSettings::wintest},
    {"f_wr_ip", "f_wr_port", &LogSettings::winref},
    {"f_l4_ip", "f_l4_port", &LogSettings::log4om},
    {"f_l32_ip", "f_l32_port", &LogSettings::log32},
}};

struct TickKey {
  std::string_view key;
  LogTarget target;
};
constexpr std::array<TickKey, 12> kTicks = {{
    {"logsel_hrd", LogTarget::Hrd},
    {"logsel_n1mm", LogTarget::N1mm},
    {"logsel_dxlog", LogTarget::DxLog},
    {"logsel_wintest", LogTarget::WinTest},
    {"logsel_winref", LogTarget::WinRef},
    {"logsel_log4om", LogTarget::Log4om},
    {"logsel_log32", LogTarget::Log32},
    {"logsel_eqsl", LogTarget::Eqsl},
    {"logsel_clublog", LogTarget::ClubLog},
    {"logsel_wavelog", LogTarget::WaveLog},
    {"logsel_qrz", LogTarget::Qrz},
    {"logsel_lotw", LogTarget::Lotw},
}};

}  // namespace

std::size_t import_sibling_log_settings(LogSettings& settings, const Value& document) {
  if (document.kind != Kind::Object) return 0;
  const Value* book = member(document, "logbook");
  if (!book || book->kind != Kind::Object) return 0;

  std::size_t count = 0;
  for (const auto& [key, field] : kTexts) {
    if (auto text = text_of(*book, key)) {
      settings.*field = std::move(*text);
      ++count;
    }
  }
  for (const auto& [host_key, port_key, field] : kAddresses) {
    if (auto host = text_of(*book, host_key)) {
      (settings.*field).host = std::move(*host);
      ++count;
    }
    // Host and port are taken independently: a port alone is stored and leaves the host untouched,
    // and a host with an unreadable port keeps the port already set.
    if (auto port = port_of(*book, port_key)) (settings.*field).port = *port;
  }
  for (const auto& [key, target] : kTicks) {
    const Value* v = member(*book, key);
    // Only a JSON true selects a target. False, a string or a missing key is skipped, so the
    // import cannot untick anything.
    if (!v || v->kind != Kind::Bool || !v->boolean) continue;
    // The search keeps `selected` free of a second entry for a target that is already ticked.
    if (std::find(settings.selected.begin(), settings.selected.end(), target) == settings.selected.end())
      settings.selected.push_back(target);
  }
  return count;
}

}  // namespace logbook
