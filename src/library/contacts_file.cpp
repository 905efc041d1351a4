/*
 * Loads the correspondents from a JSON file in the data folder and saves them back to it. A read
 * ends in one of three ways: an empty result when the file is missing, a problem text when it
 * cannot be read or parsed, or a store with its invalid calls removed. Before reporting a problem,
 * the read tries to rename the file, so that a later save does not overwrite it.
 */
#include "library/contacts_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "core/callsign.hpp"
#include "core/file.hpp"
#include "core/time.hpp"

namespace contacts_file {

namespace fs = std::filesystem;

core::Status write_contacts_file(const fs::path& data_dir, const records::ContactStore& store,
                                 const sstv_library::SafeWriteSteps& steps) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return core::fail(sstv_library::error_text(ec));
  return sstv_library::write_json_safely(data_dir / kContactsFile, records::write_contact_store_json(store), steps);
}

core::Status write_contacts_file(const fs::path& data_dir, const records::ContactStore& store) {
  return write_contacts_file(data_dir, store, sstv_library::system_safe_write_steps());
}

namespace {

bool path_exists(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// A pipe or a device in the file's place is refused: opening or reading one could hold up the start.
core::Result<std::string> read_regular_file(const fs::path& path) {
  struct stat st{};
  // stat follows links, so a link to a pipe is refused too. Directories and paths that cannot be
  // examined go on to read_file, which gives the answer.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return core::fail(fmt::format("{} : pas un fichier ordinaire", path.string()));
  return core::read_file(path);
}

}  // namespace

ReadContacts read_contacts(const fs::path& data_dir) {
  const fs::path path = data_dir / kContactsFile;
  std::optional<std::string> problem;
  std::optional<records::ContactStore> store;
  struct stat st{};
  // lstat does not follow links, so a dangling link counts as a present file, not as a first
  // start.
  if (::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return {};  // a first start
  auto text = read_regular_file(path);
  if (!text) {
    problem = text.error();
  } else if (auto parsed = records::read_contact_store_map(*text); !parsed) {
    problem = parsed.error();
  } else {
    store = std::move(*parsed);
  }
  if (problem) {
    // Kept aside under a dated name, so that no later save replaces it (nor its backup).
    std::string status = fmt::format("Lecture des correspondants : {}", *problem);
    const std::string stamp = core::format_time(core::to_local(core::now()), "%Y%m%d-%H%M%S");
    // rename would replace an existing target, so a free name is looked for: a second failure
    // within the same second gets the suffix -2.
    for (int n = 1; n < 100; ++n) {
      const std::string name = n == 1 ? fmt::format("{}.illisible-{}", kContactsFile, stamp)
                                      : fmt::format("{}.illisible-{}-{}", kContactsFile, stamp, n);
      const fs::path aside = data_dir / name;
      if (path_exists(aside)) continue;
      if (::rename(path.c_str(), aside.c_str()) == 0) status += fmt::format(" • copie gardée : {}", name);
      break;
    }
    return {.store = std::nullopt, .problem = std::move(status)};
  }

  const std::size_t stored = store->recent.size();
  // Invalid calls go before the cut to 100, so they take no places from valid ones: 130 stored
  // with 10 invalid leaves 120, then the first 100.
  std::erase_if(store->recent, [](const records::Contact& c) { return !callsign::is_valid_callsign(c.other); });
  records::Contact& current = store->current;
  if (!current.other.empty() && !callsign::is_valid_callsign(current.other)) {
    current.qth.clear();
    current.other.clear();
    current.name.clear();
    current.dx_locator.clear();
    current.country.clear();
    current.report = "595";
  }
  if (store->recent.size() > kMaxRecentContacts) store->recent.resize(kMaxRecentContacts);
  // A failed write is ignored, since the trimmed store is returned anyway and the next read trims
  // again.
  if (store->recent.size() < stored) (void)write_contacts_file(data_dir, *store);
  return {.store = std::move(store), .problem = std::nullopt};
}

}  // namespace contacts_file
