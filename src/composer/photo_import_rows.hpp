// The rows that bring photos in from disk: the photo gallery's import choice and open-photo button,
// and the gallery window's import row for a typed path. Every photo is fitted by the import
// choice and kept in "rero".
//
//   sstv_composer::import_photo(composer, library, view, gui);   // every frame, photo gallery
//   sstv_composer::import_picture(library, gui);                 // every frame, gallery window
#pragma once

#include <filesystem>
#include <string_view>

#include "composer/photo_import.hpp"
#include "composer/sstv_composer.hpp"
#include "library/gallery_view.hpp"
#include "library/library.hpp"
#include "library/library_state.hpp"

namespace ui {
class GuiContext;
}

namespace sstv_composer {

inline constexpr std::string_view kPhotoAdded = "Photo ajoutée à la galerie RERO.";
inline constexpr std::string_view kPictureImported = "Image importée.";

// The choice row; a changed choice is written at once to "format-import.txt" (a failed write is
// ignored). True when it changed.
bool show_import_crop_choice(sstv_library::ImportFormat& format, const std::filesystem::path& data_dir);
// The word stored for a choice.
std::string_view import_format_word(sstv_library::ImportFormat format);

// The choice row, the dialog's answer taken, then the button that opens the dialog.
void import_photo(ComposerState& composer, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                  ui::GuiContext& gui);
// The dialog's answer: an error in `status`, a cancel changes nothing, a path is imported.
void take_photo_answer(ComposerState& composer, sstv_library::LibraryState& library, const PhotoAnswer& answer,
                       ui::GuiContext& gui);
// The photo at `path` loaded, fitted, kept in "rero", selected and made the background photo; the
// outcome in `status`. A failure changes nothing else.
void import_photo_file(ComposerState& composer, sstv_library::LibraryState& library, const std::filesystem::path& path,
                       ui::GuiContext& gui);

// The typed path without white space, then without double quotes, at both ends.
std::string clean_import_path(std::string_view typed);
// The picture at the cleaned `import_path` loaded, fitted and kept in "rero" (not selected); the
// outcome in `status`.
void import_typed_picture(sstv_library::Library& library);
// The import row: the path field and the button "Importer dans la bibliothèque".
void import_picture(sstv_library::Library& library);

}  // namespace sstv_composer
