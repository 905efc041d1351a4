// A mosaic of received pictures in the picture to send: the composition's frames laid out as a
// grid and filled from the received gallery; and the source button row above the compose canvas.
//
//   sstv_composer::build_mosaic(composer, library, view, 9);   // 3 × 3, the pictures placed kept
//   sstv_composer::show_mosaic_editor(composer, library, view, gui, target);  // the window's body
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "composer/sstv_composer.hpp"
#include "library/gallery_actions.hpp"
#include "library/gallery_view.hpp"
#include "library/library_state.hpp"
#include "records/template.hpp"

namespace ui {
class GuiContext;
}

namespace sstv_composer {

struct MosaicLayout {
  std::size_t n, cols, rows;
  std::string_view text;
};
inline constexpr MosaicLayout kMosaicLayouts[] = {
    {2, 2, 1, "2 côte à côte"}, {4, 2, 2, "4 (2 × 2)"}, {6, 3, 2, "6 (3 × 2)"}, {9, 3, 3, "9 (3 × 3)"}};
// The row of the table for n; 3 × 3 for any value not in it.
const MosaicLayout& mosaic_layout(std::size_t n);

// The pictures of the frames that name one and are not marked empty, in frame order.
std::vector<std::string> filled_frame_picture_ids(const records::Template& composition);

// The composition's frames become the grid for n: the pictures already placed first, then the
// newest received pictures not yet used (imported photos never). Texts, banners, cliparts and the
// background stay; without a composition the first built-in template without its texts starts one.
void build_mosaic(ComposerState& composer, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                  std::size_t n);

// Cell m emptied (ignored when the frame no longer exists).
void empty_mosaic_cell(ComposerState& composer, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                       std::size_t m);
// The picture goes into the current cell, which then moves to the first empty one (ignored when the
// current cell is no frame).
void fill_mosaic_cell(ComposerState& composer, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                      const std::string& id);

// A text layer "Texte" appended and selected, its text field focused once; nothing at 12 layers.
void add_text_layer(ComposerState& composer);

// The source buttons above the canvas: photos, templates, cliparts, the mosaic and a new text.
void show_source_tabs(ComposerState& composer, sstv_library::LibraryState& library, sstv_library::GalleryView& view);
// "Disposition :" and a button per layout.
void show_mosaic_layouts(ComposerState& composer, sstv_library::LibraryState& library, sstv_library::GalleryView& view);
// The mosaic window's body: the layouts, the cells with their captions and the received pictures.
void show_mosaic_editor(ComposerState& composer, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                        ui::GuiContext& gui, const sstv_library::PictureToSend& target);

}  // namespace sstv_composer
