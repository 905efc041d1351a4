/*
 * Readies the picture to send for a reply: build_reply fills in only what is missing, a
 * composition or a frame, then selects the first frame and forces a new render. picture_to_send
 * hands composer fields to the galleries together with build_reply as a callback.
 */
#include "composer/sstv_reply.hpp"

#include <algorithm>

#include "library/builtin_templates.hpp"

namespace sstv_reply {

void build_reply(sstv_composer::ComposerState& composer, sstv_library::LibraryState& library) {
  if (!composer.composition) {
    // The reply preset by its id: the built-in list does not keep it first.
    const auto builtins = sstv_composer::builtin_templates();
    const auto preset =
        std::find_if(builtins.begin(), builtins.end(), [](const records::Template& t) { return t.id == kReplyPreset; });
    // The preset is cloned, so edits leave the built-in list alone; the fallback needs that list
    // to be non-empty.
    composer.composition = records::clone_template(preset != builtins.end() ? *preset : builtins.front());
    composer.selection.reset();
    composer.drag_mode.reset();
    composer.preview_stamp.clear();
    ++composer.list_revision;
  }
  auto& frames = composer.composition->frames;
  if (frames.empty()) {
    records::PictureFrame frame = sstv_composer::reply_picture_frame();
    frame.empty = false;
    frames.push_back(frame);
    ++composer.list_revision;
  }
  // Index 0 is valid here, because an empty frame list has just received one.
  composer.selection = sstv_composer::ElementRef{sstv_composer::ElementKind::Frame, 0};
  composer.preview_stamp.clear();
  library.status = kReplyReady;
}

sstv_library::PictureToSend picture_to_send(sstv_composer::ComposerState& composer, sstv_library::LibraryState& library,
                                            records::Contact& contact,
                                            const std::optional<records::PassLink>& pass_context) {
  // The lambda captures by reference, so composer and library must outlive the result.
  return {composer.background_photo,
          composer.preview_stamp,
          composer.correspondent_picture,
          contact,
          pass_context,
          [&composer, &library] { build_reply(composer, library); }};
}

}  // namespace sstv_reply
