/*
 * Keeps two separate works: the editor's template with editor_background, rendered by
 * render_for_tx, and the composition with background_photo, rendered by render_composition.
 * Elements are placed in fractions of the canvas; element_rect gives their boxes, hit_test
 * searches those boxes for the element pointed at, and apply_drag and delete_element change the
 * lists. change_stamp sums up the composition as text without the pixels of the background photo,
 * so the functions here that replace that photo also clear preview_stamp. Imported photos are
 * fitted, stored in the library and only then made the background.
 */
#include "composer/sstv_composer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "composer/photo_import.hpp"
#include "composer/template_preview.hpp"
#include "core/time.hpp"
#include "image/image_load.hpp"
#include "library/builtin_templates.hpp"
#include "library/gallery_storage.hpp"
#include "library/styled_text.hpp"
#include "library/template_store.hpp"
#include "library/template_variables.hpp"
#include "library/text_fonts.hpp"

namespace sstv_composer {

ComposerState open_composer() {
  ComposerState composer;
  composer.editor_template = records::clone_template(builtin_templates().front());
  return composer;
}

// Gives the picture to both works: the composition gets a copy, then the editor takes the original
// by move, so the copy has to come first. The template's own background name is dropped because
// the photo now replaces that file.
void set_send_background(ComposerState& composer, sstv::RgbPicture picture) {
  composer.background_photo = picture;
  composer.preview_stamp.clear();
  composer.editor_background = std::move(picture);
  composer.editor_template.background.reset();
  composer.editor_changed = true;
  composer.editor_preview_key.clear();
}

// Opens a template in the editor. A background that is refused or cannot be read leaves a message
// in `status` and no background, but the template is loaded all the same.
void load_template_background(ComposerState& composer, sstv_library::Library& library, records::Template tmpl) {
  composer.editor_selection.reset();
  composer.editor_background.reset();
  if (tmpl.background) {
    const std::string& name = *tmpl.background;
    // Checked before the name is joined to the folder, so a name holding a path is not looked up.
    if (!is_bare_file_name(name)) {
      library.status = fmt::format("Fond du modèle introuvable : nom de fichier refusé « {} »", name);
    } else if (auto photo = image::load_image_rgb(library.data_dir / sstv_library::kBackgroundFolder / name)) {
      composer.editor_background = std::move(*photo);
    } else {
      library.status = fmt::format("Fond du modèle introuvable : {}", photo.error());
    }
  }
  // Moved only now, because `name` above refers into `tmpl`.
  composer.editor_template = std::move(tmpl);
  composer.editor_changed = false;
  composer.editor_preview_key.clear();
}

// On failure the editor keeps its template and its changed mark, so the user's work can be saved
// again.
core::Status save_template(ComposerState& composer, sstv_library::LibraryState& library, bool as_copy) {
  auto saved = sstv_library::save_template(library, composer.editor_template, composer.editor_background, as_copy);
  if (!saved) return core::fail(saved.error());
  // The editor goes on with the template as the store returned it, not with the one it passed in.
  composer.editor_template = std::move(*saved);
  composer.editor_changed = false;
  // Drops the cached textures under these two prefixes, which could otherwise still show templates
  // as they were before the save.
  std::erase_if(library.textures, [](const auto& item) {
    return item.first.starts_with("template-") || item.first.starts_with("overlay-");
  });
  return {};
}

image::RgbPicture render_for_tx(const ComposerState& composer, const sstv_library::Library& library,
                                const records::Contact& variables, core::TimePoint utc_now) {
  const image::RgbPicture* background = composer.editor_background ? &*composer.editor_background : nullptr;
  // The null and the empty braces mean that neither a shared picture nor individual frame pictures
  // are passed, unlike in render_composition.
  return render_template(composer.editor_template, variables, library.default_font, background, nullptr, {}, utc_now);
}

// ---- The picture to send -----------------------------------------------------------------------

void start_composition(ComposerState& composer) {
  // What is not cleared below, such as the canvas size, comes from the first built-in template.
  records::Template first = records::clone_template(builtin_templates().front());
  first.layers.clear();
  first.banners.clear();
  first.background.reset();
  composer.composition = std::move(first);
  composer.selection.reset();
  composer.drag_mode.reset();
  composer.preview_stamp.clear();
  ++composer.list_revision;
}

namespace {

// std::clamp needs lo <= hi, so callers whose upper limit depends on the element raise it to at
// least the lower one.
float clampf(float v, float lo, float hi) { return std::clamp(v, lo, hi); }

bool contains(const NormalizedRect& r, float u, float v, float tolerance) {
  return u >= r.x0 - tolerance && u <= r.x1 + tolerance && v >= r.y0 - tolerance && v <= r.y1 + tolerance;
}

// Forces the box into the canvas: the corner stops at 0.98 so that the least side of 0.02 still
// fits, then the sides are cut at the edge. With x = 0.9 and width = 0.3 the box ends at 1, not
// 1.2.
NormalizedRect box_rect(float x, float y, float width, float height) {
  const float x0 = clampf(x, 0, 0.98f), y0 = clampf(y, 0, 0.98f);
  const float w = std::min(clampf(width, 0.02f, 1), 1 - x0), h = std::min(clampf(height, 0.02f, 1), 1 - y0);
  return {x0, y0, x0 + w, y0 + h};
}

}  // namespace

std::optional<NormalizedRect> element_rect(const sstv_library::Library& library, const records::Template& composition,
                                           const records::Contact& variables, ElementRef element) {
  const auto [cw, ch] = canvas_size(composition);
  const float w_px = static_cast<float>(cw), h_px = static_cast<float>(ch);
  switch (element.kind) {
    case ElementKind::TextLayer: {
      if (element.index >= composition.layers.size()) return std::nullopt;
      const records::TextLayer& layer = composition.layers[element.index];
      // Text sizes are meant for a canvas 320 wide: size 40 becomes 80 pixels on one 640 wide.
      const float f = clampf(layer.size, 8, 80) * w_px / 320.0f;
      const image::Font& font = sstv_cliparts::font_for(layer.font, library.default_font);
      const std::string text = substitute_variables(variables, layer.text);
      // Measured after the variables are replaced, so the box follows the substituted text. The
      // floor of 0.6 of the height keeps an empty text selectable: at 40 pixels high it is still
      // 24 wide.
      const float w = std::max(sstv_text_style::measure_text_width(font, text, f), 0.6f * f);
      const float x0 = clampf(layer.x, 0, 1), y0 = clampf(layer.y, 0, 1);
      return NormalizedRect{x0, y0, x0 + w / w_px, y0 + f / h_px};
    }
    case ElementKind::Clipart: {
      if (element.index >= composition.cliparts.size()) return std::nullopt;
      const records::Clipart& c = composition.cliparts[element.index];
      return NormalizedRect{c.x, c.y, c.x + c.width, c.y + c.height};
    }
    case ElementKind::Banner: {
      if (element.index >= composition.banners.size()) return std::nullopt;
      const records::Banner& b = composition.banners[element.index];
      return box_rect(b.x, b.y, b.width, b.height);
    }
    case ElementKind::Frame: {
      if (element.index >= composition.frames.size()) return std::nullopt;
      const records::PictureFrame& f = composition.frames[element.index];
      return box_rect(f.x, f.y, f.width, f.height);
    }
  }
  return std::nullopt;
}

// Returns the first match, so the order of search decides between overlapping elements: texts,
// then cliparts, banners and frames. Inside a list the last element wins, which for cliparts is
// the one drawn on top.
std::optional<ElementRef> hit_test(const sstv_library::Library& library, const records::Template& composition,
                                   const records::Contact& variables, float u, float v) {
  // A margin in canvas fractions around each box: on 320 × 256 pixels, 3.84 sideways and about
  // 3.07 up and down.
  constexpr float kTolerance = 0.012f;
  const std::pair<ElementKind, std::size_t> lists[] = {
      {ElementKind::TextLayer, composition.layers.size()},
      {ElementKind::Clipart, composition.cliparts.size()},
      {ElementKind::Banner, composition.banners.size()},
      {ElementKind::Frame, composition.frames.size()},
  };
  for (const auto& [kind, count] : lists) {
    for (std::size_t i = count; i-- > 0;) {
      const ElementRef element{kind, i};
      if (auto r = element_rect(library, composition, variables, element); r && contains(*r, u, v, kTolerance))
        return element;
    }
  }
  return std::nullopt;
}

void delete_element(ComposerState& composer, ElementRef element) {
  // Cleared even when nothing is erased, since a selection is an index and an erasure shifts the
  // ones after it.
  composer.selection.reset();
  if (!composer.composition) return;
  auto erase = [&](auto& list) {
    if (element.index >= list.size()) return;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(element.index));
    // Counted only for a real erasure; an index past the end changes nothing but the selection.
    ++composer.list_revision;
  };
  switch (element.kind) {
    case ElementKind::TextLayer: erase(composer.composition->layers); break;
    case ElementKind::Clipart: erase(composer.composition->cliparts); break;
    case ElementKind::Banner: erase(composer.composition->banners); break;
    case ElementKind::Frame: erase(composer.composition->frames); break;
  }
}

