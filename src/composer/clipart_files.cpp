/*
 * Supplies the clipart gallery with pictures and works out where a chosen one goes. Built-in
 * shapes are computed pixel by pixel; folder files are listed, read under a size limit, decoded
 * and sent one by one through a channel; an imported file is decoded, encoded again as PNG and
 * stored beside them. Nothing here touches the window, so the folder loading can run on another
 * thread. Placement is plain arithmetic in fractions of the picture.
 */
#include "composer/clipart_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "core/file.hpp"
#include "core/file_name.hpp"
#include "core/text.hpp"
#include "library/gallery_storage.hpp"
#include "library/library.hpp"

namespace sstv_cliparts {

namespace {

// Tests one pixel against a shape laid out for a 96-pixel square: (48, 48) is the origin, 40
// pixels make one unit and v points up. Coordinates are not scaled, so a larger picture adds a
// margin instead of enlarging the shape.
bool builtin_pixel(int shape, int x, int y) {
  const float u = (static_cast<float>(x) - 48.0f) / 40.0f;
  const float v = (48.0f - static_cast<float>(y)) / 40.0f;
  switch (shape) {
    // The heart curve (u² + v² − 0.65)³ < u²v³. At the centre the left side is about −0.27 and the
    // right side 0, so the pixel is inside.
    case 0: {
      const float a = u * u + v * v - 0.65f;
      return a * a * a < u * u * v * v * v;
    }
    // A shaft joined to a triangular head: at x = 48 the head covers rows 9 to 87, and at x = 87
    // only row 48.
    case 1: return (x >= 11 && x <= 59 && y >= 37 && y <= 58) || (x >= 48 && x <= 87 && std::abs(y - 48) < 88 - x);
    // An outer ring of radius 0.63 to 0.77, an inner one of 0.29 to 0.41 and a dot below 0.12,
    // thus about 25 to 31, 12 to 16 and 5 pixels.
    case 2: {
      const float r = std::sqrt(u * u + v * v);
      return std::abs(r - 0.7f) < 0.07f || r < 0.12f || std::abs(r - 0.35f) < 0.06f;
    }
    default: return false;
  }
}

// Indexed by shape, so the rows must follow the cases of builtin_pixel.
constexpr std::uint8_t kBuiltinColours[3][3] = {{235, 55, 75}, {255, 210, 40}, {40, 220, 240}};

// The length test leaves out a file called just ".png". Case matters: "A.PNG" is not listed.
bool is_png_name(const std::string& name) { return name.size() > 4 && name.ends_with(".png"); }

// The limit holds during the read itself. The listing leaves out folders only, so a path need not
// be a regular file.
core::Result<std::string> read_limited(const std::filesystem::path& path) {
  return core::read_whole(path, {.max_bytes = kMaxClipartFileBytes, .too_big = kClipartTooBig, .non_blocking = true});
}

}  // namespace

RgbaPicture draw_builtin_clipart(std::size_t width, std::size_t height, int shape) {
  RgbaPicture out;
  out.width = width;
  out.height = height;
  out.rgba.assign(width * height * 4, 0);
  // Must precede the loop, as the shape also indexes the colour table.
  if (shape < 0 || shape > 2) return out;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      if (!builtin_pixel(shape, static_cast<int>(x), static_cast<int>(y))) continue;
      std::uint8_t* p = &out.rgba[(y * width + x) * 4];
      p[0] = kBuiltinColours[shape][0];
      p[1] = kBuiltinColours[shape][1];
      p[2] = kBuiltinColours[shape][2];
      p[3] = 255;
    }
  }
  return out;
}

std::vector<std::filesystem::path> list_clipart_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> paths;
  sstv_library::DirListing listing(folder);
  if (!listing.ok()) return paths;
  while (auto item = sstv_library::next_dir_entry(listing))
    if (item->kind != sstv_library::DirListing::Item::Kind::Folder && is_png_name(item->name))
      paths.push_back(folder / item->name);
  // Sorted before the cut, so the same 128 files are kept whatever order the system lists them in.
  std::sort(paths.begin(), paths.end());
  if (paths.size() > kMaxClipartFiles) paths.resize(kMaxClipartFiles);
  return paths;
}

