// What the send page transmits when no file is chosen: the picture to send, and the pickers whose
// answers the poll takes.
//
//   drm_workshop::choose_send_picture(workshop, ctx, picture);  // a photo, an opened picture
//   drm_workshop::set_tx_source(workshop, ctx, composed);       // the SSTV workshop's composition
//   drm_workshop::start_picker(workshop.photos_dialog, workshop.tx_text, pick_gallery_photos);
//
// On the send page: the photo strip, the source buttons, and while composing (after the page's
// hand-off) the composer area.
//
//   drm_workshop::photo_list(busy, w, ctx);
//   drm_workshop::add_photos_button(busy, w, sstv, ctx);
//   if (w.compose) drm_workshop::composer_area(busy, sstv, w, ctx);
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/channel.hpp"
#include "core/thread.hpp"
#include "image/picture.hpp"
#include "ui/gui.hpp"
#include "workshop/drm_workshop.hpp"

namespace drm_workshop {

// What the send page reads of the SSTV workshop (tx_page.hpp).
struct SstvTxSide;

inline constexpr std::string_view kNothingComposed =
    "Ouvrir d’abord l’Atelier SSTV pour composer l’image (template, photo, texte).";

// The texture of the picture to send: "drm-tx-source", and a name of its own for the Turbo
// workshop, since the texture registry holds one texture per name.
std::string tx_source_texture_name(bool turbo);

// Makes the picture the one to send: the file to send (and its parts) cleared, the preview
// texture, the source serial raised, the prepared signal dropped, the status text.
void set_tx_source(DrmWorkshop& workshop, ui::GuiContext& ctx, const sstv::RgbPicture& picture);
// As `set_tx_source`; while composing, the picture also waits to go under the composition.
void choose_send_picture(DrmWorkshop& workshop, ui::GuiContext& ctx, const sstv::RgbPicture& picture);

// The row of source buttons, disabled while `busy`: "Ajouter des photos…", "Image composée dans
// l’Atelier SSTV", "Envoyer un fichier…", "Ouvrir une image…".
void add_photos_button(bool busy, DrmWorkshop& workshop, const SstvTxSide& side, ui::GuiContext& ctx);

// The photo strip: the send gallery's grid, disabled while `busy`; a click on a photo chooses it.
void photo_list(bool busy, DrmWorkshop& workshop, ui::GuiContext& ctx);
inline constexpr std::string_view kNoPhotos =
    "Aucune photo : « Ajouter des photos… » les range ici pour les envoyer en un clic.";
// What the strip does with an action of its grid; the outcome in `tx_text`.
void take_photo_action(DrmWorkshop& workshop, ui::GuiContext& ctx, const GalleryAction& action);

// The composer canvas, disabled while `busy`; each picture it renders anew becomes the one to send.
void composer_area(bool busy, const SstvTxSide& side, DrmWorkshop& workshop, ui::GuiContext& ctx);

// Picker thread bodies: each opens its dialog once and sends the answer.
void pick_gallery_photos(core::Sender<PathsAnswer> answer);  // several pictures
void pick_picture_to_send(core::Sender<RecordingAnswer> answer);
void pick_file_to_send(core::Sender<RecordingAnswer> answer);  // any file

// Starts `body` on a thread of its own with a new one-shot channel kept in `pending`; nothing while
// a picker of this kind is open. A thread the system refuses leaves its text in `status`.
template <typename Answer, typename Body>
void start_picker(std::optional<core::Receiver<Answer>>& pending, std::string& status, Body body) {
  if (pending) return;
  auto [tx, rx] = core::make_channel<Answer>(1);
  const auto started = core::spawn_detached([tx = std::move(tx), body]() mutable { body(std::move(tx)); });
  if (!started) {
    status = started.error();
    return;
  }
  pending = std::move(rx);
}

}  // namespace drm_workshop
