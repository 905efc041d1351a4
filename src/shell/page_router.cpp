/*
 * Draws the central panel each frame in two layers: a fixed top part and a scroll area below it.
 * draw_central is the entry; it draws the rig readout and the SSTV header outside the scrolling
 * child, so they stay in place, then calls draw_page for the heading and content of the current
 * page. Panels are found through WindowView by page and slot name, and the code here sets the
 * order, frames and spacing around them. It keeps no state between frames, so what changes from
 * one frame to the next comes in through the view.
 */
#include "shell/page_router.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "platform/paths.hpp"
#include "shell/overview_page.hpp"
#include "ui/card.hpp"
#include "ui/widgets.hpp"
#include "workshop/digital_page.hpp"

using namespace ui;

namespace quelmar::main {

namespace {

constexpr ImU32 kReadoutFill = IM_COL32(10, 16, 30, 255);

// The headings that open the card contents of the settings pages, in page order.
constexpr std::array<std::string_view, 9> kMyStationCards = {
    "Identité & position",
    "Affichage",
    "Logs",
    "Dossier des données",
    "Alertes de passage",
    "Mises à jour",
    "Recherche des correspondants (QRZ.com…)",
    "Tracker Morvo",
    "Notifications hors de l’application",
};
// The headings double as slot names: card_sequence looks each one up as a panel and leaves it out
// of the extra cards at the end. A heading that differs from its panel's registered name shows a
// card with only the heading, and the panel turns up among the extras.
constexpr std::array<std::string_view, 3> kRadioAudioCards = {
    "Connexion au poste",
    "Récepteur SDR (SDRplay, SDR++)",
    "Cartes son",
};
constexpr std::string_view kRadioNote =
    "Icom CI-V : en service sur IC-7300 / IC-7100. Yaesu, Kenwood / Elecraft, OmniRig et HRD suivent la "
    "documentation des fabricants et éditeurs : à confirmer sur chaque poste (lecture de fréquence d’abord). "
    "SDR : prévoir une entrée audio virtuelle.";

// The fixed cards of a page one under the other, a card with no registered panel showing its
// heading, then the page's other registered panels, each in a card of its own.
void card_sequence(const WindowView& view, Page page, std::span<const std::string_view> headings) {
  const ImU32 accent = view.accent;
  const std::vector<std::string_view> fixed(headings.begin(), headings.end());
  for (std::size_t i = 0; i < headings.size(); ++i) {
    if (i > 0) space(kMetrics.card_gap);
    card(accent, [&] {
      if (!view.draw_panel(page, headings[i])) label(headings[i], heading_look());
    });
  }
  // The fixed cards appear even without a panel registry; only the extra panels need both the
  // registry and the context.
  if (!view.panels || !view.ctx) return;
  for (const ui::Panel* panel : view.panels->others(page, fixed)) {
    space(kMetrics.card_gap);
    card(accent, [&] {
      if (panel->draw) panel->draw(*view.ctx);
    });
  }
}

// The panel frame of the rig readout: margins 14/8, fill, corner radius 8, no border.
void readout_frame(const std::function<void()>& content) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImVec2 start = w->DC.CursorPos;
  const float right = ImGui::GetContentRegionMaxAbs().x;
  // The fill's size is known only after the content is drawn, yet it must lie under it. So the
  // content goes to channel 1, the fill is added to channel 0 afterwards, and Merge puts channel 0
  // first.
  ImDrawListSplitter splitter;
  splitter.Split(w->DrawList, 2);
  splitter.SetCurrentChannel(w->DrawList, 1);
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(ImVec2(start.x + 14, start.y + 8));
  within(start.x + 14, right - 14, content);
  // Both edges come from the last submitted item, so nothing may be drawn between the content and
  // these reads. An item ending at y 130 puts the bottom at 138. The max calls keep the frame at
  // least 28 wide and 16 high.
  const float bottom = std::max(start.y + 8, ImGui::GetItemRectMax().y) + 8;
  float inner_right = std::max(start.x + 14, ImGui::GetItemRectMax().x) + 14;
  ImGui::SetCursorScreenPos(ImVec2(inner_right, bottom));
  ImGui::EndGroup();
  splitter.SetCurrentChannel(w->DrawList, 0);
  w->DrawList->AddRectFilled(start, ImVec2(inner_right, bottom), kReadoutFill, 8);
  splitter.Merge(w->DrawList);
}

void sstv_header(WindowView& view) {
  const float width = ImGui::GetContentRegionAvail().x;
  row("sstv-header", [&](Row& r) {
    const TextLook title{.size = 22, .strong = true, .wrap = false};
    // The row gets the measured height of the text that follows, so the string and its look must
    // stay the same in both calls.
    r.next(text_size("Atelier SSTV", title).y);
    label("Atelier SSTV", title);
    TextLook sub = small_look();
    sub.wrap = false;
    r.next(text_size("Réception · émission · synchro · galeries", sub).y);
    label("Réception · émission · synchro · galeries", sub);
  });
  // The result is dropped: a slot with no panel leaves its place empty, with no heading in its
  // stead as card_sequence has.
  const auto draw = [&](std::string_view slot) { view.draw_panel(Page::SstvWorkshop, slot); };
  if (sstv_header_is_wide(width)) {
    // The receive column on the left, the correspondent panel in the rest of the row.
    const float column = sstv_receive_column_width(width);
    const float left = ImGui::GetCursorScreenPos().x;
    within(left, left + column, [&] {
      draw(ui::slots::kRxStrip);
      draw(ui::slots::kInputGain);
    });
    ImGui::SameLine();
    // The group keeps each new line of the panel at the x where SameLine placed it; without it the
    // second line would return to the left edge.
    ImGui::BeginGroup();
    // Keeps the panel's widget IDs apart from equal labels elsewhere in this window. Both layouts
    // push the same ID, so widgets keep their state when the width crosses the threshold.
    ImGui::PushID("header-contact");
    draw(ui::slots::kCorrespondent);
    ImGui::PopID();
    ImGui::EndGroup();
  } else {
    draw(ui::slots::kRxStrip);
    draw(ui::slots::kInputGain);
    ImGui::PushID("header-contact");
    draw(ui::slots::kCorrespondent);
    ImGui::PopID();
  }
  separator();
}

}  // namespace

