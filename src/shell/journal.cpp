/*
 * Cuts the journal back on request, since push never trims.
 */
#include "shell/journal.hpp"

namespace quelmar {

void EventJournal::trim() {
  if (lines_.size() <= kCapacity) return;
  // With 203 lines, the first 3 go.
  lines_.erase(lines_.begin(), lines_.end() - static_cast<std::ptrdiff_t>(kCapacity));
}

}  // namespace quelmar
