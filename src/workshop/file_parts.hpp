// The file-parts block of the send page: the switch row (one object or parts, and the part size),
// the parts bar, the parts list with a button per part, and the block that holds them under the
// file header.
//
//   drm_workshop::file_parts_block(w, station, drm_workshop::tx_busy(w));  // with w.tx_file present
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "modem/drm_tx.hpp"
#include "profile/station.hpp"
#include "workshop/drm_workshop.hpp"

namespace drm_workshop {

inline constexpr float kPartsBarHeight = 26;
inline constexpr float kPartsListHeight = 240;  // the scroll area of the list, at most

// One part as the bar shows it.
struct BarPart {
  std::string_view name;
  std::size_t size = 0;
};
// The bar over the available width, a rectangle per part (green when sent), its number when wide
// enough, and the part's hover text.
void show_parts_bar(std::span<const BarPart> parts, const std::vector<bool>& sent);

// "Envoyer en plusieurs parties" (fixed on while the file is too big) and the part size slider; a
// change of the switch drops the prepared signal.
void parts_option(bool too_big, std::shared_ptr<const drm_tx::DrmTxSignal>& prepared_signal, bool& send_in_parts,
                  std::uint32_t& part_kb);
// The same row, disabled as a whole while busy.
void parts_option_section(bool busy, bool too_big, std::shared_ptr<const drm_tx::DrmTxSignal>& prepared_signal,
                          bool& send_in_parts, std::uint32_t& part_kb);

// The list of parts in a scroll area at most kPartsListHeight high: name, facts, state and
// "Préparer"/"Renvoyer" (not while busy); a click leaves its part's index in `request`.
void parts_table(std::span<const TxPart> parts, const std::vector<bool>& sent, const drm_tx::DrmTxParams& params,
                 std::uint64_t repeats, bool busy, std::optional<std::size_t>& request);

// The whole block for `w.tx_file`: the switch row, then the single-send summary or the split (kept
// in `parts_to_send` while file, length and part size stay), its bar, total, list and count; a part
// asked for from the list is prepared.
void file_parts_block(DrmWorkshop& w, station::Station& station, bool busy);

}  // namespace drm_workshop
