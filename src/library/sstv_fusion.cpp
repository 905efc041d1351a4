#include "library/sstv_fusion.hpp"

#include <utility>

#include "image/image_load.hpp"
#include "library/fusion.hpp"
#include "library/gallery_storage.hpp"

namespace sstv_fusion {

std::vector<SearchCandidate> search_candidates(const sstv_library::Library& library) {
  std::vector<SearchCandidate> candidates;
  std::size_t kept = 0;
  for (const records::Entry& entry : library.entries) {
    if (kept == kMaxCandidates) break;
    if (entry.mode == "Import" || entry.lines == 0) continue;
    ++kept;
    // An id without a picture path gives up its place: the 150 are counted before the paths.
    if (auto path = sstv_library::find_picture_path(library, entry.id))
      candidates.push_back({entry.id, entry.mode, std::move(*path)});
  }
  return candidates;
}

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

}  // namespace sstv_fusion
