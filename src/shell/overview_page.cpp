#include "shell/overview_page.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include "shell/card.hpp"
#include "shell/widgets.hpp"

namespace quelmar::main {

namespace {

constexpr ImU32 kCoverageTag = IM_COL32(70, 211, 211, 255);

void muted(std::string_view text) { label(text, TextLook{.colour = kMutedText}); }
void plain(std::string_view text) { label(text); }
void heading(std::string_view text) { label(text, heading_look()); }

// Buttons wider than their column are narrowed to it, so that a tile never spills out of its card.
bool link_button(std::string_view text) {
  const float avail = ImGui::GetContentRegionAvail().x;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float natural = text_size(text, TextLook{.wrap = false}).x + style.FramePadding.x * 2;
  return button(text, ImVec2(natural > avail ? avail : 0, 0));
}

}  // namespace

NextPassLines next_pass_lines(std::span<const PassSummary> passes, core::TimePoint now) {
  for (const auto& p : passes) {
    if (p.end <= now) continue;
    NextPassLines lines;
    lines.heading = p.start > now ? core::format_time(core::to_utc(p.start), "%H:%M UTC") : std::string("En cours");
    lines.detail = fmt::format("Maximum ≈ {:.0f}°", p.max_elevation_deg);
    return lines;
  }
  return {"Aucun passage calculé", "Charger les orbites et renseigner le QTH"};
}

std::string rig_tile_state(const std::optional<std::uint64_t>& last_frequency) {
  return last_frequency ? "Lecture réussie" : "À connecter";
}

std::string frequency_tile_text(const std::optional<std::uint64_t>& last_frequency) {
  if (!last_frequency) return "— MHz";
  return fmt::format("{:.6f} MHz", static_cast<double>(*last_frequency) / 1'000'000.0);
}

void overview_rig_tile(WindowView& view) {
  muted("RADIO / CAT");
  heading(rig_tile_state(view.last_frequency));
  plain(view.station.backend);
}

void overview_frequency_tile(WindowView& view) {
  muted("FRÉQUENCE LUE");
  heading(frequency_tile_text(view.last_frequency));
  plain("Dernière interrogation manuelle");
}

void overview_next_pass_tile(WindowView& view) {
  muted("PROCHAIN PASSAGE");
  const NextPassLines lines = next_pass_lines(view.passes, view.now);
  heading(lines.heading);
  plain(lines.detail);
}

void overview_prepare_tile(WindowView& view) {
  heading("Préparer une écoute");
  plain("1. Renseigner votre QTH");
  plain("2. Choisir la liaison radio et les cartes son");
  plain("3. Vérifier la fréquence retournée par le poste");
  if (link_button("Configurer ma station >")) view.page = Page::MyStation;
}

void overview_sstv_tile(WindowView& view) {
  heading("Atelier SSTV");
  plain("Réception SSTV multimode et réglage de l’horloge audio.");
  muted("15 modes RX • spectre audio • réception automatique ou forcée");
  if (link_button("Voir l’espace SSTV >")) view.page = Page::SstvWorkshop;
}

void overview_weather_tile(WindowView& view) {
  heading("Atelier météo sat");
  plain("Images des satellites météo Meteor-M (LRPT 137 MHz).");
  muted("Prochains passages • décodage d’enregistrements SDR • couleurs et infrarouge");
  if (link_button("Voir l’atelier météo >")) view.page = Page::WeatherWorkshop;
}

void coverage_card(WindowView& view) {
  row("coverage-header", [&](Row& r) {
    const TextLook head = [] {
      TextLook l = heading_look();
      l.wrap = false;
      return l;
    }();
    r.next(text_size("Couverture & position de la station", head).y);
    label("Couverture & position de la station", head);
    // Right-aligned: the tag keeps to the right end of the row however narrow the card.
    const TextLook tag{.colour = kCoverageTag, .wrap = false};
    const ImVec2 size = text_size("VUE MONDE", tag);
    r.next(size.y);
    const float right = ImGui::GetContentRegionMaxAbs().x;
    ImGui::SetCursorScreenPos(ImVec2(right - size.x, ImGui::GetCursorScreenPos().y));
    label("VUE MONDE", tag);
  });
  if (view.position_view) view.position_view(380);
}

void draw_overview(WindowView& view) {
  const ImU32 accent = view.accent;
  columns(3, [&](int i) {
    card(accent, [&] {
      if (i == 0) overview_rig_tile(view);
      if (i == 1) overview_frequency_tile(view);
      if (i == 2) overview_next_pass_tile(view);
    });
  });
  space(16);
  card(accent, [&] { coverage_card(view); });
  space(16);
  columns(3, [&](int i) {
    card(accent, [&] {
      if (i == 0) overview_prepare_tile(view);
      if (i == 1) overview_sstv_tile(view);
      if (i == 2) overview_weather_tile(view);
    });
  });
}

}  // namespace quelmar::main
