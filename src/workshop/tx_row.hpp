// The send page's rows of a digital workshop: the emit row (prepare, spinner, "▶ TX", stop, tune)
// and the re-send offer row shown when a correspondent's BSR asks for segments of one of our items.
//
//   const bool busy = drm_workshop::tx_busy(w);
//   drm_workshop::tx_buttons(w, busy, station, drm_workshop::emission_block_reason(station, sstv_idle), ctx);
//   if (w.resend_offer) drm_workshop::resend_offer_row(w, busy, station);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "profile/station.hpp"
#include "ui/gui.hpp"
#include "workshop/drm_workshop.hpp"

namespace drm_workshop {

inline constexpr ImU32 kTxButtonFill = IM_COL32(128, 45, 42, 255);

// What the prepare button does this frame.
struct PrepareChoice {
  enum class Kind { Part, File, Picture } kind = Kind::Picture;
  std::string text;
  bool enabled = false;
  std::size_t part = 0;  // Kind::Part
};
PrepareChoice prepare_choice(const DrmWorkshop& workshop, bool busy);

// The emit row, in a horizontal row; a click acts at once.
void tx_buttons(DrmWorkshop& workshop, bool busy, const station::Station& station,
                const std::optional<std::string>& block_reason, ui::GuiContext& ctx);

// "📩 BSR reçu : {} segment(s) manquant(s) de {}" and its two buttons; nothing without an offer or
// when its index left the send log.
void resend_offer_row(DrmWorkshop& workshop, bool busy, const station::Station& station);
// "Préparer le renvoi des segments" (not while busy) and "Ignorer", for the given copies.
void resend_offer_buttons(DrmWorkshop& workshop, const SentItem& item, const std::vector<std::uint64_t>& segments,
                          bool busy, const station::Station& station);

}  // namespace drm_workshop
