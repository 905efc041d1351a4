/*
 * Renders a template for the gallery at full canvas size with fixed sample values, then reduces
 * the result to a thumbnail. The background photo is optional: when it is absent, refused by the
 * name check or unreadable, a null pointer goes to the renderer and its shaded background stays
 * visible.
 */
#include "composer/template_preview.hpp"

#include "composer/template_render.hpp"
#include "image/image_load.hpp"
#include "image/thumbnail.hpp"
#include "library/gallery_storage.hpp"

namespace sstv_composer {

bool is_bare_file_name(std::string_view name) {
  // The explicit length 3 keeps the NUL character in the search set; a view built from the literal
  // alone would end before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

records::Contact sample_variables() {
  records::Contact c;
  c.qth = "";
  c.callsign = "MON CALL";
  c.locator = "LOCATOR";
  c.other = "DX CALL";
  c.report = "595";
  c.name = "OM";
  c.dx_locator = "JN18EU";
  c.country = "France";
  c.sat = "ISS";
  c.orbit = "47812";
  c.elev = "38°";
  return c;
}

std::optional<image::RgbPicture> preview_background(const sstv_library::Library& library,
                                                    const records::Template& tmpl) {
  if (!tmpl.background || !is_bare_file_name(*tmpl.background)) return std::nullopt;
  auto photo = image::load_image_rgb(library.data_dir / sstv_library::kBackgroundFolder / *tmpl.background);
  if (!photo) return std::nullopt;
  return std::move(*photo);
}

image::RgbPicture template_preview(const sstv_library::Library& library, const records::Template& tmpl,
                                   core::TimePoint utc_now) {
  // Owns the pixels the renderer reads through a plain pointer, so it has to outlive that call.
  const std::optional<image::RgbPicture> photo = preview_background(library, tmpl);
  const image::RgbPicture full =
      render_template(tmpl, sample_variables(), library.default_font, photo ? &*photo : nullptr, nullptr, {}, utc_now);
  return image::thumbnail_picture(full);
}

}  // namespace sstv_composer
