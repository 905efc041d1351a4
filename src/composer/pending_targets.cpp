/*
 * Checks a waiting target against the composition before its index is used. A target is live while
 * its recorded revision equals list_revision and its index lies within the list; otherwise it is
 * cleared on the spot. Taking the clipart target uses it up, whereas asking for the frame target
 * leaves it waiting.
 */
#include "composer/pending_targets.hpp"

#include <utility>

namespace sstv_composer {

namespace {

bool element_exists(const records::Template& t, ElementRef e) {
  switch (e.kind) {
    case ElementKind::TextLayer: return e.index < t.layers.size();
    case ElementKind::Clipart: return e.index < t.cliparts.size();
    case ElementKind::Banner: return e.index < t.banners.size();
    case ElementKind::Frame: return e.index < t.frames.size();
  }
  // Reached only for a kind outside the four cases, which then counts as gone.
  return false;
}

}  // namespace

bool keep_live_clipart_swap(ComposerState& composer) {
  const auto& swap = composer.clipart_swap;
  if (!swap) return false;
  if (swap->revision != composer.list_revision || !composer.composition ||
      !element_exists(*composer.composition, swap->element)) {
    composer.clipart_swap.reset();
    return false;
  }
  return true;
}

std::optional<ClipartSwap> take_clipart_swap(ComposerState& composer) {
  if (!keep_live_clipart_swap(composer)) return std::nullopt;
  // The check comes first, so a value returned here has an index that is valid for its list.
  return std::exchange(composer.clipart_swap, std::nullopt);
}

std::optional<std::size_t> live_frame_target(ComposerState& composer) {
  const auto& target = composer.frame_awaiting_picture;
  if (!target) return std::nullopt;
  if (target->revision != composer.list_revision || !composer.composition ||
      target->index >= composer.composition->frames.size()) {
    composer.frame_awaiting_picture.reset();
    return std::nullopt;
  }
  return target->index;
}

}  // namespace sstv_composer
