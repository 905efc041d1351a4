// The library's eight detachable windows, drawn once per frame in a fixed order with their keys,
// titles and default sizes, and the rules that open and close them. The contents that belong to the
// composer (the import rows, the template and clipart galleries, the mosaic, the reply pick and the
// template editor) are handed in as bodies; a missing body shows a short note instead.
//
//   sstv_galleries::WindowBodies bodies{.import_panel = [&] { sstv_composer::import_picture(library); }};
//   if (sstv_galleries::show_gallery_windows(library, view, gui, target, links, bodies)) …  // re-render
#pragma once

#include <imgui.h>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "library/gallery_actions.hpp"
#include "library/gallery_view.hpp"
#include "library/library_state.hpp"

namespace ui {
class GuiContext;
}

namespace sstv_galleries {

struct LibraryWindow {
  std::string_view key;
  std::string_view title;  // the reply pick's is made per frame (reply_pick_title)
  float width, height;     // points
};
inline constexpr std::array<LibraryWindow, 8> kWindows = {{
    {"rx-picture-viewer", "Image reçue", 760, 620},
    {"rx-gallery-window", "Galerie · images reçues (History)", 780, 600},
    {"photos-gallery-window", "Galerie · photos et téléchargements (RERO)", 560, 460},
    {"template-gallery-window", "Galerie · templates", 560, 460},
    {"cliparts-gallery-window", "Galerie · cliparts", 560, 400},
    {"mosaic-window", "Mosaïque · images reçues", 700, 580},
    {"reply-pick-window", "Image reçue à mettre dans le cadre", 640, 480},
    {"template-editor-window", "Création et édition des templates", 850, 650},
}};

// "Image reçue à mettre dans le cadre {frame + 1}", or without the number when no frame waits.
std::string reply_pick_title(std::optional<std::size_t> frame_awaiting_picture);

// What the windows change in the composer, which sits above the library.
struct ComposerLinks {
  std::optional<std::size_t>& frame_awaiting_picture;
  std::function<void()> drop_clipart_swap = {};  // forgets the clipart placement under way
};

// The contents drawn by the composer. A body returning bool reports a change of the picture to send.
struct WindowBodies {
  std::function<void()> import_panel = {};    // the import section of the gallery panels
  std::function<bool()> photos_gallery = {};  // empty: the gallery panel on the photos
  std::function<bool()> template_gallery = {};
  std::function<void()> cliparts_gallery = {};
  std::function<void()> mosaic = {};
  std::function<void(bool& picked)> reply_pick = {};  // sets `picked` when a picture went into the frame
  std::function<void()> template_editor = {};
};

// The eight windows for one frame. True when one of them changed the picture to send.
bool show_gallery_windows(sstv_library::LibraryState& library, sstv_library::GalleryView& view, ui::GuiContext& gui,
                          const sstv_library::PictureToSend& target, const ComposerLinks& links,
                          const WindowBodies& bodies);

}  // namespace sstv_galleries
