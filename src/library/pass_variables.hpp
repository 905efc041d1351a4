// The pass variables {SAT}, {ORBIT} and {ELEV} of the current correspondent, taken from the pass of
// the OM's chosen picture, else from the pass context the workbench keeps.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/contact.hpp"
#include "records/entry.hpp"

namespace sstv_library {

// The three texts of a pass: satellite, orbit number, and the higher of the two elevations in
// whole degrees with "°" (a non-number elevation gives way to the other; empty when neither is
// a finite number).
struct PassTexts {
  std::string sat;
  std::string orbit;
  std::string elev;
  bool operator==(const PassTexts&) const = default;
};
PassTexts pass_texts(const records::PassLink& pass);

// Writes the texts into `contact` only when they changed, and says whether they did. The source is
// the pass of the entry `chosen_id` (the OM's chosen picture) when it has one, else `pass_context`;
// empty texts when there is neither.
bool refresh_pass_variables(records::Contact& contact, const std::vector<records::Entry>& entries,
                            const std::optional<std::string>& chosen_id,
                            const std::optional<records::PassLink>& pass_context);

}  // namespace sstv_library
