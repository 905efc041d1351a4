/*
 * Carries out what the user picks in a picture's context menu: the menu records a choice, and once
 * the popup is closed the choice is run against the library, the viewer or the picture being
 * prepared. A picture that fails to load leaves the target as it was. Changes to an entry are made
 * on the one held by the library and then saved, and pass variables are refreshed after the
 * picture or link has been stored.
 */
#include "library/gallery_actions.hpp"

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "image/image_load.hpp"
#include "library/gallery_storage.hpp"
#include "library/mail_text.hpp"
#include "library/pass_variables.hpp"
#include "library/share.hpp"

namespace sstv_library {

namespace {

// The pointer refers into library.entries, so it must not be kept across a change of that list.
const records::Entry* entry_with_id(const Library& library, std::string_view id) {
  const auto found =
      std::find_if(library.entries.begin(), library.entries.end(), [&](const records::Entry& e) { return e.id == id; });
  return found == library.entries.end() ? nullptr : &*found;
}

// The entry's picture file read whole, or its text in `status`.
std::optional<sstv::RgbPicture> load_picture(LibraryState& library, const records::Entry& entry) {
  auto path = picture_path(library, entry.id);
  if (!path) {
    library.status = path.error();
    return std::nullopt;
  }
  auto picture = image::load_image_rgb(*path);
  if (!picture) {
    library.status = picture.error();
    return std::nullopt;
  }
  return std::move(*picture);
}

}  // namespace

bool choose_correspondent_picture(LibraryState& library, ui::GuiContext& gui, std::string_view id,
                                  const PictureToSend& target) {
  // The previous selection survives a failed load: only the loader's answer tells.
  if (!select_picture(library, id, gui)) return false;
  target.correspondent_picture.emplace(std::string(id), *library.selected_picture);
  target.preview_stamp.clear();
  // Runs after the new picture is stored, because its id is passed on from there. The stamp is
  // already cleared above, since the picture itself is new even if no variable changed.
  if (refresh_pass_variables(target.contact, library.entries, target.correspondent_picture->first, target.pass_context))
    target.preview_stamp.clear();
  const records::Entry* entry = entry_with_id(library, id);
  library.status = fmt::format("Image de l’OM choisie : {}", entry ? entry->title : "");
  return true;
}

core::Status link_entry_to_pass(Library& library, std::string_view id, records::PassLink link,
                                const PictureToSend& target) {
  const auto found =
      std::find_if(library.entries.begin(), library.entries.end(), [&](const records::Entry& e) { return e.id == id; });
  if (found == library.entries.end()) return {};  // not kept in the gallery
  found->pass = std::move(link);
  // A failed save returns before the variables are refreshed, while the entry in memory keeps its
  // link.
  if (auto saved = save_entry(library, *found); !saved) return saved;
  std::optional<std::string> chosen;
  if (target.correspondent_picture) chosen = target.correspondent_picture->first;
  if (refresh_pass_variables(target.contact, library.entries, chosen, target.pass_context))
    target.preview_stamp.clear();
  return {};
}

// Loads before assigning, so a failed read keeps the previous photo and leaves its error in
// status. The target is const, yet assigning its fields changes the caller's state.
bool place_picture(LibraryState& library, const records::Entry& entry, const PictureToSend& target) {
  auto picture = load_picture(library, entry);
  if (!picture) return false;
  target.background_photo = std::move(*picture);
  target.preview_stamp.clear();
  library.status = fmt::format("« {} » placée dans l’image à envoyer.", entry.title);
  return true;
}

void run_gallery_action(LibraryState& library, GalleryView& view, ui::GuiContext& gui, const PictureToSend& target,
                        GalleryAction action, const records::Entry& entry) {
  switch (action) {
    case GalleryAction::Enlarge:
      if (select_picture(library, entry.id, gui)) view.viewer_open = true;
      break;
    case GalleryAction::Place: place_picture(library, entry, target); break;
    case GalleryAction::Reply:
      // The reply is built after the correspondent's picture has been set; a target without a
      // build_reply just keeps the chosen picture.
      if (choose_correspondent_picture(library, gui, entry.id, target) && target.build_reply) target.build_reply();
      break;
    case GalleryAction::Copy:
      if (auto picture = load_picture(library, entry)) {
        const auto rgba = share::rgb_to_rgba(*picture);
        auto copied = share::set_clipboard_image(picture->width, picture->height, rgba);
        library.status = copied ? std::string("Image copiée : la coller avec Ctrl+V.")
                                : fmt::format("Copie impossible : {}", copied.error());
      }
      break;
    case GalleryAction::Mail:
      if (auto picture = load_picture(library, entry))
        library.status = mail_text(library, target.contact.callsign, *picture, entry);
      break;
    // The entry passed in is read-only, so the stored one is looked up again by id to be changed.
    // If the save fails, the flip stays in memory and the error goes to status.
    case GalleryAction::Favorite: {
      const auto found = std::find_if(library.entries.begin(), library.entries.end(),
                                      [&](const records::Entry& e) { return e.id == entry.id; });
      if (found == library.entries.end()) break;
      found->favorite = !found->favorite;
      if (auto saved = save_entry(library, *found); !saved) library.status = saved.error();
      break;
    }
    case GalleryAction::OpenFolder: {
      auto path = picture_path(library, entry.id);
      if (!path) {
        library.status = path.error();
        break;
      }
      if (auto shown = share::show_in_folder(*path); !shown) library.status = shown.error();
      break;
    }
    case GalleryAction::Retire: {
      // Compared before the retire call, so that nothing after it has to read entry, which may
      // refer into the library's own list.
      const bool was_selected = library.selected_id == entry.id;
      auto retired = retire_with_marker(library, picture_folder(entry), entry.id);
      if (!retired) {
        library.status = retired.error();
        break;
      }
      if (was_selected) {
        library.selected_id.reset();
        library.selected_picture.reset();
        library.selected_texture.reset();
      }
      library.status = "Image retirée de la galerie (fichier conservé).";
      break;
    }
    case GalleryAction::Delete: library.status = delete_selected_from_disk(library, {entry.id}); break;
  }
}

void apply_gallery_action(LibraryState& library, GalleryView& view, ui::GuiContext& gui, const PictureToSend& target,
                          const records::Entry& entry) {
  std::optional<GalleryAction> action;
  // ImGui ties this popup to the last item drawn, so the call belongs directly after the picture's
  // widget. The fixed name is combined with the ID stack, so a list of pictures needs an ID pushed
  // per entry.
  if (ImGui::BeginPopupContextItem("picture-menu")) {
    picture_context_menu(entry, action, entry.mode == "Import");
    ImGui::EndPopup();
  }
  // Run after EndPopup, so an action that changes the entries does so when the menu has finished
  // with them.
  if (action) run_gallery_action(library, view, gui, target, *action, entry);
}

}  // namespace sstv_library
