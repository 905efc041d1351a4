// The compose canvas: the picture to send as a live preview on which elements are selected,
// moved, resized, drawn and deleted with the mouse, and on which photos are pasted or dropped.
// While a picture is on the air it shows that picture with its progress line instead.
//
//   if (auto fresh = sstv_compose_canvas::show_compose_canvas(composer, library, contact, on_air, gui))
//     take_composition(tx, *fresh);  // rendered anew in this frame
#pragma once

#include <optional>
#include <span>

#include <imgui.h>

#include "composer/sstv_composer.hpp"
#include "core/result.hpp"
#include "image/picture.hpp"
#include "library/gallery_view.hpp"
#include "library/library_state.hpp"
#include "records/contact.hpp"

namespace ui {
class GuiContext;
}

namespace sstv_compose_canvas {

using sstv_composer::ComposerState;

// The picture on the air: its texture, its size in pixels and the fraction already sent.
struct OnAir {
  ImTextureID texture{};
  float width = 0, height = 0;
  float fraction = 0;
};

inline constexpr std::string_view kTextFrameLimit = "8 cadres de texte au maximum par image.";
inline constexpr std::string_view kPasted = "Image collée et conservée dans la galerie RERO.";
inline constexpr std::string_view kDropped = "Photo déposée et conservée dans RERO.";
inline constexpr std::string_view kDropHint =
    "Déposer un fichier image ou utiliser Copier l’image dans le navigateur puis Coller.";

// One frame of the canvas; the freshly rendered picture (W' × H') when the preview was rendered
// again in this frame. `view` receives the windows the side panel and the menu open.
std::optional<image::RgbPicture> show_compose_canvas(ComposerState& composer, sstv_library::LibraryState& library,
                                                     const records::Contact& variables,
                                                     const std::optional<OnAir>& on_air, ui::GuiContext& gui,
                                                     sstv_library::GalleryView* view = nullptr);

// The canvas, then the template editor request and, when the canvas rendered, the composition
// rendered again at the largest size of its proportions within 800 × 616.
std::optional<image::RgbPicture> show_canvas_in_workbench(ComposerState& composer, sstv_library::LibraryState& library,
                                                          sstv_library::GalleryView& view,
                                                          const records::Contact& variables,
                                                          const std::optional<OnAir>& on_air, ui::GuiContext& gui);

// A black line 5 points wide under a yellow one 2 points wide across `min`..`max` at the fraction
// of its height, clipped to the rectangle and the panel.
void paint_progress_line(ImDrawList* draw, ImVec2 min, ImVec2 max, float fraction);

// Whether a screen point hits the bottom handle of a frame's screen rectangle.
bool hits_bottom_handle(ImVec2 point, ImVec2 min, ImVec2 max);

// Picture bytes dropped without a path: decoded with the loader's decoders and caps, then scaled
// with its aspect kept to the largest size within 1280 × 1024 (a smaller picture enlarged).
core::Result<image::RgbPicture> picture_from_dropped_bytes(std::span<const std::uint8_t> bytes);

// The dropped files in turn, each stored as a photo and made the background; `status` ends with
// the last file's outcome.
void take_dropped_files(ComposerState& composer, sstv_library::LibraryState& library,
                        std::span<const sstv_composer::DroppedFile> files, ui::GuiContext& gui);

// Reads the clipboard's picture and keeps it as the background photo; the outcome in `status`.
void paste_photo(ComposerState& composer, sstv_library::LibraryState& library, ui::GuiContext& gui);

}  // namespace sstv_compose_canvas
