// The picture composer's state: the template being edited with its background photo and preview,
// and the canvas of the picture to send. Owned by the application, used on the GUI thread only.
//
//   ComposerState composer = sstv_composer::open_composer();  // the first built-in template
//   sstv_composer::set_send_background(composer, picture);   // a received picture as background
//   if (auto saved = sstv_composer::save_template(composer, library, false); !saved) …
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <imgui.h>

#include "composer/template_render.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "image/picture.hpp"
#include "library/library.hpp"
#include "library/library_state.hpp"
#include "records/contact.hpp"
#include "records/template.hpp"
#include "ui/texture.hpp"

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

struct ComposerState {
  // The template editor.
  records::Template editor_template;
  std::optional<sstv::RgbPicture> editor_background;
  bool editor_changed = false;
  std::string editor_preview_key;              // empty forces a new preview
  std::optional<ElementRef> editor_selection;  // a banner of editor_template
  std::string editor_export_path;
  std::optional<ui::GuiTexture> editor_preview_texture;  // "template-preview"
  std::optional<sstv_library::DialogAnswer> background_dialog;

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
  std::optional<std::pair<std::string, sstv::RgbPicture>> correspondent_picture;
  std::optional<std::pair<std::string, sstv::RgbPicture>> latest_received;
  std::map<std::string, sstv::RgbPicture> frame_pictures;
  std::optional<std::size_t> frame_awaiting_picture;
  std::optional<std::pair<ElementRef, NormalizedRect>> clipart_swap;
  std::optional<std::pair<ImTextureID, float>> tx_progress;
};

// The state at start-up: the first built-in template in the editor.
ComposerState open_composer();

// The editor's background photo from a picture (not from a file of "backgrounds").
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

}  // namespace sstv_composer
