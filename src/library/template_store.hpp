// Saving the template being edited to "template" (in place or as a copy, with its background
// photo), the template list's upkeep, the group guess and the copies of a template's lists.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "image/picture.hpp"
#include "library/library.hpp"
#include "records/template.hpp"

namespace sstv_library {

// Saves the editor's template `edited` (a copy with a new id and "{} (copie)" when `as_copy`),
// writing its background photo `background` to "backgrounds" when the template names none, and
// puts it in the template list. The saved template; on failure the list stays as it was.
core::Result<records::Template> save_template(Library& library, const records::Template& edited,
                                              const std::optional<sstv::RgbPicture>& background, bool as_copy);

// Keeps, in order, the templates whose id differs (bytes compared exactly).
void remove_templates_with_id(std::vector<records::Template>& templates, std::string_view id);

// The group of a template that names none, from its id and name lower-cased: "73" or
// "fin de qso" End, "qso" or "réponse" Reply, "cq" Cq, else Info; the first match wins.
records::TemplateGroup guess_template_group(std::string_view id, std::string_view name);

std::vector<records::PictureFrame> clone_picture_frames(const std::vector<records::PictureFrame>& frames);
std::vector<records::Banner> clone_banners(const std::vector<records::Banner>& banners);
std::vector<records::TextLayer> clone_text_layers(const std::vector<records::TextLayer>& layers);
std::vector<records::Clipart> clone_cliparts(const std::vector<records::Clipart>& cliparts);

}  // namespace sstv_library
