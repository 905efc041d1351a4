/*
 * Lists the files of one folder that carry a wanted extension, newest first. scan_folder reads
 * each matching entry's time once and keeps it beside the path, so sorting compares fixed values
 * without going back to the disk; the times are dropped at the end.
 */
#include "workshop/folder_scan.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/text.hpp"

namespace drm_workshop {

namespace fs = std::filesystem;

bool has_listed_extension(const fs::path& path, const std::vector<std::string>& extensions) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // "photo.JPG" goes on with "JPG", while "photo" and ".jpg" are refused here.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  if (!core::is_valid_utf8(extension)) return false;
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](const std::string& e) { return core::iequals_ascii(extension, e); });
}

std::vector<fs::path> scan_folder(const fs::path& folder, const std::vector<std::string>& extensions) {
  std::vector<std::pair<fs::path, fs::file_time_type>> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  const fs::file_time_type epoch = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
  // On an error increment(ec) ends the walk instead of throwing, and the files found so far are
  // still sorted and returned.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    if (!has_listed_extension(path, extensions)) continue;
    // An error code of its own, so that an unreadable time does not end the walk through `ec`.
    std::error_code time_ec;
    const fs::file_time_type time = fs::last_write_time(path, time_ec);
    found.emplace_back(path, time_ec ? epoch : time);
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<fs::path> paths;
  paths.reserve(found.size());
  for (auto& [path, time] : found) paths.push_back(std::move(path));
  return paths;
}

}  // namespace drm_workshop
