// The send page of a digital workshop: what will be sent (a picture, a file or a voice message),
// the options, the cached estimate, the emit row, the progress of a transmission and the texts that
// explain the state. It starts no thread itself: the preparations run on the workers of tx_prepare,
// and the picture estimate encodes a JPEG only when its tag changes.
//
//   drm_workshop::tx_section(w, ctx, station, sstv);  // in the page's right-hand column
//
// Its logic is split out (busy, estimate, stale-signal check, timeline choice) so it is tested
// without drawing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "image/picture.hpp"
#include "modem/drm_tx.hpp"
#include "profile/station.hpp"
#include "ui/gui.hpp"
#include "ui/panel_registry.hpp"
#include "workshop/drm_workshop.hpp"

namespace drm_workshop {

inline constexpr ImU32 kGuidanceColour = IM_COL32(240, 200, 80, 255);
inline constexpr ImU32 kEstimateColour = IM_COL32(120, 200, 255, 255);
inline constexpr ImU32 kErrorColour = IM_COL32(255, 120, 110, 255);
inline constexpr ImU32 kSecondaryColour = IM_COL32(160, 160, 160, 255);
inline constexpr float kSendPictureSide = 220;

// What the send page reads of the SSTV workshop, lent by the shell each frame (that workshop sits
// beside this one, so it is passed in, never included).
struct SstvTxSide {
  // No SSTV preparation, transmission or pending PTT release.
  bool idle = true;
  // The picture last composed there and taken as its picture to send.
  const sstv::RgbPicture* composed = nullptr;
  // The picture composer: its background photo and remembered preview tag, and its canvas drawn
  // in the current area (the picture rendered again when the composition changed).
  std::optional<sstv::RgbPicture>* composer_background = nullptr;
  std::string* composer_preview_tag = nullptr;
  std::function<std::optional<sstv::RgbPicture>(ui::GuiContext&)> canvas;
};

// The estimate's tag: the source serial and every field of the per-file Choice.
std::string estimate_tag(const DrmWorkshop& workshop, const station::Choice& choice);
// The estimate of the item to send, computed again only when its tag changed; nothing without a
// file or a picture.
void update_estimate(DrmWorkshop& workshop, const station::Station& station);
// The ready estimate's line.
std::string estimate_text(const DrmWorkshop& workshop, const station::Station& station, const EstimateReady& ready);

// A prepared signal built with other options than the profile's is dropped.
void check_prepared_signal(DrmWorkshop& workshop, const station::Station& station);

// "Revenir à l’image": the file to send and its parts dropped.
void back_to_picture(DrmWorkshop& workshop);

// The composer hand-off while composing: the picture to send when composing has just been switched
// on, else a picture waiting in `pending_background`; a picture handed over is rendered again.
void compose_hand_off(DrmWorkshop& workshop, const SstvTxSide& sstv, bool compose_was_on);

// The picture's size on the page: its longer side 220 points.
ImVec2 send_picture_size(std::size_t width, std::size_t height);

// Played ÷ max(total, 1).
double progress_fraction(std::uint64_t played, std::uint64_t total);

// The timeline the segment map shows, with its elapsed seconds and on-air flag.
struct ShownTimeline {
  std::shared_ptr<const drm_tx::SegmentTimeline> timeline;
  double elapsed = 0.0;
  bool on_air = false;
};
std::optional<ShownTimeline> shown_timeline(const DrmWorkshop& workshop);

// The information line under the page.
std::string station_info_line(std::string_view callsign);

// The page, and the section that fills the column's width with it.
void show_tx_page(DrmWorkshop& workshop, ui::GuiContext& ctx, station::Station& station, const SstvTxSide& sstv);
void tx_section(DrmWorkshop& workshop, ui::GuiContext& ctx, station::Station& station, const SstvTxSide& sstv);

}  // namespace drm_workshop
