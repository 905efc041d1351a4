/*
 * Finds a mode by its VIS code and derives its line timing in seconds from family and scan time; a
 * family outside the switches gives 0.
 */
#include "sstv/sstv_modes.hpp"

namespace sstv_modes {

// The first entry of MODES with this code wins.
std::optional<SstvMode> mode_by_vis(std::uint8_t code) {
  for (const auto& m : MODES)
    if (m.vis == code) return m;
  return std::nullopt;
}

double time_after_sync(const SstvMode& mode) {
  switch (mode.family) {
    case ModeFamily::Pd: return 4.0 * mode.scan_seconds + 0.00208;
    case ModeFamily::Martin: return 3.0 * mode.scan_seconds + 0.002288;
    case ModeFamily::Scottie: return mode.scan_seconds + 0.0015;
    case ModeFamily::Robot36: return 0.15 - 0.009;
    case ModeFamily::Robot72: return 0.3 - 0.009;
    case ModeFamily::Wraase: return 3.0 * mode.scan_seconds + 0.0005;
  }
  return 0.0;
}

double line_period_seconds(const SstvMode& mode) {
  switch (mode.family) {
    // 0.02208 is the 0.00208 of time_after_sync plus a 0.020 sync.
    case ModeFamily::Pd: return 0.02208 + 4.0 * mode.scan_seconds;
    case ModeFamily::Martin: return 0.00715 + 3.0 * mode.scan_seconds;
    case ModeFamily::Scottie: return 0.0135 + 3.0 * mode.scan_seconds;
    case ModeFamily::Robot36: return 0.150;
    case ModeFamily::Robot72: return 0.300;
    case ModeFamily::Wraase: return 0.0060225 + 3.0 * mode.scan_seconds;
  }
  return 0.0;
}

std::size_t line_period_count(const SstvMode& mode) {
  // PD sends two rows per period, so 496 rows take 248; an odd height rounds up.
  return mode.family == ModeFamily::Pd ? (mode.height + 1) / 2 : mode.height;
}

}  // namespace sstv_modes
