/*
 * Draws a folder's pictures as pages of thumbnails with multiple selection, a two-step deletion
 * and a context menu. The folder listing holds all lasting state: entries, page, ticks, pending
 * confirmation, current picture and cached textures. Each frame the grid loads the listing if
 * needed, brings the page into range, draws the toolbar, then the thumbnails and the page buttons.
 * Deletions ticked in the toolbar are carried out here and return a message; other choices are
 * returned as an action for the caller to perform.
 */
#include "workshop/thumbnail_grid.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "core/text.hpp"
#include "ui/widgets.hpp"
#include "workshop/picture_files.hpp"
#include "workshop/rx_objects.hpp"

namespace drm_workshop {

namespace {

constexpr ImU32 kGrey = IM_COL32(160, 160, 160, 255);
constexpr ImU32 kConfirmFill = IM_COL32(140, 40, 40, 255);
constexpr ImU32 kConfirmHover = IM_COL32(165, 55, 55, 255);
constexpr ImU32 kSelectedFrame = IM_COL32(120, 200, 255, 255);

// Must measure the same displayed text and padding that `small_button` draws, since the flow
// decides on wrapping from this width before the button exists.
float small_button_width(const std::string& text) {
  return ImGui::CalcTextSize(ui::display_text(text).c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
}

bool small_button(const std::string& text, bool enabled = true) {
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::SmallButton(ui::display_text(text).c_str()) && enabled;
  ImGui::EndDisabled();
  // Recorded under the text as given, not the displayed form.
  ui::probe::record(text);
  return pressed;
}

std::string file_name(const fs::path& path) { return core::sanitize_utf8(path.filename().string()); }

// The entries of the page shown: from 18 × page, at most 18.
std::pair<std::size_t, std::size_t> page_range(const FolderListing& l) {
  // Both ends are limited to the entry count. With 40 entries, page 2 gives 36 to 40, and a page
  // past the end gives an empty range instead of an invalid one.
  const std::size_t first = std::min(l.entries.size(), l.page * kThumbnailsPerPage);
  return {first, std::min(l.entries.size(), first + kThumbnailsPerPage)};
}

void tick(FolderListing& l, const fs::path& path, bool on) {
  if (on)
    l.selection.insert(path);
  else
    l.selection.erase(path);
}

GalleryAction delete_ticked(FolderListing& l) {
  // The ticks are moved out first because each deletion refreshes the listing; the loop walks a
  // set that no refresh can touch. This also leaves nothing ticked afterwards, including pictures
  // that could not be deleted.
  const std::set<fs::path> ticked = std::exchange(l.selection, {});
  std::size_t deleted = 0;
  std::optional<std::string> last_error;
  for (const fs::path& path : ticked) {
    // A failure does not stop the loop: the remaining pictures are still tried, and the message
    // gets the count of successes and the last error only.
    if (auto gone = delete_picture(l, path))
      ++deleted;
    else
      last_error = gone.error();
  }
  l.confirm_delete = false;
  return gallery_action::Message{deletion_message(deleted, last_error)};
}

}  // namespace

std::string thumbnail_texture_name(const fs::path& path) { return fmt::format("drm-thumb-{}", path.string()); }
std::string thumbnail_probe_label(const fs::path& path) { return "##vignette:" + file_name(path); }
std::string tick_probe_label(const fs::path& path) { return "##cocher:" + file_name(path); }

// Translates the menu's numeric codes; an unknown code gives no action, so the caller simply
// ignores it.
std::optional<GalleryAction> to_gallery_action(const sstv_library::WorkshopPictureAction& picked) {
  switch (picked.code) {
    case 0: return gallery_action::Show{picked.path};
    case 1: return gallery_action::Delete{picked.path};
    case 2: return gallery_action::TakeAsSendPicture{picked.path};
    case 3: return gallery_action::Copy{picked.path};
    case 4: return gallery_action::Mail{picked.path};
    default: return std::nullopt;
  }
}

core::Status delete_picture(FolderListing& l, const fs::path& path) {
  // On failure nothing in the listing changes: the current picture and the entries stay as they
  // were.
  if (auto gone = remove_picture_files(l.folder, l.extensions, path); !gone) return gone;
  if (l.current == path) l.current.reset();
  // Comes last because `path` may refer to an item of the listing, and it is no longer read after
  // this point.
  l.refresh();
  return {};
}

// Decodes a picture on first use and answers from the cache afterwards. A picture that cannot be
// loaded is cached too, without a texture, so it is not tried again on every frame.
const Thumbnail& thumbnail_for(FolderListing& l, ui::GuiContext& ctx, const fs::path& path) {
  if (auto found = l.thumbnails.find(path); found != l.thumbnails.end()) return found->second;
  Thumbnail made;
  // Pictures over the loader's caps are refused from their header, before any pixel is decoded.
  if (auto picture = load_received_picture(path); picture && !picture->empty()) {
    const auto [w, h] = thumbnail_size(picture->width, picture->height);
    const sstv::RgbPicture small = sstv::resize_triangle(*picture, w, h);
    const std::string name = thumbnail_texture_name(path);
    ui::TextureRegistry& textures = ctx.textures();
    const ImTextureID id =
        textures.load_rgb(name, static_cast<int>(w), static_cast<int>(h), small.rgb.data(), /*linear=*/true);
    made.texture.emplace(textures, name, id);
    // The size of the full picture, not of the reduced texture: the tooltip shows it and the drawn
    // size is worked out from it.
    made.width = static_cast<float>(picture->width);
    made.height = static_cast<float>(picture->height);
  }
  return l.thumbnails.emplace(path, std::move(made)).first->second;
}

std::optional<GalleryAction> selection_toolbar(FolderListing& l) {
  // One row that wraps in a narrow card.
  ui::Flow flow;
  // Announces the width to the flow before drawing, as every item of this row must, so that the
  // item can move to the next line.
  const auto small = [&](const std::string& text, bool enabled = true) {
    flow.next(small_button_width(text));
    return small_button(text, enabled);
  };
  // A checkbox is a square one frame high, a gap and its text; the sum has to be announced by
  // hand.
  flow.next(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
            ImGui::CalcTextSize(ui::display_text("Sélection multiple").c_str()).x);
  // Switching the mode on or off drops all ticks, so no hidden selection survives to be deleted
  // later.
  if (ui::checkbox("Sélection multiple", l.multi_select)) {
    l.selection.clear();
    l.confirm_delete = false;
  }
  ui::hover_text("Cocher des images pour les supprimer ensemble");
  if (!l.multi_select) return std::nullopt;

  if (small("Cocher la page")) {
    const auto [first, last] = page_range(l);
    // Adds to the selection: ticks made on other pages stay.
    l.selection.insert(l.entries.begin() + static_cast<std::ptrdiff_t>(first),
                       l.entries.begin() + static_cast<std::ptrdiff_t>(last));
    // Changing the ticks withdraws a pending confirmation, so the user never confirms a number
    // other than the one first asked about.
    l.confirm_delete = false;
  }
  if (small(fmt::format("Cocher les {}", l.entries.size()))) {
    l.selection.insert(l.entries.begin(), l.entries.end());
    l.confirm_delete = false;
  }
  if (small("Tout décocher", !l.selection.empty())) {
    l.selection.clear();
    l.confirm_delete = false;
  }
  // First step: the click only arms the confirmation, which takes this button's place from the
  // next frame on. Nothing is deleted here.
  if (!l.confirm_delete) {
    const std::string text = fmt::format("🗑 Supprimer les {} cochée(s)", l.selection.size());
    flow.next(ui::button_width(text));
    ImGui::BeginDisabled(l.selection.empty());
    if (ui::button(text) && !l.selection.empty()) l.confirm_delete = true;
    ImGui::EndDisabled();
    return std::nullopt;
  }
  ImGui::PushStyleColor(ImGuiCol_Button, kConfirmFill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kConfirmHover);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, kConfirmHover);
  const std::string text = fmt::format("Confirmer : effacer {} image(s)", l.selection.size());
  flow.next(ui::button_width(text));
  const bool confirmed = ui::button(text, ImVec2(0, 0), ui::kWhite);
  // Pops the three colours pushed above, before the cancel button, which keeps the normal style.
  ImGui::PopStyleColor(3);
  if (small("Annuler")) l.confirm_delete = false;
  // Runs after the whole row is drawn, as the deletion clears the ticks and the confirmation that
  // the row depends on.
  if (confirmed) return delete_ticked(l);
  return std::nullopt;
}

std::optional<GalleryAction> thumbnails(FolderListing& l, ui::GuiContext& ctx) {
  std::optional<GalleryAction> action;
  const auto [first, last] = page_range(l);
  // The page's paths, held apart from the listing the loop fills with thumbnails.
  const std::vector<fs::path> shown(l.entries.begin() + static_cast<std::ptrdiff_t>(first),
                                    l.entries.begin() + static_cast<std::ptrdiff_t>(last));
  const ImGuiStyle& style = ImGui::GetStyle();
  const float padding = 2.0f;
  ui::Flow flow;
  for (const fs::path& path : shown) {
    const Thumbnail& t = thumbnail_for(l, ctx, path);
    // An unreadable picture takes no cell but still counts as an entry, so a page can show fewer
    // thumbnails than its range holds.
    if (!t.texture) continue;
    const auto [dw, dh] = thumbnail_drawn_size(t.width, t.height);
    const float tick_width = l.multi_select ? ImGui::GetFrameHeight() + style.ItemInnerSpacing.x : 0.0f;
    // The full cell width, with the tick box and the image button's padding on both sides, so that
    // box and picture wrap together.
    flow.next(tick_width + dw + 2 * padding);
    // The path makes the fixed names `##tick` and `##menu` distinct for each picture.
    ImGui::PushID(path.string().c_str());
    ImGui::BeginGroup();
    if (l.multi_select) {
      bool ticked = l.selection.contains(path);
      if (ImGui::Checkbox("##tick", &ticked)) {
        tick(l, path, ticked);
        l.confirm_delete = false;
      }
      ui::probe::record(tick_probe_label(path));
      ImGui::SameLine(0, style.ItemInnerSpacing.x);
    }
    // Kept in a variable because the style colour is pushed and popped under the same condition; a
    // click below changes `l.current` and must not upset that balance.
    const bool selected = l.current == path || l.selection.contains(path);
    if (selected) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    const bool clicked =
        ImGui::ImageButton(t.texture->id(), ImVec2(dw, dh), ImVec2(0, 0), ImVec2(1, 1), static_cast<int>(padding));
    if (selected) {
      ImGui::PopStyleColor();
      ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), kSelectedFrame, 2.0f, 0,
                                          2.0f);
    }
    ui::probe::record(thumbnail_probe_label(path));
    ui::hover_text_even_disabled(fmt::format("{} · {} × {}", file_name(path), static_cast<long long>(t.width),
                                             static_cast<long long>(t.height)));
    if (clicked) {
      // The picture becomes current at once, so its frame appears in the next drawing without
      // waiting for the caller.
      l.current = path;
      action = gallery_action::Show{path};
    }
    if (ImGui::BeginPopupContextItem("##menu")) {
      std::optional<sstv_library::WorkshopPictureAction> picked;
      sstv_library::workshop_picture_menu(file_name(path), picked, path, false);
      ImGui::EndPopup();
      if (picked)
        if (auto mapped = to_gallery_action(*picked)) action = std::move(mapped);
    }
    ImGui::EndGroup();
    ImGui::PopID();
  }
  return action;
}

