// The band view of a digital workshop: the receive waterfall on a 0..3200 Hz scale with the band of
// the locked signal (green) or, before any lock, of the workshop's own transmit setting (blue), its
// three frequency-reference carriers and a frequency scale.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>

#include "profile/station.hpp"
#include "workshop/drm_workshop.hpp"

namespace drm_workshop {

inline constexpr float kBandViewHeight = 230;
inline constexpr double kBandViewSpan = 3200;  // Hz across the area
inline constexpr double kCarrierZeroHz = 350;  // audio frequency of carrier 0
inline constexpr double kPlanRate = 48000;     // the rate of the plan's symbol length
inline constexpr ImU32 kPilotColour = IM_COL32(255, 70, 210, 255);
inline constexpr ImU32 kScaleColour = IM_COL32(160, 160, 160, 255);
// (40, 115, 60) at alpha 128, premultiplied, as the toolkit's straight alpha.
inline constexpr ImU32 kLockedBand = IM_COL32(80, 229, 120, 128);
// (120, 170, 255) at alpha 160, halved in strength: alpha 80.
inline constexpr ImU32 kSettingBand = IM_COL32(120, 170, 255, 80);
inline constexpr std::string_view kBandCaption =
    "Bande verte : signal DRM accroché, pointillés magenta : pilotes de fréquence. Le signal doit remplir la bande "
    "sans déborder. En bleu, la bande du réglage d’émission.";
// The layout probe's name of the band view's area.
inline constexpr std::string_view kBandAreaProbe = "##bande";

// What the band view marks: mode (0 A, 1 B, 2 E), bandwidth, offset and whose band it is.
struct BandChoice {
  std::uint8_t mode = 0;
  bool wide = false;
  float offset_hz = 0;
  bool locked = false;
};
// The received frames' when locked with known mode and bandwidth, else the transmit setting's.
BandChoice band_choice(const DrmRxStatus& status, const station::Choice& choice);

// The carriers of a plan in Hz: its spacing, lowest and highest carrier, frequency references.
struct BandCarriers {
  double spacing = 0;
  double low_hz = 0;
  double high_hz = 0;
  std::array<double, 3> pilots_hz{};
};
// From the useful symbol length (samples at 48000 Hz), the carrier range and the reference
// carriers' offsets from the lowest one.
BandCarriers band_carriers(std::uint64_t symbol_length, std::int32_t kmin, std::int32_t kmax,
                           const std::array<std::uint64_t, 3>& pilot_offsets, double offset_hz);
// The same from the modem's cell plan of the choice.
BandCarriers band_carriers(const BandChoice& band);
// The band's label: "DRM B · 2,5 kHz".
std::string band_label(const BandChoice& band);
// x of a frequency in an area from `left`, `width` points wide.
inline float band_x(float left, float width, double hz) {
  return left + static_cast<float>(hz * width / kBandViewSpan);
}

// Draws the view in the current window's area.
void show_band_view(const DrmWorkshop& workshop, const station::Choice& choice);
// The section of the view's card: the view over the available width.
void band_view_section(const DrmWorkshop& workshop, const station::Choice& choice);

}  // namespace drm_workshop
