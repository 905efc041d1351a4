// The reply to an OM with his picture: the composition of the picture to send made ready for it
// (the reply preset when there is none, a frame for the OM's picture when it has none), and the
// library's gallery choices wired to the composer.
#pragma once

#include <optional>
#include <string_view>

#include "composer/sstv_composer.hpp"
#include "library/gallery_actions.hpp"
#include "library/library_state.hpp"
#include "records/contact.hpp"
#include "records/entry.hpp"

namespace sstv_reply {

inline constexpr std::string_view kReplyPreset = "reply-picture";
inline constexpr const char* kReplyReady =
    "Réponse prête : placer le cadre et les textes à la souris, puis préparer le signal.";

// Without a composition the built-in reply preset is installed; without a
// picture frame one is added at (0.52, 0.30), 0.42 × 0.42; the first frame is selected, the
// picture to send is rendered again and `status` says the reply is ready. Nothing fails.
void build_reply(sstv_composer::ComposerState& composer, sstv_library::LibraryState& library);

// What the galleries change of the picture to send: the composer's fields, the correspondent's
// pass variables, and build_reply after the OM's picture was chosen. Refers to its arguments.
sstv_library::PictureToSend picture_to_send(sstv_composer::ComposerState& composer, sstv_library::LibraryState& library,
                                            records::Contact& contact,
                                            const std::optional<records::PassLink>& pass_context);

}  // namespace sstv_reply
