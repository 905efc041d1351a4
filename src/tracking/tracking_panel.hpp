// The tracking panel of the satellites page: the orbital catalogue with its download buttons and
// paste box, the tracked satellite, its position and visibility, the Doppler settings and the next
// passes. It edits the profile directly (the shell saves it) and starts work only through the
// download and tracking functions. GUI thread, every frame the page shows.
//
//   tracking::show_tracking_panel(ctx, app.tracking, app.station, endpoints);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "platform/http.hpp"
#include "profile/station.hpp"
#include "tracking/orbit.hpp"
#include "tracking/tracking.hpp"
#include "ui/gui.hpp"

namespace tracking {

inline constexpr std::string_view kPasteTitle = "Importer un catalogue TLE ou OMM/JSON";
inline constexpr std::string_view kPasteButton = "Charger les données collées";
inline constexpr std::string_view kTrackedCombo = "Satellite suivi";
inline constexpr std::size_t kPassRowsShown = 12;
inline constexpr std::array<std::uint32_t, 5> kDopplerSteps = {50, 100, 250, 500, 1000};

// The catalogue entry's label: its object name, or "NORAD {}".
std::string entry_label(const orbit::CatalogueSatellite& satellite);
// The drop-down's closed face: the tracked satellite's label, empty when it is not in the catalogue.
std::string tracked_face(const TrackingState& state, const station::Station& profile);

// Age of the elements at `now` in days: whole seconds truncated toward zero, over 86400; negative
// for elements from the future.
double elements_age_days(const orbit::CatalogueSatellite& satellite, core::TimePoint now);
// "NORAD {} • époque {} UTC • âge {} jours".
std::string epoch_line(const orbit::CatalogueSatellite& satellite, core::TimePoint now);

// The three cells of a pass row: AOS (or "Déjà en cours au calcul"), LOS (or "Au-delà des 48 h"),
// maximum elevation.
std::array<std::string, 3> pass_cells(const orbit::PredictedPass& pass);
// The rows shown at `now`: passes not over yet, at most kPassRowsShown.
std::vector<std::array<std::string, 3>> pass_rows(const std::vector<orbit::PredictedPass>& passes, core::TimePoint now);

// The paste box and its button: the text is parsed once, on the click.
void show_orbital_paste(TrackingState& state, station::Station& profile);
// "Fréquence nominale du satellite", its field and the ISS button.
void show_satellite_frequency(station::Station& profile);
// The pass grid, its header row always drawn.
void show_pass_list(const TrackingState& state);

void show_tracking_panel(ui::GuiContext& ctx, TrackingState& state, station::Station& profile,
                         const http::ServiceEndpoints& endpoints);

}  // namespace tracking
