/*
 * Draws the overview page as two rows of text tiles with a map card between them. Small builder
 * functions turn the window state into tiles, which are plain lists of styled lines; the same
 * lists are first measured to choose the column count and then drawn inside cards. Nothing is kept
 * between frames, so a changed frequency, pass list or clock shows at the next draw. The way back
 * into the shared state is a click on a link line, which overwrites the current page. The text and
 * column helpers take their inputs as arguments and touch no window state.
 */
#include "shell/overview_page.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>

#include <algorithm>
#include <array>
#include <vector>

#include "ui/card.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace quelmar::main {

namespace {

constexpr ImU32 kCoverageTag = IM_COL32(70, 211, 211, 255);
constexpr float kCardGap = kMetrics.card_gap;

// One line of a tile: a label of one of three styles, or a link button that changes the page.
enum class LineKind { Muted, Heading, Plain, Link };
struct TileLine {
  LineKind kind;
  std::string text;
  Page target = Page::Overview;  // of a link
};
using Tile = std::vector<TileLine>;

// Link falls to the default look, which serves only for measuring: draw_tile hands links to
// link_button without asking for a look.
TextLook look_of(LineKind kind) {
  switch (kind) {
    case LineKind::Muted: return TextLook{.colour = kMutedText};
    case LineKind::Heading: return heading_look();
    default: return TextLook{};
  }
}

float natural_button_width(std::string_view text) {
  return text_size(text, TextLook{.wrap = false}).x + ImGui::GetStyle().FramePadding.x * 2;
}

// A button as wide as its column whose text wraps at word boundaries, for a column narrower than
// the button's one line: the tile never spills out of its card and no word is cut.
bool wrapped_button(std::string_view text, float width) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const TextLook look{};
  const std::string shown = display_text(text);
  ImFont* f = font_for(look.size, false);
  // In a column narrower than the two paddings the difference would be zero or negative, so the
  // wrap width is held at 1 or more.
  const WrappedText lines = wrap_words(f, look.size, shown, std::max(1.0f, width - style.FramePadding.x * 2));
  const ImVec2 size(width, look.size * static_cast<float>(lines.lines.size()) + style.FramePadding.y * 2);
  // The invisible item reserves the space and handles the click, while the frame and text are
  // painted over it afterwards. The item queries below refer to the last submitted item, so no
  // other item may come between. The text is also the ImGui ID, so two links with equal text in
  // one ID scope would clash.
  const bool clicked = ImGui::InvisibleButton(shown.c_str(), size);
  probe::record(shown_text(text));
  if (lines.cut) probe::record(std::string(probe::kCutWord) + shown_text(text));
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  // Active is tested first because a button held down is normally hovered too, and would otherwise
  // never show its pressed colour.
  const ImGuiCol fill = ImGui::IsItemActive()    ? ImGuiCol_ButtonActive
                        : ImGui::IsItemHovered() ? ImGuiCol_ButtonHovered
                                                 : ImGuiCol_Button;
  ImGui::RenderFrame(min, max, ImGui::GetColorU32(fill), true, style.FrameRounding);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  float y = min.y + style.FramePadding.y;
  for (const auto line : lines.lines) {
    const float w = f->CalcTextSizeA(look.size, FLT_MAX, 0, line.data(), line.data() + line.size()).x;
    // Each line is centred on its own width, and x is rounded to a whole unit so the glyphs stay
    // sharp.
    dl->AddText(f, look.size, ImVec2(std::round(min.x + (width - w) / 2), y), ImGui::GetColorU32(ImGuiCol_Text),
                line.data(), line.data() + line.size());
    y += look.size;
  }
  return clicked;
}

// Buttons wider than their column wrap their text inside it.
bool link_button(std::string_view text) {
  const float avail = ImGui::GetContentRegionAvail().x;
  if (natural_button_width(text) <= avail) return button(text);
  return wrapped_button(text, avail);
}

