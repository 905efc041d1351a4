#include "library/library.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "library/gallery_storage.hpp"

namespace sstv_library {

void reload_library(Library& library) {
  library.textures.clear();
  std::erase_if(library.entries, [&](const records::Entry& e) {
    if (!is_valid_id(e.id)) return true;
    struct stat st{};
    const auto png = library.data_dir / picture_folder(e) / fmt::format("{}.png", e.id);
    return ::stat(png.c_str(), &st) != 0;
  });
  retain_unretired_entries(library.entries, library.data_dir);
  retain_unretired_templates(library.templates, library.data_dir);
}

}  // namespace sstv_library
