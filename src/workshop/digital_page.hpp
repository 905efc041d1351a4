// The pages "Atelier DRM" and "Atelier Turbo": the hand-offs the workshop left for the shell, the
// heading of its mode and every section in its card: the receive status, the band view beside the
// receive page, the correspondent, the received gallery beside the send page.
//
//   drm_workshop::show_digital_cards(app.turbo_workshop, ctx, app.station, links);  // page shown
#pragma once

#include <functional>
#include <string_view>

#include "profile/station.hpp"
#include "ui/gui.hpp"
#include "ui/panel_registry.hpp"
#include "workshop/drm_workshop.hpp"
#include "workshop/tx_page.hpp"

namespace drm_workshop {

// The place of the whole page on "Atelier DRM" and "Atelier Turbo".
inline constexpr std::string_view kDigitalPageSlot = "workshop/page";

// What the page reaches of the SSTV workbench's QSO under way, lent by the shell.
struct PageLinks {
  // A received item's callsign, time and frequency: the correspondent when it differs from the
  // current one, and the QSO to log next.
  std::function<void(const QsoContext&)> hand_over_qso = {};
  // Raises the one-shot flag on which the shell's next frame opens the QSO log.
  std::function<void()> request_qso_log = {};
  // Draws the editor of the current correspondent (it saves the correspondents when a field changed).
  std::function<void()> correspondent_editor = {};
  // What the send page reads of the SSTV workshop this frame.
  std::function<SstvTxSide()> sstv_tx = {};
};

// Steps before the drawing: the QSO hand-off and log request taken, the profile's copies, the end
// of a voice playback (its error in the receive status line).
void take_page_hand_offs(DrmWorkshop& workshop, const station::Station& station, const PageLinks& links);

// The correspondent's card body, in a scope of its own.
void qso_card_body(const DrmWorkshop& workshop, const PageLinks& links);
void correspondent_card(ui::GuiContext& ctx, const DrmWorkshop& workshop, const PageLinks& links);
// The two rows of two cards, one under the other in a narrow page.
void rx_columns(ui::GuiContext& ctx, DrmWorkshop& workshop, const station::Station& station);
void tx_columns(ui::GuiContext& ctx, DrmWorkshop& workshop, station::Station& station, const PageLinks& links);

// The whole page, with the profile exchanged for the Turbo workshop while it draws.
void show_digital_cards(DrmWorkshop& workshop, ui::GuiContext& ctx, station::Station& station, const PageLinks& links);

// Each workshop's page in its slot.
void register_panels(ui::PanelRegistry& registry, DrmWorkshop& drm, DrmWorkshop& turbo, station::Station& station,
                     PageLinks links = {});

}  // namespace drm_workshop
