/*
 * Asks the library's shared thumbnail cache for a picture: any state but Ready yields nothing, so
 * a caller can ask again later and use thumbnail_failed to stop waiting.
 */
#include "composer/picture_thumbnail.hpp"

namespace sstv_composer {

std::optional<ImTextureID> picture_thumbnail(sstv_library::LibraryState& library, ui::GuiContext& gui,
                                             std::string_view id) {
  const auto look = library.thumbnails.look(library, library.textures, gui, id);
  if (look.state != sstv_library::ThumbnailState::Ready) return std::nullopt;
  return look.texture;
}

bool thumbnail_failed(const sstv_library::LibraryState& library, std::string_view id) {
  return library.thumbnails.failed(id);
}

}  // namespace sstv_composer
