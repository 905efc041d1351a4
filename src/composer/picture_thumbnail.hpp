// The thumbnail of a gallery picture for the composer's own cells (the mosaic), from the library's
// thumbnail cache: made off the GUI thread on first use, shared with the gallery grids.
#pragma once

#include <optional>
#include <string_view>

#include <imgui.h>

#include "library/library_state.hpp"

namespace ui {
class GuiContext;
}

namespace sstv_composer {

// The texture when the thumbnail is ready; nothing while it is made or when the picture cannot be
// read (thumbnail_failed tells which).
std::optional<ImTextureID> picture_thumbnail(sstv_library::LibraryState& library, ui::GuiContext& gui,
                                             std::string_view id);
bool thumbnail_failed(const sstv_library::LibraryState& library, std::string_view id);

}  // namespace sstv_composer
