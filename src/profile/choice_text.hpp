// Description text of a digital-mode Choice, used to notice that transmit parameters changed.
// Not shown to the user and not stored: two Choices give the same text exactly when they are equal.
#pragma once

#include <string>

#include "profile/station.hpp"

namespace records {

// Appends "Choice { mode: 1, qam: 16, …, rate: 2 }" to `out`.
void write_choice_debug(const station::Choice& choice, std::string& out);

inline std::string choice_debug(const station::Choice& choice) {
  std::string out;
  write_choice_debug(choice, out);
  return out;
}

}  // namespace records
