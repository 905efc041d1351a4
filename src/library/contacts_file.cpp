#include "library/contacts_file.hpp"

#include <fmt/format.h>

namespace sstv_qso {

namespace fs = std::filesystem;

core::Status write_contacts_file(const sstv_library::Library& library, const sstv_library::SafeWriteSteps& steps) {
  std::error_code ec;
  fs::create_directories(library.data_dir, ec);
  if (ec) return core::fail(sstv_library::error_text(ec));
  records::ContactStore store{library.current_contact, library.recent_contacts};
  return sstv_library::write_json_safely(library.data_dir / sstv_library::kContactsFile,
                                         records::write_contact_store_json(store), steps);
}

core::Status write_contacts_file(const sstv_library::Library& library) {
  return write_contacts_file(library, sstv_library::system_safe_write_steps());
}

void save_contacts(sstv_library::Library& library) {
  library.composer.preview_stamp.clear();
  library.editor_preview_key.clear();
  std::erase_if(library.textures, [](const auto& item) { return item.first.starts_with("overlay-"); });
  if (auto written = write_contacts_file(library); !written)
    library.status = fmt::format("Enregistrement du correspondant : {}", written.error());
}

}  // namespace sstv_qso
