// The clipart gallery window's body: the built-in shapes and the user's cliparts as thumbnails
// (the user's read off the GUI thread at the first showing and appended as they arrive), the import
// of a picture file through the open-file dialog, and the placement of a clicked clipart on the
// picture to send, in place of a chosen text when one waits.
//
//   sstv_cliparts::show_clipart_gallery(composer, library, view, gui);  // every frame while open
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "composer/clipart_files.hpp"
#include "composer/sstv_composer.hpp"
#include "core/channel.hpp"
#include "library/gallery_view.hpp"
#include "library/library_state.hpp"
#include "platform/file_dialog.hpp"

namespace ui {
class GuiContext;
}

namespace sstv_cliparts {

// The import dialog's filter: "Images (PNG pour transparence)" for png, jpg, jpeg and bmp.
file_dialog::Filter clipart_filter();
// The dialog worker's body: the open-file dialog, its answer sent (a failed send ignored).
void pick_clipart(core::Sender<file_dialog::Choice> sender);

// The bytes decoded and shown as the texture "clipart-{list length}", the entry appended; bytes
// that do not decode are dropped silently (false).
bool add_clipart(sstv_library::GalleryView& view, std::string name, std::vector<std::uint8_t> png, ui::GuiContext& gui);
// The same for a picture already decoded from the bytes.
void add_decoded_clipart(sstv_library::GalleryView& view, std::string name, std::vector<std::uint8_t> png,
                         const RgbaPicture& picture, ui::GuiContext& gui);

// At the first call: the three built-ins added and the reading of the user's folder started.
// Every call: the user's cliparts read since the last call appended, at most `max_per_call`.
void fill_clipart_list(sstv_composer::ComposerState& composer, const sstv_library::LibraryState& library,
                       sstv_library::GalleryView& view, ui::GuiContext& gui, std::size_t max_per_call = 4);

// The picture file imported into "cliparts" and the gallery, or the failure's text in `status`.
void import_clipart(sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                    const std::filesystem::path& path, ui::GuiContext& gui);

// The gallery's clipart `index` placed on the composition (see clipart_placement), replacing the
// waiting text when its target is still that text; it becomes the selection.
void place_clipart(sstv_composer::ComposerState& composer, sstv_library::LibraryState& library,
                   const sstv_library::GalleryView& view, std::size_t index);

// The import button, hints and thumbnails; a click on one places it.
void show_clipart_import(sstv_composer::ComposerState& composer, sstv_library::LibraryState& library,
                         sstv_library::GalleryView& view);
// The window's body for one frame: the list filled, the dialog's answer taken, the body drawn.
void show_clipart_gallery(sstv_composer::ComposerState& composer, sstv_library::LibraryState& library,
                          sstv_library::GalleryView& view, ui::GuiContext& gui);

}  // namespace sstv_cliparts