namespace {

// Move, corner, width and height rules shared by cliparts, banners and frames.
template <class Box>
void drag_box(Box& e, DragMode mode, float dx, float dy, float min_side) {
  switch (mode) {
    case DragMode::Move:
      // A box 0.3 wide can move up to x = 0.7. One wider than the canvas has a negative room,
      // raised to 0, and stays at the left edge.
      e.x = clampf(e.x + dx, 0, std::max(1 - e.width, 0.0f));
      e.y = clampf(e.y + dy, 0, std::max(1 - e.height, 0.0f));
      break;
    case DragMode::ResizeCorner:
      // The side may grow to the canvas edge, but the least side has priority: at x = 0.99 with a
      // least side of 0.05, the box sticks out by 0.04.
      e.width = clampf(e.width + dx, min_side, std::max(1 - e.x, min_side));
      e.height = clampf(e.height + dy, min_side, std::max(1 - e.y, min_side));
      break;
    default: break;
  }
}

}  // namespace

// Applies one pointer movement, given in canvas fractions, to the element in place. An index past
// the end does nothing, and so does a mode the kind has no rule for.
void apply_drag(records::Template& composition, ElementRef element, DragMode mode, float dx, float dy) {
  switch (element.kind) {
    case ElementKind::TextLayer: {
      if (element.index >= composition.layers.size()) return;
      records::TextLayer& layer = composition.layers[element.index];
      const auto [cw, ch] = canvas_size(composition);
      if (mode == DragMode::Move) {
        layer.x = clampf(layer.x + dx, 0, 0.98f);
        layer.y = clampf(layer.y + dy, 0, 0.98f);
      } else if (mode == DragMode::ResizeCorner) {
        // Turns the vertical movement into units of the 320-wide canvas: on 640 × 496, a dy of 0.1
        // adds 0.1 × 496 × 320 / 640 = 24.8. The horizontal movement is not used.
        layer.size = clampf(layer.size + dy * static_cast<float>(ch) * 320.0f / static_cast<float>(cw), 8, 80);
      }
      return;
    }
    case ElementKind::Clipart: {
      if (element.index >= composition.cliparts.size()) return;
      records::Clipart& c = composition.cliparts[element.index];
      if (mode == DragMode::ResizeCorner) {
        const float r = c.width != 0 ? c.height / c.width : 1.0f;
        // The width at which the right or the bottom edge is reached first. A clipart of 0.4 × 0.2
        // at (0.5, 0.9) has r = 0.5, so the limit is min(0.5, 0.1 / 0.5) = 0.2. A zero ratio is
        // kept out of the division.
        const float limit = r > 0 ? std::min(1 - c.x, (1 - c.y) / r) : 1 - c.x;
        c.width = clampf(c.width + dx, 0.02f, std::max(limit, 0.02f));
        // The height follows the width, so the proportions stay and dy has no effect here.
        c.height = r * c.width;
      } else if (mode == DragMode::Move) {
        drag_box(c, mode, dx, dy, 0.02f);
      }
      return;
    }
    case ElementKind::Banner:
      if (element.index < composition.banners.size()) drag_box(composition.banners[element.index], mode, dx, dy, 0.05f);
      return;
    case ElementKind::Frame: {
      if (element.index >= composition.frames.size()) return;
      records::PictureFrame& f = composition.frames[element.index];
      if (mode == DragMode::ResizeWidth)
        f.width = clampf(f.width + dx, 0.08f, std::max(1 - f.x, 0.08f));
      else if (mode == DragMode::ResizeHeight)
        f.height = clampf(f.height + dy, 0.08f, std::max(1 - f.y, 0.08f));
      else
        drag_box(f, mode, dx, dy, 0.08f);
      return;
    }
  }
}

