/*
 * Draws the context menus of the library's pictures and of the workshop gallery's, and writes the
 * clicked item into the caller's optional `action`. Every item goes through one helper that draws
 * a button and closes the popup on a click. Without a click `action` keeps its value, so the
 * caller empties it once it has acted on it. Deletion sits in a submenu with its own confirming
 * item, which makes it a deliberate second step.
 */
#include "library/gallery_menus.hpp"

#include <imgui.h>

#include <string>

#include "library/share.hpp"
#include "ui/widgets.hpp"

namespace sstv_library {

namespace {

constexpr ImU32 kConfirmColour = IM_COL32(255, 120, 110, 255);

// A menu item drawn as a button over the menu's width; true on its click, which closes the menus.
bool item(std::string_view text, ImU32 colour = 0) {
  if (!ui::button(text, ImVec2(0, 0), colour)) return false;
  ImGui::CloseCurrentPopup();
  return true;
}

void title_line(std::string_view title) { ui::label(title, ui::TextLook{.strong = true}); }

}  // namespace

void picture_context_menu(const records::Entry& entry, std::optional<GalleryAction>& action, bool is_import) {
  title_line(entry.title);
  auto choose = [&](std::string_view text, GalleryAction code) {
    if (item(text)) action = code;
  };
  choose("🔍 Afficher en grand", GalleryAction::Enlarge);
  choose("Placer dans l’image à envoyer", GalleryAction::Place);
  // An imported picture was not received from anyone, so it gets no reply item.
  if (!is_import) choose("Répondre avec cette image", GalleryAction::Reply);
  ImGui::Separator();
  choose("📋 Copier l’image", GalleryAction::Copy);
  choose("📧 Envoyer par mail…", GalleryAction::Mail);
  // The wording follows the entry's present state, but both wordings record the same code.
  choose(entry.favorite ? "☆ Retirer des favoris" : "★ Ajouter aux favoris", GalleryAction::Favorite);
  choose("📂 Ouvrir le dossier", GalleryAction::OpenFolder);
  ImGui::Separator();
  choose("Retirer de la galerie (garder le fichier)", GalleryAction::Retire);
  const std::string submenu = ui::display_text("🗑 Supprimer du disque");
  // EndMenu may be called only when BeginMenu returned true; the title is recorded for the probe
  // whether or not the submenu is open.
  const bool open = ImGui::BeginMenu(submenu.c_str());
  ui::probe::record("🗑 Supprimer du disque");
  if (open) {
    if (item("Confirmer la suppression", kConfirmColour)) action = GalleryAction::Delete;
    ImGui::EndMenu();
  }
}

void workshop_delete_confirmation(std::optional<WorkshopPictureAction>& action, const std::filesystem::path& path,
                                  bool flag) {
  if (item("Confirmer la suppression", kConfirmColour)) action = WorkshopPictureAction{1, path, flag};
}

void workshop_picture_menu(std::string_view title, std::optional<WorkshopPictureAction>& action,
                           const std::filesystem::path& path, bool flag) {
  title_line(title);
  // The codes do not follow the order of the items: 1 belongs to the deletion in the submenu
  // below.
  auto choose = [&](std::string_view text, std::uint8_t code) {
    if (item(text)) action = WorkshopPictureAction{code, path, flag};
  };
  choose("🔍 Afficher", 0);
  choose("Prendre comme image à envoyer", 2);
  ImGui::Separator();
  choose("📋 Copier l’image", 3);
  choose("📧 Envoyer par mail…", 4);
  if (item("📂 Ouvrir le dossier")) (void)share::show_in_folder(path);
  ImGui::Separator();
  const std::string submenu = ui::display_text("🗑 Supprimer cette image");
  const bool open = ImGui::BeginMenu(submenu.c_str());
  ui::probe::record("🗑 Supprimer cette image");
  if (open) {
    workshop_delete_confirmation(action, path, flag);
    ImGui::EndMenu();
  }
}

}  // namespace sstv_library
