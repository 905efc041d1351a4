// The picture composer's state: the template being edited with its background photo and preview,
// and the canvas of the picture to send. Owned by the application, used on the GUI thread only.
//
//   ComposerState composer = sstv_composer::open_composer();  // the first built-in template
//   sstv_composer::set_send_background(composer, picture);   // a received picture as background
//   if (auto saved = sstv_composer::save_template(composer, library, false); !saved) …
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "composer/clipart_files.hpp"
#include "composer/template_render.hpp"
#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "image/picture.hpp"
#include "library/library.hpp"
#include "library/library_state.hpp"
#include "records/contact.hpp"
#include "records/entry.hpp"
#include "records/template.hpp"
#include "ui/texture.hpp"

namespace ui {
class GuiContext;
}

namespace sstv_composer {

enum class ElementKind { TextLayer, Clipart, Banner, Frame };
enum class DragMode { Move, ResizeCorner, ResizeWidth, ResizeHeight, DrawFrame };

struct ElementRef {
  ElementKind kind = ElementKind::TextLayer;
  std::size_t index = 0;
  bool operator==(const ElementRef&) const = default;
};

struct NormalizedRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A list index named by a pending request, with the composition's list revision at the time: a
// target whose revision differs from `list_revision` is stale.
struct FrameTarget {
  std::size_t index = 0;
  std::uint64_t revision = 0;
  bool operator==(const FrameTarget&) const = default;
};
struct ClipartSwap {
  ElementRef element;
  NormalizedRect rect;
  std::uint64_t revision = 0;
};

struct ClipartHash {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint64_t hash = 0;
};

// A file dropped on the window: its path, or only its bytes (dragged from a web browser).
struct DroppedFile {
  std::optional<std::filesystem::path> path;
  std::vector<std::uint8_t> bytes;
};

// What the window tells the canvas each frame beyond the toolkit's input.
struct WindowInput {
  bool focused = false;                 // the program's window has keyboard focus
  bool ctrl_v = false;                  // Control and V both down, read from the system
  std::optional<ImVec2> drop_position;  // where files were dropped, when known
  std::vector<DroppedFile> drops;       // dropped since the last frame; taken by the canvas
};

struct ComposerState {
  // The template editor.
  records::Template editor_template;
  std::optional<sstv::RgbPicture> editor_background;
  bool editor_changed = false;
  std::string editor_preview_key;              // empty forces a new preview
  std::optional<ElementRef> editor_selection;  // a banner of editor_template
  std::string editor_export_path;
  std::optional<ui::GuiTexture> editor_preview_texture;  // "template-preview"
  ImVec2 editor_preview_size{0, 0};                      // of editor_preview_texture, in pixels
  std::optional<sstv_library::DialogAnswer> background_dialog;
  // The clipart hashes of the preview key (see template_key); dropped whenever the key is empty.
  std::vector<ClipartHash> editor_clipart_hashes;

