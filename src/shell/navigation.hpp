// The navigation column: the brand row, one pill per page in table order, the tracker button and the
// station profile box at the bottom.
#pragma once

#include <string>

#include "shell/window_view.hpp"

namespace quelmar::main {

inline constexpr ImU32 kTrackerText = IM_COL32(244, 184, 72, 255);
inline constexpr const char* kTrackerButton = "📍  Tracker Morvo";
inline constexpr const char* kSaveProfileButton = "💾  Enregistrer le profil";

// The callsign line of the profile box: the callsign as stored, or "Indicatif à renseigner".
std::string profile_callsign_line(const std::string& callsign);

// The content of the navigation panel.
void draw_navigation(WindowView& view);
void draw_brand(ImTextureID logo);
void draw_word_mark();
void draw_profile_box(WindowView& view);

}  // namespace quelmar::main
