/*
 * Moves a pass link into the first gallery entry with the given id and saves that entry, answering
 * false when the id is unknown.
 */
#include "library/entry_pass_link.hpp"

#include <utility>

#include "library/gallery_storage.hpp"

namespace sstv_library {

core::Result<bool> link_entry_to_pass(Library& library, std::string_view id, records::PassLink link) {
  for (records::Entry& entry : library.entries) {
    if (entry.id != id) continue;
    entry.pass = std::move(link);
    if (auto saved = save_entry(library, entry); !saved) return core::fail(saved.error());
    return true;
  }
  return false;
}

}  // namespace sstv_library
