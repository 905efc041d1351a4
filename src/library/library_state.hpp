// The picture library as the window keeps it: the store of library.hpp and the textures made from
// its pictures. The functions that change the store from the window drop the textures it no longer
// shows; the store's own functions (library.hpp, gallery_storage.hpp) leave textures alone.
//
//   sstv_library::LibraryState lib = sstv_library::open_library(data_root);  // no texture yet
//   if (!sstv_library::select_picture(lib, id, gui)) …   // lib.status says why
//   sstv_library::reload_library(lib);                    // the store read again, every texture dropped
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "image/picture.hpp"
#include "library/library.hpp"
#include "library/thumbnail_cache.hpp"
#include "ui/texture.hpp"

namespace ui {
class GuiContext;
}

namespace sstv_library {

struct LibraryState : Library {
  LibraryState() = default;
  // A store just opened or read: no texture yet.
  LibraryState(Library store) : Library(std::move(store)) {}

  // Thumbnails keyed by picture id, template previews by "template-" or "overlay-" and the id.
  std::map<std::string, ui::GuiTexture> textures;
  std::optional<ui::GuiTexture> selected_texture;  // "history-selected"
  // Where the thumbnails among `textures` come from; emptied with them at every reload.
  ThumbnailCache thumbnails;
  SearchTexts search_texts;
};

// The store read again from its folders (reload_library of library.hpp); the texture cache is emptied
// and the thumbnails that failed are tried again.
void reload_library(LibraryState& library);
// The marker written and the store read again; the texture cache is emptied.
core::Status retire_with_marker(LibraryState& library, std::string_view folder, std::string_view id);
// The pictures removed from disk (gallery_storage.hpp), the texture cache emptied by the reload, and
// the selection's texture dropped with the selection.
std::string delete_selected_from_disk(LibraryState& library, const std::vector<std::string>& ids);

// Reads the picture and makes it the selection, or puts the reader's text in `status` and keeps
// the previous selection. True when the picture was loaded.
bool select_picture(LibraryState& library, std::string_view id, ui::GuiContext& gui);

// Uploads the picture under `name`, linear filtering, edges clamped, no mipmaps.
ui::GuiTexture upload_texture(ui::GuiContext& gui, const std::string& name, const sstv::RgbPicture& picture);

}  // namespace sstv_library