records::Banner new_banner(const NormalizedRect& rect) {
  records::Banner b;
  b.text = "Texte";
  b.x = rect.x0;
  b.y = rect.y0;
  // The same least side as apply_drag uses for banners, so the first resize does not make a tiny
  // one jump.
  b.width = std::max(rect.x1 - rect.x0, 0.05f);
  b.height = std::max(rect.y1 - rect.y0, 0.05f);
  b.opacity = 0;
  b.size = 80;
  b.vertical = false;
  b.align = records::TextAlign::Center;
  b.font = records::TextFont::Sans;
  b.color = {0, 0, 0};
  b.text_color = {255, 255, 255};
  return b;
}

std::vector<std::string> frame_picture_ids(const records::Template& composition) {
  std::vector<std::string> ids;
  for (const auto& frame : composition.frames)
    if (frame.picture) ids.push_back(*frame.picture);
  return ids;
}

// Makes frame_pictures match the pictures named by the frames: those no longer named are dropped,
// and only missing ones are read from disk. Without a composition it empties the map. A picture
// that cannot be read is not recorded, so it is tried again on the next call.
void refresh_frame_pictures(ComposerState& composer, const sstv_library::Library& library) {
  const std::vector<std::string> ids =
      composer.composition ? frame_picture_ids(*composer.composition) : std::vector<std::string>{};
  std::erase_if(composer.frame_pictures,
                [&](const auto& item) { return std::find(ids.begin(), ids.end(), item.first) == ids.end(); });
  for (const std::string& id : ids) {
    if (composer.frame_pictures.contains(id)) continue;
    auto path = sstv_library::picture_path(library, id);
    if (!path) continue;
    if (auto picture = image::load_image_rgb(*path)) composer.frame_pictures.emplace(id, std::move(*picture));
  }
}

