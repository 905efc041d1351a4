// The context menus of gallery pictures. They only record what was chosen; the owner of the grid
// carries it out after drawing (gallery_actions.hpp for the library's grids, the digital workshops
// for their own gallery). Each draws the content of a popup the caller opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "records/entry.hpp"

namespace sstv_library {

// The codes of a library picture's menu, in the order of the menu.
enum class GalleryAction : std::uint8_t {
  Enlarge = 0,
  Place = 1,
  Reply = 2,
  Copy = 3,
  Mail = 4,
  Favorite = 5,
  OpenFolder = 6,
  Retire = 7,
  Delete = 8,
};

// The menu of a library picture; `is_import` leaves out "Répondre avec cette image". A click
// records its code in `action` and closes the menu.
void picture_context_menu(const records::Entry& entry, std::optional<GalleryAction>& action, bool is_import);

// What the digital workshops' gallery is asked to do with one of its pictures: 0 show it, 1 delete
// it (confirmed), 2 take it as the picture to send, 3 copy it, 4 mail it. `flag` is the caller's,
// handed back as it was given.
struct WorkshopPictureAction {
  std::uint8_t code = 0;
  std::filesystem::path path;
  bool flag = false;
  bool operator==(const WorkshopPictureAction&) const = default;
};

// The menu of a workshop gallery picture. "📂 Ouvrir le dossier" opens the file's folder at once
// (a failure to do so is not reported) and records nothing; the other items replace `action`.
void workshop_picture_menu(std::string_view title, std::optional<WorkshopPictureAction>& action,
                           const std::filesystem::path& path, bool flag);

// The last item of the workshop menu's delete submenu: "Confirmer la suppression" records code 1.
void workshop_delete_confirmation(std::optional<WorkshopPictureAction>& action, const std::filesystem::path& path,
                                  bool flag);

}  // namespace sstv_library
