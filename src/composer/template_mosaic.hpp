// The template gallery: the library's templates as a paged mosaic of previews, filtered by
// category. Beside the picture to send a click lays the template over it; in the template editor it
// opens the template there, and a card's "Effacer" retires it.
//
//   if (sstv_template_tools::show_template_mosaic(composer, library, view, gui, MosaicPurpose::Overlay)) …
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "composer/sstv_composer.hpp"
#include "composer/template_cards.hpp"
#include "library/gallery_view.hpp"
#include "library/library_state.hpp"

namespace ui {
class GuiContext;
}

namespace sstv_template_tools {

inline constexpr std::size_t kTemplatesPerPage = 12;
inline constexpr float kMosaicColumnWidth = 178;
inline constexpr std::string_view kTemplateRetired =
    "Template effacé de la galerie. Restauration disponible dans l’éditeur.";

// Columns for a panel `width` points wide: one per 178 points, 1 to 6.
int mosaic_columns(float width);
// Pages of 12 for n templates, at least one.
std::size_t mosaic_page_count(std::size_t n);
// "template-" and the id: the preview's key in the library's texture cache.
std::string preview_texture_key(std::string_view id);
// Whether the template is shown under `category` (255: every one) by its effective group.
bool in_category(const records::Template& tmpl, std::uint8_t category);

// The mosaic for one frame, in the current window. True when a template was laid over the picture
// to send (which must then be rendered again).
bool show_template_mosaic(sstv_composer::ComposerState& composer, sstv_library::LibraryState& library,
                          sstv_library::GalleryView& view, ui::GuiContext& gui, MosaicPurpose purpose);

}  // namespace sstv_template_tools
