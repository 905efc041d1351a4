#include "composer/sstv_composer.hpp"

#include <fmt/format.h>

#include "image/image_load.hpp"
#include "library/builtin_templates.hpp"
#include "library/gallery_storage.hpp"
#include "library/template_store.hpp"

namespace sstv_composer {

ComposerState open_composer() {
  ComposerState composer;
  composer.editor_template = records::clone_template(builtin_templates().front());
  return composer;
}

void set_send_background(ComposerState& composer, sstv::RgbPicture picture) {
  composer.editor_background = std::move(picture);
  composer.editor_template.background.reset();
  composer.editor_changed = true;
  composer.editor_preview_key.clear();
}

namespace {

// A file name of "backgrounds" itself: no folder part, no parent or current folder.
bool is_bare_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

void load_template_background(ComposerState& composer, sstv_library::Library& library, records::Template tmpl) {
  composer.editor_selection.reset();
  composer.editor_background.reset();
  if (tmpl.background) {
    const std::string& name = *tmpl.background;
    if (!is_bare_file_name(name)) {
      library.status = fmt::format("Fond du modèle introuvable : nom de fichier refusé « {} »", name);
    } else if (auto photo = image::load_image_rgb(library.data_dir / sstv_library::kBackgroundFolder / name)) {
      composer.editor_background = std::move(*photo);
    } else {
      library.status = fmt::format("Fond du modèle introuvable : {}", photo.error());
    }
  }
  composer.editor_template = std::move(tmpl);
  composer.editor_changed = false;
  composer.editor_preview_key.clear();
}

core::Status save_template(ComposerState& composer, sstv_library::LibraryState& library, bool as_copy) {
  auto saved = sstv_library::save_template(library, composer.editor_template, composer.editor_background, as_copy);
  if (!saved) return core::fail(saved.error());
  composer.editor_template = std::move(*saved);
  composer.editor_changed = false;
  std::erase_if(library.textures, [](const auto& item) {
    return item.first.starts_with("template-") || item.first.starts_with("overlay-");
  });
  return {};
}

image::RgbPicture render_for_tx(const ComposerState& composer, const sstv_library::Library& library,
                                const records::Contact& variables, core::TimePoint utc_now) {
  const image::RgbPicture* background = composer.editor_background ? &*composer.editor_background : nullptr;
  return render_template(composer.editor_template, variables, library.default_font, background, nullptr, {}, utc_now);
}

}  // namespace sstv_composer
