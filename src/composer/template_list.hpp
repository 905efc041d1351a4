// The template editor's list row (which template is open: new, retire, restore, name, group, save,
// save a copy, the unsaved mark) and the discard row the template gallery shows while the open
// template has unsaved changes. Both act on the composer's editor template in the frame of the click.
//
//   sstv_template_tools::show_template_list(composer, library, view);     // the editor's row
//   if (composer.editor_changed) sstv_template_tools::show_discard_changes(composer, library);
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "composer/sstv_composer.hpp"
#include "library/gallery_view.hpp"
#include "library/library_state.hpp"
#include "records/template.hpp"

namespace sstv_template_tools {

inline constexpr std::uint8_t kAllCategories = 255;
inline constexpr std::string_view kNewTemplateName = "Nouveau modèle";
inline constexpr std::string_view kRetired = "Modèle retiré, fichiers conservés.";
inline constexpr std::string_view kRestored = "Éléments restaurés.";
inline constexpr std::string_view kSaved = "Modèle enregistré.";
inline constexpr std::string_view kCopySaved = "Copie enregistrée.";
inline constexpr std::string_view kUnsavedMark = "Modifications non enregistrées";
inline constexpr std::string_view kDiscardHint = "Enregistrer ou annuler les modifications avant de changer de modèle.";
// The folders whose retirement markers the restore deletes, in this order.
inline constexpr std::array<std::string_view, 3> kRestoredFolders = {"template", "history", "rero"};

// The template's group, or the one guessed from its id and name.
records::TemplateGroup effective_group(const records::Template& tmpl);

// The first built-in template, emptied of texts and banners, under a new id and "Nouveau modèle",
// in the group of `category` (Cq for every category), opened in the editor as changed.
void new_template(sstv_composer::ComposerState& composer, sstv_library::LibraryState& library, std::uint8_t category);

// Deletes every file whose extension is exactly "removed" in the three folders (a folder that
// cannot be examined is skipped), then reloads the library. "Éléments restaurés.", or the first
// error's text, the library then not reloaded.
std::string restore_retired(sstv_library::LibraryState& library);

// The list row, in the current window.
void show_template_list(sstv_composer::ComposerState& composer, sstv_library::LibraryState& library,
                        const sstv_library::GalleryView& view);
// The discard row: "Annuler les modifications" opens the stored template of the same id again;
// nothing happens when there is none.
void show_discard_changes(sstv_composer::ComposerState& composer, sstv_library::LibraryState& library);

}  // namespace sstv_template_tools