  // The picture to send and the canvas.
  std::optional<records::Template> composition;
  std::optional<sstv::RgbPicture> background_photo;
  std::optional<ElementRef> selection;
  std::optional<DragMode> drag_mode;
  ImVec2 drag_start{0, 0};
  ImVec2 drag_current{0, 0};
  bool new_text_frame = false;
  bool ctrl_v_down = false;
  std::string preview_stamp;  // empty forces a new render
  std::optional<ui::GuiTexture> preview_texture;
  ImVec2 preview_size{0, 0};  // of preview_texture, in pixels
  std::optional<std::pair<std::string, sstv::RgbPicture>> correspondent_picture;
  std::optional<std::pair<std::string, sstv::RgbPicture>> latest_received;
  FramePictures frame_pictures;
  // Bumped whenever an element is added to or removed from one of the composition's lists.
  std::uint64_t list_revision = 0;
  std::optional<FrameTarget> frame_awaiting_picture;
  std::optional<ClipartSwap> clipart_swap;
  // The user's cliparts read off the GUI thread at the gallery's first showing, while it lasts.
  std::optional<core::Receiver<sstv_cliparts::LoadedClipart>> clipart_loading;
  // Hashes of the composition's clipart bytes for the change stamp, by the bytes' address and
  // size; dropped whenever `preview_stamp` is empty.
  std::vector<ClipartHash> clipart_hashes;
  WindowInput window;  // filled by the shell before the frame
};

// The state at start-up: the first built-in template in the editor.
ComposerState open_composer();

// The picture becomes the background photo of the picture to send (rendered again at the next
// frame) and of the editor (not from a file of "backgrounds").
void set_send_background(ComposerState& composer, sstv::RgbPicture picture);
// Opens `tmpl` in the editor with its background photo from the library's "backgrounds"; a
// missing or refused photo is told in the library's `status`.
void load_template_background(ComposerState& composer, sstv_library::Library& library, records::Template tmpl);

// Saves the editor's template into the library (see sstv_library::save_template); on success the
// editor holds the saved copy, its change flag is cleared and the template previews are dropped.
core::Status save_template(ComposerState& composer, sstv_library::LibraryState& library, bool as_copy);

// What the transmit side sends as the current template: the editor's template with its background
// photo, no correspondent picture and no frame pictures (its frames show the placeholder).
image::RgbPicture render_for_tx(const ComposerState& composer, const sstv_library::Library& library,
                                const records::Contact& variables, core::TimePoint utc_now = core::now());

// ---- The picture to send -----------------------------------------------------------------------

// The first built-in template without its texts, banners and background file becomes the
// composition; the selection and the drag are cleared and a new render is forced.
void start_composition(ComposerState& composer);

// The normalized rectangle of an element of `composition` (text layers measured with their font at
// the picture's size); nothing when the index is past the end of its list.
std::optional<NormalizedRect> element_rect(const sstv_library::Library& library, const records::Template& composition,
                                           const records::Contact& variables, ElementRef element);
// The element under the normalized point, 0.012 of tolerance on every side: text layers, then
// cliparts, banners and picture frames, each list from its last element.
std::optional<ElementRef> hit_test(const sstv_library::Library& library, const records::Template& composition,
                                   const records::Contact& variables, float u, float v);
// Removes the element when its index exists; the selection is cleared in every case.
void delete_element(ComposerState& composer, ElementRef element);
// The drag rule of `mode` for a normalized movement (dx, dy) applied to the element, clamped.
void apply_drag(records::Template& composition, ElementRef element, DragMode mode, float dx, float dy);
// The text frame drawn over the normalized rectangle: "Texte" in white on black, size 80.
records::Banner new_banner(const NormalizedRect& rect);

// The pictures of the frames that name one, in frame order.
std::vector<std::string> frame_picture_ids(const records::Template& composition);
// Drops the frame pictures no frame names and loads the missing ones (a failure is tried again
// on the next call).
void refresh_frame_pictures(ComposerState& composer, const sstv_library::Library& library);
// The picture for frames without their own: the correspondent's, else the newest received picture
// (kept in `latest_received`); nothing when it cannot be read.
std::optional<std::pair<std::string, sstv::RgbPicture>> frame_picture(ComposerState& composer,
                                                                      const sstv_library::Library& library);
// The composition at the largest size of its proportions that fits the box; nothing without one.
std::optional<image::RgbPicture> render_composition(ComposerState& composer, const sstv_library::Library& library,
                                                    const records::Contact& variables, float max_width,
                                                    float max_height);
// The template's compact JSON without its clipart bytes, then the size and a hash of each
// clipart's bytes. `hashes` remembers the hashes by the bytes' address and size from the previous
// call and is replaced; empty it whenever the bytes may have changed in place.
std::string template_key(records::Template& tmpl, std::vector<ClipartHash>& hashes);
// What tells that the preview must be rendered again: the composition without its clipart bytes,
// a hash of each clipart's bytes, the frame picture's id and the template variables.
std::string change_stamp(ComposerState& composer, std::string_view frame_picture_id, const records::Contact& variables);

// The picture fitted by the library's import choice, stored as a new photo of "rero" under
// `title`, selected, and made the background photo of the picture to send. A failing store
// returns its text and changes nothing.
core::Status add_photo_as_background(ComposerState& composer, sstv_library::LibraryState& library,
                                     const image::RgbPicture& picture, std::string_view title, ui::GuiContext& gui);
// The picture fitted by the library's import choice (nothing done for Unchanged).
image::RgbPicture fit_by_import_choice(const sstv_library::Library& library, image::RgbPicture picture);
// The entry of an imported photo: a new id, the local date, mode "Import", the picture's size.
records::Entry import_entry(std::string title, const image::RgbPicture& picture);

}  // namespace sstv_composer
