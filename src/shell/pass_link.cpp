/*
 * Ties the pictures waiting in the SSTV reception state to a satellite pass, counting each in its
 * armed pass before the link goes into the gallery entry.
 */
#include "shell/pass_link.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "library/entry_pass_link.hpp"
#include "shell/station_app.hpp"
#include "tracking/passes.hpp"

namespace quelmar::main {

void report_pass_link(StationApp& app) {
  // The list is emptied before the loop, so a picture without a link, or whose entry fails to
  // rewrite, is not tried again.
  for (auto& stored : std::exchange(app.sstv_rx.awaiting_pass_link, {})) {
    const passes::PassPicture picture{stored.id,        stored.mode,    stored.lines,
                                      stored.start_utc, stored.end_utc, stored.complete};
    auto link = passes::link_image_to_pass(app.passes, app.tracking, app.station, picture);
    if (!link) continue;
    arming::record_pass_image(app.arming, link->norad, {stored.id, stored.lines, stored.complete});
    const auto linked = sstv_library::link_entry_to_pass(app.library, stored.id, std::move(*link));
    if (!linked)
      app.journal.push(fmt::format("Lien image / passage : {}", linked.error()));
    else if (*linked)
      sstv_qso::refresh_pass_variables(app.qso, app.library, app.composer);
  }
}

}  // namespace quelmar::main
