// The workbench's "Fréquences SSTV" tab: the usual SSTV activity frequencies, one click each to put
// the radio there. A click only leaves a TuneRequest in the receive state; the frame hands it to the
// rig workers (main::start_set_frequency) and the radio readout follows the next reading.
//
//   sstv_workbench::frequencies_tab(rx, profile, sstv_tx_ui::engaged(tx));
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "profile/station.hpp"
#include "workbench/sstv_workbench.hpp"

namespace sstv_workbench {

struct SstvFrequency {
  std::string_view band;
  std::string_view usage;
  std::uint64_t hz = 0;
  std::uint8_t mode = 0;  // index into SSTV_MODE_NAMES
};

inline constexpr std::array<std::string_view, 3> SSTV_MODE_NAMES = {"LSB", "USB", "FM"};

inline constexpr std::array<SstvFrequency, 18> SSTV_FREQUENCIES = {{
    {"80 m", "Europe (Région 1)", 3'735'000, 0},
    {"80 m", "Amériques (Région 2)", 3'845'000, 0},
    {"40 m", "Europe (Région 1)", 7'165'000, 0},
    {"40 m", "Amériques et international", 7'171'000, 0},
    {"20 m", "Fréquence principale mondiale", 14'230'000, 1},
    {"20 m", "Dégagement", 14'233'000, 1},
    {"20 m", "Dégagement", 14'227'000, 1},
    {"17 m", "Mondial", 18'160'000, 1},
    {"15 m", "Mondial", 21'340'000, 1},
    {"12 m", "Mondial", 24'975'000, 1},
    {"10 m", "Mondial", 28'680'000, 1},
    {"6 m", "Europe (Région 1)", 50'510'000, 1},
    {"6 m", "Amériques (Région 2)", 50'680'000, 1},
    {"2 m", "SSTV, Europe (Région 1)", 144'500'000, 2},
    {"70 cm", "ISS · images ARISS, Robot 36 (Doppler ±10 kHz pendant les passages)", 437'550'000, 2},
    {"70 cm", "SAKHACUBE-CHOLBON (RS18S) · Robot 36 (Doppler ±10 kHz pendant les passages)", 437'350'000, 2},
    {"70 cm", "SSTV FM, Europe (Région 1)", 433'400'000, 2},
    {"70 cm", "SSTV FM, Europe (Région 1), dégagement", 434'000'000, 2},
}};

// Test mark of a frequency button drawn as the one the radio is on.
inline constexpr std::string_view kSelectedMark = "##sélectionné:";

// The radio is known to be less than 1000 Hz away from `hz`.
bool near_frequency(std::optional<std::uint64_t> rig, std::uint64_t hz);
// What a click on `row` asks: its mode with `qsy_mode`, else the radio's mode left as it is.
TuneRequest tune_request_for(const SstvFrequency& row, bool qsy_mode);
// "Poste : {} MHz", or "Poste : fréquence non lue" when the radio's frequency is not known.
std::string rig_readout_text(std::optional<std::uint64_t> rig);

// The whole tab: heading, note, rig_row, the grid, closing note.
void frequencies_tab(SstvRxState& rx, station::Station& profile, bool tx_engaged);
// The mode checkbox on `qsy_mode` and the radio readout.
void rig_row(station::Station& profile, const SstvRxState& rx);
// The grid of SSTV_FREQUENCIES; a click leaves its TuneRequest (replacing one not yet taken).
void frequency_table(SstvRxState& rx, const station::Station& profile, bool tx_engaged);

}  // namespace sstv_workbench
