/*
 * Runs the clipart gallery: fills its list, imports files and puts the clicked clipart into the
 * composition. show_clipart_gallery is called for each drawn frame; it first collects what
 * background threads have delivered, then draws the import button and the thumbnails. Folder
 * reading and the file dialog each run on a detached thread and answer through a channel whose
 * receiver is kept in the state, so its presence means that work is still under way. Textures are
 * created here and not on those threads.
 */
#include "composer/clipart_gallery.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "composer/pending_targets.hpp"
#include "core/guarded.hpp"
#include "core/thread.hpp"
#include "ui/gui.hpp"
#include "ui/texture.hpp"
#include "ui/widgets.hpp"

namespace sstv_cliparts {

namespace {

constexpr ImU32 kSwapHint = IM_COL32(255, 214, 64, 255);
constexpr float kThumb = 64;

// The thread outlives this call, so it takes its own copy of the folder path. A failure inside it
// is dropped, and if the thread cannot start no receiver is stored, so nothing waits for an
// answer.
void start_folder_reading(sstv_composer::ComposerState& composer, const std::filesystem::path& folder) {
  auto [tx, rx] = core::make_channel<LoadedClipart>(4);
  const auto started = core::spawn_detached([folder, tx = std::move(tx)]() mutable {
    (void)core::guarded([&]() -> std::optional<std::string> {
      load_clipart_folder(folder, std::move(tx));
      return std::nullopt;
    });
  });
  if (started) composer.clipart_loading = std::move(rx);
}

}  // namespace

file_dialog::Filter clipart_filter() {
  return {"Images (PNG pour transparence)", {"*.png", "*.jpg", "*.jpeg", "*.bmp"}};
}

// Meant for its own thread, as the dialog holds up its caller until the user answers. The result
// of sending is ignored because the window may have stopped listening by then.
void pick_clipart(core::Sender<file_dialog::Choice> sender) {
  const file_dialog::Filter filter = clipart_filter();
  (void)sender.send(file_dialog::open_file("", std::span(&filter, 1)));
}

// Appends one item with its texture; the PNG bytes stay with it because place_clipart puts them
// into the composition.
void add_decoded_clipart(sstv_library::GalleryView& view, std::string name, std::vector<std::uint8_t> png,
                         const RgbaPicture& picture, ui::GuiContext& gui) {
  // The list size makes the key unique as long as items are only appended. If one were removed,
  // the next key could repeat that of an item still shown.
  const std::string key = fmt::format("clipart-{}", view.clipart_items.size());
  sstv_library::ClipartItem item;
  item.name = std::move(name);
  item.png = std::move(png);
  item.width = picture.width;
  item.height = picture.height;
  const ImTextureID id = gui.textures().load_rgba(key, static_cast<int>(picture.width),
                                                  static_cast<int>(picture.height), picture.rgba.data(), true);
  item.texture.emplace(gui.textures(), key, id);
  view.clipart_items.push_back(std::move(item));
}

bool add_clipart(sstv_library::GalleryView& view, std::string name, std::vector<std::uint8_t> png,
                 ui::GuiContext& gui) {
  // Decoded before `png` is moved into the item.
  auto picture = decode_clipart_png(png);
  if (!picture) return false;
  add_decoded_clipart(view, std::move(name), std::move(png), *picture, gui);
  return true;
}

// The first call adds the built-in shapes at once and starts the folder reading; later calls
// collect what has arrived. `max_per_call` limits how many textures one frame has to create.
void fill_clipart_list(sstv_composer::ComposerState& composer, const sstv_library::LibraryState& library,
                       sstv_library::GalleryView& view, ui::GuiContext& gui, std::size_t max_per_call) {
  if (!view.cliparts_loaded) {
    // Set before the work, so the attempt is made once even if a shape fails or the thread does
    // not start.
    view.cliparts_loaded = true;
    for (int shape = 0; shape < 3; ++shape) {
      auto png = encode_clipart_png(draw_builtin_clipart(kBuiltinSide, kBuiltinSide, shape));
      if (png) add_clipart(view, kBuiltinNames[shape], std::move(*png), gui);
    }
    start_folder_reading(composer, library.data_dir / "cliparts");
  }
  if (!composer.clipart_loading) return;
  for (std::size_t taken = 0; taken < max_per_call; ++taken) {
    auto loaded = composer.clipart_loading->try_recv();
    if (!loaded) {
      // Nothing waiting and the sender gone means the folder is done: dropping the receiver ends
      // the polling and lets a pending import proceed.
      if (composer.clipart_loading->is_disconnected()) {
        composer.clipart_loading.reset();
        return;
      }
      break;
    }
    add_decoded_clipart(view, std::move(loaded->name), std::move(loaded->png), loaded->picture, gui);
  }
  // Reached while more cliparts may still come, so another frame is asked for at once; otherwise
  // the list would grow only when the user moves something.
  gui.request_repaint_after(std::chrono::milliseconds(0));
}

// The stored clipart is appended directly, without reading the folder again; on failure the list
// stays as it was and the reason goes to the status.
void import_clipart(sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                    const std::filesystem::path& path, ui::GuiContext& gui) {
  auto stored = import_clipart_file(library.data_dir, path);
  if (!stored) {
    library.status = stored.error();
    return;
  }
  add_decoded_clipart(view, std::move(stored->name), std::move(stored->png), stored->picture, gui);
  library.status = std::string(kClipartKept);
}

// Adds the clipart either in place of a text awaiting one or at the default spot, then selects it.
// At the clipart limit nothing is added and the text stays.
void place_clipart(sstv_composer::ComposerState& composer, sstv_library::LibraryState& library,
                   const sstv_library::GalleryView& view, std::size_t index) {
  if (index >= view.clipart_items.size()) return;
  const sstv_library::ClipartItem& item = view.clipart_items[index];
  // Taken before list_revision moves on below, since the pending swap was stamped with the
  // revision it was made at.
  const auto target = sstv_composer::take_clipart_swap(composer);
  if (!composer.composition) return;
  records::Template& t = *composer.composition;
  if (t.cliparts.size() >= kMaxCliparts) {
    library.status = std::string(kClipartLimit);
    return;
  }
  std::optional<Rect> rect;
  if (target) rect = Rect{target->rect.x0, target->rect.y0, target->rect.x1, target->rect.y1};
  const Placement p = clipart_placement(static_cast<float>(t.width), static_cast<float>(t.height),
                                        static_cast<float>(item.width), static_cast<float>(item.height), rect);
  t.cliparts.push_back(records::Clipart{item.name, item.png, p.x, p.y, p.width, p.height});
  ++composer.list_revision;
  // Still right after the deletion below: the element replaced is a text or a banner, which lives
  // in another list.
  std::size_t at = t.cliparts.size() - 1;
  if (target) {
    sstv_composer::delete_element(composer, target->element);
    library.status = std::string(kClipartSwapped);
  }
  composer.selection = sstv_composer::ElementRef{sstv_composer::ElementKind::Clipart, at};
  composer.preview_stamp.clear();
}

// Draws the import button, the hints and the grid. A click on a thumbnail is remembered and acted
// on after the grid is closed.
void show_clipart_import(sstv_composer::ComposerState& composer, sstv_library::LibraryState& library,
                         sstv_library::GalleryView& view) {
  // The receiver exists until the answer has been handled, so a second dialog cannot be opened
  // meanwhile.
  const bool can_open = !view.clipart_dialog;
  ImGui::BeginDisabled(!can_open);
  const bool clicked = ui::button("Importer un clipart…") && can_open;
  ImGui::EndDisabled();
  if (clicked) {
    auto [tx, rx] = core::make_channel<file_dialog::Choice>(1);
    const auto started = core::spawn_detached([tx = std::move(tx)]() mutable { pick_clipart(std::move(tx)); });
    if (started)
      view.clipart_dialog = std::move(rx);
    else
      library.status = started.error();
  }
  if (sstv_composer::keep_live_clipart_swap(composer)) {
    ui::TextLook hint;
    hint.colour = kSwapHint;
    ui::label("Cliquer un clipart : il remplace le texte choisi, à sa place et à sa taille.", hint);
  }
  ui::label(
      "PNG : transparence conservée. Glissez le clipart sur l’aperçu ; sa poignée jaune règle sa taille. 16 "
      "cliparts maximum par composition.");
  std::optional<std::size_t> chosen;
  ImGui::SetNextWindowSizeConstraints(ImVec2(64, 64), ImVec2(FLT_MAX, 190));
  if (ImGui::BeginChild("##clipart-grid", ImVec2(0, 190))) {
    ui::Flow flow;
    const float pad = ImGui::GetStyle().FramePadding.x;
    for (std::size_t i = 0; i < view.clipart_items.size(); ++i) {
      const auto& item = view.clipart_items[i];
      // Skipped items keep their number, so `chosen` is always an index into clipart_items and not
      // a position in the grid.
      if (!item.texture) continue;
      flow.next(kThumb + 2 * pad);
      // Separates the image buttons' identities by index, which ImGui needs to tell similar
      // buttons apart.
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::ImageButton(item.texture->id(), ImVec2(kThumb, kThumb))) chosen = i;
      ui::probe::record(fmt::format("clipart-{}", i));
      ui::hover_text(item.name);
      ImGui::PopID();
    }
  }
  // ImGui requires EndChild even when BeginChild returns false, hence its place outside the block.
  ImGui::EndChild();
  if (chosen) place_clipart(composer, library, view, *chosen);
}

void show_clipart_gallery(sstv_composer::ComposerState& composer, sstv_library::LibraryState& library,
                          sstv_library::GalleryView& view, ui::GuiContext& gui) {
  fill_clipart_list(composer, library, view, gui);
  // An import waits for the folder's cliparts so that it comes after them in the list.
  if (view.clipart_dialog && !composer.clipart_loading) {
    if (auto answer = view.clipart_dialog->try_recv()) {
      // The answer has already been moved out, so the receiver can go first; this enables the
      // import button again whatever the outcome.
      view.clipart_dialog.reset();
      // Three outcomes: an error goes to the status, a path is imported, and an empty choice, when
      // the user cancelled, changes nothing.
      if (!*answer)
        library.status = answer->error();
      else if (**answer)
        import_clipart(library, view, ***answer, gui);
    } else if (view.clipart_dialog->is_disconnected()) {
      // The thread ended without an answer; keeping the receiver would leave the import button
      // disabled.
      view.clipart_dialog.reset();
    } else {
      // The dialog is still open. No event announces its answer, so the window looks again every
      // 150 ms.
      gui.request_repaint_after(std::chrono::milliseconds(150));
    }
  }
  show_clipart_import(composer, library, view);
}

}  // namespace sstv_cliparts
