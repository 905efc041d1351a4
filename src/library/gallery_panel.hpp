// The gallery panel of one gallery (the view's `gallery_scope`): heading and refresh, search and
// favourites filter, the import section, the thumbnail grid, and the block of the selected picture
// with its caption, note, actions and export. Every outcome lands in the library's `status`.
//
//   view.gallery_scope = sstv_library::GalleryScope::Received;
//   if (sstv_library::gallery_window(library, view, gui, target, import_rows)) …  // picture to send changed
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "library/gallery_actions.hpp"
#include "library/gallery_view.hpp"
#include "library/library_state.hpp"
#include "records/entry.hpp"

namespace ui {
class GuiContext;
}

namespace sstv_library {

inline constexpr std::string_view kMovedToPhotos = "Image rangée dans la galerie photos.";
inline constexpr std::string_view kMovedToRx = "Image rangée dans la galerie RX.";
inline constexpr std::string_view kRetired = "Image retirée (fichiers conservés).";

// Whether the entry belongs to the gallery of `scope`: every entry for All, mode "Import" for
// Photos, any other mode for Received.
bool in_gallery(GalleryScope scope, const records::Entry& entry);

// "Passage : {satellite} · orbite {orbit} · él. {start}° → {end}°", elevations rounded to degrees.
std::string pass_caption(const records::PassLink& pass);

// The export field as typed without white space, then without double quotes, at both ends.
std::string clean_export_field(std::string_view typed);

// The selected picture moved to the other gallery; the texture of its thumbnail dropped.
void move_selected(LibraryState& library, std::string_view id, bool to_photos);

// The whole panel for one frame. `import_panel` draws the body of the import section (it belongs
// to the composer); empty draws nothing there. True when the picture to send changed.
bool gallery_window(LibraryState& library, GalleryView& view, ui::GuiContext& gui, const PictureToSend& target,
                    const std::function<void()>& import_panel);

}  // namespace sstv_library
