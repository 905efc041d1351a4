// The picture library as the application keeps it: the data folder, the gallery entries and
// templates read from its folders, the selection and the texture cache. Built once at start-up
// and used on the GUI thread only.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "records/entry.hpp"
#include "records/template.hpp"
#include "sstv/picture.hpp"

namespace sstv_library {

struct Library {
  std::filesystem::path data_dir;
  std::vector<records::Entry> entries;  // newest first
  std::vector<records::Template> templates;
  std::string status;
  // Thumbnails keyed by picture id, template previews by "template-" or "overlay-" and the id.
  std::map<std::string, ImTextureID> textures;
  std::optional<std::string> selected_id;
  std::optional<sstv::RgbPicture> selected_picture;
  std::optional<ImTextureID> selected_texture;
};

// Brings the lists in line with the folders after a retirement or a deletion: entries whose
// picture file is gone and entries or templates with a marker leave the lists, and the texture
// cache is emptied.
void reload_library(Library& library);

}  // namespace sstv_library
