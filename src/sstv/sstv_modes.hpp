// The fifteen SSTV modes: picture size, scan time, VIS code and line-layout family.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sstv_modes {

enum class ModeFamily : std::uint8_t { Pd = 0, Martin = 1, Scottie = 2, Robot36 = 3, Robot72 = 4, Wraase = 5 };

struct SstvMode {
  std::string_view name;
  std::size_t width = 0;
  std::size_t height = 0;
  double scan_seconds = 0.0;  // one colour-component scan of one row (Robot: the luminance scan)
  std::uint8_t vis = 0;       // 7-bit code, parity not included
  ModeFamily family = ModeFamily::Scottie;
  bool operator==(const SstvMode&) const = default;
};

// Table order is the order of every mode chooser; row 0 is the default and placeholder mode.
inline constexpr std::array<SstvMode, 15> MODES{{
    {"Scottie 1", 320, 256, 0.13824, 60, ModeFamily::Scottie},
    {"Scottie 2", 320, 256, 0.088064, 56, ModeFamily::Scottie},
    {"Scottie DX", 320, 256, 0.3456, 76, ModeFamily::Scottie},
    {"Martin 1", 320, 256, 0.146432, 44, ModeFamily::Martin},
    {"Martin 2", 320, 256, 0.073216, 40, ModeFamily::Martin},
    {"Robot 36", 320, 240, 0.088, 8, ModeFamily::Robot36},
    {"Robot 72", 320, 240, 0.138, 12, ModeFamily::Robot72},
    {"PD50", 320, 256, 0.09152, 93, ModeFamily::Pd},
    {"PD90", 320, 256, 0.17024, 99, ModeFamily::Pd},
    {"PD120", 640, 496, 0.1216, 95, ModeFamily::Pd},
    {"PD160", 512, 400, 0.195584, 98, ModeFamily::Pd},
    {"PD180", 640, 496, 0.18304, 96, ModeFamily::Pd},
    {"PD240", 640, 496, 0.24448, 97, ModeFamily::Pd},
    {"PD290", 800, 616, 0.2288, 94, ModeFamily::Pd},
    {"Wraase SC2-180", 320, 256, 0.235, 55, ModeFamily::Wraase},
}};

// Layout constants (seconds) shared by the generator and the decoder.
inline constexpr double SYNC_HZ = 1200.0;
inline constexpr double BLACK_HZ = 1500.0;
inline constexpr double WHITE_HZ = 2300.0;
inline constexpr double PD_SYNC = 0.020, PD_PORCH = 0.00208;
inline constexpr double MARTIN_SYNC = 0.004862, MARTIN_SEPARATOR = 0.000572;
inline constexpr double SCOTTIE_SEPARATOR = 0.0015, SCOTTIE_SYNC = 0.009, SCOTTIE_START_SYNC = 0.009;
inline constexpr double ROBOT_SYNC = 0.009, ROBOT_PORCH = 0.003, ROBOT_SEPARATOR = 0.0045, ROBOT_CHROMA_PORCH = 0.0015;
inline constexpr double ROBOT_CHROMA_PORCH_HZ = 1900.0;
inline constexpr double ROBOT36_Y_SCAN = 0.088, ROBOT36_C_SCAN = 0.044;
inline constexpr double ROBOT72_Y_SCAN = 0.138, ROBOT72_C_SCAN = 0.069;
inline constexpr double WRAASE_SYNC = 0.0055225, WRAASE_PORCH = 0.0005;

// Copy of the row whose code equals the whole byte (bit 7 set never matches).
std::optional<SstvMode> mode_by_vis(std::uint8_t code);

// Seconds from the end of a line period's sync pulse to the end of that line period.
double time_after_sync(const SstvMode& mode);

// Duration of one line period in seconds.
double line_period_seconds(const SstvMode& mode);

// Line periods per picture: height, or height / 2 (rounded up) for Pd.
std::size_t line_period_count(const SstvMode& mode);

}  // namespace sstv_modes
