/*
 * Fills the variables of a template text by one search and replace per variable, each working on
 * the text the previous one left.
 */
#include "library/template_variables.hpp"

#include <utility>

namespace sstv_composer {

namespace {

// The needle `from` must not be empty: an empty one is found at every position, so pos would never
// advance and the loop would not end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string substitute_variables(const records::Contact& contact, std::string_view text, core::TimePoint utc_now) {
  // The order shows when a value itself holds a variable: a callsign of "{CALL}" is replaced in
  // turn, while a name of "{CALL}" stays as it is, since that step is over.
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"{MYCALL}", &contact.callsign}, {"{LOCATOR}", &contact.locator}, {"{CALL}", &contact.other},
      {"{RST}", &contact.report},      {"{NAME}", &contact.name},       {"{SAT}", &contact.sat},
      {"{ORBIT}", &contact.orbit},     {"{ELEV}", &contact.elev},
  };
  std::string out(text);
  for (const auto& [variable, value] : fields) {
    if (out.find(variable) != std::string::npos) out = replace_all(out, variable, *value);
  }
  if (out.find("{UTC}") != std::string::npos)
    out = replace_all(out, "{UTC}", core::format_time(core::to_utc(utc_now), "%Y-%m-%d %H:%M UTC"));
  return out;
}

std::string substitute_variables(const records::Contact& contact, std::string_view text) {
  return substitute_variables(contact, text, core::now());
}

}  // namespace sstv_composer
