#include "shell/profile_text.hpp"

#include "profile/station_value.hpp"

namespace quelmar::profile_text {

// Goes through the profile's value-tree form until its own text reader and writer are wired here.
core::Result<station::Station> read(std::string_view text) {
  auto tree = nlohmann::json::parse(text, nullptr, false);
  if (tree.is_discarded()) {
    try {
      (void)nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
      return core::fail(e.what());
    }
    return core::fail("JSON illisible");
  }
  return station::station_from_value(std::move(tree));
}

core::Result<std::string> write(const station::Station& profile) {
  try {
    return station::station_to_value(profile).dump();
  } catch (const nlohmann::json::exception& e) {
    return core::fail(e.what());
  }
}

}  // namespace quelmar::profile_text
