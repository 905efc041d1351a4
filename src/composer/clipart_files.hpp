// The clipart gallery's pictures apart from the window: the three built-in shapes, the user's PNG
// files of "cliparts" (read off the GUI thread at the first showing), the import of any picture
// file into that folder and where a chosen clipart goes on the picture.
//
//   for (const auto& path : sstv_cliparts::list_clipart_files(data_dir / "cliparts")) …  // sorted, at most 128
//   auto stored = sstv_cliparts::import_clipart_file(data_dir, chosen);  // error text or the stored clipart
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "composer/sstv_cliparts.hpp"
#include "core/channel.hpp"
#include "core/result.hpp"

namespace sstv_cliparts {

inline constexpr std::size_t kMaxClipartFiles = 128;
inline constexpr std::size_t kMaxClipartFileBytes = std::size_t{16} << 20;
inline constexpr std::size_t kBuiltinSide = 96;
inline constexpr const char* kBuiltinNames[] = {"Cœur", "Flèche", "Cible radio"};
inline constexpr std::string_view kClipartTooBig = "Clipart limité à 16 Mo";
inline constexpr std::string_view kClipartKept =
    "Clipart conservé dans la galerie. Cliquez sa vignette pour le placer.";
inline constexpr std::string_view kClipartLimit = "16 cliparts maximum par composition.";
inline constexpr std::string_view kClipartSwapped = "Clipart placé à la place du texte.";

// Shape 0 (heart), 1 (arrow) or 2 (radio target) on a transparent width × height picture; any
// other number gives a transparent picture.
RgbaPicture draw_builtin_clipart(std::size_t width, std::size_t height, int shape);

// The paths of the folder's entries whose extension is exactly ".png", sorted by path, the first
// 128; entries that cannot be read are skipped and a missing or unreadable folder gives none.
std::vector<std::filesystem::path> list_clipart_files(const std::filesystem::path& folder);

// The name shown for a clipart file: its file name without the extension, malformed UTF-8 replaced.
std::string clipart_name(const std::filesystem::path& path);

// A clipart read from the folder and decoded, ready to be shown.
struct LoadedClipart {
  std::string name;
  std::vector<std::uint8_t> png;
  RgbaPicture picture;
};
// Reads and decodes the folder's cliparts in path order, sending each as it is ready; files that
// cannot be read, hold more than 16 MiB or do not decode are left out. Stops when the receiver is
// gone.
void load_clipart_folder(const std::filesystem::path& folder, core::Sender<LoadedClipart> sender);

// An imported clipart: as stored in "cliparts" and decoded.
struct StoredClipart {
  std::string name;
  std::vector<std::uint8_t> png;
  RgbaPicture picture;
  std::filesystem::path file;
};
// The picture file read (at most 16 MiB), decoded, encoded again as RGBA PNG and written to
// "cliparts" of the data folder as "<new picture id>-<name>.png"; the name is made safe so that the
// file stays in that folder. The first failure's text otherwise.
core::Result<StoredClipart> import_clipart_file(const std::filesystem::path& data_dir,
                                                const std::filesystem::path& source);

// Where a clipart of tw × th pixels goes on a W × H picture, as fractions: centred on and fitting
// the replaced text's rectangle (at least 0.03 wide), else a quarter of the width at (0.1, 0.1)
// with the height kept within 0.6.
struct Placement {
  float x = 0, y = 0, width = 0, height = 0;
};
struct Rect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
Placement clipart_placement(float picture_width, float picture_height, float tw, float th,
                            const std::optional<Rect>& target);

}  // namespace sstv_cliparts
