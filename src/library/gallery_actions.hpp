// What the choices made on a gallery picture do: the picture to send (background photo, the OM's
// picture in its frames, the reply), the clipboard, the mail, the favourites, the file manager,
// retiring and deleting. Every outcome for the user lands in the library's `status`.
//
//   sstv_library::PictureToSend target{composer.background_photo, composer.preview_stamp,
//                                      composer.correspondent_picture, qso.current_contact,
//                                      qso.pass_context, [&] { sstv_reply::build_reply(composer, library); }};
//   sstv_library::thumbnail_grid(library, view, gui, target);
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "image/picture.hpp"
#include "library/gallery_menus.hpp"
#include "library/gallery_view.hpp"
#include "library/library_state.hpp"
#include "records/contact.hpp"
#include "records/entry.hpp"

namespace ui {
class GuiContext;
}

namespace sstv_library {

// The fields of the composer and of the QSO under way that a gallery picture can change; they
// belong to subsystems above the library, which hand them in.
struct PictureToSend {
  std::optional<sstv::RgbPicture>& background_photo;
  std::string& preview_stamp;  // emptied: the picture to send is rendered again
  std::optional<std::pair<std::string, sstv::RgbPicture>>& correspondent_picture;
  records::Contact& contact;  // the pass variables; its `callsign` signs the mails
  const std::optional<records::PassLink>& pass_context;
  // Installs the reply composition; called after the OM's picture was chosen.
  std::function<void()> build_reply;
};

// Makes `id` the selection and, when its picture could be read, the OM's picture: the picture to
// send is rendered again, the pass variables follow it and `status` names it. When the picture
// cannot be read the previous OM's picture stays and the reader's text stays in `status`.
// True when the picture was chosen.
bool choose_correspondent_picture(LibraryState& library, ui::GuiContext& gui, std::string_view id,
                                  const PictureToSend& target);

// Links the first entry with `id` to the pass it was received in and rewrites its sidecar; the
// pass variables follow. No entry with that id is success and writes nothing. A sidecar that
// cannot be written gives its text; the entry in memory keeps the link for its next rewrite.
core::Status link_entry_to_pass(Library& library, std::string_view id, records::PassLink link,
                                const PictureToSend& target);

// Places the picture as the background photo of the picture to send, or leaves the reader's
// text in `status`. True when placed.
bool place_picture(LibraryState& library, const records::Entry& entry, const PictureToSend& target);

// Carries out a code recorded by the picture's menu, for the entry E (a copy: the action may read
// the library again).
void run_gallery_action(LibraryState& library, GalleryView& view, ui::GuiContext& gui, const PictureToSend& target,
                        GalleryAction action, const records::Entry& entry);

// The context menu attached to the last item (the cell's picture button), then the recorded code
// carried out in the same frame.
void apply_gallery_action(LibraryState& library, GalleryView& view, ui::GuiContext& gui, const PictureToSend& target,
                          const records::Entry& entry);

}  // namespace sstv_library
