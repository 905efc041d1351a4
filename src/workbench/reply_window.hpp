// The reply wizard, the content of the workbench's tab "Répondre à un OM": the OM's received picture
// chosen in the gallery grid, a template laid over the picture to send, then the reply composed with
// sstv_reply::build_reply. It keeps no state: what the steps choose lives in the composer (the OM's
// picture, the composition) and the library (its status).
//
//   if (sstv_reply::reply_window(library, view, composer, qso, gui)) tab = WorkbenchTab::Receive;
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "composer/sstv_composer.hpp"
#include "library/gallery_actions.hpp"
#include "library/gallery_view.hpp"
#include "library/library_state.hpp"
#include "records/contact.hpp"
#include "records/entry.hpp"
#include "workbench/qso_context.hpp"

namespace ui {
class GuiContext;
}

namespace sstv_reply {

inline constexpr std::string_view kWizardHeading = "Répondre à un OM avec son image";
inline constexpr std::string_view kPickHeading = "1 · Image reçue de l’OM";
inline constexpr std::string_view kTemplateHeading = "2 · Template de réponse";
inline constexpr std::string_view kComposeButton = "3 · Composer la réponse";
inline constexpr std::string_view kNoCorrespondent =
    "Correspondant : à renseigner dans le LOG (ou reçu automatiquement par FSK-ID).";
inline constexpr std::string_view kLatestUsed = "Sans choix, la dernière image reçue est utilisée.";
inline constexpr std::string_view kTemplateHint =
    "Un clic superpose le template. Le cadre de l’image de l’OM est ajouté s’il n’en a pas.";
inline constexpr std::string_view kComposeNote =
    "La composition s’ouvre : glisser le cadre de l’image à la souris, tirer sa poignée jaune pour l’agrandir.";

// "Correspondant : {other} {name} • report {report}", or the invitation when `other` is blank.
std::string correspondent_line(const records::Contact& contact);
// "Image choisie : {title} • {date}" of the entry with `id` (nothing after the colon when no entry
// has it).
std::string chosen_picture_line(const std::vector<records::Entry>& entries, std::string_view id);

// The whole wizard for one frame. True when "3 · Composer la réponse" was clicked in it.
bool reply_window(sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                  sstv_composer::ComposerState& composer, sstv_qso::QsoContext& qso, ui::GuiContext& gui);

// Step 1: the received pictures, a click making one the OM's picture, then which picture is used.
// The grid shows no tick boxes there; the view's own grid options are back when it returns.
void pick_picture_section(sstv_library::LibraryState& library, sstv_library::GalleryView& view, ui::GuiContext& gui,
                          const sstv_library::PictureToSend& target);
// Step 2: the template mosaic, a click laying the template over the picture to send.
void pick_template_section(sstv_composer::ComposerState& composer, sstv_library::LibraryState& library,
                           sstv_library::GalleryView& view, ui::GuiContext& gui);
// Step 3: the button that composes the reply (`clicked` raised) and its note.
void compose_row(sstv_composer::ComposerState& composer, sstv_library::LibraryState& library, bool& clicked);

}  // namespace sstv_reply
