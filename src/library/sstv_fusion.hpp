// The duplicate search of the receive gallery: which recent receptions show the same picture. The
// candidates are chosen on the GUI thread; the worker loads and compares them and answers once.
//
//   auto [tx, rx] = core::make_channel<sstv_fusion::SearchAnswer>();  // the panel keeps rx
//   std::thread(sstv_fusion::search_worker, sstv_fusion::search_candidates(library), std::move(tx)).detach();
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "library/library.hpp"

namespace sstv_fusion {

inline constexpr std::size_t kMaxCandidates = 150;
inline constexpr float kSimilarityThreshold = 0.8f;

struct SearchCandidate {
  std::string id;
  std::string mode;  // as stored in the picture's Entry
  std::filesystem::path path;
};

// Groups of picture ids, each of two or more, largest first; empty when nothing was received twice.
using SearchAnswer = std::vector<std::vector<std::string>>;

// The newest 150 gallery entries that are not imports ("Import") and have at least one line, with
// their picture paths; everything is copied, so the worker shares nothing with the library.
std::vector<SearchCandidate> search_candidates(const sstv_library::Library& library);

// Thread body: loads each candidate (unreadable files are left out without a word), groups them by
// fingerprint and sends exactly one answer.
void search_worker(std::vector<SearchCandidate> candidates, core::Sender<SearchAnswer> answer);

}  // namespace sstv_fusion
