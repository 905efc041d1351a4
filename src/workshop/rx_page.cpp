/*
 * Draws the receive page with ImGui, afresh each frame, from the status held in the workshop. The
 * functions that compute geometry, levels and texts do no drawing themselves; the show functions,
 * segment_map and bsr_request_row call them or read the status and place the result. rx_section is
 * the outermost call: it draws the page and then the parts list. In this code a click changes one
 * thing only, the bsr_requested flag. Drawing needs an open ImGui window, and an area's corner
 * must be read before the area is reserved.
 */
#include "workshop/rx_page.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "modem/drm_cells.hpp"
#include "ui/widgets.hpp"
#include "workshop/parts_list.hpp"

using namespace ui;

namespace drm_workshop {

namespace {

constexpr std::string_view kUnknown = "—";
constexpr std::string_view kSegmentHover =
    "Chaque carré est un segment (paquet) du fichier en cours. Vert : reçu · gris : manquant. Avec Reed-Solomon, le "
    "fichier peut se reconstituer sans tous les segments ; sinon « Demander les manquants (BSR) ».";
constexpr std::string_view kBsrHover =
    "Prépare une demande des segments manquants au format EasyPal / QSSTV, à émettre avec le bouton TX";

// Guards the three-entry lookups by QAM index; any value from 3 up counts as not established.
bool qam_known(const DrmRxStatus& s) { return s.qam < 3; }
bool mode_known(const DrmRxStatus& s) { return s.mode != 255; }

// The result of robustness_mode is used directly as an index, so callers test mode_known first.
std::string_view mode_letter(std::uint8_t mode) {
  static constexpr std::array<std::string_view, 3> letters = {"A", "B", "E"};
  return letters[static_cast<std::size_t>(drm_cells::robustness_mode(mode))];
}

std::size_t received_count(const std::vector<std::uint8_t>& map) {
  return static_cast<std::size_t>(std::count_if(map.begin(), map.end(), [](std::uint8_t v) { return v != 0; }));
}

}  // namespace

SegmentGrid segment_grid(float width, std::size_t count) {
  SegmentGrid g;
  // The last square in a row needs no gap after it, so n columns take 11n - 2 points; adding 2
  // accounts for that. A width of 20 gives 22 / 11 = 2 columns, and 19 gives 1.
  const float fitting = std::floor((std::max(width, 0.0f) + 2) / kSegmentPitch);
  g.columns = std::max<std::size_t>(1, static_cast<std::size_t>(fitting));
  // Rounded up, then capped: 500 segments in 10 columns need 50 rows, but 40 are kept and 400
  // squares drawn.
  g.rows = std::min((count + g.columns - 1) / g.columns, kSegmentRows);
  g.height = kSegmentPitch * static_cast<float>(g.rows);
  g.drawn = std::min(count, g.columns * g.rows);
  return g;
}

std::optional<std::size_t> segment_at(const SegmentGrid& grid, std::size_t count, ImVec2 offset) {
  // Must come before the casts below, since converting a negative float to an unsigned type is
  // undefined.
  if (offset.x < 0 || offset.y < 0) return std::nullopt;
  const auto column = static_cast<std::size_t>(std::floor(offset.x / kSegmentPitch));
  const auto row = static_cast<std::size_t>(std::floor(offset.y / kSegmentPitch));
  const std::size_t k = column + grid.columns * row;
  // Without the column test, a point right of the last column would name a square of the next row:
  // with 10 columns, x = 115 in row 0 gives column 10 and k = 10. The gap after a square counts as
  // part of that square.
  if (column >= grid.columns || k >= count) return std::nullopt;
  return k;
}

ImVec2 plot_position(ImVec2 centre, float scale, std::complex<float> value) {
  // NaN would reach the draw list as is: it is drawn at the centre.
  const auto clamp = [](float v) {
    return std::isnan(v) ? 0.0f : std::clamp(v, -kConstellationRange, kConstellationRange);
  };
  // Screen y grows downwards, so the imaginary part is subtracted. Values beyond the range,
  // infinities included, land on the edge of the plot.
  return ImVec2(centre.x + clamp(value.real()) * scale, centre.y - clamp(value.imag()) * scale);
}

std::vector<float> qam_levels(std::uint8_t qam) {
  // Gives the odd multiples of 1/√norm in ascending order. For 2 steps and norm 10 these are
  // -0.949, -0.316, 0.316 and 0.949; their mean square is 0.5 per axis, so 1 over both axes.
  const auto levels = [](int steps, double norm) {
    std::vector<float> out;
    for (int i = steps - 1; i >= 0; --i) out.push_back(static_cast<float>(-(2 * i + 1) / std::sqrt(norm)));
    for (int i = 0; i < steps; ++i) out.push_back(static_cast<float>((2 * i + 1) / std::sqrt(norm)));
    return out;
  };
  switch (qam) {
    case 0: return levels(1, 2);
    case 1: return levels(2, 10);
    case 2: return levels(4, 42);
    default: return {};
  }
}

std::vector<RxInfoLine> rx_info(const DrmRxStatus& s) {
  const bool locked = s.synced;
  const bool with_qam = locked && qam_known(s);
  // The text comes as a callable so that it is evaluated only when the condition holds; otherwise
  // an unknown QAM index would read past the array and an empty bandwidth would be dereferenced.
  const auto known = [](bool when, auto&& text) { return when ? std::string(text()) : std::string(kUnknown); };
  static constexpr std::array<std::string_view, 3> orders = {"4", "16", "64"};
  // The same nine rows are returned whatever the state, with the dash for unknown values. The
  // label and the frame counts do not depend on synchronisation.
  return {
      {"Indicatif", s.label.empty() ? std::string(kUnknown) : s.label},
      {"Mode", known(locked && mode_known(s), [&] { return mode_letter(s.mode); })},
      {"QAM", known(with_qam, [&] { return orders[s.qam]; })},
      {"Largeur", known(locked && s.bandwidth.has_value(),
                        [&] { return *s.bandwidth == drm_cells::Bandwidth::Wide ? "2,5 kHz" : "2,2 kHz"; })},
      {"Protection", known(with_qam, [&] { return s.protection == 0 ? "haute" : "normale"; })},
      {"Entrelacement", known(with_qam, [&] { return s.long_interleave ? "long" : "court"; })},
      {"Décalage", known(locked,
                         [&] {
                           // An offset that rounds to zero shows as +0.0, never -0.0.
                           const double tenths = std::round(s.freq_offset * 10);
                           return fmt::format("{:+.1f} Hz", tenths == 0 ? 0.0 : tenths / 10);
                         })},
      {"Qualité (MER)", known(with_qam, [&] { return fmt::format("{:.1f} dB", s.mer_db); })},
      {"Trames", fmt::format("{} bonnes · {} perdues", s.fac_ok, s.fac_errors)},
  };
}

std::pair<float, std::string> progress_of(const DrmRxStatus& s) {
  if (!s.progress) return {0.0f, std::string(kNoObject)};
  const auto [received, total] = *s.progress;
  // The divisor is at least 1, so a total of 0 cannot divide by zero. 30 of 120 segments gives
  // 0.25.
  const float fraction =
      static_cast<float>(static_cast<double>(received) / static_cast<double>(std::max<std::uint64_t>(total, 1)));
  return {fraction, fmt::format("Image en cours : {} / {} segments", received, total)};
}

std::string segment_line(const DrmRxStatus& s) {
  // Both numbers come from the segment map, not from progress: flags 1, 0, 1 give "2 / 3".
  return fmt::format("Segments reçus : {} / {}{}{}", received_count(s.segment_flags), s.segment_flags.size(),
                     s.total_known ? "" : " (total pas encore connu)",
                     s.object_name ? " · " + *s.object_name : std::string());
}

void show_constellation(const DrmRxStatus& s) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Read before Dummy, which reserves the square in the layout and moves the cursor on. Draw list
  // calls do not advance the layout themselves.
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(kConstellationSize, kConstellationSize));
  probe::record("##constellation");
  const ImVec2 p1(p0.x + kConstellationSize, p0.y + kConstellationSize);
  dl->AddRectFilled(p0, p1, kPlotFill, 4);
  const ImVec2 c((p0.x + p1.x) / 2, (p0.y + p1.y) / 2);
  dl->AddLine(ImVec2(p0.x, c.y), ImVec2(p1.x, c.y), kPlotAxis, 1);
  dl->AddLine(ImVec2(c.x, p0.y), ImVec2(c.x, p1.y), kPlotAxis, 1);
  // Half the side over the range: 100 / 1.4, about 71 points per unit.
  const float scale = (kConstellationSize / 2) / kConstellationRange;
  if (qam_known(s)) {
    const std::vector<float> levels = qam_levels(s.qam);
    // Each pair of levels is one reference point, so 4 levels give 16 circles. They are drawn
    // before the received points, which therefore stay visible on top.
    for (const float a : levels)
      for (const float b : levels) dl->AddCircle(plot_position(c, scale, {a, b}), 3, kReferencePoint, 0, 1);
  }
  for (const auto& point : s.constellation)
    dl->AddCircleFilled(plot_position(c, scale, point), 1.3f, kConstellationPoint);
  dl->AddText(font_for(10, false), 10, ImVec2(p0.x + 4, p0.y + 2), kRxLabelColour, "Constellation");
}

