/*
 * Carries a picture out of the program through the clipboard, a mail or the desktop's own openers.
 * Clipboard copies pass through RGBA, are checked for size and leave as PNG. Mailing writes a JPEG
 * first and only then starts the mail program, since a mailto link carries just subject and body
 * and the user attaches the file by hand. Desktop calls go through the small wrappers at the end,
 * which return the platform's status.
 */
#include "library/share.hpp"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/file.hpp"
#include "core/text.hpp"
#include "image/image_export.hpp"
#include "platform/clipboard.hpp"
#include "platform/desktop.hpp"

namespace share {

// Expects picture.rgb to hold width × height × 3 bytes; the loop relies on it. Alpha is set to
// fully opaque.
std::vector<std::uint8_t> rgb_to_rgba(const sstv::RgbPicture& picture) {
  const std::size_t n = picture.width * picture.height;
  std::vector<std::uint8_t> out(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    out[4 * i] = picture.rgb[3 * i];
    out[4 * i + 1] = picture.rgb[3 * i + 1];
    out[4 * i + 2] = picture.rgb[3 * i + 2];
    out[4 * i + 3] = 255;
  }
  return out;
}

core::Status set_clipboard_image(std::size_t width, std::size_t height, std::span<const std::uint8_t> rgba) {
  // The limits on the sides are tested before the product, which therefore fits in a 64-bit size,
  // and they also keep the casts to int below in range.
  if (width < 1 || height < 1 || width > 65535 || height > 65535 || rgba.size() != width * height * 4)
    return core::fail("Image invalide pour le presse-papiers");
  std::vector<std::uint8_t> rgb(width * height * 3);
  for (std::size_t i = 0; i < width * height; ++i) {
    rgb[3 * i] = rgba[4 * i];
    rgb[3 * i + 1] = rgba[4 * i + 1];
    rgb[3 * i + 2] = rgba[4 * i + 2];
  }
  auto png = image::encode_png(static_cast<int>(width), static_cast<int>(height), rgb);
  if (!png) return core::fail(png.error());
  return clipboard::write("image/png", std::move(*png));
}

core::Status copy_rgb_to_clipboard(const sstv::RgbPicture& picture) {
  return set_clipboard_image(picture.width, picture.height, rgb_to_rgba(picture));
}

std::string mail_file_stem(std::string_view name) {
  std::string stem;
  bool named = false;  // a stem of "_" and "-" alone says nothing: the default name instead
  std::size_t pos = 0;
  // Counts characters, not bytes, so an accented letter uses one of the 60 places and is never cut
  // in half. "Été 14/07" becomes "Été_14_07", while "!!" would become "__" and gives the default
  // name.
  for (int count = 0; count < 60 && pos < name.size(); ++count) {
    const auto cp = core::next_code_point(name, pos);
    const bool alnum = cp && u_isalnum(static_cast<UChar32>(*cp));
    named = named || alnum;
    if (alnum || (cp && *cp == U'-'))
      core::append_utf8(stem, *cp);
    else
      stem += '_';
  }
  return named ? stem : "image-sstv";
}

std::string mail_link(std::string_view subject, std::string_view body) {
  std::string crlf;
  for (const char c : body) {
    // Expects bare line feeds in the body, each of which gains a carriage return before the
    // encoding.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return "mailto:?subject=" + core::percent_encode(subject) + "&body=" + core::percent_encode(crlf);
}

core::Result<std::filesystem::path> mail_picture(const std::filesystem::path& data_root,
                                                 const sstv::RgbPicture& picture, std::string_view file_name,
                                                 std::string_view subject, std::string_view body) {
  const auto folder = data_root / kMailFolder;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return core::fail(core::errno_text(ec));
  const auto path = folder / (mail_file_stem(file_name) + ".jpg");
  {
    // System calls, not a stream: a failed stream does not say why, and errno after it may be stale.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return core::fail(core::errno_text(errno));
    auto jpeg = image::encode_jpeg(static_cast<int>(picture.width), static_cast<int>(picture.height), picture.rgb,
                                   kMailJpegQuality);
    if (!jpeg) {
      ::close(fd);
      return core::fail(jpeg.error());
    }
    if (auto written = core::write_all(fd, *jpeg); !written) {
      ::close(fd);
      return core::fail(written.error());
    }
    // The result of close counts too, because some file systems report a failed write only there.
    if (::close(fd) != 0) return core::fail(core::errno_text(errno));
  }
  (void)copy_rgb_to_clipboard(picture);  // the mail goes on without it
  // The JPEG is complete and closed by now. If no mail program opens, the file stays in place but
  // the folder is not shown.
  if (auto opened = open_mail_link(mail_link(subject, body)); !opened)
    return core::fail("Logiciel de mail introuvable : " + opened.error());
  (void)show_in_folder(path);
  return path;
}

core::Status open_mail_link(std::string link) {
  // Only the mailto scheme passes; any other link is refused before it reaches the desktop.
  if (!core::starts_with(link, "mailto:")) return core::fail(fmt::format("Lien de mail refusé : {}", link));
  return desktop::open(link);
}

core::Status open_with_explorer(std::string_view target) { return desktop::open_address_or_path(target); }

core::Status open_folder(const std::filesystem::path& path) { return desktop::open_folder(path); }

core::Status show_in_folder(const std::filesystem::path& file) {
  std::error_code ec;
  // A bare file name has an empty parent path, so the path is made absolute first. The overload
  // with an error code does not throw on a file system error.
  return open_folder(std::filesystem::absolute(file, ec).parent_path());
}

}  // namespace share
