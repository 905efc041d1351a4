// The received gallery of a digital workshop: its section on the workshop page with the switch to a
// separate window, and the gallery itself (toolbar, viewer with its actions, thumbnail grid,
// reception history), which carries out what the grid and the history ask for in the same frame.
//
//   drm_workshop::gallery_section(workshop, ctx);  // in the page's card, every frame
//   drm_workshop::gallery_window(workshop, ctx);   // the separate window while `gallery_window` is on
#pragma once

#include <string>
#include <string_view>

#include "ui/gui.hpp"
#include "workshop/drm_workshop.hpp"

namespace drm_workshop {

inline constexpr std::string_view kGalleryEmptyText =
    "Aucune image reçue. Les images DRM sont rangées ici, à part des images SSTV.";

// The separate window's key in the GUI memory: "drm-pictures", "turbo-pictures".
std::string_view gallery_window_key(bool turbo);
std::string_view gallery_window_title(bool turbo);

// The section's body: the switch and, unless the gallery is in its own window, the gallery.
void gallery_section(DrmWorkshop& workshop, ui::GuiContext& ctx);
// The whole gallery, its actions carried out.
void show_gallery(DrmWorkshop& workshop, ui::GuiContext& ctx);
// "Images DRM reçues ({})", "Actualiser", "Ouvrir le dossier".
void gallery_toolbar(DrmWorkshop& workshop);
// What the grid returned, done: showing, deleting, the picture actions, a message.
void carry_out_gallery_action(DrmWorkshop& workshop, ui::GuiContext& ctx, const GalleryAction& action);
// The detachable window "drm-pictures" / "turbo-pictures" with show_gallery, while `gallery_window`
// is on. Docking it back from the separate window ends it too: the gallery returns to the section.
void gallery_window(DrmWorkshop& workshop, ui::GuiContext& ctx);

}  // namespace drm_workshop
