// Reading one listed folder of the workshops: the files whose last extension is one of a list,
// newest first.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace drm_workshop {

// The name has an extension (after its last point, that point not the first character) that is
// valid UTF-8 and equals one of `extensions` (lower case) without regard to ASCII case.
bool has_listed_extension(const std::filesystem::path& path, const std::vector<std::string>& extensions);

// The matching files of `folder`, newest last-write time first; equal times keep the order in
// which the folder listed them; a time that cannot be read counts as 1 January 1970. A folder that
// cannot be read gives nothing, an entry that cannot be read is skipped.
std::vector<std::filesystem::path> scan_folder(const std::filesystem::path& folder,
                                               const std::vector<std::string>& extensions);

}  // namespace drm_workshop
