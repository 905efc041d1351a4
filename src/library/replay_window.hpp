// The replay view: a picture of the RX gallery drawn again line by line at an adjustable speed, as
// it came in on the air. Visual only: nothing is sent, the receiver is not touched. The time comes
// from the caller (the monotonic clock in the window, a scripted one in tests).
//
//   if (sstv_galleries::replay_window(library, view, gui, target, std::chrono::steady_clock::now())) …
#pragma once

#include <chrono>

#include "image/picture.hpp"
#include "library/gallery_actions.hpp"
#include "library/gallery_view.hpp"
#include "library/library_state.hpp"

namespace ui {
class GuiContext;
}

namespace sstv_galleries {

inline constexpr float kReplayMaxStep = 0.25f;  // seconds of progress a single frame may add
inline constexpr float kReplayMinSpeed = 1.0f;
inline constexpr float kReplayMaxSpeed = 200.0f;

// The picture with every row from floor(position) on black.
sstv::RgbPicture replay_frame(const sstv::RgbPicture& picture, float position);

// The row of controls; true when "Placer dans Image à envoyer" was clicked.
bool replay_controls(sstv_library::ReplayState& replay, float height);

// The view for one frame at the instant `now`. True when the replayed picture became the background
// photo of the picture to send.
bool replay_window(sstv_library::LibraryState& library, sstv_library::GalleryView& view, ui::GuiContext& gui,
                   const sstv_library::PictureToSend& target, std::chrono::steady_clock::time_point now);

}  // namespace sstv_galleries
