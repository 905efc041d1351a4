// The received-picture viewer: the selected picture large with its caption, browsing to the next
// newer or older picture, the zoom, and using the picture (the picture to send, the reply, the
// clipboard, a mail). It keeps no state: the zoom is the view's, the rest is read every frame.
//
//   std::optional<std::string> go_to;
//   bool changed = false;
//   sstv_library::show_picture_viewer(entries, at, id, texture, library, view, gui, target, go_to, changed);
//   if (go_to) sstv_library::select_picture(library, *go_to, gui);   // shown from the next frame
#pragma once

#include <imgui.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "library/gallery_actions.hpp"
#include "library/gallery_view.hpp"
#include "library/library_state.hpp"
#include "records/entry.hpp"

namespace ui {
class GuiContext;
}

namespace sstv_library {

inline constexpr float kViewerZooms[] = {1.0f, 2.0f, 3.0f};

// "{date} • {width} × {height} • {lines} lignes".
std::string viewer_caption(const records::Entry& entry);

// One frame of the viewer. `entries` is the frame's copy of the library's list and `position` the
// selected picture's place in it (none when no entry has `selected_id`). Browsing puts the other
// picture's id in `navigate`; a change of the picture to send sets `changed`.
void show_picture_viewer(const std::vector<records::Entry>& entries, std::optional<std::size_t> position,
                         const std::string& selected_id, ImTextureID texture, LibraryState& library, GalleryView& view,
                         ui::GuiContext& gui, const PictureToSend& target, std::optional<std::string>& navigate,
                         bool& changed);

}  // namespace sstv_library