// Picks the picture shared by the frames: the correspondent's if there is one, else the first
// library entry that was not imported. That entry's pixels are kept in latest_received under its
// id, so the file is read again only when another entry takes its place or the last read failed.
std::optional<std::pair<std::string, sstv::RgbPicture>> frame_picture(ComposerState& composer,
                                                                      const sstv_library::Library& library) {
  if (composer.correspondent_picture) return composer.correspondent_picture;
  const auto newest = std::find_if(library.entries.begin(), library.entries.end(),
                                   [](const records::Entry& e) { return e.mode != "Import"; });
  if (newest == library.entries.end()) return std::nullopt;
  if (composer.latest_received && composer.latest_received->first == newest->id) return composer.latest_received;
  auto path = sstv_library::picture_path(library, newest->id);
  auto picture = path ? image::load_image_rgb(*path) : core::Result<image::RgbPicture>(core::fail(path.error()));
  if (!picture) {
    composer.latest_received.reset();
    return std::nullopt;
  }
  composer.latest_received.emplace(newest->id, std::move(*picture));
  return composer.latest_received;
}

std::optional<image::RgbPicture> render_composition(ComposerState& composer, const sstv_library::Library& library,
                                                    const records::Contact& variables, float max_width,
                                                    float max_height) {
  if (!composer.composition) return std::nullopt;
  // Resized on a copy, so the composition keeps its own canvas size.
  records::Template copy = records::clone_template(*composer.composition);
  const auto [w, h] = canvas_size(copy);
  // The smaller ratio fits both sides: 320 × 256 in a 640 × 400 box gives min(2, 1.5625), hence
  // 500 × 400. std::fmin ignores a single NaN, so the test below only meets the case where both
  // ratios are NaN.
  float s = std::fmin(max_width / static_cast<float>(w), max_height / static_cast<float>(h));
  if (std::isnan(s)) s = 1.0f;
  auto to_size = [](float v) {
    // Written so that NaN fails the test too. Converting a float outside the integer's range is
    // undefined, hence the limits at both ends.
    if (!(v > 0)) return std::uint32_t{0};
    if (v >= static_cast<float>(std::numeric_limits<std::uint32_t>::max()))
      return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::lround(v));
  };
  copy.width = to_size(static_cast<float>(w) * s);
  copy.height = to_size(static_cast<float>(h) * s);
  std::optional<std::pair<std::string, sstv::RgbPicture>> shared;
  // Skipped without frames, as it may read a file.
  if (!copy.frames.empty()) shared = frame_picture(composer, library);
  refresh_frame_pictures(composer, library);
  const image::RgbPicture* background = composer.background_photo ? &*composer.background_photo : nullptr;
  return render_template(copy, variables, library.default_font, background, shared ? &shared->second : nullptr,
                         composer.frame_pictures);
}

