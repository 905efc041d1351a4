// Frame assembly of the digital modes: one object (a named file as bytes) becomes the 48 kHz
// samples of its OFDM frames: outer code, MOT packets, one packet per frame through the channel
// code, the cell interleaver (short or long), the FAC of every frame, the reference cells, and a
// direct OFDM synthesis with carrier zero at 350 Hz.
//
//   auto frames = drm_tx::modulate_object(params, "photo.jpg", std::nullopt, bytes, 1, std::nullopt);
//   frames->size() % drm_tx::GROUP_SAMPLES == 0   // whole groups of three 400 ms frames
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "modem/drm_cells.hpp"
#include "modem/drm_tx.hpp"

namespace drm_tx {

inline constexpr std::size_t FAC_BITS = 48;
inline constexpr std::size_t GROUP_SAMPLES = 3 * drm_cells::FRAME_SAMPLES;
inline constexpr double CARRIER_ZERO_HZ = 350.0;
inline constexpr double OUTPUT_RMS = 0.3;  // RMS of the frames before clipping, as 0.3/√P

// The 48 FAC bits (0/1 bytes) of frame e.
std::vector<std::uint8_t> fac_bits(const DrmTxParams& params, std::uint64_t frame);
// The same packed into 6 bytes, most significant bit first.
std::vector<std::uint8_t> fac_bytes(const DrmTxParams& params, std::uint64_t frame);

// The packets of one transmission in frame order: the segmentation's list, its first 4·L + 2
// packets again (taken cyclically when the list is shorter), then the last packet until the count
// is a multiple of 3.
std::vector<std::vector<std::uint8_t>> frame_packets(std::vector<std::vector<std::uint8_t>> packets,
                                                     bool long_interleave);

// The cells of one frame in scanning order (symbol, then carrier kmin..kmax), before the gain.
// `msc` holds the plan's data cells in scanning order, `fac` its 45 FAC cells.
std::vector<std::complex<float>> frame_cells(const drm_cells::CellPlan& plan, std::span<const std::complex<float>> msc,
                                             std::span<const std::complex<float>> fac);

// Mean power of one symbol of a frame: data and FAC cells count 1, references |value|².
double frame_power(const drm_cells::CellPlan& plan);

// The samples of all frames (F × 19200 at 48 kHz). Fails with the outer code's French text for a
// file too big for its block count, and for a body of more segments than a segment number holds.
core::Result<std::vector<float>> modulate_object(const DrmTxParams& params, std::string_view name,
                                                 std::optional<std::uint16_t> transport_id,
                                                 std::span<const std::uint8_t> bytes, std::uint64_t repetitions,
                                                 const std::optional<std::vector<std::uint64_t>>& resend);

}  // namespace drm_tx
