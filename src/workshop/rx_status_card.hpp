// The receive status card of the digital workshops: start and stop, the recording to decode with
// its picker, the state line and the rig hint. The texts say "DRM" in the Turbo workshop too.
#pragma once

#include <string_view>

#include <imgui.h>

#include "profile/station.hpp"
#include "workshop/drm_workshop.hpp"

namespace drm_workshop {

inline constexpr ImU32 kStoppedColour = IM_COL32(160, 160, 160, 255);
inline constexpr ImU32 kLockedColour = IM_COL32(144, 238, 144, 255);
inline constexpr ImU32 kListeningColour = IM_COL32(240, 200, 80, 255);

struct RxState {
  std::string_view text;
  ImU32 colour;
};
// The state line's text and colour.
RxState rx_state(const DrmWorkshop& workshop);

// The card's content over the available width, on the profile as the workshop sees it.
void rx_status_card(DrmWorkshop& workshop, station::Station& station);
void show_rx_status(DrmWorkshop& workshop, station::Station& station);
void rx_controls(DrmWorkshop& workshop, station::Station& station);
void rx_state_line(const DrmWorkshop& workshop, const station::Station& station);

}  // namespace drm_workshop
