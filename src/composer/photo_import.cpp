/*
 * Runs the photo dialogs for a worker and brings a photo to one of two fixed sizes. Both dialogs
 * share one filter and differ in their title.
 */
#include "composer/photo_import.hpp"

#include <span>
#include <utility>

#include "composer/template_render.hpp"

namespace sstv_composer {

file_dialog::Filter photo_filter() { return {"Images", {"*.png", "*.jpg", "*.jpeg", "*.bmp"}}; }

void pick_photo(core::Sender<PhotoAnswer> sender) {
  // A named local, because the span points at it while the dialog is open.
  const file_dialog::Filter filter = photo_filter();
  (void)sender.send(file_dialog::open_file("", std::span(&filter, 1)));
}

void pick_template_background(core::Sender<PhotoAnswer> sender) {
  const file_dialog::Filter filter = photo_filter();
  (void)sender.send(file_dialog::open_file("Photo de fond du template SSTV", std::span(&filter, 1)));
}

image::RgbPicture fit_photo_to_sstv(const image::RgbPicture& photo, records::ImageFit fit) {
  // Both sides must reach the limit: 800 × 600 gives 640 × 512, but 1200 × 500 gives 320 × 256.
  const bool large = photo.width >= 640 && photo.height >= 512;
  const std::size_t width = large ? 640 : 320, height = large ? 512 : 256;
  if (photo.width == width && photo.height == height) return photo;
  image::RgbPicture out = image::RgbPicture::filled(width, height, 0, 0, 0);
  draw_fitted_picture(out, photo, fit);
  return out;
}

}  // namespace sstv_composer
