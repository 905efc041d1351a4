/*
 * Keeps the window's textures in step with the store. The first three functions run the store
 * function of the same name, then empty the texture map and the thumbnail cache together, since
 * thumbnails live in both. select_picture loads a picture, uploads it and only then replaces the
 * selection.
 */
#include "library/library_state.hpp"

#include <cstddef>
#include <cstdint>

#include <fmt/format.h>

#include "image/image_load.hpp"
#include "library/gallery_storage.hpp"
#include "ui/gui.hpp"

namespace sstv_library {

void reload_library(LibraryState& library) {
  // The cast picks the overload for the plain store; without it the function would call itself
  // forever.
  reload_library(static_cast<Library&>(library));
  library.textures.clear();
  library.thumbnails.forget();
}

core::Status retire_with_marker(LibraryState& library, std::string_view folder, std::string_view id) {
  auto retired = retire_with_marker(static_cast<Library&>(library), folder, id);
  // A failed retirement keeps the textures.
  if (retired) {
    library.textures.clear();
    library.thumbnails.forget();
  }
  return retired;
}

std::string delete_selected_from_disk(LibraryState& library, const std::vector<std::string>& ids) {
  // Noted beforehand, because the store's function may clear the selection, and its texture must
  // go only in that case.
  const bool had_selection = library.selected_id.has_value();
  std::string text = delete_selected_from_disk(static_cast<Library&>(library), ids);
  if (had_selection && !library.selected_id) library.selected_texture.reset();
  library.textures.clear();
  library.thumbnails.forget();
  return text;
}

ui::GuiTexture upload_texture(ui::GuiContext& gui, const std::string& name, const sstv::RgbPicture& picture) {
  const std::size_t n = picture.width * picture.height;
  std::vector<std::uint8_t> rgba(n * 4);
  // Pixel 2 reads bytes 6 to 8. If the RGB data is too short, the remaining pixels keep their
  // zeros and stay transparent.
  for (std::size_t i = 0; i < n && i * 3 + 2 < picture.rgb.size(); ++i) {
    rgba[i * 4 + 0] = picture.rgb[i * 3 + 0];
    rgba[i * 4 + 1] = picture.rgb[i * 3 + 1];
    rgba[i * 4 + 2] = picture.rgb[i * 3 + 2];
    rgba[i * 4 + 3] = 255;
  }
  ui::TextureRegistry& registry = gui.textures();
  const ImTextureID id =
      registry.load_rgba(name, static_cast<int>(picture.width), static_cast<int>(picture.height), rgba.data(), true);
  return ui::GuiTexture(registry, name, id);
}

bool select_picture(LibraryState& library, std::string_view id, ui::GuiContext& gui) {
  auto path = picture_path(library, id);
  if (!path) {
    library.status = path.error();
    return false;
  }
  auto picture = image::load_image_rgb(*path);
  if (!picture) {
    library.status = picture.error();
    return false;
  }
  // The old texture is released before the same name is registered again.
  library.selected_texture.reset();
  library.selected_texture = upload_texture(gui, "history-selected", *picture);
  // Moved only after the upload, which still reads the pixels.
  library.selected_picture = std::move(*picture);
  library.selected_id = std::string(id);
  library.export_path = (library.data_dir / fmt::format("export-{}.png", id)).string();
  return true;
}

}  // namespace sstv_library
