// The editing surface around the compose canvas: the side panel of the selected element, the
// canvas's context menu, and the operations behind them (a text replaced by a picture frame or a
// clipart, the background photo or the whole template removed from this send).
//
//   const SideOutcome out = sstv_compose_canvas::show_canvas_side_panel(*c.selection, *c.composition,
//                                                                       new_frame, library.entries);
//   if (out.remove) sstv_composer::delete_element(c, *c.selection); else if …
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "composer/sstv_composer.hpp"
#include "library/gallery_view.hpp"
#include "library/library_state.hpp"
#include "records/contact.hpp"
#include "records/entry.hpp"
#include "records/template.hpp"

namespace sstv_compose_canvas {

using sstv_composer::ComposerState;

inline constexpr std::string_view kFrameLimit = "9 cadres image au maximum par image.";
inline constexpr std::string_view kFrameInPlace =
    "Cadre image à la place du texte : choisir l’image reçue de l’OM dans la fenêtre.";
inline constexpr std::string_view kClipartInPlace = "Cliquer un clipart : il prendra la place du texte choisi.";
inline constexpr std::string_view kPhotoRemoved =
    "Photo retirée de cet envoi. Cliquez une autre photo dans la galerie ; le template reste en place.";
inline constexpr std::string_view kTemplateRemoved =
    "Template, textes et décors retirés de cet envoi. Photo conservée ; modèles de la galerie inchangés.";
inline constexpr std::string_view kNoTemplateName = "Sans template";

// What the side panel asks of the canvas; only the first that holds is carried out, in this order.
struct SideOutcome {
  bool remove = false;
  bool deselect = false;
  std::optional<bool> replace_by_frame;       // true: a picture frame, false: a clipart
  std::optional<std::size_t> choose_picture;  // the frame whose picture is to be chosen
};

// The editor of the selected element; edits it in place. Nothing is shown when the index is past
// the end of its list. `new_text_frame` focuses the text field.
SideOutcome show_canvas_side_panel(sstv_composer::ElementRef selection, records::Template& composition,
                                   bool new_text_frame, std::span<const records::Entry> entries);

// Carries out the outcome on the selection.
void apply_side_outcome(ComposerState& composer, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                        const records::Contact& variables, const SideOutcome& outcome);

// The frame's picture as the panel names it: "case vide", the gallery title, or the correspondent's.
std::string_view frame_picture_name(const records::PictureFrame& frame, std::span<const records::Entry> entries);

// A text layer or banner replaced by a picture frame over its rectangle (refused, with the reason
// in `status`, when the composition already holds 9 frames), or marked for a clipart from the
// gallery. Nothing happens without an element at the index.
void replace_text_element(ComposerState& composer, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                          const records::Contact& variables, sstv_composer::ElementKind kind, std::size_t index,
                          bool to_frame);
// A new picture frame appended and selected, awaiting its picture (at most 9 frames).
void add_picture_frame(ComposerState& composer, sstv_library::GalleryView& view);
// The background photo dropped from this send; the photo gallery opens to choose another.
void remove_photo(ComposerState& composer, sstv_library::LibraryState& library, sstv_library::GalleryView& view);
// The composition emptied of texts, frames and cliparts under a new id named "Sans template".
void remove_template(ComposerState& composer, sstv_library::LibraryState& library);

// The context menu's items (inside an open popup), all disabled unless `enabled`; the frame items
// first when a preview exists. "Coller une image" sets `paste_request`.
void show_photo_menu(bool enabled, ComposerState& composer, sstv_library::LibraryState& library,
                     sstv_library::GalleryView& view, const records::Contact& variables, bool& paste_request);
// The items that depend on the selection, then a separator.
void show_frame_menu(ComposerState& composer, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                     const records::Contact& variables);

}  // namespace sstv_compose_canvas
