// The arming state of the armed passes, owned by the application object, and the frame's arming
// step over it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "profile/profile_store.hpp"
#include "profile/station.hpp"

namespace arming {

struct ArmingState {
  std::optional<station::HeldPassFields> put_aside;  // the user's own values, while an armed pass runs
  std::string panel_text;
  std::optional<std::string> running_label;  // label of the running armed pass
};

// One action the arming logic asks the shell to carry out; its kinds come with the arming module.
struct ArmedPassAction {};

// The frame's arming step; the armed passes are computed once tracking provides them. Returns the
// actions for the shell.
std::vector<ArmedPassAction> update(ArmingState& arming, station::Station& profile, bool listens_live,
                                    bool transmitting);
// Ends a running armed pass: the user's put-aside values go back into the profile.
void summarise_last_armed_pass(ArmingState& arming, station::Station& profile);

}  // namespace arming
