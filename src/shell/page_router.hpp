// The central panel: the workshops' rig readout header, the SSTV header, and the scroll area in which
// the page router draws the current page with its heading and cards.
#pragma once

#include <optional>
#include <string>

#include "shell/window_view.hpp"

namespace quelmar::main {

struct PageHeading {
  std::string kicker;
  std::string title;
  std::string subtitle;
};
// The heading of a page; none for the SSTV, DRM and Turbo workshops. A value outside the table has
// the journal's heading.
std::optional<PageHeading> page_heading(ui::Page page);
// The page a value is drawn as (the journal for a value outside the table).
ui::Page shown_page(ui::Page page);
// The four workshops carry the rig readout header above their scroll area.
bool has_rig_readout(ui::Page page);
// The SSTV header lays out two columns from a central width of 1100 on.
bool sstv_header_is_wide(float width);
// Width of the receive column of the wide SSTV header: clamp(W × 0.42, 420, 680).
float sstv_receive_column_width(float width);

// The content of the central panel.
void draw_central(WindowView& view);
// The current page: its top space, heading and content.
void draw_page(WindowView& view);

// The satellites page's cards (tracking, armed passes, pass recording), drawn by their subsystem.
void tracking_card(WindowView& view);
// Card contents whose subsystem draws the rest.
void sstv_workshop_card(WindowView& view);

}  // namespace quelmar::main
