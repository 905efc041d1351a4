// The correspondents' file "correspondants.json" in the data folder: the current correspondent and
// the recent ones, written with the safe JSON write. The library reads it once at start-up.
#pragma once

#include "core/result.hpp"
#include "library/gallery_storage.hpp"
#include "library/library.hpp"

namespace sstv_qso {

// Creates the data folder when needed and writes the store (the memory-only pass texts are not
// stored). The first failing step's text, without prefix; the previous file is then intact.
core::Status write_contacts_file(const sstv_library::Library& library);
core::Status write_contacts_file(const sstv_library::Library& library, const sstv_library::SafeWriteSteps& steps);

// Forces the picture to send and the editor to render again with the new variables, drops the
// "overlay-" previews, then writes the file; a failure goes to `status`.
void save_contacts(sstv_library::Library& library);

}  // namespace sstv_qso
