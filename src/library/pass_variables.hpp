// The pass variables {SAT}, {ORBIT} and {ELEV} of the current correspondent, taken from the pass of
// the OM's chosen picture, else from the pass context the workbench keeps.
#pragma once

#include <string>

#include "library/library.hpp"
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

// Writes the texts into `current_contact` and marks the picture to send for a new render, only
// when they changed; empty texts when there is no source.
void refresh_pass_variables(Library& library);

}  // namespace sstv_library
