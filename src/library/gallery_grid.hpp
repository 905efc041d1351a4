// The paged thumbnail grid that every picture gallery shows: 24 pictures a page, the search and
// favourites filter, the pager, the multiple selection that deletes ticked pictures after a
// confirmation, and one cell per picture with its context menu. Which pictures it shows and what a
// click does are the view's `gallery_scope` and `click_purpose`.
//
//   view.gallery_scope = sstv_library::GalleryScope::Photos;
//   sstv_library::thumbnail_grid(library, view, gui, target);  // target: gallery_actions.hpp
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/gallery_actions.hpp"
#include "library/gallery_view.hpp"
#include "library/library_state.hpp"
#include "records/entry.hpp"

namespace ui {
class GuiContext;
}

namespace sstv_library {

inline constexpr std::size_t kPicturesPerPage = 24;

// The entry's title, mode, date and note joined by single spaces, lower-cased (full Unicode).
std::string searched_text(const records::Entry& entry);
// Whether the grid shows the entry; `query` is already lower-cased and is not trimmed.
bool entry_matches_filter(GalleryScope scope, bool favorites_only, std::string_view query, const records::Entry& entry);
// The entries shown, in the order of `entries`; the search text is lower-cased here. The lower-cased
// text of each entry is kept in `cache` (the library's search_texts) and made again only when the
// entry's searched fields changed.
std::vector<const records::Entry*> filtered_entries(const Library& library, const GalleryView& view,
                                                    SearchTexts& cache);
// Pages of 24 for n pictures, at least one.
std::size_t page_count(std::size_t n);
// Columns for a panel `width` points wide: one per 116 points, 1 to 6.
int grid_columns(float width);
// The id drawn selected: the OM's picture in purpose Reply, the selection otherwise.
std::optional<std::string> highlighted_id(const Library& library, const GalleryView& view, const PictureToSend& target);

// One cell: the thumbnail as a button (an empty frame while it is made, "Aperçu indisponible"
// when it cannot be), the tick box in multiple selection (none in purpose Reply), the caption and
// the date.
void thumbnail_cell(LibraryState& library, GalleryView& view, ui::GuiContext& gui, const PictureToSend& target,
                    const records::Entry& entry);

// The whole grid for one frame, in the available width. In purpose Reply it has no multiple
// selection: neither the strip nor the tick boxes, and the ticked set is left as it is.
void thumbnail_grid(LibraryState& library, GalleryView& view, ui::GuiContext& gui, const PictureToSend& target);

}  // namespace sstv_library
