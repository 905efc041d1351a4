// The picture files of a listed folder as the thumbnail grid handles them: thumbnail and drawn
// sizes, paging, deleting a picture with the files saved under its stem, and the report mail of a
// received picture. No window.
//
//   auto gone = drm_workshop::remove_picture_files(folder, {"png"}, folder / "x.png");
//   if (!gone) status = gone.error();   // "Fichier hors de la galerie" or the system's reason
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "workshop/rx_objects.hpp"

namespace drm_workshop {

inline constexpr std::size_t kThumbnailsPerPage = 18;
inline constexpr float kThumbnailMaxSide = 160.0f;   // pixels of the texture
inline constexpr float kThumbnailDrawnSide = 92.0f;  // points on screen

inline constexpr std::string_view kOutsideGallery = "Fichier hors de la galerie";

// The thumbnail texture of a w × h picture: at most 160 on its longer side, never enlarged, each
// side truncated and at least 1.
std::pair<std::size_t, std::size_t> thumbnail_size(std::size_t width, std::size_t height);
// The picture button: longer side 92 points, the picture's proportions.
std::pair<float, float> thumbnail_drawn_size(float width, float height);

// ⌈entries ÷ 18⌉.
std::size_t page_count(std::size_t entries);
// `page` pulled back to the last page (0 when there is none).
std::size_t clamp_page(std::size_t page, std::size_t entries);

// Whether `parent` and `folder` name the same path element by element (empty elements, such as a
// trailing separator's, ignored; nothing resolved).
bool same_folder(const std::filesystem::path& parent, const std::filesystem::path& folder);

// The files that go with a deleted picture: in `folder`, its stem followed by ".jp2", ".jpg",
// ".jpeg", ".png", ".bmp", ".rs1" to ".rs4" and ".bin", in that order, except the picture itself
// and those whose extension is listed (`extensions`: they are pictures of their own). Only the
// names; whether they exist is not asked.
std::vector<std::filesystem::path> companion_candidates(const std::filesystem::path& folder,
                                                        const std::vector<std::string>& extensions,
                                                        const std::filesystem::path& picture);

// Deletes `picture` when its parent is `folder`, then its companions that exist (their failures
// ignored). A symbolic link is removed itself, never what it points to. Fails with
// "Fichier hors de la galerie" (nothing deleted) or the system's reason (companions left).
core::Status remove_picture_files(const std::filesystem::path& folder, const std::vector<std::string>& extensions,
                                  const std::filesystem::path& picture);

// The status text of a multiple deletion.
std::string deletion_message(std::size_t deleted, const std::optional<std::string>& last_error);

// The report mail of a received picture. The texts say "DRM" in the Turbo workshop too.
struct ReportMail {
  std::string subject;
  std::string body;  // lines joined with "\n"
};
ReportMail describe_reception(const std::optional<QsoContext>& context, std::size_t width, std::size_t height,
                              std::string_view station_callsign);

}  // namespace drm_workshop
