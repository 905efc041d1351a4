// One transmission at a time, program-wide: every transmit path (the SSTV picture and tune, the
// digital emissions and tunes) asks, at the moment it would key PTT or start playing, whether another
// path already does, and refuses with `kAlreadyOnAir` when one does.
//
//   tx.other_on_air = [&app] { return any_other_path_on_air(app); };   // wired by the shell
//   if (auto refused = on_air::refusal(tx.other_on_air)) { status = *refused; return; }
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace on_air {

inline constexpr std::string_view kAlreadyOnAir = "Une émission est déjà en cours.";

// Whether another transmit path keys PTT or plays; empty: no other path exists.
using OtherTransmission = std::function<bool()>;

// `kAlreadyOnAir` while another path is on the air, nothing otherwise.
inline std::optional<std::string> refusal(const OtherTransmission& other) {
  if (other && other()) return std::string(kAlreadyOnAir);
  return std::nullopt;
}

}  // namespace on_air
