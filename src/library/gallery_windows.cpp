/*
 * Draws the library's windows in a fixed order each frame and gathers whether the picture to send
 * changed. The windows share the open flags in GalleryView: a flag goes in by reference or through
 * a local, and what it holds after drawing decides the next frame. Bodies come from the composer,
 * with a note or the standard gallery panel as fallback. Some rules run after a window is drawn,
 * so that closing it takes effect in the same frame.
 */
#include "library/gallery_windows.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "library/gallery_panel.hpp"
#include "library/picture_viewer.hpp"
#include "library/rx_gallery_panel.hpp"
#include "ui/detachable_window.hpp"
#include "ui/widgets.hpp"

namespace sstv_galleries {

namespace {

using sstv_library::GalleryScope;

void not_built(std::string_view what) {
  ui::label(fmt::format("{} n’est pas encore disponible dans cette version.", what), ui::small_look());
}

// `index` is a position in kWindows, so reordering that table means changing the calls here.
void window(ui::GuiContext& gui, std::size_t index, bool& open, const std::function<void()>& content) {
  const LibraryWindow& w = kWindows[index];
  ui::detachable_window(gui, w.key, w.title, open, ImVec2(w.width, w.height), content);
}

bool viewer(sstv_library::LibraryState& library, sstv_library::GalleryView& view, ui::GuiContext& gui,
            const sstv_library::PictureToSend& target) {
  // A copy, because the viewer's actions may change the library's selection while the content
  // still uses this id.
  const std::optional<std::string> id = library.selected_id;
  // Past this test both the id and the texture exist, which the dereferences below depend on.
  if (view.viewer_open && (!id || !library.selected_texture)) view.viewer_open = false;
  if (!view.viewer_open) {
    view.viewer_entries.clear();
    return false;
  }
  const ImTextureID texture = library.selected_texture->id();
  // The viewer's actions may change the list; it browses this frame's copy.
  view.viewer_entries = library.entries;
  const std::vector<records::Entry>& entries = view.viewer_entries;
  // An index into this frame's copy, the third entry giving 2; empty when the selected picture is
  // not in the list.
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == *id; });
  const std::optional<std::size_t> position =
      found == entries.end() ? std::nullopt : std::optional<std::size_t>(found - entries.begin());

  // Only recorded while drawing and applied after the window, so the selection and its texture are
  // not switched halfway through.
  std::optional<std::string> navigate;
  bool changed = false;
  bool open = true;
  window(gui, 0, open, [&] {
    sstv_library::show_picture_viewer(entries, position, *id, texture, library, view, gui, target, navigate, changed);
  });
  if (navigate) sstv_library::select_picture(library, *navigate, gui);
  // Overrides any value the content gave view.viewer_open while it was drawn.
  view.viewer_open = open;
  return changed;
}

}  // namespace

// Frames count from 0 inside and from 1 on screen: index 2 gives a title ending in "cadre 3".
std::string reply_pick_title(std::optional<std::size_t> frame_awaiting_picture) {
  if (!frame_awaiting_picture) return std::string(kWindows[6].title);
  return fmt::format("{} {}", kWindows[6].title, *frame_awaiting_picture + 1);
}

bool show_gallery_windows(sstv_library::LibraryState& library, sstv_library::GalleryView& view, ui::GuiContext& gui,
                          const sstv_library::PictureToSend& target, const ComposerLinks& links,
                          const WindowBodies& bodies) {
  bool changed = viewer(library, view, gui, target);

  window(gui, 1, view.rx_gallery_open,
         [&] { changed |= sstv_library::photo_gallery_panel(library, view, gui, target, bodies.import_panel); });
  window(gui, 2, view.photos_gallery_open, [&] {
    if (bodies.photos_gallery) {
      changed |= bodies.photos_gallery();
      return;
    }
    // The scope is borrowed for this call and put back afterwards, so showing the photos does not
    // alter the scope chosen elsewhere.
    const GalleryScope scope = std::exchange(view.gallery_scope, GalleryScope::Photos);
    changed |= sstv_library::gallery_window(library, view, gui, target, bodies.import_panel);
    view.gallery_scope = scope;
  });
  window(gui, 3, view.template_gallery_open, [&] {
    if (bodies.template_gallery)
      changed |= bodies.template_gallery();
    else
      not_built("La galerie des templates");
  });
  window(gui, 4, view.cliparts_gallery_open, [&] {
    if (bodies.cliparts_gallery)
      bodies.cliparts_gallery();
    else
      not_built("La galerie des cliparts");
  });
  // Runs on every frame with the window closed, not just on closing, so the callback must tolerate
  // repeated calls.
  if (!view.cliparts_gallery_open && links.drop_clipart_swap) links.drop_clipart_swap();
  window(gui, 5, view.mosaic_open, [&] {
    if (bodies.mosaic)
      bodies.mosaic();
    else
      not_built("La mosaïque");
  });

  bool picked = false;
  bool pick_open = view.reply_pick_open;
  if (pick_open) {
    const LibraryWindow& w = kWindows[6];
    // Called directly because window() can only use the fixed title from kWindows.
    ui::detachable_window(gui, w.key, reply_pick_title(links.frame_awaiting_picture), pick_open,
                          ImVec2(w.width, w.height), [&] {
                            if (bodies.reply_pick)
                              bodies.reply_pick(picked);
                            else
                              not_built("Le choix d’une image reçue pour le cadre");
                          });
  }
  view.reply_pick_open = pick_open && !picked;
  // Also clears the frame whenever the window is not open, so reply_pick_open must be set before
  // this call for a waiting frame to survive.
  if (!view.reply_pick_open) links.frame_awaiting_picture.reset();

  // The request is consumed once; otherwise the editor would reopen each frame after being closed.
  if (std::exchange(view.template_editor_request, false)) view.template_editor_open = true;
  window(gui, 7, view.template_editor_open, [&] {
    if (bodies.template_editor)
      bodies.template_editor();
    else
      not_built("L’éditeur de templates");
  });
  return changed;
}

}  // namespace sstv_galleries
