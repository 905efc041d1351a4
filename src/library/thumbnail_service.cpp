/*
 * Makes thumbnails on detached threads that start with the first request. Each thread has its own
 * job channel, and all of them answer into one shared result channel; key and generation travel
 * unchanged with the job, so the taker can match answers that arrive in any order.
 */
#include "library/thumbnail_service.hpp"

#include <algorithm>
#include <utility>

#include "core/thread.hpp"
#include "image/image_load.hpp"
#include "image/thumbnail.hpp"

namespace sstv_library {

core::Result<sstv::RgbPicture> make_thumbnail(const std::filesystem::path& file) {
  auto picture = image::load_image_rgb(file);
  if (!picture) return std::unexpected(std::move(picture.error()));
  return image::thumbnail_picture(*picture);
}

ThumbnailWorkers::ThumbnailWorkers(std::size_t workers) : count_(std::max<std::size_t>(workers, 1)) {
  auto [in, out] = core::make_channel<ThumbnailDone>();
  results_in_ = std::move(in);
  results_ = std::move(out);
}

void ThumbnailWorkers::start() {
  for (std::size_t i = 0; i < count_; ++i) {
    auto [send, receive] = core::make_channel<ThumbnailJob>();
    auto started = core::spawn_detached([jobs = std::move(receive), results = results_in_]() mutable {
      while (auto job = jobs.recv()) {
        if (results.is_closed()) return;  // the jobs still queued are for nobody
        ThumbnailDone done{std::move(job->key), job->generation, make_thumbnail(job->path)};
        if (!results.send(std::move(done))) return;  // nobody takes them any more
      }
    });
    // Only threads that started get a sender here, so an empty jobs_ means that none runs and the
    // next request tries again.
    if (started) jobs_.push_back(std::move(send));
  }
}

void ThumbnailWorkers::request(ThumbnailJob job) {
  if (jobs_.empty()) start();
  if (jobs_.empty()) {  // no thread could start: made here rather than never
    ThumbnailDone done{job.key, job.generation, make_thumbnail(job.path)};
    results_in_.send(std::move(done));
    return;
  }
  // Jobs are dealt in turn, with 3 threads to 0, 1, 2, 0 and so on, however busy each one is.
  jobs_[next_++ % jobs_.size()].send(std::move(job));
}

}  // namespace sstv_library
