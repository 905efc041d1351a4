/*
 * Hooks the radio panels into the window: a readout slot on each workshop page and three headed
 * cards on the radio page. Each draw callback keeps its own copy of the context, so the caller's
 * Context object may be a temporary, but the objects behind its references must live as long as
 * the panels.
 */
#include "radio/radio_panels.hpp"

#include <string_view>
#include <utility>

#include "radio/radio_link_cards.hpp"
#include "radio/rig_readout.hpp"
#include "radio/sound_devices_card.hpp"
#include "ui/widgets.hpp"

namespace radio_panels {

rig_workers::Wake wake_of(const ui::RepaintHandle& repaint) {
  // The handle is captured by value, so the callable stays usable after the caller's handle is
  // gone.
  return [repaint] { repaint.request_repaint(); };
}

void register_panels(ui::PanelRegistry& panels, const Context& context) {
  using ui::Page;
  for (Page page : {Page::SstvWorkshop, Page::WeatherWorkshop, Page::DrmWorkshop, Page::TurboWorkshop})
    panels.add({.page = page, .slot = std::string(ui::slots::kRigReadout), .draw = [c = context](ui::GuiContext&) {
                  ui::row("rig-readout",
                          [&](ui::Row& r) { rig_readout::draw_rig_readout(r, c.profile.rig_follow, c.rig.poll); });
                }});
  const auto card = [&panels](std::string_view heading, std::function<void(ui::GuiContext&)> draw) {
    panels.add({.page = Page::RadioAudio, .slot = std::string(heading), .draw = std::move(draw)});
  };
  card("Connexion au poste", [c = context](ui::GuiContext& ctx) { radio_link_cards::rig_connection_card(c, ctx); });
  card("Récepteur SDR (SDRplay, SDR++)",
       [c = context](ui::GuiContext&) { radio_link_cards::sdr_receiver_card(c, c.sdr_guide); });
  card("Cartes son", [c = context](ui::GuiContext& ctx) { sound_devices_card::sound_devices_card(c, ctx); });
}

}  // namespace radio_panels
