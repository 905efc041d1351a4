/*
 * Stores a template on disk first and in the library's list last. Saving works on a clone: it
 * settles the id, writes the background photo if one is needed, then the JSON that names it,
 * deletes the ".removed" marker and only then replaces the list entry, so each early return leaves
 * the list untouched. The group guess and the list copies touch no files.
 */
#include "library/template_store.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/file.hpp"
#include "core/text_case.hpp"
#include "image/image_export.hpp"
#include "library/gallery_storage.hpp"

namespace fs = std::filesystem;

namespace sstv_library {

namespace {

core::Status make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return core::fail(error_text(ec));
  return {};
}

}  // namespace

core::Result<records::Template> save_template(Library& library, const records::Template& edited,
                                              const std::optional<sstv::RgbPicture>& background, bool as_copy) {
  const fs::path templates = library.data_dir / kTemplateFolder;
  if (auto made = make_folder(templates); !made) return core::fail(made.error());
  records::Template copy = records::clone_template(edited);
  if (as_copy) {
    copy.id = new_picture_id();
    copy.name = fmt::format("{} (copie)", copy.name);
  }
  // The id becomes part of two file names below, so it is checked before either path is built.
  if (!is_valid_id(copy.id)) return core::fail(std::string(kInvalidId));
  // A template that already names a background keeps it, and the photo passed in is then ignored.
  if (background && !copy.background) {
    const fs::path backgrounds = library.data_dir / kBackgroundFolder;
    if (auto made = make_folder(backgrounds); !made) return core::fail(made.error());
    const std::string file = fmt::format("{}.png", new_picture_id());
    const sstv::RgbPicture& photo = *background;
    if (auto saved = image::save_image_by_extension(backgrounds / file, static_cast<int>(photo.width),
                                                    static_cast<int>(photo.height), photo.rgb);
        !saved)
      return core::fail(saved.error());
    copy.background = file;
  }
  if (auto written = write_template_json(templates / fmt::format("{}.json", copy.id), copy); !written)
    return core::fail(written.error());
  const fs::path marker = templates / fmt::format("{}.removed", copy.id);
  // A marker that was never there is no failure, hence the exception for ENOENT.
  if (::unlink(marker.c_str()) != 0 && errno != ENOENT) return core::fail(core::errno_text(errno));

  // Removing first keeps one entry per id; a template saved in place therefore moves to the end of
  // the list.
  remove_templates_with_id(library.templates, copy.id);
  library.templates.push_back(records::clone_template(copy));
  return copy;
}

// The id must not be a view into a template of this list, because erase_if moves elements while it
// is still comparing.
void remove_templates_with_id(std::vector<records::Template>& templates, std::string_view id) {
  std::erase_if(templates, [&](const records::Template& t) { return t.id == id; });
}

records::TemplateGroup guess_template_group(std::string_view id, std::string_view name) {
  using records::TemplateGroup;
  const std::string text = text_case::to_lower(fmt::format("{} {}", id, name));
  // The order matters: "fin de qso" also contains "qso", so its rule has to come first, and "CQ
  // 73" gives End because "73" is tried before "cq".
  const std::pair<std::string_view, TemplateGroup> rules[] = {
      {"73", TemplateGroup::End},        {"fin de qso", TemplateGroup::End}, {"qso", TemplateGroup::Reply},
      {"réponse", TemplateGroup::Reply}, {"cq", TemplateGroup::Cq},
  };
  for (const auto& [needle, group] : rules)
    if (text.find(needle) != std::string::npos) return group;
  return TemplateGroup::Info;
}

std::vector<records::PictureFrame> clone_picture_frames(const std::vector<records::PictureFrame>& frames) {
  return {frames.begin(), frames.end()};
}
std::vector<records::Banner> clone_banners(const std::vector<records::Banner>& banners) {
  return {banners.begin(), banners.end()};
}
std::vector<records::TextLayer> clone_text_layers(const std::vector<records::TextLayer>& layers) {
  return {layers.begin(), layers.end()};
}
std::vector<records::Clipart> clone_cliparts(const std::vector<records::Clipart>& cliparts) {
  return {cliparts.begin(), cliparts.end()};
}

}  // namespace sstv_library
