// The correspondents' file "correspondants.json" in the data folder: the current correspondent and
// the recent ones, written with the safe JSON write, read once at start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "library/gallery_storage.hpp"
#include "records/contact.hpp"

namespace contacts_file {

inline constexpr std::size_t kMaxRecentContacts = 100;
inline constexpr std::string_view kContactsFile = "correspondants.json";

// Creates the data folder when needed and writes the store (the memory-only pass texts are not
// stored). The first failing step's text, without prefix; the previous file is then intact.
core::Status write_contacts_file(const std::filesystem::path& data_dir, const records::ContactStore& store);
core::Status write_contacts_file(const std::filesystem::path& data_dir, const records::ContactStore& store,
                                 const sstv_library::SafeWriteSteps& steps);

// What start-up reads: the store (absent when there is no file, or it cannot be read), and the
// text of a failure ("Lecture des correspondants : …", the file then kept aside under a dated
// name). Remembered correspondents with an invalid call are dropped, a current one with an invalid
// call is cleared, at most 100 are kept; a store so trimmed is written back.
struct ReadContacts {
  std::optional<records::ContactStore> store;
  std::optional<std::string> problem;
};
ReadContacts read_contacts(const std::filesystem::path& data_dir);

}  // namespace contacts_file
