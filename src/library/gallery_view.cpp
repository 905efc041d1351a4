/*
 * Clears three gallery open flags together; the view's other flags stay.
 */
#include "library/gallery_view.hpp"

namespace sstv_library {

void close_galleries(GalleryView& view) {
  view.rx_gallery_open = false;
  view.template_gallery_open = false;
  view.photos_gallery_open = false;
}

}  // namespace sstv_library
