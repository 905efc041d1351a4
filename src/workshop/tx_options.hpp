// The send page's options panel: every row of a workshop's Choice, edited in place in the profile
// (the Turbo workshop's own Choice is in the `drm_tx` slot while its page draws), and the note
// that estimates the air time of a 20 Ko picture with the current options.
//
//   drm_workshop::tx_options_section(!drm_workshop::tx_busy(w), station.drm_tx);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "profile/station.hpp"

namespace drm_workshop {

// Longest waterfall text, in characters.
inline constexpr std::size_t kWaterfallTextChars = 24;
// The picture size the note estimates, in bytes.
inline constexpr std::uint64_t kNoteBytes = 20000;

// The panel inside a scope disabled unless `enabled`.
void tx_options_section(bool enabled, station::Choice& choice);
// The rows in order: mode, coding, quality, waterfall caption and texts, repetition, clipping, note.
void show_tx_options(station::Choice& choice);

// "Mode" A/B/E, "QAM" 4/16/64, then 2,2 / 2,5 kHz.
void mode_row(station::Choice& choice);
// "Code" (the four rates) with `turbo`, else "Protection"; then the interleave and Reed-Solomon.
void coding_row(station::Choice& choice);
// The Reed-Solomon combo's labels, by level: "aucun", "RS1" … "RS4".
std::vector<std::string> rs_combo_entries();
// A switch, then its text field (`kWaterfallTextChars` at most, editable only while on).
void waterfall_text_row(const char* id, const char* switch_text, const char* hint, bool& on, std::string& text);
// "Écrêtage des crêtes": aucun, léger, moyen.
void clipping_row(station::Choice& choice);

// The note's air time in seconds: a 20000-byte picture with these options (each segment twice
// with `repeat`), the values out of range clamped as the modem's parameters clamp them.
double note_seconds(const station::Choice& choice);
std::string options_note(const station::Choice& choice);

}  // namespace drm_workshop
