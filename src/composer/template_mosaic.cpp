/*
 * Draws one frame of the template gallery, then applies what the user clicked in it. The category
 * row runs before the count and the pager before the page slice, so a click on either takes effect
 * in the same frame. The cards only record clicks in CardSlots; retiring, laying over and loading
 * wait until the card loop is done, so no action runs while the loop still uses its pointers into
 * library.templates. Preview textures are kept in the library's cache, so a template is rendered
 * only when its key is absent there.
 */
#include "composer/template_mosaic.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "composer/editor_widgets.hpp"
#include "composer/template_list.hpp"
#include "composer/template_preview.hpp"
#include "core/time.hpp"
#include "library/gallery_storage.hpp"
#include "ui/widgets.hpp"

namespace sstv_template_tools {

namespace {

// in_category compares these values with the number of a template's effective group, so the two
// numberings must stay in step.
constexpr std::pair<std::uint8_t, std::string_view> kCategories[] = {
    {kAllCategories, "Tous"}, {0, "CQ"}, {1, "Réponse QSO"}, {2, "Infos"}, {3, "Fin de QSO"}};

void category_row(sstv_library::GalleryView& view) {
  ImGui::PushID("category");
  for (std::size_t i = 0; i < std::size(kCategories); ++i) {
    const auto& [value, text] = kCategories[i];
    if (i > 0) ImGui::SameLine();
    // Another category means another list, so paging restarts at 0. The second test keeps a click
    // on the category already chosen from losing the page.
    if (choice(text, view.template_category == value) && view.template_category != value) {
      view.template_category = value;
      view.template_page = 0;
    }
  }
  ImGui::PopID();
}

// Expects template_page to be below pages; show_template_mosaic clamps it just before the call.
void pager(sstv_library::GalleryView& view, std::size_t n, std::size_t pages) {
  ImGui::BeginDisabled(view.template_page == 0);
  // The repeated test keeps the unsigned page number from wrapping below 0, whatever the button
  // returns.
  if (ui::button("◀") && view.template_page > 0) --view.template_page;
  ImGui::EndDisabled();
  ImGui::SameLine();
  ui::label(fmt::format("{} éléments · page {}/{}", n, view.template_page + 1, pages), {.wrap = false});
  ImGui::SameLine();
  ImGui::BeginDisabled(view.template_page + 1 >= pages);
  if (ui::button("▶") && view.template_page + 1 < pages) ++view.template_page;
  ImGui::EndDisabled();
}

// The preview of the template, made and uploaded when the cache has none.
ImTextureID preview_texture(sstv_library::LibraryState& library, ui::GuiContext& gui, const records::Template& tmpl) {
  const std::string key = preview_texture_key(tmpl.id);
  auto found = library.textures.find(key);
  if (found == library.textures.end()) {
    // The clock is read once per upload, so a time shown in a cached preview stands still until
    // the entry leaves the cache.
    const image::RgbPicture small = sstv_composer::template_preview(library, tmpl, core::now());
    found = library.textures.emplace(key, sstv_library::upload_texture(gui, key, small)).first;
  }
  return found->second.id();
}

void lay_over_picture_to_send(sstv_composer::ComposerState& c, sstv_library::LibraryState& library,
                              records::Template picked) {
  // Built before the move below, which leaves picked.name unspecified.
  library.status = fmt::format("Template « {} » superposé à l’image à envoyer.", picked.name);
  // The picture to send keeps the background photo it already has.
  picked.background.reset();
  c.composition = std::move(picked);
  c.selection.reset();
  c.drag_mode.reset();
  c.preview_stamp.clear();
  ++c.list_revision;
}

}  // namespace

int mosaic_columns(float width) {
  // Only whole columns count: 600 / 178 is 3.37, giving 3. The lower bound of 1 also protects the
  // modulo in the card loop from a zero divisor.
  const float n = std::floor(width / kMosaicColumnWidth);
  return static_cast<int>(std::clamp(n, 1.0f, 6.0f));
}

std::size_t mosaic_page_count(std::size_t n) {
  // Rounds up: 25 templates give (25 + 11) / 12 = 3 pages. The minimum of 1 lets callers compute
  // pages - 1 for an empty list.
  return std::max<std::size_t>(1, (n + kTemplatesPerPage - 1) / kTemplatesPerPage);
}

std::string preview_texture_key(std::string_view id) { return fmt::format("template-{}", id); }

bool in_category(const records::Template& tmpl, std::uint8_t category) {
  return category == kAllCategories || static_cast<std::uint8_t>(effective_group(tmpl)) == category;
}

bool show_template_mosaic(sstv_composer::ComposerState& c, sstv_library::LibraryState& library,
                          sstv_library::GalleryView& view, ui::GuiContext& gui, MosaicPurpose purpose) {
  ImGui::PushID("template-mosaic");
  category_row(view);

  const std::uint8_t category = view.template_category;
  const auto n = static_cast<std::size_t>(std::count_if(library.templates.begin(), library.templates.end(),
                                                        [&](const auto& t) { return in_category(t, category); }));
  const std::size_t pages = mosaic_page_count(n);
  // The list can be shorter than in the previous frame, so a page past its end falls back to the
  // last one.
  view.template_page = std::min(view.template_page, pages - 1);
  pager(view, n, pages);

  const int columns = mosaic_columns(ImGui::GetContentRegionAvail().x);
  std::vector<const records::Template*> page;
  std::size_t skipped = 0;
  for (const records::Template& t : library.templates) {
    if (!in_category(t, category)) continue;
    // Only matching templates are counted: on page index 2 the first 24 are passed over and the
    // 25th opens the page.
    if (skipped++ < view.template_page * kTemplatesPerPage) continue;
    page.push_back(&t);
    if (page.size() == kTemplatesPerPage) break;
  }

  std::map<std::string, ImTextureID> previews;
  for (const records::Template* t : page) previews[t->id] = preview_texture(library, gui, *t);
  // The context points into previews and c.composition, so both must stay in place until the last
  // card is drawn.
  const CardContext context{.purpose = purpose,
                            .previews = &previews,
                            .composition = c.composition ? &*c.composition : nullptr,
                            .editor_id = c.editor_template.id,
                            .editor_changed = c.editor_changed};
  CardSlots slots;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10, 10));
  const ImGuiStyle& style = ImGui::GetStyle();
  for (std::size_t k = 1; k <= page.size(); ++k) {
    ImGui::BeginGroup();
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + style.FramePadding.x, ImGui::GetCursorPosY() + 4));
    template_card(*page[k - 1], context, slots);
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::EndGroup();
    // GetItemRectMin and GetItemRectMax refer to the group just closed, so no other item may come
    // between EndGroup and this call.
    ImGui::GetWindowDrawList()->AddRect(
        ImGui::GetItemRectMin(), ImVec2(ImGui::GetItemRectMax().x + style.FramePadding.x, ImGui::GetItemRectMax().y),
        ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding);
    // k starts at 1 so that a multiple of columns ends a row: with 3 columns, cards 3 and 6. The
    // last card skips SameLine too, leaving the cursor on a new line.
    if (k % static_cast<std::size_t>(columns) != 0 && k < page.size()) ImGui::SameLine();
  }
  ImGui::PopStyleVar();

  if (slots.retire) {
    auto retired = sstv_library::retire_with_marker(library, sstv_library::kTemplateFolder, *slots.retire);
    library.status = retired ? std::string(kTemplateRetired) : retired.error();
  }
  bool laid = false;
  if (slots.picked) {
    if (purpose == MosaicPurpose::Overlay) {
      lay_over_picture_to_send(c, library, std::move(*slots.picked));
      laid = true;
    } else {
      sstv_composer::load_template_background(c, library, std::move(*slots.picked));
    }
  }
  if (purpose == MosaicPurpose::Editor && c.editor_changed) show_discard_changes(c, library);
  ImGui::PopID();
  return laid;
}

}  // namespace sstv_template_tools
