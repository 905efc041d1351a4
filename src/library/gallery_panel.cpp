/*
 * Draws the gallery window: heading, search and filters, import section, thumbnail grid, the block
 * of the selected picture and the status line. The grid and the block communicate through the
 * library's selection (id, picture and texture), which a click in the grid sets and the block then
 * edits, moves, mails, retires, places or exports. Failures and successes alike are written to the
 * library's status, drawn last. gallery_window returns true only when the block's place button
 * replaced the background photo; a click in the grid that places a picture does not count.
 */
#include "library/gallery_panel.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/text.hpp"
#include "image/image_export.hpp"
#include "library/gallery_grid.hpp"
#include "library/gallery_storage.hpp"
#include "library/mail_text.hpp"
#include "library/share.hpp"
#include "ui/widgets.hpp"

namespace sstv_library {

namespace {

using ui::label;

constexpr float kExportFieldWidth = 320;
constexpr float kPictureMaxWidth = 640;
constexpr float kPictureMaxHeight = 420;

// Gives a pointer into the library's list, or null for an unknown id. It holds only until the list
// changes, so it must not be kept across a move or a retirement.
records::Entry* find_entry(Library& library, std::string_view id) {
  auto it = std::find_if(library.entries.begin(), library.entries.end(), [&](const auto& e) { return e.id == id; });
  return it == library.entries.end() ? nullptr : &*it;
}

// A one-line field recorded under its id for the tests.
bool text_field(const char* id, const char* hint, std::string& text, float width) {
  ImGui::SetNextItemWidth(width);
  // The std::string overload from imgui_stdlib lets the text grow as it is typed; the result is
  // true in each frame where it was edited.
  const bool changed = ImGui::InputTextWithHint(id, hint, &text);
  ui::probe::record(id);
  return changed;
}

// `entry` is the caller's copy, so the texts stay valid after a move or retirement by an earlier
// button. Actions that need the pixels do nothing while no picture is loaded.
void action_row(LibraryState& library, GalleryView& view, const PictureToSend& target, const records::Entry& entry,
                bool& changed) {
  ui::Flow flow;
  const bool is_photo = entry.mode == "Import";
  const std::string_view move_label =
      is_photo ? "Déplacer vers la galerie RX (image reçue)" : "Déplacer vers la galerie photos";
  flow.next(ui::button_width(move_label));
  // The target is the opposite of the present gallery: a photo passes false and goes to the
  // received pictures, a received one passes true.
  if (ui::button(move_label) && library.selected_id) move_selected(library, *library.selected_id, !is_photo);

  flow.next(ui::button_width("📋 Copier l’image"));
  if (ui::button("📋 Copier l’image") && library.selected_picture) {
    auto copied = share::copy_rgb_to_clipboard(*library.selected_picture);
    library.status = copied ? std::string("Image copiée : la coller avec Ctrl+V.")
                            : fmt::format("Copie impossible : {}", copied.error());
  }
  ui::hover_text("À coller avec Ctrl+V dans un mail, Discord, Word…");

  flow.next(ui::button_width("📧 Envoyer par mail…"));
  if (ui::button("📧 Envoyer par mail…") && library.selected_picture) {
    // Picture and entry are copied because mail_text is also given the library that holds the
    // selection.
    const sstv::RgbPicture picture = *library.selected_picture;
    const records::Entry copy = entry;
    library.status = mail_text(library, target.contact.callsign, picture, copy);
  }
  ui::hover_text(
      "Ouvre un nouveau mail avec un texte de report, l’image copiée (Ctrl+V) et son fichier JPEG prêt à joindre");

  flow.next(ui::button_width("Retirer cette image"));
  if (ui::button("Retirer cette image")) {
    // Copied before the selection is reset below. The entry is looked up afresh for its folder,
    // with the history folder as fallback when it is no longer listed.
    const std::string id = library.selected_id.value_or(entry.id);
    const records::Entry* owner = find_entry(library, id);
    const std::string folder(owner ? picture_folder(*owner) : kHistoryFolder);
    auto retired = retire_with_marker(library, folder, id);
    library.status = retired ? std::string(kRetired) : retired.error();
    // The three parts of the selection are dropped together, whether or not the retirement
    // succeeded. The place and export buttons that follow then find no picture in this frame.
    library.selected_id.reset();
    library.selected_picture.reset();
    library.selected_texture.reset();
  }

  flow.next(ui::button_width("Placer dans Image à envoyer"));
  if (ui::button("Placer dans Image à envoyer") && library.selected_picture) {
    target.background_photo = *library.selected_picture;
    target.preview_stamp.clear();
    changed = true;
  }
  (void)view;
}

void export_row(LibraryState& library) {
  text_field("##export-selection", "Fichier de sortie .png / .bmp / .jpg", library.export_path, kExportFieldWidth);
  ImGui::SameLine();
  if (ui::button("Exporter la sélection") && library.selected_picture) {
    const sstv::RgbPicture& p = *library.selected_picture;
    // The typed path's extension chooses the format. Only the path used for writing is cleaned;
    // the field and the status keep what was typed.
    auto saved = image::save_image_by_extension(clean_export_field(library.export_path), static_cast<int>(p.width),
                                                static_cast<int>(p.height), p.rgb);
    library.status = saved ? fmt::format("Export : {}", library.export_path) : saved.error();
  }
}

// The block of the selected picture; the entry is looked up again after each step that may change
// the list (a move, a retirement).
void selected_block(LibraryState& library, GalleryView& view, const PictureToSend& target, bool& changed) {
  if (!library.selected_id) return;
  // The widgets below edit the library's entry in place through this pointer.
  records::Entry* entry = find_entry(library, *library.selected_id);
  // A selection outside this gallery's scope draws nothing but stays selected. These returns come
  // before PushID, so the ID stack remains balanced.
  if (!entry || !in_gallery(view.gallery_scope, *entry)) return;

  ImGui::PushID("selection");
  ui::separator();
  // Leaves 120 points for the "Favori" box, yet never goes under 120: with 200 available the field
  // takes 120, not 80.
  bool edited = text_field("##titre", "", entry->title, std::max(120.0f, ImGui::GetContentRegionAvail().x - 120));
  ImGui::SameLine();
  // `|=` evaluates the checkbox even when the title has changed; a short-circuiting `||` would
  // leave it undrawn in that frame.
  edited |= ui::checkbox("Favori", entry->favorite);
  label(fmt::format("{} • {} • {} × {} • {} lignes", entry->date, entry->mode, entry->width, entry->height,
                    entry->lines));
  if (entry->pass) label(fmt::format("\n{}", pass_caption(*entry->pass)));
  edited |= text_field("##note", "Indicatif, fréquence, notes de réception", entry->note, -FLT_MIN);
  if (edited) {
    // Runs in each frame with an edit, so typing saves as it goes. If saving fails the edit
    // remains in memory.
    if (auto saved = save_entry(library, *entry); !saved) library.status = saved.error();
  }

  // The size tests keep the scale below from dividing by zero.
  if (library.selected_texture && library.selected_picture && library.selected_picture->width > 0 &&
      library.selected_picture->height > 0) {
    const auto& p = *library.selected_picture;
    const float width = std::min(ImGui::GetContentRegionAvail().x, kPictureMaxWidth);
    // Fits both limits and may enlarge: 320 × 256 in a wide panel gives min(2, 1.64) = 1.64, about
    // 525 × 420.
    const float scale = std::min(width / static_cast<float>(p.width), kPictureMaxHeight / static_cast<float>(p.height));
    ImGui::Image(library.selected_texture->id(),
                 ImVec2(static_cast<float>(p.width) * scale, static_cast<float>(p.height) * scale));
    ui::probe::record("##image-choisie");
  }

  const records::Entry shown = *entry;  // the actions may change the list
  action_row(library, view, target, shown, changed);
  export_row(library);
  ImGui::PopID();
}

}  // namespace

bool in_gallery(GalleryScope scope, const records::Entry& entry) {
  switch (scope) {
    case GalleryScope::All: return true;
    case GalleryScope::Photos: return entry.mode == "Import";
    case GalleryScope::Received: break;
  }
  // Follows the same "Import" rule as the grid's filter, so the block and the cells agree on which
  // pictures belong here.
  return entry.mode != "Import";
}

std::string pass_caption(const records::PassLink& pass) {
  // Whole degrees; a value that is not a number shows as 0.
  const auto degrees = [](double d) { return std::isfinite(d) ? std::llround(d) : 0LL; };
  // llround takes halves away from zero, so 12.5 shows as 13°.
  return fmt::format("Passage : {} · orbite {} · él. {}° → {}°", pass.satellite, pass.orbit,
                     degrees(pass.elevation_start), degrees(pass.elevation_end));
}

std::string clean_export_field(std::string_view typed) {
  // Spaces go first, as quotes behind them would not be at the ends. Spaces inside the quotes are
  // kept, and a field holding only quotes becomes empty.
  std::string_view path = core::trim(typed);
  while (!path.empty() && path.front() == '"') path.remove_prefix(1);
  while (!path.empty() && path.back() == '"') path.remove_suffix(1);
  return std::string(path);
}

void move_selected(LibraryState& library, std::string_view id, bool to_photos) {
  // The view may point into the selection held by the library, so the id is copied before the move
  // changes anything.
  const std::string key(id);
  if (auto moved = move_entry(library, key, to_photos); !moved) {
    library.status = moved.error();
    return;
  }
  // Reached only after a successful move; on failure the texture held under this id is left alone.
  library.textures.erase(key);
  library.status = to_photos ? kMovedToPhotos : kMovedToRx;
}

bool gallery_window(LibraryState& library, GalleryView& view, ui::GuiContext& gui, const PictureToSend& target,
                    const std::function<void()>& import_panel) {
  bool changed = false;
  label(view.gallery_scope == GalleryScope::Photos ? "Galerie photos · RERO" : "Galerie images reçues · History",
        ui::heading_look());
  ImGui::SameLine();
  // Reloading comes before anything below takes pointers into the list, so the grid already shows
  // the new entries in this frame.
  if (ui::button("Actualiser")) reload_library(library);

  bool filter_changed = text_field("##recherche", "Rechercher : mode, titre, date, note", view.search_text,
                                   std::max(160.0f, ImGui::GetContentRegionAvail().x - 200));
  ImGui::SameLine();
  filter_changed |= ui::checkbox("Favoris seulement", view.favorites_only);
  // The page number refers to the previous result list, so a new search or filter starts at its
  // first page.
  if (filter_changed) view.gallery_page = 0;

  const bool import_open = ImGui::CollapsingHeader("Importer une image PNG, JPEG ou BMP");
  ui::probe::record("Importer une image PNG, JPEG ou BMP");
  // Calling an empty std::function would throw, so a caller without an import panel gets just the
  // header.
  if (import_open && import_panel) import_panel();

  thumbnail_grid(library, view, gui, target);
  // Drawn after the grid, so a picture clicked in this frame appears in the block at once.
  selected_block(library, view, target, changed);
  label(library.status);
  return changed;
}

}  // namespace sstv_library
