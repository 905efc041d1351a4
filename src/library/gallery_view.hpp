// What the library's windows show: which are open, the gallery grids' page, search and ticked
// pictures, the viewer's zoom, the replay, the pickers and the clipart list. The pictures themselves
// are the library's (library.hpp); nothing here is written to disk.
//
//   sstv_library::close_galleries(view);  // the RX, template and photo galleries closed
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "image/picture.hpp"
#include "library/library.hpp"
#include "records/entry.hpp"
#include "ui/texture.hpp"

namespace sstv_library {

// What a click on a grid picture does, and which entries a grid shows.
enum class ClickPurpose { Place = 0, Enlarge = 1, Reply = 2, Select = 3, PickForFrame = 4 };
enum class GalleryScope { Received = 0, Photos = 1, All = 2 };

// The replay window: a received picture drawn again line by line.
struct ReplayState {
  std::optional<std::string> picture_id;
  std::optional<sstv::RgbPicture> picture;
  std::optional<ui::GuiTexture> texture;  // "replay"
  std::chrono::steady_clock::time_point last_frame = std::chrono::steady_clock::now();
  float position = 0.0f;  // lines shown
  float speed = 40.0f;    // lines per second
  bool playing = false;
};

// A clipart of the clipart gallery: a built-in one or a PNG file of "cliparts".
struct ClipartItem {
  std::string name;
  std::vector<std::uint8_t> png;
  std::optional<std::filesystem::path> file;
  std::optional<ui::GuiTexture> texture;  // "clipart-{index}"
  std::size_t width = 0, height = 0;      // of the texture, in pixels
};

struct GalleryView {
  // Windows of the library and the composer (none open at start-up).
  bool viewer_open = false;
  bool rx_gallery_open = false;
  bool photos_gallery_open = false;
  bool template_gallery_open = false;
  bool cliparts_gallery_open = false;
  bool mosaic_open = false;
  bool reply_pick_open = false;
  bool template_editor_open = false;
  bool template_editor_request = false;

  // Gallery grids and picture cells.
  GalleryScope gallery_scope = GalleryScope::Received;
  ClickPurpose click_purpose = ClickPurpose::Place;
  std::string search_text;
  bool favorites_only = false;
  std::size_t gallery_page = 0;
  std::size_t rx_gallery_page = 0;  // the RX gallery panel's own page, apart from the other grids
  bool multi_select = false;
  std::set<std::string> ticked_ids;
  bool delete_confirm_pending = false;
  std::optional<std::string> frame_pick;

  std::uint8_t template_category = 255;  // every template; else a TemplateGroup value
  std::size_t template_page = 0;
  float viewer_zoom = 1.0f;
  // The viewer's copy of the entries for the current frame; assigned anew every frame it is open,
  // into storage kept from the frames before.
  std::vector<records::Entry> viewer_entries;
  ReplayState replay;

  std::optional<DialogAnswer> photo_dialog;
  std::size_t mosaic_cell = 0;
  std::vector<ClipartItem> clipart_items;
  bool cliparts_loaded = false;
  std::optional<DialogAnswer> clipart_dialog;
};

// Closes the RX, template and photo galleries (the end of a transmission).
void close_galleries(GalleryView& view);

}  // namespace sstv_library
