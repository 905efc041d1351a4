#include "shell/sstv_workbench.hpp"

#include "core/gain.hpp"

namespace sstv_workbench {

void update(SstvRxState& rx, const station::Station& profile) {
  rx.gain->store(core::receive_gain_from_db(profile.sstv_rx_gain_db));
  rx.auto_slant->store(profile.sstv_auto_slant);
}

void draw(SstvRxState&, quelmar::main::WindowView&) {}

}  // namespace sstv_workbench