std::optional<PageHeading> page_heading(Page page) {
  switch (page) {
    case Page::Overview:
      return PageHeading{"CENTRE DE CONTRÔLE", "Votre station, en un regard",
                         "Préparez le passage. Réglez la station. Retrouvez vos images."};
    case Page::Satellites:
      return PageHeading{"SUIVI ORBITAL", "Satellites & Doppler",
                         "Positions SGP4, visibilité depuis votre QTH et passages prévus"};
    // No heading here: the SSTV title is already drawn by sstv_header above the scroll area.
    case Page::SstvWorkshop:
    case Page::DrmWorkshop:
    case Page::TurboWorkshop: return std::nullopt;
    case Page::MyStation:
      return PageHeading{"PROFIL OPÉRATEUR", "Ma station",
                         fmt::format("Vos réglages sont conservés pour votre compte {}.", paths::kSystemName)};
    case Page::RadioAudio:
      return PageHeading{"MATÉRIEL", "Radio & audio",
                         "Icom, Yaesu, Kenwood / Elecraft en CAT direct • OmniRig • Ham Radio Deluxe • Hamlib • FLRig"};
    case Page::WeatherWorkshop:
      return PageHeading{"SATELLITES MÉTÉO", "Atelier météo sat",
                         "Images Meteor-M LRPT 137 MHz • enregistrement IQ d’une clé SDR"};
    case Page::Journal:
    default: return PageHeading{"DIAGNOSTIC", "Journal de station", "Connexions et périphériques de cette session"};
  }
}