// `l.page` counts from 0, the text from 1. The buttons are enabled only when there is a page to go
// to, which keeps the decrement from wrapping below 0. The thumbnails above are already drawn, so
// a page change shows there in the next frame.
void page_switcher(FolderListing& l) {
  const std::size_t pages = page_count(l.entries.size());
  ui::Flow flow;
  flow.next(small_button_width("‹ Précédentes"));
  if (small_button("‹ Précédentes", l.page > 0)) --l.page;
  const std::string where = fmt::format("Page {} / {}", l.page + 1, pages);
  const ui::TextLook look{.wrap = false};
  flow.next(ui::text_size(where, look).x);
  ui::label(where, look);
  flow.next(small_button_width("Suivantes ›"));
  if (small_button("Suivantes ›", l.page + 1 < pages)) ++l.page;
}

std::optional<GalleryAction> thumbnail_grid(FolderListing& l, ui::GuiContext& ctx, std::string_view empty_text) {
  if (!l.loaded) l.refresh();
  if (l.entries.empty()) {
    ui::label(empty_text, ui::TextLook{.colour = kGrey});
    return std::nullopt;
  }
  // The listing may have shrunk since the last frame, so the page is adjusted before the toolbar
  // and the thumbnails take their range from it.
  l.page = clamp_page(l.page, l.entries.size());
  // An action here means that a deletion has just changed the listing; the frame ends early, and
  // the next one starts with the page adjusted again.
  if (auto action = selection_toolbar(l)) return action;
  std::optional<GalleryAction> action = thumbnails(l, ctx);
  if (page_count(l.entries.size()) > 1) page_switcher(l);
  return action;
}

}  // namespace drm_workshop
