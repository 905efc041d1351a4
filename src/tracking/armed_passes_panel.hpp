// The armed passes panel of the satellites page: the satellites whose passes the station receives by
// itself, the catalogue picker that adds one, the lead time, arming the next pass once or stopping
// the running one, and the coming armed passes with their state. It edits the profile's armed list
// and lead time and the arming state's `armed_once` and `pick` directly. GUI thread, every frame.
//
//   if (arming::show_armed_passes_panel(app.arming, ctx, app.tracking, app.station))
//     ... end the running pass as a PassEnded event
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "profile/station.hpp"
#include "tracking/arming.hpp"
#include "tracking/tracking.hpp"
#include "ui/gui.hpp"

namespace arming {

inline constexpr std::string_view kAddButton = "Ajouter à la liste";
inline constexpr std::string_view kArmNext = "Armer le prochain passage";
inline constexpr std::string_view kDisarm = "Désarmer";
inline constexpr std::string_view kStopPass = "Arrêter le passage armé";
inline constexpr std::string_view kNoCatalogue = "Charger un catalogue";
inline constexpr std::size_t kArmedRowsShown = 8;
inline constexpr std::uint32_t kLeadMin = 10;
inline constexpr std::uint32_t kLeadMax = 600;
inline constexpr std::uint64_t kDefaultArmHz = 145'800'000;

// The picker's face: the label of the catalogue entry numbered `pick`, else "Charger un catalogue".
std::string picker_face(const tracking::TrackingState& tracking, std::uint64_t pick);
// Whether "Ajouter à la liste" may add `pick`: in the catalogue and not listed yet.
bool can_add(const tracking::TrackingState& tracking, const station::Station& profile, std::uint64_t pick);
// The receive frequency a satellite is added with: the built-in satellite's, else the tracked
// satellite's nominal frequency, else 145,800 MHz.
std::uint64_t added_frequency(const station::Station& profile, std::uint64_t pick);

// The first row not over at `now` and not armed: the pass "Armer le prochain passage" arms.
std::optional<PassIdentity> arm_candidate(const ArmingState& state, const station::Station& profile,
                                          core::TimePoint now);

// The five cells of a coming pass: AOS, end, satellite, maximum elevation, state.
using ArmedRow = std::array<std::string, 5>;
// The rows not over at `now`, at most kArmedRowsShown.
std::vector<ArmedRow> armed_rows(const ArmingState& state, const station::Station& profile, core::TimePoint now);

void show_armed_list(station::Station& profile);
void show_catalogue_picker(ArmingState& state, const tracking::TrackingState& tracking, station::Station& profile);
// True when "Arrêter le passage armé" was clicked.
bool show_arm_controls(ArmingState& state, ui::GuiContext& ctx, const station::Station& profile);
void show_armed_pass_table(const ArmingState& state, const station::Station& profile);

// The whole panel; true when the user asked to stop the running armed pass in this frame.
bool show_armed_passes_panel(ArmingState& state, ui::GuiContext& ctx, const tracking::TrackingState& tracking,
                             station::Station& profile);

}  // namespace arming
