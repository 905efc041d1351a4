/*
 * Draws the reply wizard anew each frame: the picture to send is resolved first, then come the
 * picture grid, the template mosaic and the compose button. The choices are stored in the
 * composer, library and gallery view passed by reference, and only the scroll areas' heights are
 * remembered here, in ImGui's own storage. The grid is shared with the gallery, so its options are
 * swapped for the time of the drawing. A click on the button composes the reply and is passed up
 * as the return value.
 */
#include "workbench/reply_window.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "composer/sstv_reply.hpp"
#include "composer/template_mosaic.hpp"
#include "core/text.hpp"
#include "library/gallery_grid.hpp"
#include "ui/widgets.hpp"

namespace sstv_reply {

namespace {

constexpr ImU32 kComposeFill = IM_COL32(20, 88, 102, 255);
constexpr float kMinScroll = 64;

// A vertical scroll area as tall as what it held in the last frame, between 64 points and
// `max_height`, at least 64 points wide.
void bounded_scroll(const char* id, float max_height, const std::function<void()>& body) {
  // Fetched before BeginChild, while the parent is the current window; inside the child the call
  // would return the child's own storage.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID(id);
  // With a maximum of 260, content of 180 gives 180, content of 20 gives 64 and content of 900
  // gives 260 with scrolling. The first frame has no measurement and uses the maximum.
  const float height = std::clamp(storage->GetFloat(key, max_height), kMinScroll, max_height);
  const float width = std::max(ImGui::GetContentRegionAvail().x, kMinScroll);
  if (ImGui::BeginChild(id, ImVec2(width, height))) {
    body();
    // The cursor ends below the last item and already counts the top padding, so only the bottom
    // one is added. A child that is not visible skips this and keeps its last height.
    storage->SetFloat(key, ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y);
  }
  // ImGui needs EndChild even when BeginChild returned false.
  ImGui::EndChild();
}

bool section(std::string_view heading) {
  const bool open = ImGui::CollapsingHeader(ui::display_text(heading).c_str(), ImGuiTreeNodeFlags_DefaultOpen);
  ui::probe::record(heading);
  return open;
}

}  // namespace

std::string correspondent_line(const records::Contact& contact) {
  // Blank means empty after trimming, so a call made of spaces also gets the invitation.
  if (core::trim(contact.other).empty()) return std::string(kNoCorrespondent);
  return fmt::format("Correspondant : {} {} • report {}", contact.other, contact.name, contact.report);
}

std::string chosen_picture_line(const std::vector<records::Entry>& entries, std::string_view id) {
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const records::Entry& e) { return e.id == id; });
  if (found == entries.end()) return "Image choisie : ";
  return fmt::format("Image choisie : {} • {}", found->title, found->date);
}

bool reply_window(sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                  sstv_composer::ComposerState& composer, sstv_qso::QsoContext& qso, ui::GuiContext& gui) {
  // Resolved once, before the sections, so the grid and the line under it are given the same
  // target.
  const sstv_library::PictureToSend target = picture_to_send(composer, library, qso.current_contact, qso.pass_context);
  ImGui::PushID("reply-wizard");
  ui::label(kWizardHeading, ui::heading_look());
  ui::label(correspondent_line(qso.current_contact));
  // A collapsed section skips its body but not the later steps, so the compose button stays
  // available.
  if (section(kPickHeading)) pick_picture_section(library, view, gui, target);
  if (section(kTemplateHeading)) pick_template_section(composer, library, view, gui);
  bool clicked = false;
  compose_row(composer, library, clicked);
  ImGui::PopID();
  return clicked;
}

void pick_picture_section(sstv_library::LibraryState& library, sstv_library::GalleryView& view, ui::GuiContext& gui,
                          const sstv_library::PictureToSend& target) {
  // The three options are set for the grid and put back right after it, because the same view
  // serves the gallery elsewhere; whatever the grid writes to them is overwritten.
  const bool ticks = std::exchange(view.multi_select, false);
  const auto purpose = std::exchange(view.click_purpose, sstv_library::ClickPurpose::Reply);
  const auto scope = std::exchange(view.gallery_scope, sstv_library::GalleryScope::Received);
  bounded_scroll("##reply-pictures", 260, [&] { sstv_library::thumbnail_grid(library, view, gui, target); });
  view.multi_select = ticks;
  view.click_purpose = purpose;
  view.gallery_scope = scope;

  if (!target.correspondent_picture)
    ui::label(kLatestUsed, ui::small_look());
  else
    ui::label(chosen_picture_line(library.entries, target.correspondent_picture->first));
}

void pick_template_section(sstv_composer::ComposerState& composer, sstv_library::LibraryState& library,
                           sstv_library::GalleryView& view, ui::GuiContext& gui) {
  ui::label(kTemplateHint);
  bounded_scroll("##reply-templates", 300, [&] {
    sstv_template_tools::show_template_mosaic(composer, library, view, gui,
                                              sstv_template_tools::MosaicPurpose::Overlay);
  });
}

void compose_row(sstv_composer::ComposerState& composer, sstv_library::LibraryState& library, bool& clicked) {
  ui::Flow flow;
  // The flow is told each item's width before the item is drawn.
  flow.next(ui::button_width(kComposeButton));
  ImGui::PushStyleColor(ImGuiCol_Button, kComposeFill);
  const bool pressed = ui::button(kComposeButton);
  // Popped before the click is handled, so the colour applies to this button alone.
  ImGui::PopStyleColor();
  if (pressed) {
    build_reply(composer, library);
    clicked = true;
  }
  // The note asks for at most 240 points of the row, even when its text is wider on one line.
  flow.next(std::min(ui::text_size(kComposeNote, {}).x, 240.0f));
  ui::label(kComposeNote);
}

}  // namespace sstv_reply
