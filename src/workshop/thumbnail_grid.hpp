// The paged thumbnail grid of a listed folder and the deletion of its pictures. The grid carries
// out nothing itself: it returns at most one action a frame, which its caller handles.
//
//   if (auto action = drm_workshop::thumbnail_grid(workshop.folders.received, ctx, "Aucune image…"))
//     handle(*action);
//   if (auto gone = drm_workshop::delete_picture(listing, path); !gone) status = gone.error();
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "library/gallery_menus.hpp"
#include "ui/gui.hpp"
#include "workshop/drm_workshop.hpp"

namespace drm_workshop {

// Draws the grid for this frame (the folder read on first use): the selection toolbar, the page's
// thumbnails, the page switcher. An empty folder shows `empty_text` alone.
std::optional<GalleryAction> thumbnail_grid(FolderListing& listing, ui::GuiContext& ctx, std::string_view empty_text);

// Deletes a listed picture with its companion files, forgets it as `current`, reads the folder
// again. "Fichier hors de la galerie" for a path whose parent is not the listing's folder.
core::Status delete_picture(FolderListing& listing, const fs::path& path);

// The parts of the grid, in the order it draws them.
std::optional<GalleryAction> selection_toolbar(FolderListing& listing);
std::optional<GalleryAction> thumbnails(FolderListing& listing, ui::GuiContext& ctx);
void page_switcher(FolderListing& listing);

// The thumbnail of `path` made now when the listing has none (decoded, reduced, uploaded).
const Thumbnail& thumbnail_for(FolderListing& listing, ui::GuiContext& ctx, const fs::path& path);
// "drm-thumb-{path}".
std::string thumbnail_texture_name(const fs::path& path);

// The probe labels of a thumbnail's picture button and tick box, by file name (for the tests).
std::string thumbnail_probe_label(const fs::path& path);
std::string tick_probe_label(const fs::path& path);

// The action a picture menu recorded, as the grid returns it.
std::optional<GalleryAction> to_gallery_action(const sstv_library::WorkshopPictureAction& picked);

}  // namespace drm_workshop
