/*
 * Draws one digital workshop's page as a column of cards, the same code serving DRM and Turbo. The
 * registered callbacks run show_digital_cards, which exchanges the profile, empties the workshop's
 * pending requests and only then draws the cards from top to bottom. The workshop's turbo flag
 * selects the heading, the profile values seen and the ImGui ID scopes.
 */
#include "workshop/digital_page.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/text_case.hpp"
#include "ui/card.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"
#include "workshop/band_view.hpp"
#include "workshop/gallery_section.hpp"
#include "workshop/rx_page.hpp"
#include "workshop/rx_status_card.hpp"
#include "workshop/voice_card.hpp"

using namespace ui;

namespace drm_workshop {

namespace {

constexpr float kCardGap = 10;
// Narrower than this, the two cards of a row go one under the other: at a large zoom the columns
// would cut words and draw the constellation past its card.
constexpr float kMinColumn = 360;

// Calls `column` with 0 and 1. Two columns need 2 * 360 points plus the item spacing: with a
// spacing of 8, a width of 728 gives a row and 727 a stack. The stack adds its own gap between the
// cards.
void card_pair(const std::function<void(int)>& column) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  if (ImGui::GetContentRegionAvail().x >= 2 * kMinColumn + spacing) {
    columns(2, column);
    return;
  }
  column(0);
  space(kCardGap);
  column(1);
}

struct Heading {
  std::string_view kicker, title, subtitle, paragraph;
};

constexpr Heading kDrmHeading{"SSTV NUMÉRIQUE", "Atelier DRM",
                              "EasyPal · QSSTV · HamDRM : réception et émission d’images numériques", ""};
constexpr Heading kTurboHeading{
    "MODE RAPIDE QUELMAR", "Atelier Turbo",
    "Quelmar ↔ Quelmar : même signal de 2,5 kHz que le DRM, code correcteur LDPC — 1,3 à 1,7 fois plus rapide, et "
    "plus robuste dans le bruit",
    "Le correspondant doit aussi avoir Quelmar (0.45 ou plus) et l’Atelier Turbo à l’écoute. EasyPal et QSSTV ne "
    "décodent pas ce mode. Images, fichiers, messages vocaux, parties et BSR fonctionnent comme dans l’Atelier DRM ; "
    "les réceptions sont rangées dans le dossier Turbo."};

}  // namespace

// Each request is cleared as it is read, even when the shell lent no function for it, so it is
// never replayed on a later frame. The QSO goes before the log request because the log is to open
// on the QSO just handed over.
void take_page_hand_offs(DrmWorkshop& w, const station::Station& station, const PageLinks& links) {
  if (auto request = std::exchange(w.qso_request, std::nullopt); request && links.hand_over_qso)
    links.hand_over_qso(*request);
  if (std::exchange(w.log_qso_requested, false) && links.request_qso_log) links.request_qso_log();
  // Refreshed on each drawn page, so an edit of the profile reaches the workshop's copies; " f4abc
  // " becomes "F4ABC".
  w.monitor_output = station.monitor_output;
  w.callsign = text_case::to_upper(core::trim(station.callsign));
  collect_voice_player(w);
}

// The shell lends one editor to both pages; the ID pushed here keeps its widgets distinct between
// them.
void qso_card_body(const DrmWorkshop& w, const PageLinks& links) {
  ImGui::PushID(w.turbo ? "turbo-correspondent" : "drm-correspondent");
  if (links.correspondent_editor) links.correspondent_editor();
  ImGui::PopID();
}

// The width is measured inside the card's callback, where the available region is the card's own,
// and popped there too, so later cards keep their default width.
void correspondent_card(GuiContext& ctx, const DrmWorkshop& w, const PageLinks& links) {
  card(ctx, [&] {
    ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x);
    qso_card_body(w, links);
    ImGui::PopItemWidth();
  });
}

// `station.drm_tx` holds the Turbo setting here when the caller has exchanged the profile, so the
// band view needs no case for the mode.
void rx_columns(GuiContext& ctx, DrmWorkshop& w, const station::Station& station) {
  card_pair([&](int i) {
    card(ctx, [&] {
      if (i == 0)
        band_view_section(w, station.drm_tx);
      else
        rx_section(w);
    });
  });
}

// `sstv_tx` is called while the send card is drawn, so the card gets this frame's state; without a
// link it gets a default SstvTxSide.
void tx_columns(GuiContext& ctx, DrmWorkshop& w, station::Station& station, const PageLinks& links) {
  card_pair([&](int i) {
    card(ctx, [&] {
      if (i == 0)
        gallery_section(w, ctx);
      else
        tx_section(w, ctx, station, links.sstv_tx ? links.sstv_tx() : SstvTxSide{});
    });
  });
}

void show_digital_cards(DrmWorkshop& w, GuiContext& ctx, station::Station& station, const PageLinks& links) {
  // Must live until the function returns: every card below reads or edits the profile through
  // `drm_tx` and `drm_listen`, and the destructor puts the edits back in the Turbo fields.
  const TurboSwap swap(station, w.turbo);
  ImGui::PushID(w.turbo ? "turbo-page" : "drm-page");
  take_page_hand_offs(w, station, links);

  const Heading& h = w.turbo ? kTurboHeading : kDrmHeading;
  section_heading(ctx, h.kicker, h.title, h.subtitle);
  if (!h.paragraph.empty()) label(h.paragraph, TextLook{.colour = kMutedText});

  card(ctx, [&] { rx_status_card(w, station); });
  space(kCardGap);
  rx_columns(ctx, w, station);
  space(kCardGap);
  correspondent_card(ctx, w, links);
  space(kCardGap);
  gallery_window(w, ctx);
  tx_columns(ctx, w, station, links);
  ImGui::PopID();
}

// The callbacks keep references to both workshops and the station, which must therefore outlive
// them. `links` is copied into each callback, so the caller's own copy may go.
void register_panels(PanelRegistry& registry, DrmWorkshop& drm, DrmWorkshop& turbo, station::Station& station,
                     PageLinks links) {
  const auto add = [&](Page page, DrmWorkshop& w) {
    registry.add({.page = page, .slot = std::string(kDigitalPageSlot), .draw = [&w, &station, links](GuiContext& ctx) {
                    show_digital_cards(w, ctx, station, links);
                  }});
  };
  add(Page::DrmWorkshop, drm);
  add(Page::TurboWorkshop, turbo);
}

}  // namespace drm_workshop
