// The panel of received pictures that the RX gallery window, the workbench's gallery tab and the
// shell embed: a row that pastes a picture received in another SSTV program into the RX gallery,
// above the gallery panel, whose thumbnails open the viewer. Its page is its own.
#pragma once

#include <functional>
#include <string_view>

#include "library/gallery_actions.hpp"
#include "library/gallery_view.hpp"
#include "library/library_state.hpp"

namespace ui {
class GuiContext;
}

namespace sstv_library {

inline constexpr std::string_view kPastedTitle = "Image reçue collée";
inline constexpr std::string_view kPastedMode = "Collée";
inline constexpr std::string_view kPastedStatus = "Image reçue collée dans la galerie RX.";

// The paste row: the button, the hint; a click stores the clipboard's picture in "history" and
// selects it, or puts the reader's or the store's text in `status`.
void paste_received_picture(LibraryState& library, ui::GuiContext& gui);

// The panel for one frame: the gallery of received pictures on the panel's own page, a click on a
// thumbnail enlarging it. True when the gallery changed the picture to send.
bool photo_gallery_panel(LibraryState& library, GalleryView& view, ui::GuiContext& gui, const PictureToSend& target,
                         const std::function<void()>& import_panel);

}  // namespace sstv_library
