// The template editor: the body of the window "Création et édition des templates" that edits the
// editor's template (format, colour, background photo and its fit, free texts, banners) over a live
// preview, with the correspondent's variables, export to a file, copy and paste, and the action that
// turns the picture to send into a new template. Everything runs on the GUI thread; only the photo
// dialog runs on a worker.
//
//   sstv_template_tools::EditorLinks links{qso.current_contact, [&] { sstv_qso::save_contacts(qso, lib, c); }};
//   library.status = sstv_template_tools::template_from_send_layout(composer, library, true);  // its button
//   sstv_template_tools::show_template_editor(composer, library, links, gui);                 // every frame
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "composer/sstv_composer.hpp"
#include "core/time.hpp"
#include "library/gallery_view.hpp"
#include "library/library_state.hpp"
#include "records/contact.hpp"

namespace ui {
class GuiContext;
}

namespace sstv_template_tools {

using sstv_composer::ComposerState;

// What the editor reaches beyond the composer and the library.
struct EditorLinks {
  records::Contact& contact;            // the current correspondent: the template variables
  std::function<void()> save_contacts;  // writes the correspondents and forces new previews
  std::function<core::TimePoint()> clock = [] { return core::now(); };  // UTC
  // The gallery's category and page; without it the body leaves out the template gallery and the
  // template list row.
  sstv_library::GalleryView* view = nullptr;
};

inline constexpr std::size_t kMaxEditorLayers = 12;
inline constexpr float kPathFieldWidth = 340;

inline constexpr std::string_view kDropHint =
    "Vous pouvez aussi glisser une photo dans cet onglet. Les textes restent modifiables au-dessus du fond.";
inline constexpr std::string_view kPasteHint =
    "Copier une image, une capture ou un fichier PNG/JPEG/BMP, puis cliquer sur Coller une image.";
inline constexpr std::string_view kPhotoLoaded = "Photo chargée dans le template.";
inline constexpr std::string_view kImagePasted = "Image collée dans le template.";
inline constexpr std::string_view kCopied = "Composition copiée : coller dans un autre logiciel avec Ctrl+V.";
inline constexpr std::string_view kUnsaved =
    "L’éditeur de templates a des modifications non enregistrées : les enregistrer ou les annuler d’abord.";
inline constexpr std::string_view kNoComposition = "Aucune composition";
inline constexpr std::string_view kVariablesHint =
    "{UTC} insère la date et l’heure UTC au moment de l’export. {SAT}, {ORBIT} et {ELEV} : satellite, orbite et "
    "élévation de l’image de l’OM choisie si elle a été reçue pendant un passage, sinon du passage en cours.";

// The whole body, every frame, in its fixed order of rows.
void show_template_editor(ComposerState& composer, sstv_library::LibraryState& library, EditorLinks& links,
                          ui::GuiContext& gui);

// The picture to send as a new template saved under "{} (copie)" when `as_copy`: its texts,
// banners, frames and cliparts over the stored template of the same id (format, colour, background)
// or over itself without background. The confirmation or the reason for refusing; after a failed
// save the editor keeps the new template, marked as changed.
std::string template_from_send_layout(ComposerState& composer, sstv_library::LibraryState& library, bool as_copy);

// A photo file as the editor's background; the outcome in `status`.
void load_background_file(ComposerState& composer, sstv_library::Library& library, const std::filesystem::path& path);
// The clipboard's picture, copied file or file named by its text as the editor's background,
// transparent pixels laid on the template's colour; the outcome in `status`.
void paste_image(ComposerState& composer, sstv_library::Library& library);
// The composed picture onto the clipboard; the outcome in `status`.
void copy_composition(ComposerState& composer, sstv_library::Library& library, const records::Contact& variables,
                      core::TimePoint utc_now);
// The composed picture written to `editor_export_path` (a new "composition-{id}.png" of the data
// folder when it is empty); the outcome in `status`.
void export_to_file(ComposerState& composer, sstv_library::Library& library, const records::Contact& variables,
                    core::TimePoint utc_now);

// The key of the editor's preview: the template (clipart bytes as hashes), the eight variables and
// the UTC minute, joined with "|".
std::string preview_key(ComposerState& composer, const records::Contact& variables, core::TimePoint utc_now);

// ---- Rows of the body (the current ImGui window) -----------------------------------------------

void show_photo_tools(ComposerState& composer, sstv_library::LibraryState& library, const EditorLinks& links,
                      ui::GuiContext& gui);
void show_background_fit(ComposerState& composer);
void show_size_choice(ComposerState& composer);
void show_background_photo(ComposerState& composer, sstv_library::Library& library);
void add_text_layer(ComposerState& composer);
// The section "Contact et variables"; the correspondents are saved once when a field changed.
void show_variables_tab(EditorLinks& links);
void show_variable_fields(records::Contact& contact);
void export_composition(ComposerState& composer, sstv_library::Library& library, const EditorLinks& links);

}  // namespace sstv_template_tools
