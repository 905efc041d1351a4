// What the send page transmits when no file is chosen: the picture to send, and the pickers whose
// answers the poll takes.
//
//   drm_workshop::choose_send_picture(workshop, ctx, picture);  // a photo, an opened picture
//   drm_workshop::set_tx_source(workshop, ctx, composed);       // the SSTV workshop's composition
//   drm_workshop::start_picker(workshop.photos_dialog, workshop.tx_text, pick_gallery_photos);
//
// On the send page: the source buttons, and while composing the hand-off then the composer area.
//
//   drm_workshop::add_photos_button(busy, w, side, ctx);
//   if (w.compose) {
//     drm_workshop::compose_hand_off(w, *side.composer, compose_at_frame_start);
//     drm_workshop::composer_area(busy, side, w, ctx);  // inside the page's frame
//   }
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "composer/sstv_composer.hpp"
#include "core/channel.hpp"
#include "core/thread.hpp"
#include "image/picture.hpp"
#include "library/gallery_view.hpp"
#include "library/library_state.hpp"
#include "records/contact.hpp"
#include "ui/gui.hpp"
#include "workshop/drm_workshop.hpp"

namespace drm_workshop {

// What the send page borrows of the SSTV workbench's transmit side (a folder beside this one, so
// the shell lends it each frame): the picture composed there, whether its panel is idle, and the
// composer with what its canvas draws with. A null composer part leaves the composer area empty.
struct SstvTxSide {
  const sstv::RgbPicture* composed = nullptr;  // the SSTV workshop's picture to send, if any
  bool idle = true;
  sstv_composer::ComposerState* composer = nullptr;
  sstv_library::LibraryState* library = nullptr;
  sstv_library::GalleryView* view = nullptr;
  const records::Contact* variables = nullptr;
};

inline constexpr std::string_view kNothingComposed =
    "Ouvrir d’abord l’Atelier SSTV pour composer l’image (template, photo, texte).";

// The texture of the picture to send: "drm-tx-source", and a name of its own for the Turbo
// workshop, since the texture registry holds one texture per name.
std::string tx_source_texture_name(bool turbo);

// Makes the picture the one to send: the file to send cleared, the preview texture, the source
// serial raised, the prepared signal dropped, the status text.
void set_tx_source(DrmWorkshop& workshop, ui::GuiContext& ctx, const sstv::RgbPicture& picture);
// As `set_tx_source`; while composing, the picture also waits to go under the composition.
void choose_send_picture(DrmWorkshop& workshop, ui::GuiContext& ctx, const sstv::RgbPicture& picture);

// The row of source buttons, disabled while `busy`: "Ajouter des photos…", "Image composée dans
// l’Atelier SSTV", "Envoyer un fichier…", "Ouvrir une image…".
void add_photos_button(bool busy, DrmWorkshop& workshop, const SstvTxSide& side, ui::GuiContext& ctx);

// Each frame while composing: the picture to send goes under the composition when the switch was
// just turned on, else a photo waiting in `pending_background` does; the preview is rendered again.
void compose_hand_off(DrmWorkshop& workshop, sstv_composer::ComposerState& composer, bool compose_at_frame_start);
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
