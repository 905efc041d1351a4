// What the user does with a received picture: log the contact, answer with it, copy it, mail it
// as a report. The row under the viewer and the picture menus of the galleries end here; each
// action gives exactly one status text, and a picture that cannot be decoded changes nothing else.
//
//   drm_workshop::received_item_actions(view.context, workshop, view.path, ctx);   // the row
//   workshop.rx_text = drm_workshop::use_as_send_picture(workshop, ctx, action);   // a menu's action
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "ui/gui.hpp"
#include "workshop/drm_workshop.hpp"
#include "workshop/picture_files.hpp"

namespace drm_workshop {

inline constexpr std::string_view kTakenAsSendPicture = "Image prise comme image à envoyer.";
inline constexpr std::string_view kCopied = "Image copiée : la coller avec Ctrl+V.";

// The action row: "Logger ce QSO…" (with a context only, enabled with a callsign), "Répondre avec
// cette image", "📋 Copier", "📧 Envoyer par mail…".
void received_item_actions(const std::optional<QsoContext>& context, DrmWorkshop& workshop, const fs::path& path,
                           ui::GuiContext& ctx);

// TakeAsSendPicture, Copy and Mail carried out, with their status text; any other action gives "".
std::string use_as_send_picture(DrmWorkshop& workshop, ui::GuiContext& ctx, const GalleryAction& action);

// The data folder the workshop's folders lie in (its received folder's grandparent).
fs::path workshop_data_root(const DrmWorkshop& workshop);

// The actions themselves, each with its status text.
std::string copy_picture(DrmWorkshop& workshop, const fs::path& path);
std::string mail_picture(DrmWorkshop& workshop, const std::optional<QsoContext>& context, const fs::path& path);

}  // namespace drm_workshop