std::string clipart_name(const std::filesystem::path& path) { return core::sanitize_utf8(path.stem().string()); }

// The sender is owned by this call: when it returns, the channel closes and the receiver learns
// that the folder is finished.
void load_clipart_folder(const std::filesystem::path& folder, core::Sender<LoadedClipart> sender) {
  for (const std::filesystem::path& path : list_clipart_files(folder)) {
    auto bytes = read_limited(path);
    if (!bytes) continue;
    std::vector<std::uint8_t> png(bytes->begin(), bytes->end());
    auto picture = decode_clipart_png(png);
    if (!picture) continue;
    if (!sender.send(LoadedClipart{clipart_name(path), std::move(png), std::move(*picture)})) return;
  }
}

// Everything that depends on the source is done before the folder is created, so an unreadable or
// undecodable file leaves no trace on disk. Because of the new encoding the stored file is a PNG
// even when a JPEG was chosen.
core::Result<StoredClipart> import_clipart_file(const std::filesystem::path& data_dir,
                                                const std::filesystem::path& source) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(source, ec);
  if (ec) return core::fail(sstv_library::error_text(ec));
  if (size > kMaxClipartFileBytes) return core::fail(std::string(kClipartTooBig));
  // The limit applies again here, since the file may have grown after its size was asked.
  auto bytes = read_limited(source);
  if (!bytes) return core::fail(bytes.error());
  const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  auto picture = decode_clipart_png(view);
  if (!picture) return core::fail(picture.error());
  auto png = encode_clipart_png(*picture);
  if (!png) return core::fail(png.error());
  const std::string name = clipart_name(source);
  const std::filesystem::path folder = data_dir / "cliparts";
  std::filesystem::create_directories(folder, ec);
  if (ec) return core::fail(sstv_library::error_text(ec));
  // One name for the file: the id, "-" and the clipart's name cannot be read as a path.
  const std::filesystem::path file =
      folder / core::safe_file_name(sstv_library::new_picture_id() + "-" + name + ".png", "clipart.png");
  const std::string_view out(reinterpret_cast<const char*>(png->data()), png->size());
  if (auto written = core::write_file_atomic(file, out); !written) return core::fail(written.error());
  return StoredClipart{name, std::move(*png), std::move(*picture), file};
}

Placement clipart_placement(float picture_width, float picture_height, float tw, float th,
                            const std::optional<Rect>& target) {
  // Height fraction per width fraction that keeps the clipart's proportions. A 96 × 96 clipart on
  // a 320 × 256 picture gives 1.25: width 0.25 and height 0.3125 are both 80 pixels.
  const float g = (picture_width / picture_height) * th / std::max(tw, 1.0f);
  Placement p;
  if (target) {
    const float across = target->x1 - target->x0, down = (target->y1 - target->y0) / g;
    // With g = 1.25, a text 0.6 wide and 0.2 high allows widths of 0.6 and 0.16; the smaller fits
    // both ways. A NaN, such as 0 / 0 for a flat text and a clipart without height, gives way to
    // the other value.
    float w = std::isnan(down) ? across : std::isnan(across) ? down : std::min(across, down);
    if (std::isnan(w) || w < 0.03f) w = 0.03f;
    p.width = w;
    p.height = g * w;
    p.x = std::max((target->x0 + target->x1) / 2 - w / 2, 0.0f);
    p.y = std::max((target->y0 + target->y1) / 2 - p.height / 2, 0.0f);
    return p;
  }
  // Shrinks both sides alike when the height would pass 0.6. With g = 5 the height would be 1.25,
  // so j is 0.48 and the result is 0.12 × 0.6.
  const float j = std::min(0.6f / (g * 0.25f), 1.0f);
  p.width = 0.25f * j;
  p.height = g * 0.25f * j;
  p.x = p.y = 0.1f;
  return p;
}

}  // namespace sstv_cliparts
