/*
 * Finds receptions of the same picture in the gallery, merges them and words the outcome. The
 * search lists candidates from the library, then a worker that needs no library access loads and
 * fingerprints them and sends back groups of ids. The merge worker loads its jobs, brings foreign
 * pictures to the group's size and sends either the merged picture or an error text. The remaining
 * functions build labels, the status line, the new gallery entry and the export file name.
 */
#include "library/sstv_fusion.hpp"

#include <cmath>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "image/image_load.hpp"
#include "library/fusion.hpp"
#include "library/gallery_storage.hpp"

namespace sstv_fusion {

std::vector<SearchCandidate> search_candidates(const sstv_library::Library& library) {
  std::vector<SearchCandidate> candidates;
  std::size_t kept = 0;
  for (const records::Entry& entry : library.entries) {
    if (kept == kMaxCandidates) break;
    // Imported photos and entries without lines are skipped before the count, so they use up none
    // of the places.
    if (entry.mode == "Import" || entry.lines == 0) continue;
    ++kept;
    // An id without a picture path gives up its place: the 150 are counted before the paths.
    if (auto path = sstv_library::find_picture_path(library, entry.id))
      candidates.push_back({entry.id, entry.mode, std::move(*path)});
  }
  return candidates;
}

// ids and records grow in step: a picture that fails to load is left out of both, so the positions
// returned by group_similar index ids directly. Each picture is dropped once its fingerprint is
// taken, which keeps one decoded picture in memory at a time.
void search_worker(std::vector<SearchCandidate> candidates, core::Sender<SearchAnswer> answer) {
  std::vector<std::string> ids;
  std::vector<fusion::GroupingRecord> records;
  for (SearchCandidate& candidate : candidates) {
    auto picture = sstv_library::load_image_rgb(candidate.path);
    if (!picture) continue;
    records.push_back({std::move(candidate.mode), fusion::fingerprint(*picture)});
    ids.push_back(std::move(candidate.id));
  }
  SearchAnswer groups;
  for (const auto& positions : fusion::group_similar(records, kSimilarityThreshold)) {
    auto& group = groups.emplace_back();
    for (std::size_t p : positions) group.push_back(ids[p]);
  }
  answer.send(std::move(groups));
}

// With fit off, the picture is returned at its own size even when that differs from the group's.
// With fit on, it is resized only when the sizes differ and the proportions are close enough.
core::Result<image::RgbPicture> load_foreign_picture(const std::filesystem::path& path, bool fit, std::uint32_t width,
                                                     std::uint32_t height) {
  auto picture = sstv_library::load_image_rgb(path);
  if (!picture) return picture;
  if (!fit || (picture->width == width && picture->height == height)) return picture;
  const float own = static_cast<float>(picture->width) / static_cast<float>(std::max<std::size_t>(picture->height, 1));
  const float group = static_cast<float>(width) / static_cast<float>(std::max<std::uint32_t>(height, 1));
  const float ratio = own / group;
  // Written as a negated <= so that a ratio that is not a number, as from two zero widths, is
  // refused as well. A 640 × 480 picture for a 320 × 256 group gives 1.333 / 1.25 ≈ 1.067, so a
  // gap of about 0.067 is compared with the limit.
  if (!(std::fabs(ratio - 1.0f) <= kMaxRatioGap))
    return core::fail(fmt::format("{} : proportions {} × {} trop différentes du groupe {} × {}", path.string(),
                                  picture->width, picture->height, width, height));
  return image::resize_triangle(*picture, width, height);
}

// The pictures keep the order of the jobs, so positions in the merge result refer back to them.
// The first picture that fails ends the whole collection with its error.
core::Result<std::vector<image::RgbPicture>> collect_results(const std::vector<FusionJob>& jobs, std::uint32_t width,
                                                             std::uint32_t height) {
  std::vector<image::RgbPicture> pictures;
  pictures.reserve(jobs.size());
  for (const FusionJob& job : jobs) {
    auto picture = load_foreign_picture(job.path, job.foreign, width, height);
    if (!picture) return core::fail(std::move(picture.error()));
    pictures.push_back(std::move(*picture));
  }
  return pictures;
}

// Each path sends exactly one answer, a failure included, so the receiver is not left waiting.
void merge_worker(std::vector<FusionJob> jobs, std::uint32_t width, std::uint32_t height,
                  core::Sender<MergeAnswer> answer) {
  auto pictures = collect_results(jobs, width, height);
  if (!pictures) {
    (void)answer.send(core::fail(std::move(pictures.error())));
    return;
  }
  auto merged = fusion::merge_receptions(*pictures);
  if (!merged) {
    (void)answer.send(core::fail(std::move(merged.error())));
    return;
  }
  // Taken before the clear below, after which the size would be 0.
  const std::size_t count = pictures->size();
  pictures->clear();  // the result keeps what it needs
  (void)answer.send(MergeOutcome{std::move(*merged), count});
}

// The reference is counted from 1 for the reader and left out of the shifts, as the others are
// aligned to it. A shift of 3 and -1 reads "+3 px / -1 l.", the plus sign being forced by the
// format.
std::string merge_status(const fusion::FusionResult& result) {
  std::uint64_t taken = 0;
  for (std::uint64_t n : result.lines_taken) taken += n;
  std::vector<std::string> shifts;
  for (std::size_t i = 0; i < result.shifts.size(); ++i)
    if (i != result.reference_index)
      shifts.push_back(fmt::format("{:+} px / {:+} l.", result.shifts[i].dx, result.shifts[i].dy));
  return fmt::format(
      "Fusion terminée sur la réception {} : {} lignes par médiane, {} lignes choisies une à une, {} lignes jamais "
      "reçues. Alignement des autres : {}.",
      result.reference_index + 1, result.median_lines, taken, result.missing_lines, core::join(shifts, ", "));
}

namespace {

// Whole degrees; a value that is not a number shows as 0.
long long whole_degrees(double degrees) { return std::isfinite(degrees) ? std::llround(degrees) : 0; }

}  // namespace

std::string member_label(const records::Entry& entry) {
  std::string pass;
  if (entry.pass)
    pass = fmt::format(" · {} · orbite {} · él. {}° → {}°", entry.pass->satellite, entry.pass->orbit,
                       whole_degrees(entry.pass->elevation_start), whole_degrees(entry.pass->elevation_end));
  return fmt::format("{} · {} lignes{}", entry.date, entry.lines, pass);
}

std::string foreign_label(const std::filesystem::path& path) {
  // File names on Linux may hold arbitrary bytes, so the name is made valid UTF-8 before it is
  // displayed.
  return fmt::format("Autre station · {}", core::sanitize_utf8(path.filename().string()));
}

std::string group_description(const records::Entry& entry) {
  return fmt::format("{} {} × {}", entry.mode, entry.width, entry.height);
}

records::Entry fused_entry(const fusion::FusionResult& result, std::string_view mode, std::size_t merged,
                           const std::vector<std::string>& labels, std::string id, std::string date) {
  records::Entry entry;
  entry.id = std::move(id);
  entry.title = fmt::format("{} · Fusion de {} réceptions", mode, merged);
  entry.date = std::move(date);
  entry.mode = std::string(mode);
  entry.note = fmt::format("Fusion : {}", core::join(labels, " ; "));
  entry.pass.reset();
  entry.width = static_cast<std::uint32_t>(result.fused.width);
  entry.height = static_cast<std::uint32_t>(result.fused.height);
  // The min keeps the unsigned subtraction from wrapping: with a height of 256, 10 missing lines
  // leave 246, and 300 would leave 0.
  entry.lines = result.fused.height - std::min<std::uint64_t>(result.missing_lines, result.fused.height);
  entry.complete = result.missing_lines == 0;
  entry.favorite = false;
  return entry;
}

std::string proposed_export_name(core::TimePoint now) {
  // Year first and down to the second, so names sort by local time.
  return fmt::format("fusion-{}.png", core::format_time(core::to_local(now), "%Y%m%d-%H%M%S"));
}

void save_png_dialog(std::string proposed_name, core::Sender<file_dialog::Choice> answer) {
  // The span passed below points at this local filter, which lives only until the function
  // returns.
  const file_dialog::Filter png{"PNG", {"*.png"}};
  (void)answer.send(file_dialog::save_file("", std::span(&png, 1), proposed_name));
}

}  // namespace sstv_fusion
