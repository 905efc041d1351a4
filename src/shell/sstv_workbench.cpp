/*
 * Passes profile settings to the receive worker through shared cells, gives the window its receive
 * drawing callbacks, and puts pictures and callsigns into the library.
 */
#include "shell/sstv_workbench.hpp"

#include <fmt/format.h>

#include "core/gain.hpp"
#include "core/text.hpp"
#include "shell/rx_strip.hpp"

namespace sstv_workbench {

void update(SstvRxState& rx, const station::Station& profile) {
  rx.shared.gain->store(core::receive_gain_from_db(profile.sstv_rx_gain_db));
  rx.shared.auto_slant->store(profile.sstv_auto_slant);
}

void draw(SstvRxState& rx, quelmar::main::WindowView& view) {
  // Both callbacks capture by reference, so rx and the view's station must outlive their last
  // call.
  view.rx_strip = [&rx] { quelmar::main::draw_rx_strip(rx); };
  view.input_gain = [&rx, &profile = view.station] { quelmar::main::draw_input_gain(profile.sstv_rx_gain_db, rx); };
}

void keep_current_picture(SstvRxState& rx) {
  // Only a failure writes the status; success leaves the earlier text.
  if (auto kept = sstv_library::add_decoded_picture(rx.library, rx.picture); !kept)
    rx.status = fmt::format("Enregistrement impossible : {}", kept.error());
}

}  // namespace sstv_workbench

namespace sstv_qso {

void on_fsk_id(sstv_library::Library& library, const std::string& callsign) {
  // With "F4ABC" stored, a decoded "f4abc" stops here and the stored spelling stays.
  if (core::iequals_ascii(library.current_contact.callsign, callsign)) return;
  library.current_contact.callsign = callsign;
}

}  // namespace sstv_qso
