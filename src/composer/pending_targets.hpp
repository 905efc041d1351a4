// The requests that wait for a pick in another window (a picture for a frame, a clipart for a
// text) name a list index; once the composition's lists change that index may name another element,
// so a target set before the change is dropped.
//
//   if (auto swap = sstv_composer::take_clipart_swap(composer)) …  // still the text that was chosen
#pragma once

#include <cstddef>
#include <optional>

#include "composer/sstv_composer.hpp"

namespace sstv_composer {

// The clipart target, taken (it is empty afterwards); nothing when it was stale or its element is
// gone.
std::optional<ClipartSwap> take_clipart_swap(ComposerState& composer);
// The clipart target dropped when it is stale or its element is gone; true when one is left.
bool keep_live_clipart_swap(ComposerState& composer);
// The frame waiting for a picture while it is still that frame; a stale target is dropped.
std::optional<std::size_t> live_frame_target(ComposerState& composer);

}  // namespace sstv_composer
