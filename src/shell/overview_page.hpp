// The overview page: two rows of three tiles around the full-width coverage card.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "shell/window_view.hpp"

namespace quelmar::main {

// The two text lines of the next-pass tile: the heading-style line and the plain line under it.
struct NextPassLines {
  std::string heading;
  std::string detail;
};
// The first pass that has not ended at `now` (one without LOS has not): its start as "%H:%M UTC" (or
// "En cours" once begun) and its maximum elevation; "Aucun passage calculé" when there is none.
NextPassLines next_pass_lines(std::span<const orbit::PredictedPass> passes, core::TimePoint now);
// "Lecture réussie" or "À connecter".
std::string rig_tile_state(const std::optional<std::uint64_t>& last_frequency);
// "145.800000 MHz" (decimal point) or "— MHz".
std::string frequency_tile_text(const std::optional<std::uint64_t>& last_frequency);

// How many of a row's three tiles stand side by side in `available` points: three, else two, else one,
// the most for which a card's content keeps `content_width` (its widest word or button).
int tile_columns(float available, float content_width, float spacing);

// The page content below its heading.
void draw_overview(WindowView& view);

void overview_rig_tile(WindowView& view);
void overview_frequency_tile(WindowView& view);
void overview_next_pass_tile(WindowView& view);
void overview_prepare_tile(WindowView& view);
void overview_sstv_tile(WindowView& view);
void overview_weather_tile(WindowView& view);
// Header row ("Couverture & position de la station" … "VUE MONDE") over the satellite position view.
void coverage_card(WindowView& view);

}  // namespace quelmar::main
