/*
 * Fills the composer's library windows: each panel draws its controls, then acts on what was
 * clicked in the same call. The two picture panels share one grid helper, which points the grid at
 * received pictures or at photos by changing the view for the length of the call. A received
 * picture comes back through view.frame_pick and goes either to the frame waiting for it or, with
 * none waiting, to the correspondent's picture. Messages for the user go to library.status.
 */
#include "composer/library_side_panels.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "composer/photo_import_rows.hpp"
#include "composer/template_mosaic.hpp"
#include "library/gallery_grid.hpp"
#include "ui/widgets.hpp"

namespace sstv_composer {

namespace {

using sstv_library::ClickPurpose;
using sstv_library::GalleryScope;

// The grid with the scope and purpose of this panel; the view's own are restored after it.
void scoped_grid(sstv_library::LibraryState& library, sstv_library::GalleryView& view, ui::GuiContext& gui,
                 const sstv_library::PictureToSend& target, GalleryScope scope, ClickPurpose purpose) {
  // The view outlives this call and serves other panels, so both values are saved here and put
  // back at the end; a return added in between would leave the wrong scope behind. The search text
  // is not saved, so what is typed here stays in the view.
  const GalleryScope saved_scope = std::exchange(view.gallery_scope, scope);
  const ClickPurpose saved_purpose = std::exchange(view.click_purpose, purpose);
  ImGui::SetNextItemWidth(-1);
  ImGui::InputText("##search", &view.search_text);
  ui::probe::record("##search");
  sstv_library::thumbnail_grid(library, view, gui, target);
  view.gallery_scope = saved_scope;
  view.click_purpose = saved_purpose;
}

}  // namespace

bool templates_side_panel(ComposerState& c, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                          ui::GuiContext& gui) {
  ui::label(kTemplatesHint);
  const bool laid =
      sstv_template_tools::show_template_mosaic(c, library, view, gui, sstv_template_tools::MosaicPurpose::Overlay);
  if (ui::button("Ouvrir l’éditeur de templates")) view.template_editor_request = true;
  return laid;
}

void received_side_panel(ComposerState& c, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                         ui::GuiContext& gui, const sstv_library::PictureToSend& target, bool& picked) {
  ui::label(kReceivedHint);
  scoped_grid(library, view, gui, target, GalleryScope::Received, ClickPurpose::PickForFrame);
  // Taking the pick also clears it, so one click is handled once and not again at the next call.
  // Without a pick, `picked` keeps the value the caller gave it.
  const std::optional<std::string> pick = std::exchange(view.frame_pick, std::nullopt);
  if (!pick) return;
  if (const std::optional<FrameTarget> awaited = c.frame_awaiting_picture) {
    // Set before the check for a stale target, so the window's job also counts as done when
    // nothing can be placed.
    picked = true;
    // A frame added or removed since the pick began makes the index name another frame; such a
    // pick places nothing and leaves the status as it was.
    if (awaited->revision != c.list_revision || !c.composition || c.composition->frames.size() <= awaited->index)
      return;
    records::PictureFrame& frame = c.composition->frames[awaited->index];
    frame.picture = *pick;
    frame.empty = false;
    // The frame's content changed but no list did, so only the preview stamp is cleared and
    // list_revision stays.
    c.preview_stamp.clear();
    library.status = fmt::format("Image placée dans le cadre {}.", awaited->index + 1);
    return;
  }
  // An unreadable picture leaves the window open with the reader's text in `status`.
  picked = sstv_library::choose_correspondent_picture(library, gui, *pick, target);
}

void new_template_panel(ComposerState& c, sstv_library::LibraryState& library, sstv_template_tools::EditorLinks& links,
                        ui::GuiContext& gui) {
  const bool enabled = !c.editor_changed && c.composition.has_value();
  ImGui::BeginDisabled(!enabled);
  // The condition is tested again on the click, so template_from_send_layout runs only with a
  // composition present and no pending editor change, whatever the button returns while disabled.
  const bool clicked = ui::button(kFromSendLayout) && enabled;
  ImGui::EndDisabled();
  if (clicked) library.status = sstv_template_tools::template_from_send_layout(c, library, true);
  sstv_template_tools::show_template_editor(c, library, links, gui);
}

bool photos_side_panel(ComposerState& c, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                       ui::GuiContext& gui, const sstv_library::PictureToSend& target) {
  import_photo(c, library, view, gui);
  ui::label(kPhotosHint);
  // Copied after import_photo has run, so only a selection made in the grid counts as a change.
  // Clicking the picture that is already selected gives false.
  const std::optional<std::string> before = library.selected_id;
  scoped_grid(library, view, gui, target, GalleryScope::Photos, ClickPurpose::Place);
  return library.selected_id != before;
}

}  // namespace sstv_composer
