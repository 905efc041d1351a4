// The files received in several parts, under the receive page: one row per file with a square per
// part (received ones green), how many parts are there and whether the total is known, or that the
// file has been joined; a button hides a file from the list (its part files stay on disk).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "workshop/drm_workshop.hpp"

namespace drm_workshop {

inline constexpr ImU32 kPartReceivedFill = IM_COL32(40, 160, 70, 255);
inline constexpr ImU32 kPartMissingFill = IM_COL32(70, 70, 70, 255);
inline constexpr ImU32 kPartMissingNumber = IM_COL32(200, 200, 200, 255);
inline constexpr ImU32 kPartsJoinedColour = IM_COL32(144, 238, 144, 255);
inline constexpr ImU32 kPartsStateColour = IM_COL32(240, 200, 80, 255);

inline constexpr std::size_t kPartsRows = 4;  // files listed at once
inline constexpr unsigned kPartSquares = 60;  // squares of one row at most
inline constexpr std::string_view kHidePart = "✕";
inline constexpr std::string_view kPartsJoined = "✔ recollé";

using PartSizes = std::map<unsigned, std::size_t>;  // part number -> bytes

// The number of parts, known once part 1 is there and a part is shorter than it (the sender's last
// part always is): the lowest-numbered such part.
std::optional<unsigned> parts_total(const PartSizes& parts);
// How many squares a row shows.
unsigned part_squares(const PartSizes& parts, std::optional<unsigned> total);
// The row's state text.
std::string parts_state_text(const PartSizes& parts, std::optional<unsigned> total, bool joined);

// The number of one part in its square.
void part_square(unsigned number, bool received);
// One row; a click on its button leaves `base` in `hide`.
void parts_row(const std::string& base, std::optional<unsigned> total, const PartSizes& parts, bool joined,
               std::optional<std::string>& hide);
// The list, nothing while no part was received.
void show_parts_list(DrmWorkshop& workshop);

}  // namespace drm_workshop
