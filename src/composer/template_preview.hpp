// The previews of the template gallery: a template rendered with sample variables over its
// background photo from "backgrounds", reduced to the size of a gallery thumbnail.
//
//   image::RgbPicture small = sstv_composer::template_preview(library, tmpl, core::now());  // 160 × 124
#pragma once

#include <optional>
#include <string_view>

#include "core/time.hpp"
#include "image/picture.hpp"
#include "library/library.hpp"
#include "records/contact.hpp"
#include "records/template.hpp"

namespace sstv_composer {

// A file name of "backgrounds" itself: no folder part, no parent or current folder. Template files
// are shared, so the background they name is checked before it is read.
bool is_bare_file_name(std::string_view name);

// The fixed texts the previews fill the placeholders with.
records::Contact sample_variables();

// The template's background photo: nothing without one, for a name that is not a bare file name,
// or when the file cannot be read.
std::optional<image::RgbPicture> preview_background(const sstv_library::Library& library,
                                                    const records::Template& tmpl);

// The template rendered with the sample variables, its background photo, no correspondent picture
// and no frame pictures, area-averaged to 160 × 124.
image::RgbPicture template_preview(const sstv_library::Library& library, const records::Template& tmpl,
                                   core::TimePoint utc_now);

}  // namespace sstv_composer
