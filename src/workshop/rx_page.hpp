// The receive page of a digital workshop: the constellation of the last frame with the frame
// parameters beside it, the progress of the object under way, its segment map, the request for the
// missing segments and the MER note; under it the files received in parts. Everything is read from
// the workshop's status copy each frame.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "workshop/drm_workshop.hpp"

namespace drm_workshop {

inline constexpr ImU32 kPlotFill = IM_COL32(6, 10, 22, 255);
inline constexpr ImU32 kPlotAxis = IM_COL32(50, 50, 50, 255);
inline constexpr ImU32 kReferencePoint = IM_COL32(90, 90, 90, 255);
inline constexpr ImU32 kConstellationPoint = IM_COL32(110, 230, 255, 255);
inline constexpr ImU32 kSegmentReceived = IM_COL32(40, 160, 70, 255);
inline constexpr ImU32 kSegmentMissing = IM_COL32(80, 80, 80, 255);
inline constexpr ImU32 kBsrColour = IM_COL32(240, 200, 80, 255);
inline constexpr ImU32 kRxLabelColour = IM_COL32(160, 160, 160, 255);

inline constexpr float kConstellationSize = 200;
inline constexpr float kConstellationRange = 1.4f;  // units from the centre to an edge
inline constexpr float kSegmentPitch = 11;
inline constexpr float kSegmentSide = 9;
inline constexpr std::size_t kSegmentRows = 40;  // rows beyond are not drawn

inline constexpr std::string_view kNoObject = "Pas d’image en cours";
inline constexpr std::string_view kBsrButton = "Demander les manquants (BSR)";
inline constexpr std::string_view kMerNote =
    "MER : 20 dB et plus, réception confortable ; sous 12 dB en QAM 16, préférer QAM 4 ou le mode E.";
// The layout probe's name of the segment map's area.
inline constexpr std::string_view kSegmentMapProbe = "##carte-segments";

// The squares of a segment map of `count` entries in an area `width` points wide.
struct SegmentGrid {
  std::size_t columns = 1;
  std::size_t rows = 0;
  float height = 0;       // of the area
  std::size_t drawn = 0;  // squares drawn
};
SegmentGrid segment_grid(float width, std::size_t count);
// The segment under a point at `offset` from the area's top left, if any.
std::optional<std::size_t> segment_at(const SegmentGrid& grid, std::size_t count, ImVec2 offset);

// A constellation value on a plot centred at `centre` with `scale` points per unit, each
// coordinate clamped to the plot's range (imaginary part upwards).
ImVec2 plot_position(ImVec2 centre, float scale, std::complex<float> value);
// The levels of each axis of a constellation (QAM index 0, 1, 2) at unit mean power; none for an
// unknown index.
std::vector<float> qam_levels(std::uint8_t qam);

// One line of the receive information: its label and value ("—" when not established).
struct RxInfoLine {
  std::string_view label;
  std::string value;
};
std::vector<RxInfoLine> rx_info(const DrmRxStatus& status);

// The progress bar's fraction and text.
std::pair<float, std::string> progress_of(const DrmRxStatus& status);
// "Segments reçus : {} / {}…" over the segment map.
std::string segment_line(const DrmRxStatus& status);

// The page's pieces and the page, in the current window's area.
void show_constellation(const DrmRxStatus& status);
void rx_info_row(std::string_view label, std::string_view value);
void show_rx_info(const DrmRxStatus& status);
void bsr_request_row(DrmWorkshop& workshop);
void show_rx_page(DrmWorkshop& workshop);
// The section of the page's card: the page over the available width, then the parts list.
void rx_section(DrmWorkshop& workshop);

}  // namespace drm_workshop
