// The rig readout of the workshop pages: the last frequency in large figures, the S-meter bar with
// its scale, the S-unit text, the "Suivre le poste" switch and the silent-rig warning. The bar's
// geometry is computed apart so that it can be checked without drawing.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "radio/rig_state.hpp"
#include "ui/widgets.hpp"

namespace rig_readout {

inline constexpr ImU32 kReadoutFrequency = IM_COL32(120, 230, 255, 255);
inline constexpr ImU32 kSmeterBackground = IM_COL32(20, 28, 46, 255);
inline constexpr ImU32 kSmeterGreen = IM_COL32(70, 210, 110, 255);
inline constexpr ImU32 kSmeterRed = IM_COL32(230, 80, 70, 255);
inline constexpr ImU32 kSmeterScale = IM_COL32(230, 230, 230, 255);
inline constexpr ImU32 kRigSilent = IM_COL32(240, 200, 80, 255);
inline constexpr float kSmeterWidth = 260;
inline constexpr float kSmeterHeight = 22;

struct SmeterMark {
  std::string_view text;
  float db = 0;
};
inline constexpr std::array<SmeterMark, 8> kSmeterScaleMarks = {
    {{"1", -48}, {"3", -36}, {"5", -24}, {"7", -12}, {"9", 0}, {"+20", 20}, {"+40", 40}, {"+60", 60}}};

// Where the bar's parts go for an area from (left, top) to (right, bottom).
struct SmeterBar {
  float left = 0, top = 0, right = 0, bottom = 0;
  float s9 = 0;                    // x of the S9 point
  float green_right = 0;           // the green part runs from left to here
  std::optional<float> red_right;  // the part above S9, from s9 to here
  std::array<float, 8> mark_x{};   // centre of each scale label
};
SmeterBar smeter_bar(ImVec2 min, ImVec2 max, std::optional<float> db);

// "S —", "S0" … "S9", "S9+10" …; a value that is not a finite number gives "S —" (and an empty bar).
std::string s_unit_text(std::optional<float> db);

// Place recorded for each scale label (probe), e.g. "##smètre:+60".
inline constexpr std::string_view kSmeterMarkProbe = "##smètre:";

// One row's items; `rig_follow` is the profile's switch.
void draw_rig_readout(ui::Row& row, bool& rig_follow, const rig_state::RigPoll& poll);

}  // namespace rig_readout
