// The frequency field: a drag field of the GUI toolkit on a frequency in Hz held by the caller,
// shown in MHz ("437,550000 MHz"), 100 Hz per pixel dragged, kept within 10 kHz .. 9 999,999999 MHz.
// A double click, Ctrl+click or a click without dragging turns it into a text field; the typed text
// is read by core::parse_frequency_text when the field is left (Enter, a click elsewhere, Tab), and
// an unreadable text leaves the frequency as it was. GUI thread only.
//
//   ImGui::TextUnformatted("Fréquence souhaitée"); ImGui::SameLine();
//   if (ui::format_mhz(station.frequency)) { ... }
#pragma once

#include <cstdint>
#include <string>

namespace ui {

inline constexpr std::uint64_t kFieldMinHz = 10'000;
inline constexpr std::uint64_t kFieldMaxHz = 9'999'999'999;
inline constexpr float kFieldHzPerPixel = 100;

// The field's frequency for any value a caller holds: brought into the range.
std::uint64_t field_clamp(std::uint64_t hz);
// What the field stores for a parsed value: the fraction dropped, negative or NaN as 0, beyond the
// largest 64-bit value as that value, then brought into the range.
std::uint64_t field_value(double parsed);

// The text the field shows: "437,550000 MHz".
std::string field_text(std::uint64_t hz);

// Draws the field on `hz` (its id is the address of `hz`); true in a frame that changed it, the
// bringing back into the range included. Takes the width set by ImGui::SetNextItemWidth, else fits
// the widest text.
bool format_mhz(std::uint64_t& hz);

}  // namespace ui