namespace {

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

// Builds a text that changes with the template, without putting the PNG bytes into it. Hashes are
// reused for a clipart with the same address and size, which avoids reading its bytes on every
// call. Bytes changed in place at the same address therefore need `hashes` cleared first, as
// change_stamp does.
std::string template_key(records::Template& tmpl, std::vector<ClipartHash>& hashes) {
  auto& cliparts = tmpl.cliparts;
  std::vector<ClipartHash> fresh;
  fresh.reserve(cliparts.size());
  std::vector<std::vector<std::uint8_t>> bytes(cliparts.size());
  for (std::size_t i = 0; i < cliparts.size(); ++i) {
    const auto& png = cliparts[i].png;
    const auto known = std::find_if(hashes.begin(), hashes.end(),
                                    [&](const ClipartHash& c) { return c.data == png.data() && c.size == png.size(); });
    fresh.push_back(known != hashes.end() ? *known : ClipartHash{png.data(), png.size(), fnv1a(png)});
    // Moving a vector keeps its buffer, so the address just recorded still holds after the bytes
    // are put back. Nothing may return between here and that step, or the cliparts would lose
    // their bytes.
    bytes[i] = std::move(cliparts[i].png);  // left out of the text, put back below
  }
  auto json = records::template_to_compact_json(tmpl);
  for (std::size_t i = 0; i < cliparts.size(); ++i) cliparts[i].png = std::move(bytes[i]);
  hashes = std::move(fresh);
  std::string key = json ? std::move(*json) : std::string();
  // Adds the size and 16 hexadecimal digits for each clipart, in list order, so exchanging two
  // different cliparts changes the key.
  for (const ClipartHash& c : hashes) key += fmt::format("#{}:{:016x}", c.size, c.hash);
  return key;
}

std::string change_stamp(ComposerState& composer, std::string_view frame_picture_id,
                         const records::Contact& variables) {
  // An empty stamp stands for a forced refresh, so the clipart hashes are computed anew as well.
  if (composer.preview_stamp.empty()) composer.clipart_hashes.clear();
  std::string stamp;
  if (composer.composition) stamp = template_key(*composer.composition, composer.clipart_hashes);
  const records::Contact& v = variables;
  stamp +=
      fmt::format("|{}|{}|{}|{}|{}|{}|{}|{}|{}", frame_picture_id, substitute_variables(v, "{MYCALL}"),
                  substitute_variables(v, "{LOCATOR}"), substitute_variables(v, "{CALL}"),
                  substitute_variables(v, "{RST}"), substitute_variables(v, "{NAME}"), substitute_variables(v, "{SAT}"),
                  substitute_variables(v, "{ORBIT}"), substitute_variables(v, "{ELEV}"));
  return stamp;
}

image::RgbPicture fit_by_import_choice(const sstv_library::Library& library, image::RgbPicture picture) {
  switch (library.import_format) {
    case sstv_library::ImportFormat::Unchanged: return picture;
    case sstv_library::ImportFormat::Entire: return fit_photo_to_sstv(picture, records::ImageFit::Contain);
    // Leaves the switch for the return below, which also serves any value outside the enumeration.
    case sstv_library::ImportFormat::Crop: break;
  }
  return fit_photo_to_sstv(picture, records::ImageFit::Cover);
}

// Expects the picture after fitting, since its sides are recorded as those of the stored entry.
records::Entry import_entry(std::string title, const image::RgbPicture& picture) {
  records::Entry entry;
  entry.id = sstv_library::new_picture_id();
  entry.title = std::move(title);
  entry.date = core::format_time(core::to_local(core::now()), "%Y-%m-%d %H:%M:%S");
  // frame_picture looks for this word to pass over imported photos.
  entry.mode = "Import";
  entry.width = static_cast<std::uint32_t>(picture.width);
  entry.height = static_cast<std::uint32_t>(picture.height);
  entry.lines = picture.height;
  entry.complete = true;
  return entry;
}

core::Status add_photo_as_background(ComposerState& composer, sstv_library::LibraryState& library,
                                     const image::RgbPicture& picture, std::string_view title, ui::GuiContext& gui) {
  image::RgbPicture fitted = fit_by_import_choice(library, picture);
  records::Entry entry = import_entry(std::string(title), fitted);
  // Copied now because `entry` is moved into the store before the id is used.
  const std::string id = entry.id;
  // A failed store returns before the selection and the background are touched.
  if (auto stored = sstv_library::store_entry(library, std::move(entry), fitted); !stored)
    return core::fail(stored.error());
  (void)sstv_library::select_picture(library, id, gui);
  // Moved last, after the store has used the pixels. Only the composition's background changes;
  // the editor's stays, unlike in set_send_background.
  composer.background_photo = std::move(fitted);
  composer.preview_stamp.clear();
  return {};
}

}  // namespace sstv_composer
