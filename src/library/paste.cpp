/*
 * Looks for a picture in the clipboard, from image data to a file path, and returns the first
 * usable answer or a hint.
 */
#include "library/paste.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "core/text.hpp"
#include "image/image_load.hpp"
#include "library/clipboard_image.hpp"
#include "platform/clipboard.hpp"

namespace sstv_library {

core::Result<sstv::RgbPicture> paste_picture_from_clipboard() {
  // The outer test asks whether there is a picture at all, the inner one whether reading it
  // failed.
  if (auto picture = clipboard_image::clipboard_picture()) {
    if (!*picture) return core::fail(picture->error());
    return clipboard_image::image_from_clipboard(**picture, {0, 0, 0});
  }
  if (auto bitmap = clipboard_image::decode_dib()) return bitmap;
  if (auto files = clipboard::file_list(); files && !files->empty()) return load_image_rgb(files->front());
  if (auto text = clipboard::text()) {
    std::string_view path = core::trim(*text);
    while (!path.empty() && path.front() == '"') path.remove_prefix(1);
    while (!path.empty() && path.back() == '"') path.remove_suffix(1);
    // With the error code, a path that cannot be examined counts as no file instead of throwing.
    std::error_code ec;
    if (!path.empty() && path.find('\0') == std::string_view::npos &&
        std::filesystem::is_regular_file(std::filesystem::path(path), ec))
      return load_image_rgb(std::filesystem::path(path));
  }
  return core::fail(std::string(kPasteHint));
}

}  // namespace sstv_library
