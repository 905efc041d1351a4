/*
 * Fills the satellite, orbit and elevation texts of a contact from one pass.
 * refresh_pass_variables picks the pass, has pass_texts format it, and writes only on a
 * difference.
 */
#include "library/pass_variables.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace sstv_library {

PassTexts pass_texts(const records::PassLink& pass) {
  PassTexts texts{pass.satellite, fmt::format("{}", pass.orbit), ""};
  const double highest = std::fmax(pass.elevation_start, pass.elevation_end);  // NaN gives way
  // Elevations of 12.4 and 47.6 give "48°"; an infinite value leaves the text empty.
  if (std::isfinite(highest)) texts.elev = fmt::format("{}°", std::lround(highest));
  return texts;
}

bool refresh_pass_variables(records::Contact& contact, const std::vector<records::Entry>& entries,
                            const std::optional<std::string>& chosen_id,
                            const std::optional<records::PassLink>& pass_context) {
  const records::PassLink* source = nullptr;
  if (chosen_id) {
    const auto entry =
        std::find_if(entries.begin(), entries.end(), [&](const records::Entry& e) { return e.id == *chosen_id; });
    // A pointer into the caller's data, used only during this call. An unknown id or an entry
    // without a pass falls through to the context.
    if (entry != entries.end() && entry->pass) source = &*entry->pass;
  }
  if (!source && pass_context) source = &*pass_context;
  const PassTexts texts = source ? pass_texts(*source) : PassTexts{};

  if (PassTexts{contact.sat, contact.orbit, contact.elev} == texts) return false;
  contact.sat = texts.sat;
  contact.orbit = texts.orbit;
  contact.elev = texts.elev;
  return true;
}

}  // namespace sstv_library
