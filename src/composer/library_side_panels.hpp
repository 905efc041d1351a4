// The contents of the library windows that belong to the composer: the template gallery, the pick
// of a received picture for a frame of the picture to send (or for the correspondent's picture),
// the template editor with its button that turns the picture to send into a template, and the
// photo gallery. The panels keep no state: the gallery scope and click purpose they set for their
// grid are restored before they return.
//
//   bool changed = sstv_composer::templates_side_panel(composer, library, view, gui);
#pragma once

#include <string_view>

#include "composer/sstv_composer.hpp"
#include "composer/template_editor.hpp"
#include "library/gallery_actions.hpp"
#include "library/gallery_view.hpp"
#include "library/library_state.hpp"

namespace ui {
class GuiContext;
}

namespace sstv_composer {

inline constexpr std::string_view kTemplatesHint = "Cliquer un template pour le superposer à l’image à envoyer.";
inline constexpr std::string_view kReceivedHint =
    "Cliquer l’image reçue : elle remplit le cadre (le glisser et tirer ses poignées pour l’ajuster).";
inline constexpr std::string_view kPhotosHint =
    "Cliquez une photo pour la placer dans l’image à envoyer à droite du RX.";
inline constexpr std::string_view kFromSendLayout = "Créer un modèle avec la mise en page de l’envoi";

// The template mosaic laying templates over the picture to send, and the button that opens the
// template editor. True when a template was laid.
bool templates_side_panel(ComposerState& composer, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                          ui::GuiContext& gui);

// The received pictures; a click fills the awaited frame when its target is still current (a stale
// target places nothing), or, with no awaited frame, makes the picture the correspondent's.
// `picked` is set when the window's job is done.
void received_side_panel(ComposerState& composer, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                         ui::GuiContext& gui, const sstv_library::PictureToSend& target, bool& picked);

// The button that saves the picture to send's layout as a new template, then the editor.
void new_template_panel(ComposerState& composer, sstv_library::LibraryState& library,
                        sstv_template_tools::EditorLinks& links, ui::GuiContext& gui);

// The photo import and the imported photos, a click placing one in the picture to send. True when
// the selected picture changed.
bool photos_side_panel(ComposerState& composer, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                       ui::GuiContext& gui, const sstv_library::PictureToSend& target);

}  // namespace sstv_composer
