/*
 * Holds the arithmetic, path rules and texts behind the thumbnail grid and the report mail,
 * working on the values passed in and keeping no state. Only deletion touches the disk:
 * `remove_picture_files` checks the folder with `same_folder`, unlinks the picture, then goes
 * through the names from `companion_candidates`. Paging rests on `page_count`, which `clamp_page`
 * also uses, so both agree on which page is the last.
 */
#include "workshop/picture_files.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "core/file.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace drm_workshop {

namespace fs = std::filesystem;

// 640 × 480 has a scale of 160 / 640 = 0.25 and gives 160 × 120; 100 × 50 keeps its size because
// the scale stops at 1.
std::pair<std::size_t, std::size_t> thumbnail_size(std::size_t width, std::size_t height) {
  const std::size_t longer = std::max(width, height);
  // Two zero sides would divide by zero below.
  if (longer == 0) return {1, 1};
  const double scale = std::min(static_cast<double>(kThumbnailMaxSide) / static_cast<double>(longer), 1.0);
  const auto side = [scale](std::size_t n) {
    // For 1000 × 3 the short side is 3 × 0.16 = 0.48, truncated to 0 and raised to 1.
    return std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(n) * scale));
  };
  return {side(width), side(height)};
}

// Unlike the texture's size, this one also enlarges: 40 × 20 is drawn at 92 × 46.
std::pair<float, float> thumbnail_drawn_size(float width, float height) {
  const float longer = std::max(width, height);
  if (longer <= 0.0f) return {0.0f, 0.0f};
  return {kThumbnailDrawnSide * width / longer, kThumbnailDrawnSide * height / longer};
}

// Adding 17 before the division rounds up: 18 entries give 35 / 18 = 1 page, 19 give 36 / 18 = 2,
// none gives 0.
std::size_t page_count(std::size_t entries) { return (entries + kThumbnailsPerPage - 1) / kThumbnailsPerPage; }

// Pages count from 0: when 19 entries shrink to 18, page 1 becomes page 0. The zero case is apart
// because `pages - 1` would wrap around.
std::size_t clamp_page(std::size_t page, std::size_t entries) {
  const std::size_t pages = page_count(entries);
  return pages == 0 ? 0 : std::min(page, pages - 1);
}

bool same_folder(const fs::path& parent, const fs::path& folder) {
  std::vector<fs::path> a, b;
  for (const fs::path& e : parent)
    if (!e.empty()) a.push_back(e);
  for (const fs::path& e : folder)
    if (!e.empty()) b.push_back(e);
  return a == b;
}

// For x.jpg with "png" listed, the result is x.jp2, x.jpeg, x.bmp, x.rs1 to x.rs4 and x.bin.
std::vector<fs::path> companion_candidates(const fs::path& folder, const std::vector<std::string>& extensions,
                                           const fs::path& picture) {
  static constexpr std::string_view kCompanions[] = {"jp2", "jpg", "jpeg", "png", "bmp",
                                                     "rs1", "rs2", "rs3",  "rs4", "bin"};
  const std::string stem = picture.stem().string();
  std::vector<fs::path> out;
  for (const std::string_view ext : kCompanions) {
    const fs::path candidate = folder / fmt::format("{}.{}", stem, ext);
    if (candidate.filename() == picture.filename()) continue;
    // A listed extension has its own entry in the grid, so deleting one picture must not take that
    // one along. The match is exact: extensions come in lower case and without the dot.
    if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end()) continue;
    out.push_back(candidate);
  }
  return out;
}

core::Status remove_picture_files(const fs::path& folder, const std::vector<std::string>& extensions,
                                  const fs::path& picture) {
  // A bare file name and a path ending in a separator are refused before any comparison.
  if (!picture.has_parent_path() || !picture.has_filename() || !same_folder(picture.parent_path(), folder))
    return core::fail(std::string(kOutsideGallery));
  // unlink: a link goes, never its target; a folder is refused.
  if (::unlink(picture.c_str()) != 0) return core::fail(core::errno_text(errno));
  for (const fs::path& companion : companion_candidates(folder, extensions, picture)) {
    std::error_code ec;
    // symlink_status does not follow links, so a companion that is a dangling link still counts as
    // present and is removed.
    if (fs::symlink_status(companion, ec).type() == fs::file_type::not_found || ec) continue;
    (void)::unlink(companion.c_str());
  }
  return {};
}

std::string deletion_message(std::size_t deleted, const std::optional<std::string>& last_error) {
  if (!last_error) return fmt::format("{} image(s) supprimée(s) du disque.", deleted);
  return fmt::format("{} image(s) supprimée(s) ; erreur : {}", deleted, *last_error);
}

ReportMail describe_reception(const std::optional<QsoContext>& context, std::size_t width, std::size_t height,
                              std::string_view station_callsign) {
  const std::string by = station_callsign.empty() ? std::string() : fmt::format(" par {}", station_callsign);
  // The subject speaks of a report to the sender only when the callsign is known; a context
  // without one still gives its date and frequency in the sentence.
  const bool has_call = context && !context->call.empty();
  ReportMail mail;
  mail.subject = has_call ? fmt::format("Report : votre image DRM reçue{}", by) : fmt::format("Image DRM reçue{}", by);
  std::string sentence;
  if (context) {
    const std::string from = context->call.empty() ? std::string() : fmt::format(" de {}", context->call);
    const std::string when = core::format_time(core::to_utc(context->utc), "%d/%m/%Y à %H:%M");
    const std::string on =
        context->hz ? fmt::format(" sur {:.3f} MHz", static_cast<double>(*context->hz) / 1e6) : std::string();
    sentence = fmt::format("Voici l’image DRM{} reçue le {} UTC{} ({} × {}).", from, when, on, width, height);
  } else {
    sentence = fmt::format("Voici l’image DRM reçue ({} × {}).", width, height);
  }
  const std::string signature =
      station_callsign.empty() ? std::string("73") : fmt::format("73 de {}", station_callsign);
  mail.body = fmt::format("Bonjour,\n\n{}\n\n{}", sentence, signature);
  return mail;
}

}  // namespace drm_workshop
