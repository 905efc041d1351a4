/*
 * Takes each picture id from asked for (pending_) to either the caller's texture map or failed_.
 * look() starts that path for a picture being drawn, take_finished() ends it, and the bound is
 * enforced only after an upload. The sets have no lock and belong to the drawing thread; the
 * workers are handed a key, a path and a generation number.
 */
#include "library/thumbnail_cache.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "library/gallery_storage.hpp"
#include "library/library_state.hpp"
#include "ui/gui.hpp"

namespace sstv_library {

void ThumbnailCache::take_finished(std::map<std::string, ui::GuiTexture>& textures, ui::GuiContext& gui) {
  if (!workers_) return;
  bool uploaded = false;
  while (auto done = workers_->try_take()) {
    // pending_ is left alone here: after forget() the same key may have been asked for again, and
    // that newer request is still on its way.
    if (done->generation != generation_) continue;  // asked before a reload
    pending_.erase(done->key);
    if (!done->picture) {
      failed_.insert(done->key);
      continue;
    }
    textures.insert_or_assign(done->key, upload_texture(gui, done->key, *done->picture));
    uploaded = true;
  }
  if (uploaded) keep_bound(textures, ImGui::GetFrameCount());
  if (!pending_.empty()) gui.request_repaint_after(std::chrono::milliseconds(50));
}

ThumbnailLook ThumbnailCache::look(const Library& library, std::map<std::string, ui::GuiTexture>& textures,
                                   ui::GuiContext& gui, std::string_view id) {
  const std::string key(id);
  // Noted before take_finished(), whose trimming would otherwise see an old frame number and could
  // drop the very texture about to be shown.
  drawn_.insert_or_assign(key, ImGui::GetFrameCount());
  take_finished(textures, gui);
  if (const auto found = textures.find(key); found != textures.end())
    return {ThumbnailState::Ready, found->second.id()};
  if (failed_.contains(id)) return {ThumbnailState::Failed, nullptr};
  if (!pending_.contains(id)) {
    auto path = picture_path(library, id);
    if (!path) {
      failed_.insert(key);
      return {ThumbnailState::Failed, nullptr};
    }
    if (!workers_) workers_ = std::make_unique<ThumbnailWorkers>(workers_count_);
    workers_->request({.key = key, .path = std::move(*path), .generation = generation_});
    pending_.insert(key);
    gui.request_repaint_after(std::chrono::milliseconds(50));
  }
  return {ThumbnailState::Pending, nullptr};
}

void ThumbnailCache::keep_bound(std::map<std::string, ui::GuiTexture>& textures, int frame) {
  std::vector<std::pair<int, std::string>> held;  // thumbnails in the map, by the frame last drawn
  for (const auto& [id, last] : drawn_)
    if (textures.contains(id)) held.emplace_back(last, id);
  if (held.size() <= kThumbnailBound) return;
  std::sort(held.begin(), held.end());
  std::size_t excess = held.size() - kThumbnailBound;
  for (const auto& [last, id] : held) {
    // The list is sorted oldest first, so the first recent entry ends the loop. With 83 held at
    // frame 500 up to 3 go, but none last drawn in frame 499 or later, so the map may stay over
    // the bound.
    if (excess == 0 || last >= frame - 1) break;
    textures.erase(id);
    drawn_.erase(id);
    --excess;
  }
}

void ThumbnailCache::forget() {
  ++generation_;
  pending_.clear();
  failed_.clear();
  drawn_.clear();
}

}  // namespace sstv_library
