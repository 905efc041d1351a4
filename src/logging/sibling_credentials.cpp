/*
 * Copies callbook credentials out of another program's already parsed settings JSON, driven by a
 * table that pairs each credential with its possible member names. Each field is looked up on its
 * own, at the top level and then under "logbook", so one file may supply some fields from each
 * place. Reading and parsing the listed files is left to the caller.
 */
#include "logging/sibling_credentials.hpp"

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "platform/paths.hpp"

namespace callbook {

namespace {

struct FieldKeys {
  std::string station::Credentials::* field;
  std::array<std::string_view, 2> names;  // first choice first; an empty name is no name
};

// A second name left out is an empty view, which first_text skips.
const std::array<FieldKeys, 4> kFields{{
    {&station::Credentials::qrz_user, {"qrz_xml_user"}},
    {&station::Credentials::qrz_password, {"qrz_xml_password", "qrz_xml_pass"}},
    {&station::Credentials::hamqth_user, {"hamqth_user"}},
    {&station::Credentials::hamqth_password, {"hamqth_password", "hamqth_pass"}},
}};

// The first of `names` in `object` holding a string that is not blank, trimmed.
std::string first_text(const nlohmann::json& object, const std::array<std::string_view, 2>& names) {
  if (!object.is_object()) return {};
  for (const auto name : names) {
    if (name.empty()) continue;
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) continue;
    const auto text = core::trim(it->get_ref<const std::string&>());
    if (!text.empty()) return std::string(text);
  }
  return {};
}

}  // namespace

int credentials_from_sibling_json(station::Credentials& credentials, const nlohmann::json& value) {
  // Stands in for a missing "logbook": a null value is not an object, so first_text finds nothing
  // in it.
  static const nlohmann::json kNone;
  const auto logbook = value.is_object() ? value.find("logbook") : value.end();
  const nlohmann::json& nested = value.is_object() && logbook != value.end() ? *logbook : kNone;
  int count = 0;
  for (const auto& [field, names] : kFields) {
    std::string text = first_text(value, names);
    if (text.empty()) text = first_text(nested, names);
    if (text.empty()) continue;
    // Reached only with non-blank text, so a field absent from this file keeps the value it had.
    credentials.*field = std::move(text);
    ++count;
  }
  return count;
}

std::vector<std::filesystem::path> sibling_settings_files() {
  const auto profile = paths::user_profile();
  return {profile / "grid_tracker_morvo_settings.json",
          paths::roaming_app_data() / "Ferrodesk" / "ferrodesk_settings.json", profile / "vantoline_settings.json"};
}

}  // namespace callbook
