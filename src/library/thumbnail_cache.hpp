// The thumbnails of the gallery pictures as textures: asked from the thumbnail workers when first
// drawn, uploaded on the GUI thread once made, kept in the library's texture map under the
// picture's id. At most 80 are kept; the least recently drawn go first, never one drawn in this
// frame or the previous one. A picture that cannot be read is not asked again before the next
// reload (forget()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "library/library.hpp"
#include "library/thumbnail_service.hpp"
#include "ui/texture.hpp"

namespace ui {
class GuiContext;
}

namespace sstv_library {

inline constexpr std::size_t kThumbnailBound = 80;

// The lower-cased searched text of each gallery entry, by its place in `entries`, with a hash of the
// fields it was made from: the filter runs over every entry at every frame.
struct SearchTexts {
  struct Item {
    std::string id;
    std::size_t source = 0;
    std::string lowered;
  };
  std::vector<Item> items;
};

enum class ThumbnailState { Ready, Pending, Failed };

struct ThumbnailLook {
  ThumbnailState state = ThumbnailState::Pending;
  ImTextureID texture = nullptr;  // when Ready
};

class ThumbnailCache {
 public:
  explicit ThumbnailCache(std::size_t workers = 3) : workers_count_(workers) {}

  // The thumbnail of `id`, asked for when it is neither in `textures` nor failed nor on its way.
  // Finished thumbnails are taken first. The id counts as drawn in this frame.
  ThumbnailLook look(const Library& library, std::map<std::string, ui::GuiTexture>& textures, ui::GuiContext& gui,
                     std::string_view id);
  // Uploads the thumbnails made since the last call and keeps the bound.
  void take_finished(std::map<std::string, ui::GuiTexture>& textures, ui::GuiContext& gui);
  // The library was read again: failures are forgotten and thumbnails still on their way dropped.
  void forget();
  // Thumbnails asked for and not yet back.
  std::size_t pending() const { return pending_.size(); }
  bool failed(std::string_view id) const { return failed_.contains(std::string(id)); }

 private:
  void keep_bound(std::map<std::string, ui::GuiTexture>& textures, int frame);
  std::size_t workers_count_;
  std::unique_ptr<ThumbnailWorkers> workers_;  // started by the first request
  std::uint64_t generation_ = 0;
  std::set<std::string, std::less<>> pending_;
  std::set<std::string, std::less<>> failed_;
  std::map<std::string, int, std::less<>> drawn_;  // id → frame it was last drawn in
};

}  // namespace sstv_library
