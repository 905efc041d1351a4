// The duplicate search of the receive gallery (which recent receptions show the same picture) and
// the merge of the receptions the user picked. The candidates are chosen on the GUI thread; each
// worker loads its pictures itself and answers once.
//
//   auto [tx, rx] = core::make_channel<sstv_fusion::SearchAnswer>();  // the panel keeps rx
//   std::thread(sstv_fusion::search_worker, sstv_fusion::search_candidates(library), std::move(tx)).detach();
//   std::thread(sstv_fusion::merge_worker, jobs, width, height, std::move(merge_tx)).detach();
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "image/picture.hpp"
#include "library/fusion.hpp"
#include "library/library.hpp"
#include "platform/file_dialog.hpp"
#include "records/entry.hpp"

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

// ---- The merge ----------------------------------------------------------------------------------

// Another station's picture may differ from the group's proportions by this share at most.
inline constexpr float kMaxRatioGap = 0.06f;

// The picture of `path` as the loader reads it (its text unchanged on failure). With `fit` and a
// size other than width × height: refused when its proportions are more than 6 % away from the
// group's, else resized to exactly that size (triangle filter). The file is only read.
core::Result<image::RgbPicture> load_foreign_picture(const std::filesystem::path& path, bool fit, std::uint32_t width,
                                                     std::uint32_t height);

// One picture to merge; a foreign one (another station's) is fitted to the group when loaded.
struct FusionJob {
  std::filesystem::path path;
  bool foreign = false;
};

// The pictures of the jobs in job order, or the text of the first one that cannot be used.
core::Result<std::vector<image::RgbPicture>> collect_results(const std::vector<FusionJob>& jobs, std::uint32_t width,
                                                             std::uint32_t height);

struct MergeOutcome {
  fusion::FusionResult result;
  std::size_t merged = 0;  // pictures that went in
};
using MergeAnswer = core::Result<MergeOutcome>;

// Thread body: loads the jobs' pictures, merges them and sends one answer.
void merge_worker(std::vector<FusionJob> jobs, std::uint32_t width, std::uint32_t height,
                  core::Sender<MergeAnswer> answer);

// "Fusion terminée sur la réception {} : …", the shifts of the others as "{:+} px / {:+} l.".
std::string merge_status(const fusion::FusionResult& result);

// ---- The panel's texts and the fused entry -------------------------------------------------------

// "{date} · {lines} lignes", then " · {satellite} · orbite {orbit} · él. {start}° → {end}°" (whole
// degrees) when the entry is linked to a pass.
std::string member_label(const records::Entry& entry);
// "Autre station · {file name}", the name's unreadable bytes replaced.
std::string foreign_label(const std::filesystem::path& path);
// "{mode} {width} × {height}"
std::string group_description(const records::Entry& entry);

// The gallery entry of a fused picture: `labels` are those of the receptions that went in, `date`
// the local time as "%Y-%m-%d %H:%M:%S".
records::Entry fused_entry(const fusion::FusionResult& result, std::string_view mode, std::size_t merged,
                           const std::vector<std::string>& labels, std::string id, std::string date);

// ---- The file dialogs ----------------------------------------------------------------------------

// "fusion-%Y%m%d-%H%M%S.png" in local time.
std::string proposed_export_name(core::TimePoint now);
// Thread body: the save dialog (overwrite confirmed by the dialog, one filter "PNG" for *.png) with
// the proposed name; sends the chosen path, nothing for a cancel, or the text of a dialog that
// could not be shown.
void save_png_dialog(std::string proposed_name, core::Sender<file_dialog::Choice> answer);

}  // namespace sstv_fusion
