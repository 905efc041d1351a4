/*
 * Shows the received pictures on the workshop page or in a window of their own, and carries out
 * what the user asks of them. w.gallery_window decides the place: while it is on, gallery_section
 * draws only a line with a button to bring the gallery back, and gallery_window draws
 * show_gallery. The grid returns at most one action per frame, carried out after the grid is
 * drawn; failures and messages end up in w.rx_text.
 */
#include "workshop/gallery_section.hpp"

#include <system_error>

#include <fmt/format.h>
#include <imgui.h>

#include "library/share.hpp"
#include "ui/detachable_window.hpp"
#include "ui/widgets.hpp"
#include "ui/window_host.hpp"
#include "workshop/picture_actions.hpp"
#include "workshop/received_view.hpp"
#include "workshop/rx_objects.hpp"
#include "workshop/thumbnail_grid.hpp"

namespace drm_workshop {

namespace {

const ImVec2 kWindowSize{700, 760};

bool small_button(const std::string& text) {
  const bool pressed = ImGui::SmallButton(ui::display_text(text).c_str());
  ui::probe::record(text);
  return pressed;
}

constexpr ui::TextLook kStrong{.strong = true, .wrap = false};

void strong(const std::string& text) { ui::label(text, kStrong); }

// Must match what SmallButton draws, which keeps the horizontal frame padding and drops only the
// vertical one: text 60 wide with a padding of 4 gives 68.
float small_button_width(const std::string& text) {
  return ImGui::CalcTextSize(ui::display_text(text).c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
}

// Reads the folder on first use only; later frames reuse the listing until something refreshes it.
FolderListing& received(DrmWorkshop& w) {
  FolderListing& listing = w.folders.received;
  if (!listing.loaded) listing.refresh();
  return listing;
}

void open_received_folder(DrmWorkshop& w) {
  const fs::path& folder = w.folders.received.folder;
  std::error_code ec;
  // The folder may not exist before the first reception. A failure is ignored and opening is tried
  // all the same.
  fs::create_directories(folder, ec);
  if (w.share_seams.open_folder)
    (void)w.share_seams.open_folder(folder);
  else
    (void)share::open_folder(folder);
}

void history_section(DrmWorkshop& w, ui::GuiContext& ctx) {
  const fs::path& folder = w.folders.received.folder;
  if (!w.history) w.history = read_history(folder);
  const std::string title = history_title(w.history->size());
  // Only what follows ### makes the identifier, so the header stays open or closed when the count
  // in its title changes.
  const bool open = ImGui::CollapsingHeader(fmt::format("{}###drm-history", title).c_str());
  ui::probe::record(title);
  // Filled while the card is drawn and carried out afterwards, so the history does not change
  // under the loop that shows it. With the header closed the requests stay empty.
  HistoryRequests requests;
  if (open) history_card(*w.history, folder, requests);
  carry_out_history_requests(w, ctx, requests);
}

}  // namespace

std::string_view gallery_window_key(bool turbo) { return turbo ? "turbo-pictures" : "drm-pictures"; }
std::string_view gallery_window_title(bool turbo) { return turbo ? "Images Turbo reçues" : "Images DRM reçues"; }

void gallery_toolbar(DrmWorkshop& w) {
  FolderListing& listing = received(w);
  const std::string title = fmt::format("Images DRM reçues ({})", listing.entries.size());
  ui::Flow flow;
  // The flow is told each item's width before that item is drawn, so text and look must be the
  // same in both calls.
  flow.next(ui::text_size(title, kStrong).x);
  strong(title);
  flow.next(small_button_width("Actualiser"));
  if (small_button("Actualiser")) listing.refresh();
  flow.next(small_button_width("Ouvrir le dossier"));
  if (small_button("Ouvrir le dossier")) open_received_folder(w);
}

void carry_out_gallery_action(DrmWorkshop& w, ui::GuiContext& ctx, const GalleryAction& action) {
  if (const auto* show = std::get_if<gallery_action::Show>(&action)) {
    auto picture = load_received_picture(show->path);
    if (!picture) {
      w.rx_text = picture.error();
      return;
    }
    show_picture_view(w, ctx, show->path, *picture);
  } else if (const auto* del = std::get_if<gallery_action::Delete>(&action)) {
    const fs::path path = del->path;
    if (auto gone = delete_picture(w.folders.received, path); !gone) {
      w.rx_text = gone.error();
      return;
    }
    // Reached only after a successful deletion; a viewer showing another picture stays open.
    if (w.view && w.view->path == path) w.view.reset();
  } else if (const auto* message = std::get_if<gallery_action::Message>(&action)) {
    w.rx_text = message->text;
    std::error_code ec;
    // The file in the viewer may be gone by the time a message arrives, and the viewer is then
    // closed. symlink_status looks at the link itself, so a link whose target is missing still
    // counts as present.
    if (w.view && !fs::exists(fs::symlink_status(w.view->path, ec))) w.view.reset();
  } else {
    w.rx_text = use_as_send_picture(w, ctx, action);
  }
}

void show_gallery(DrmWorkshop& w, ui::GuiContext& ctx) {
  gallery_toolbar(w);
  if (w.view) {
    draw_picture_view(w);
    // Context and path are copied because the actions receive the whole workshop and may reset or
    // replace w.view while these are in use.
    const std::optional<QsoContext> context = w.view->context;
    const fs::path path = w.view->path;
    received_item_actions(context, w, path, ctx);
  }
  ImGui::PushID("drm-received-grid");
  const std::optional<GalleryAction> action = thumbnail_grid(w.folders.received, ctx, kGalleryEmptyText);
  ImGui::PopID();
  if (action) carry_out_gallery_action(w, ctx, *action);
  history_section(w, ctx);
}

void gallery_section(DrmWorkshop& w, ui::GuiContext& ctx) {
  ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x);
  if (w.gallery_window) {
    ui::label(fmt::format("Images DRM reçues ({}) : dans leur propre fenêtre", received(w).entries.size()),
              ui::TextLook{.strong = true});
    if (small_button("Remettre ici")) w.gallery_window = false;
    ImGui::PopItemWidth();
    return;
  }
  if (small_button("⧉ Fenêtre séparée")) {
    // Both states are set: the flag in the GUI memory makes the window a detached one, and
    // gallery_window has it drawn at all. In the frame of the click the gallery is still drawn
    // here as well.
    ui::set_window_detached(ctx, gallery_window_key(w.turbo), true);
    w.gallery_window = true;
  }
  ui::hover_text_even_disabled(
      "Les images reçues et l’historique dans une vraie fenêtre, à glisser sur un autre écran");
  show_gallery(w, ctx);
  ImGui::PopItemWidth();
}

void gallery_window(DrmWorkshop& w, ui::GuiContext& ctx) {
  if (!w.gallery_window) return;
  const std::string_view key = gallery_window_key(w.turbo);
  const ui::WindowHost* host = ctx.window_host();
  // Without a host able to open real windows, was_detached stays false and the check at the end
  // cannot close the window.
  const bool separate = host && host->available();
  const std::string flag = ui::detached_memory_key(key);
  // Read before the window is drawn, because docking back clears the flag during that call; only
  // detached before and not after counts as docking back.
  const bool was_detached = separate && ui::parse_detached(ctx.memory()[flag]);
  ui::detachable_window(ctx, key, gallery_window_title(w.turbo), w.gallery_window, kWindowSize,
                        [&] { show_gallery(w, ctx); });
  // "⧉ Remettre dans la fenêtre de Quelmar" ends the window: the gallery goes back to its section.
  if (was_detached && !ui::parse_detached(ctx.memory()[flag])) w.gallery_window = false;
}

}  // namespace drm_workshop