void rx_info_row(std::string_view name, std::string_view value) {
  label(name, TextLook{.colour = kRxLabelColour, .wrap = false});
  ImGui::SameLine();
  label(value, TextLook{.strong = true, .wrap = false});
}

void show_rx_info(const DrmRxStatus& s) {
  for (const auto& line : rx_info(s)) rx_info_row(line.label, line.value);
}

void bsr_request_row(DrmWorkshop& w) {
  if (!w.status.missing) return;
  const auto& current = *w.status.missing;
  label(fmt::format("Il manque {} segment(s) sur {}", current.missing.size(), current.total),
        TextLook{.colour = kBsrColour});
  // No new request while a transmission is ready or something is being played back.
  const bool enabled = !w.tx_ready && !w.playback;
  ImGui::BeginDisabled(!enabled);
  // The click only raises a flag; the request itself is not built here.
  if (button(kBsrButton) && enabled) w.bsr_requested = true;
  ImGui::EndDisabled();
  hover_text_even_disabled(kBsrHover);
}

namespace {

void segment_map(const DrmRxStatus& s) {
  const std::size_t n = s.segment_flags.size();
  label(segment_line(s), TextLook{.strong = true});
  hover_text(kSegmentHover);
  const float width = ImGui::GetContentRegionAvail().x;
  const SegmentGrid grid = segment_grid(width, n);
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  // At least one point each way, so the item that the hover test refers to is never empty.
  ImGui::Dummy(ImVec2(std::max(width, 1.0f), std::max(grid.height, 1.0f)));
  probe::record(kSegmentMapProbe);
  // Refers to the last submitted item, so it has to be asked before another item follows the
  // Dummy.
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (std::size_t k = 0; k < grid.drawn; ++k) {
    // Squares fill row by row: with 10 columns, k = 23 is column 3 of row 2, at 33 points right
    // and 22 down. segment_at inverts this, so both must use the same pitch and columns.
    const ImVec2 a(p0.x + static_cast<float>(k % grid.columns) * kSegmentPitch,
                   p0.y + static_cast<float>(k / grid.columns) * kSegmentPitch);
    dl->AddRectFilled(a, ImVec2(a.x + kSegmentSide, a.y + kSegmentSide),
                      s.segment_flags[k] != 0 ? kSegmentReceived : kSegmentMissing, 2);
  }
  if (!hovered) return;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // The index counts from 0 and the tooltip from 1. The text goes through "%s" so that it is not
  // itself read as a format.
  if (const auto k = segment_at(grid, n, ImVec2(mouse.x - p0.x, mouse.y - p0.y)))
    ImGui::SetTooltip(
        "%s", fmt::format("Segment n° {} · {}", *k + 1, s.segment_flags[*k] != 0 ? "reçu" : "manquant").c_str());
}

}  // namespace

void show_rx_page(DrmWorkshop& w) {
  const DrmRxStatus& s = w.status;
  // Each group counts as a single item, so SameLine puts the whole column of information beside
  // the plot rather than just its first row.
  ImGui::BeginGroup();
  show_constellation(s);
  ImGui::EndGroup();
  ImGui::SameLine();
  ImGui::BeginGroup();
  show_rx_info(s);
  ImGui::EndGroup();

  const auto [fraction, text] = progress_of(s);
  // A width of -FLT_MIN is ImGui's way to extend an item to the right edge.
  ImGui::ProgressBar(fraction, ImVec2(-FLT_MIN, 0), display_text(text).c_str());
  probe::record(text);
  if (!s.segment_flags.empty()) segment_map(s);
  bsr_request_row(w);
  label(kMerNote);
}

void rx_section(DrmWorkshop& w) {
  // Every push needs its pop before the function returns, or the width would leak into later
  // widgets.
  ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x);
  show_rx_page(w);
  show_parts_list(w);
  ImGui::PopItemWidth();
}

}  // namespace drm_workshop
