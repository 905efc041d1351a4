/*
 * Wraps the general gallery panel so that it shows received pictures on a page of its own, with a
 * paste row above it. The panel works on a view shared with other galleries, so scope, page and
 * click purpose are set before the drawing and set again afterwards. Pasting stores a new entry
 * and selects it; a failure on the way ends in the status text.
 */
#include "library/rx_gallery_panel.hpp"

#include <imgui.h>

#include "core/time.hpp"
#include "library/gallery_panel.hpp"
#include "library/gallery_storage.hpp"
#include "library/paste.hpp"
#include "ui/widgets.hpp"

namespace sstv_library {

void paste_received_picture(LibraryState& library, ui::GuiContext& gui) {
  const bool clicked = ui::button("Coller une image reçue");
  ui::hover_text("Prend une image SSTV copiée dans un autre logiciel SSTV et la range dans la galerie RX");
  ImGui::SameLine();
  ui::label("Un clic sur une vignette l’affiche en grand.", {.wrap = false});
  if (!clicked) return;

  auto picture = paste_picture_from_clipboard();
  if (!picture) {
    library.status = picture.error();
    return;
  }
  records::Entry entry;
  entry.id = new_picture_id();
  entry.title = kPastedTitle;
  entry.date = core::format_time(core::to_local(core::now()), "%Y-%m-%d %H:%M:%S");
  entry.mode = kPastedMode;
  entry.width = static_cast<std::uint32_t>(picture->width);
  entry.height = static_cast<std::uint32_t>(picture->height);
  // A pasted picture brings no count of received lines, so its full height is taken and it counts
  // as complete.
  entry.lines = picture->height;
  entry.complete = true;
  const std::string id = entry.id;
  if (auto stored = store_entry(library, std::move(entry), *picture); !stored) {
    library.status = stored.error();
    return;
  }
  select_picture(library, id, gui);
  library.status = kPastedStatus;
}

bool photo_gallery_panel(LibraryState& library, GalleryView& view, ui::GuiContext& gui, const PictureToSend& target,
                         const std::function<void()>& import_panel) {
  const GalleryScope scope = view.gallery_scope;
  const std::size_t page = view.gallery_page;
  view.gallery_scope = GalleryScope::Received;
  view.click_purpose = ClickPurpose::Enlarge;
  view.gallery_page = view.rx_gallery_page;

  paste_received_picture(library, gui);
  ImGui::PushID("history");
  const bool changed = gallery_window(library, view, gui, target, import_panel);
  ImGui::PopID();

  // The page must be read back before the next line restores the other gallery's, or paging done
  // in this panel would be lost.
  view.rx_gallery_page = view.gallery_page;
  view.gallery_page = page;
  view.gallery_scope = scope;
  // Unlike scope and page, the click purpose is not saved beforehand: it is set to Place whatever
  // it was.
  view.click_purpose = ClickPurpose::Place;
  return changed;
}

}  // namespace sstv_library
