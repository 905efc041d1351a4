/*
 * Draws the viewer of one gallery picture, top to bottom: caption, navigation, zoom, actions,
 * status and the picture in a scrolling area. It is called for each frame, and each button is
 * drawn and its click handled in the same statement. Navigation is only reported through
 * `navigate`, and a change to the picture being composed through `changed`; the caller acts on
 * both.
 */
#include "library/picture_viewer.hpp"

#include <fmt/format.h>

#include "library/gallery_panel.hpp"
#include "library/mail_text.hpp"
#include "library/share.hpp"
#include "ui/widgets.hpp"

namespace sstv_library {

namespace {

using ui::label;

// BeginDisabled and EndDisabled must stay paired around the button, and a click counts only while
// it is enabled, so callers may index on the strength of their own condition.
bool button_if(bool enabled, std::string_view text) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ui::button(text);
  ImGui::EndDisabled();
  return clicked && enabled;
}

void header(const records::Entry& entry) {
  ui::Flow flow;
  const ui::TextLook strong{.strong = true, .wrap = false};
  // The width is measured with the same look as the label drawn next, so the flow reserves the
  // right space.
  flow.next(ui::text_size(entry.title, strong).x);
  label(entry.title, strong);
  const std::string caption = viewer_caption(entry);
  const ui::TextLook plain{.wrap = false};
  flow.next(ui::text_size(caption, plain).x);
  label(caption, plain);
  if (entry.pass) label(pass_caption(*entry.pass), ui::small_look());
  if (!entry.note.empty()) label(entry.note, ui::small_look());
}

void vertical_separator(ui::Flow& flow) {
  flow.next(ImGui::CalcTextSize("|").x);
  ImGui::AlignTextToFramePadding();
  ImGui::TextDisabled("|");
}

}  // namespace

std::string viewer_caption(const records::Entry& entry) {
  return fmt::format("{} • {} × {} • {} lignes", entry.date, entry.width, entry.height, entry.lines);
}

void show_picture_viewer(const std::vector<records::Entry>& entries, std::optional<std::size_t> position,
                         const std::string& selected_id, ImTextureID texture, LibraryState& library, GalleryView& view,
                         ui::GuiContext& gui, const PictureToSend& target, std::optional<std::string>& navigate,
                         bool& changed) {
  // The position may be missing or lie past the end of the list. The entry is then null, which
  // hides the header and greys out both navigation buttons.
  const records::Entry* entry = position && *position < entries.size() ? &entries[*position] : nullptr;
  if (entry) header(*entry);

  ui::Flow flow;
  flow.next(ui::button_width("◀ Plus récente"));
  // Entries run from newest to oldest, so a lower position is a newer picture. With three entries
  // and position 0, this button is greyed and the next one leads to position 1. Testing the entry
  // first protects the reading of the position.
  if (button_if(entry && *position > 0, "◀ Plus récente")) navigate = entries[*position - 1].id;
  flow.next(ui::button_width("Plus ancienne ▶"));
  if (button_if(entry && *position + 1 < entries.size(), "Plus ancienne ▶")) navigate = entries[*position + 1].id;

  vertical_separator(flow);
  flow.next(ImGui::CalcTextSize("Taille").x);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Taille");
  for (const float zoom : kViewerZooms) {
    const std::string text = fmt::format("×{:.0f}", zoom);
    flow.next(ImGui::CalcTextSize(text.c_str()).x + ImGui::GetStyle().ItemSpacing.x);
    // A click copies its value from the same table, so the exact comparison of floats finds the
    // chosen zoom again.
    if (ImGui::Selectable(text.c_str(), view.viewer_zoom == zoom, 0, ImGui::CalcTextSize(text.c_str())))
      view.viewer_zoom = zoom;
    ui::probe::record(text);
  }

  vertical_separator(flow);
  flow.next(ui::button_width("Placer dans l’image à envoyer"));
  // The button stands first in the condition because it must be drawn even when no picture is
  // selected; the picture is tested only after a click.
  if (ui::button("Placer dans l’image à envoyer") && library.selected_picture) {
    target.background_photo = *library.selected_picture;
    target.preview_stamp.clear();
    changed = true;
  }
  flow.next(ui::button_width("Répondre avec cette image"));
  if (ui::button("Répondre avec cette image") && choose_correspondent_picture(library, gui, selected_id, target)) {
    // Only a picture that loaded becomes the reply; a failure leaves the reader's text in `status`.
    if (target.build_reply) target.build_reply();
    changed = true;
  }
  ui::hover_text("L’image de l’OM est encadrée dans votre composition");

  vertical_separator(flow);
  flow.next(ui::button_width("📋 Copier"));
  if (ui::button("📋 Copier") && library.selected_picture) {
    auto copied = share::copy_rgb_to_clipboard(*library.selected_picture);
    library.status = copied ? std::string("Image copiée : la coller avec Ctrl+V.")
                            : fmt::format("Copie impossible : {}", copied.error());
  }
  ui::hover_text("À coller avec Ctrl+V dans un mail, Discord, Word…");
  flow.next(ui::button_width("📧 Envoyer par mail…"));
  // The mail needs both the loaded pixels and the entry for its text; without either, a click does
  // nothing.
  if (ui::button("📧 Envoyer par mail…") && library.selected_picture && entry) {
    const sstv::RgbPicture picture = *library.selected_picture;
    const records::Entry copy = *entry;
    library.status = mail_text(library, target.contact.callsign, picture, copy);
  }

  // Drawn after the buttons, so the message of a click appears in the same frame.
  if (!library.status.empty()) label(library.status, ui::small_look());

  // A zero size takes the room left in the window; the scrollbars serve a picture larger than
  // that.
  ImGui::BeginChild("##image-vue", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  if (library.selected_picture) {
    const auto& p = *library.selected_picture;
    // The picture's own size sets the drawn size: 320 pixels wide at a zoom of 2 gives 640.
    ImGui::Image(texture, ImVec2(static_cast<float>(p.width) * view.viewer_zoom,
                                 static_cast<float>(p.height) * view.viewer_zoom));
    ui::probe::record("##image-agrandie");
  }
  // EndChild is required after BeginChild whatever that returned, so it stays outside the
  // condition.
  ImGui::EndChild();
}

}  // namespace sstv_library