void draw_tile(WindowView& view, const Tile& tile) {
  for (const auto& line : tile) {
    // A click changes the page at once, but the tile's remaining lines are still drawn in this
    // frame.
    if (line.kind != LineKind::Link)
      label(line.text, look_of(line.kind));
    else if (link_button(line.text))
      view.page = line.target;
  }
}

// The narrowest content a tile takes without cutting a word: its widest word (a button's with its
// padding); buttons wrap their text when their column is narrower than their one line.
float tile_min_width(const Tile& tile) {
  float widest = 0;
  for (const auto& line : tile) {
    // For example, a link whose widest word measures 90 with a horizontal padding of 8 needs 106,
    // while a label with the same word needs 90.
    const float word = widest_word(line.text, look_of(line.kind));
    widest = std::max(widest, line.kind == LineKind::Link ? word + ImGui::GetStyle().FramePadding.x * 2 : word);
  }
  return widest;
}

Tile rig_tile(const WindowView& view) {
  return {{LineKind::Muted, "RADIO / CAT"},
          {LineKind::Heading, rig_tile_state(view.last_frequency)},
          {LineKind::Plain, view.station.backend}};
}

Tile frequency_tile(const WindowView& view) {
  return {{LineKind::Muted, "FRÉQUENCE LUE"},
          {LineKind::Heading, frequency_tile_text(view.last_frequency)},
          {LineKind::Plain, "Dernière interrogation manuelle"}};
}

Tile next_pass_tile(const WindowView& view) {
  const NextPassLines lines = next_pass_lines(view.passes, view.now);
  return {{LineKind::Muted, "PROCHAIN PASSAGE"}, {LineKind::Heading, lines.heading}, {LineKind::Plain, lines.detail}};
}

Tile prepare_tile() {
  return {{LineKind::Heading, "Préparer une écoute"},
          {LineKind::Plain, "1. Renseigner votre QTH"},
          {LineKind::Plain, "2. Choisir la liaison radio et les cartes son"},
          {LineKind::Plain, "3. Vérifier la fréquence retournée par le poste"},
          {LineKind::Link, "Configurer ma station >", Page::MyStation}};
}

Tile sstv_tile() {
  return {{LineKind::Heading, "Atelier SSTV"},
          {LineKind::Plain, "Réception SSTV multimode et réglage de l’horloge audio."},
          {LineKind::Muted, "15 modes RX • spectre audio • réception automatique ou forcée"},
          {LineKind::Link, "Voir l’espace SSTV >", Page::SstvWorkshop}};
}

Tile weather_tile() {
  return {{LineKind::Heading, "Atelier météo sat"},
          {LineKind::Plain, "Images des satellites météo Meteor-M (LRPT 137 MHz)."},
          {LineKind::Muted, "Prochains passages • décodage d’enregistrements SDR • couleurs et infrarouge"},
          {LineKind::Link, "Voir l’atelier météo >", Page::WeatherWorkshop}};
}

// A row of three tiles in three equal columns; when a column would be too narrow for a tile's widest
// word, in two columns, then one, the tiles following each other row by row.
void tile_row(WindowView& view, const std::array<Tile, 3>& tiles) {
  float needed = 0;
  // The most demanding tile sets the width for the whole row, since its columns are equal.
  for (const auto& t : tiles) needed = std::max(needed, tile_min_width(t));
  const float available = ImGui::GetContentRegionMaxAbs().x - ImGui::GetCursorScreenPos().x;
  const int count = tile_columns(available, needed, ImGui::GetStyle().ItemSpacing.x);
  // The step is at least 1 because tile_columns never returns less, so the loop ends. With two
  // columns, the first pass draws tiles 0 and 1, the second draws tile 2.
  for (std::size_t first = 0; first < tiles.size(); first += static_cast<std::size_t>(count)) {
    if (first > 0) space(kCardGap);
    columns(count, [&](int i) {
      const std::size_t k = first + static_cast<std::size_t>(i);
      // The last row can have more columns than tiles left: with two columns, index 3 is skipped
      // and that column stays empty.
      if (k < tiles.size()) card(view.accent, [&] { draw_tile(view, tiles[k]); });
    });
  }
}

}  // namespace

