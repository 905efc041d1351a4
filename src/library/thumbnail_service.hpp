// Gallery thumbnails made off the GUI thread: a few workers read picture files and reduce them to
// 160 × 124; the GUI thread takes the finished ones without waiting and uploads them.
//
//   sstv_library::ThumbnailWorkers workers(3);
//   workers.request({.key = id, .path = file, .generation = 0});
//   while (auto done = workers.try_take()) …  // done->picture or done->picture.error()
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "image/picture.hpp"

namespace sstv_library {

// The file read with the picture loader and reduced to exactly 160 × 124 by area averaging.
core::Result<sstv::RgbPicture> make_thumbnail(const std::filesystem::path& file);

struct ThumbnailJob {
  std::string key;
  std::filesystem::path path;
  std::uint64_t generation = 0;  // the cache's reload count when asked
};

struct ThumbnailDone {
  std::string key;
  std::uint64_t generation = 0;
  core::Result<sstv::RgbPicture> picture;
};

// Started on the first request. Jobs go to the workers in turn; dropping the object lets each
// worker finish the job in hand and end (nobody waits for them).
class ThumbnailWorkers {
 public:
  explicit ThumbnailWorkers(std::size_t workers = 3);
  void request(ThumbnailJob job);
  std::optional<ThumbnailDone> try_take() { return results_.try_recv(); }
  std::size_t worker_count() const { return count_; }

 private:
  void start();
  std::size_t count_;
  std::size_t next_ = 0;
  std::vector<core::Sender<ThumbnailJob>> jobs_;
  core::Sender<ThumbnailDone> results_in_;
  core::Receiver<ThumbnailDone> results_;
};

}  // namespace sstv_library
