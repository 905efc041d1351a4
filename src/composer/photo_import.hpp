// Photos brought in from disk: the open-photo dialog's worker and the rule that fits a photo to
// SSTV proportions.
//
//   auto [tx, rx] = core::make_channel<file_dialog::Choice>(1);
//   core::spawn_detached([tx = std::move(tx)]() mutable { sstv_composer::pick_photo(std::move(tx)); });
//   …  if (auto answer = rx.try_recv()) { /* error text, nothing (cancelled) or a path */ }
#pragma once

#include "core/channel.hpp"
#include "image/picture.hpp"
#include "platform/file_dialog.hpp"
#include "records/template.hpp"

namespace sstv_composer {

// What the open-photo dialog answers: a French error text (no zenity, a failed dialog), nothing
// when the user cancelled, or the chosen path.
using PhotoAnswer = file_dialog::Choice;

// The dialog worker's body: the open-file dialog with the one filter "Images" (png, jpg, jpeg,
// bmp), no title and no start folder; blocks until the user answers, sends the answer and ends.
// A failed send (the receiver gone) is ignored.
void pick_photo(core::Sender<PhotoAnswer> sender);

// The template background dialog's worker body: the same filter, the title "Photo de fond du
// template SSTV".
void pick_template_background(core::Sender<PhotoAnswer> sender);

// The filter of the open-photo dialog.
file_dialog::Filter photo_filter();

// The photo at 640 × 512 when it is at least that large in both sides, else at 320 × 256. A photo
// already of that size comes back as it is; otherwise it is drawn with `fit` into black.
image::RgbPicture fit_photo_to_sstv(const image::RgbPicture& photo, records::ImageFit fit);

}  // namespace sstv_composer