int tile_columns(float available, float content_width, float spacing) {
  const auto& m = kMetrics;
  // Border and padding are taken off each column before comparing, since content_width covers only
  // what lies inside the card.
  const float frame = 2 * m.card_border_width + m.card.left + m.card.right;
  for (int n = 3; n > 1; --n) {
    // With 640 available, spacing 20, a frame of 34 and content of 180: three columns are 200 wide
    // and leave 166, too little; two are 310 wide and leave 276, so the result is 2.
    const float each = (available - spacing * static_cast<float>(n - 1)) / static_cast<float>(n);
    if (each - frame >= content_width) return n;
  }
  // One column is the fallback and is not checked, so the content may still be wider than the
  // card.
  return 1;
}

// The first match in the span's order wins, so it is the soonest pass only if the caller supplies
// them sorted by start.
NextPassLines next_pass_lines(std::span<const orbit::PredictedPass> passes, core::TimePoint now) {
  for (const auto& p : passes) {
    // A pass ending exactly at now counts as over.
    if (p.los && *p.los <= now) continue;
    NextPassLines lines;
    // A pass starting exactly at now already reads as under way.
    lines.heading = p.aos > now ? core::format_time(core::to_utc(p.aos), "%H:%M UTC") : std::string("En cours");
    lines.detail = fmt::format("Maximum ≈ {:.0f}°", p.max_elevation);
    return lines;
  }
  return {"Aucun passage calculé", "Charger les orbites et renseigner le QTH"};
}

std::string rig_tile_state(const std::optional<std::uint64_t>& last_frequency) {
  // Only the presence of a value counts, so a stored frequency of 0 is also a successful reading.
  return last_frequency ? "Lecture réussie" : "À connecter";
}

std::string frequency_tile_text(const std::optional<std::uint64_t>& last_frequency) {
  if (!last_frequency) return "— MHz";
  // The value is in hertz, and six decimals keep each single hertz visible: 145800000 gives
  // 145.800000.
  return fmt::format("{:.6f} MHz", static_cast<double>(*last_frequency) / 1'000'000.0);
}

// These six functions draw one tile's lines at the current cursor, without the card that tile_row
// puts around them.
void overview_rig_tile(WindowView& view) { draw_tile(view, rig_tile(view)); }
void overview_frequency_tile(WindowView& view) { draw_tile(view, frequency_tile(view)); }
void overview_next_pass_tile(WindowView& view) { draw_tile(view, next_pass_tile(view)); }
void overview_prepare_tile(WindowView& view) { draw_tile(view, prepare_tile()); }
void overview_sstv_tile(WindowView& view) { draw_tile(view, sstv_tile()); }
void overview_weather_tile(WindowView& view) { draw_tile(view, weather_tile()); }

void coverage_card(WindowView& view) {
  row("coverage-header", [&](Row& r) {
    const TextLook head = [] {
      TextLook l = heading_look();
      // Wrapping is off so that the height measured for the row is that of the single line drawn.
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
    // Only x moves; y stays where the row placed this item, which keeps the tag aligned with the
    // title.
    ImGui::SetCursorScreenPos(ImVec2(right - size.x, ImGui::GetCursorScreenPos().y));
    label("VUE MONDE", tag);
  });
  view.draw_panel(ui::Page::Overview, ui::slots::kPositionView);
}

void draw_overview(WindowView& view) {
  // Each tile_row call picks its own column count from its own words, so the upper and lower rows
  // can break differently at the same window width.
  tile_row(view, {rig_tile(view), frequency_tile(view), next_pass_tile(view)});
  space(kCardGap);
  card(view.accent, [&] { coverage_card(view); });
  space(kCardGap);
  tile_row(view, {prepare_tile(), sstv_tile(), weather_tile()});
}

}  // namespace quelmar::main
