// What an armed pass asks of the application, carried out in order: the rig retuned, the live
// reception started, the pass ended with its summary, notices and journal lines.
//
//   main::apply_arming_actions(app, ctx.repaint(), std::move(frame.arming_outcome));  // frame step 14
#pragma once

#include <vector>

#include "tracking/arming.hpp"
#include "ui/gui.hpp"

namespace quelmar {
class StationApp;
}

namespace quelmar::main {

// Each action in list order. A retune met while a rig command or poll runs, or while something
// transmits, waits in the arming state's pending retune and comes back with a later outcome.
void apply_arming_actions(StationApp& app, const ui::RepaintHandle& repaint, std::vector<arming::ArmingEvent> actions);

}  // namespace quelmar::main
