// The pass a gallery picture was received in, stored in its entry after a recorded pass.
#pragma once

#include <string_view>

#include "core/result.hpp"
#include "library/library.hpp"
#include "records/entry.hpp"

namespace sstv_library {

// Stores `link` as the `pass` of the first entry with `id` and rewrites its sidecar. True when an
// entry took the link (the caller then refreshes the pass variables); false, a success, when no entry
// has the id. A failed rewrite returns its text; the entry in memory keeps the link.
core::Result<bool> link_entry_to_pass(Library& library, std::string_view id, records::PassLink link);

}  // namespace sstv_library
