// How a picture leaves the program: onto the clipboard, into a mail (a JPEG copy in the mail
// folder, the picture on the clipboard, a new mail in the user's mail program, the folder shown),
// and opening a folder, a file or a web address. Every failure is a text for the status line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "image/picture.hpp"

namespace share {

inline constexpr std::string_view kMailFolder = "A envoyer par mail";
inline constexpr int kMailJpegQuality = 90;

std::vector<std::uint8_t> rgb_to_rgba(const sstv::RgbPicture& picture);
// Offered as image/png; the alpha is not kept.
core::Status set_clipboard_image(std::size_t width, std::size_t height, std::span<const std::uint8_t> rgba);
core::Status copy_rgb_to_clipboard(const sstv::RgbPicture& picture);

// At most the first 60 characters, letters and digits of any script and "-" kept, every other
// character "_"; "image-sstv" when no letter or digit is left.
std::string mail_file_stem(std::string_view name);
// "mailto:?subject=…&body=…", both percent-encoded, the body's line breaks as CR LF.
std::string mail_link(std::string_view subject, std::string_view body);

// Writes <data_root>/A envoyer par mail/<stem>.jpg (quality 90, replacing a file of that name),
// copies the picture, opens the mail link, then the folder. Returns the JPEG's path.
core::Result<std::filesystem::path> mail_picture(const std::filesystem::path& data_root,
                                                 const sstv::RgbPicture& picture, std::string_view file_name,
                                                 std::string_view subject, std::string_view body);

// A "mailto:" link to the mail program.
core::Status open_mail_link(std::string link);
// A web address (http, https) or an existing path; anything else starts nothing.
core::Status open_with_explorer(std::string_view target);
// An existing folder or file, opened as it is.
core::Status open_folder(const std::filesystem::path& path);
// The folder that holds `file`: what selecting a file in the file manager becomes here.
core::Status show_in_folder(const std::filesystem::path& file);

}  // namespace share