Page shown_page(Page page) {
  const int v = static_cast<int>(page);
  // A page numbered above 8 would be drawn as the journal until this bound is raised.
  return v >= 0 && v <= 8 ? page : Page::Journal;
}

bool has_rig_readout(Page page) {
  return page == Page::SstvWorkshop || page == Page::WeatherWorkshop || page == Page::DrmWorkshop ||
         page == Page::TurboWorkshop;
}

bool sstv_header_is_wide(float width) { return width >= 1100; }

// A width of 1200 gives 504, and 1700 gives 714, cut to 680. The lower bound acts only below 1000,
// which the wide layout never reaches.
float sstv_receive_column_width(float width) { return std::clamp(width * 0.42f, 420.0f, 680.0f); }

void tracking_card(WindowView& view) {
  // The tracking panel, the armed passes panel and the pass recording settings, one card each.
  const std::array<std::string_view, 3> slots = {ui::slots::kTracking, ui::slots::kArmedPasses,
                                                 ui::slots::kPassRecording};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i > 0) space(kMetrics.card_gap);
    card(view.accent, [&] { view.draw_panel(Page::Satellites, slots[i]); });
  }
}

// Draws only the inside of the card; draw_page puts the frame around it, whereas tracking_card
// makes its own cards.
void sstv_workshop_card(WindowView& view) { view.draw_panel(Page::SstvWorkshop, ui::slots::kSstvWorkbench); }

void draw_page(WindowView& view) {
  const Page page = shown_page(view.page);
  space(page == Page::SstvWorkshop ? 4 : 18);
  if (auto h = page_heading(page)) section_heading(view.accent, h->kicker, h->title, h->subtitle);
  const ImU32 accent = view.accent;
  switch (page) {
    case Page::Overview: draw_overview(view); break;
    case Page::Satellites:
      view.draw_panel(Page::Satellites, ui::slots::kPositionView);
      space(kMetrics.card_gap);
      tracking_card(view);
      break;
    case Page::SstvWorkshop: card(accent, [&] { sstv_workshop_card(view); }); break;
    case Page::MyStation: card_sequence(view, page, kMyStationCards); break;
    case Page::RadioAudio:
      card_sequence(view, page, kRadioAudioCards);
      space(kMetrics.card_gap);
      label(kRadioNote, TextLook{.colour = kMutedText});
      break;
    case Page::WeatherWorkshop: view.draw_panel(Page::WeatherWorkshop, ui::slots::kWeatherWorkshop); break;
    case Page::DrmWorkshop:
    // Both workshops use the same slot name, so the page argument alone selects the panel.
    case Page::TurboWorkshop: view.draw_panel(page, drm_workshop::kDigitalPageSlot); break;
    case Page::Journal:
    default:
      for (const auto& line : view.journal.lines()) label(line);
      break;
  }
}

void draw_central(WindowView& view) {
  // The raw value, not shown_page's: a value outside the table gets neither readout nor SSTV
  // header, and draw_page then shows the journal.
  const Page page = view.page;
  // The panel is looked up before the frame is opened, as readout_frame would otherwise paint an
  // empty box.
  if (has_rig_readout(page) && view.panels && view.panels->find(page, ui::slots::kRigReadout)) {
    readout_frame([&] { view.draw_panel(page, ui::slots::kRigReadout); });
    space(6);
  }
  if (page == Page::SstvWorkshop) sstv_header(view);
  // Pushed for BeginChild alone, which reads the padding as it begins. Popping it right after
  // leaves tooltips and other windows opened by the page with their normal padding.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // Set before the area begins, so that the jump's own frame already draws the page from its top.
  if (view.sstv_jump) ImGui::SetNextWindowScroll(ImVec2(-1, 0));
  // Size 0, 0 takes the space left under the headers. The result is ignored because EndChild must
  // be called whatever BeginChild returns.
  ImGui::BeginChild("##page-scroll", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar();
  draw_page(view);
  ImGui::EndChild();
}

}  // namespace quelmar::main
