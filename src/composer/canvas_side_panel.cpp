/*
 * Draws the editor of the element selected on the compose canvas and the canvas's context menu,
 * and carries out what they ask for. The panels write colours, sizes and texts straight into the
 * composition but hand structural wishes back in a SideOutcome, which apply_side_outcome acts on
 * later, so no element list changes while a panel holds a reference into it. The menu calls the
 * same operations directly. Choosing a picture or clipart takes two steps: the target is stored
 * together with the current list_revision and a gallery is opened, and the choice itself comes
 * later.
 */
#include "composer/canvas_side_panel.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "composer/sstv_text_style.hpp"
#include "composer/template_render.hpp"
#include "library/gallery_storage.hpp"
#include "ui/widgets.hpp"

namespace sstv_compose_canvas {

using sstv_composer::ElementKind;
using sstv_composer::ElementRef;

namespace {

constexpr ImU32 kLightBlue = IM_COL32(120, 200, 255, 255);
constexpr std::string_view kPosterHint = "Lettres jaunes grasses, contour noir et ombre";

// Edits an 8-bit colour through ImGui's 0 to 1 floats. The bytes are written back only when the
// picker reports a change, so an untouched colour never goes through the conversion.
bool color_button(const char* id, records::Color& color) {
  float rgb[3] = {color[0] / 255.0f, color[1] / 255.0f, color[2] / 255.0f};
  if (!ImGui::ColorEdit3(id, rgb, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel)) return false;
  // Adding 0.5 rounds to the nearest byte, since the cast truncates: a float that comes back as
  // 119.99 after scaling still gives 120.
  for (std::size_t i = 0; i < 3; ++i)
    color[i] = static_cast<std::uint8_t>(std::clamp(rgb[i], 0.0f, 1.0f) * 255.0f + 0.5f);
  return true;
}

constexpr float kSliderWidth = 150;

float text_width(std::string_view text) { return ImGui::CalcTextSize(ui::display_text(text).c_str()).x; }
float swatch_width() { return ImGui::GetFrameHeight(); }
// Must match what slider() draws, the fixed-width bar followed by ImGui's inner spacing and the
// label, because the panels give this width to Flow before drawing.
float slider_width(std::string_view label) {
  return kSliderWidth + ImGui::GetStyle().ItemInnerSpacing.x + text_width(label);
}

// Requires lo <= hi, as std::clamp does.
void slider(const char* label, float& value, float lo, float hi, const char* format = "%.2f") {
  ImGui::SetNextItemWidth(kSliderWidth);
  ImGui::SliderFloat(label, &value, lo, hi, format, ImGuiSliderFlags_AlwaysClamp);
  // Applies on every showing and not just on a drag: a stored text size of 100 becomes 80 as soon
  // as its panel is drawn with the range 8 to 80.
  value = std::clamp(value, lo, hi);
  ui::probe::record(label);
}

// A label on the baseline of the controls beside it.
void label(std::string_view text) {
  const std::string shown = ui::display_text(text);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(shown.c_str());
  ui::probe::record(text);
}

// Shared by the text and banner panels. It only records the wish: the optional stays empty when
// neither button is pressed, which is how apply_side_outcome tells "no request" from "clipart"
// (false).
void replacement_row(SideOutcome& out) {
  constexpr std::string_view by_frame = "🖼 Une image reçue…", by_clipart = "🎨 Un clipart…";
  ui::Flow row;
  row.next(text_width("Mettre à la place de ce texte :"));
  label("Mettre à la place de ce texte :");
  row.next(ui::button_width(by_frame));
  if (ui::button(by_frame)) out.replace_by_frame = true;
  ui::hover_text(
      "Un cadre image à la place du texte, rempli par l’image reçue de l’OM choisie ensuite (pour répondre)");
  row.next(ui::button_width(by_clipart));
  if (ui::button(by_clipart)) out.replace_by_frame = false;
  ui::hover_text("Le clipart choisi ensuite dans la galerie prend la place et la taille du texte");
}

// Ends the panel of each element kind. Deleting is left to the caller because the panel above
// still works on a reference to the element.
void last_row(SideOutcome& out) {
  ui::Flow row;
  row.next(ui::button_width("Effacer cet élément"));
  if (ui::button("Effacer cet élément")) out.remove = true;
  row.next(ui::button_width("Désélectionner"));
  if (ui::button("Désélectionner")) out.deselect = true;
}

// Edits the layer in place. Each row.next() receives the width of the control drawn right after
// it, so a control added here needs its own call with a matching width.
void text_layer_panel(records::TextLayer& layer, bool focus, SideOutcome& out) {
  ui::Flow row;
  row.next(text_width("Texte choisi"));
  label("Texte choisi");
  row.next(220);
  sstv_text_style::text_field("##texte", layer.text, 220, focus);
  row.next(swatch_width());
  color_button("##couleur", layer.color);
  row.next(sstv_text_style::kFontComboWidth);
  sstv_text_style::show_font_combo(layer.font);
  row.next(slider_width("Taille"));
  slider("Taille", layer.size, 8, 80, "%.0f");
  row.next(ui::button_width("Style affiche"));
  if (ui::button("Style affiche")) sstv_text_style::apply_poster_style(layer.style, layer.color, layer.font);
  ui::hover_text(kPosterHint);
  sstv_text_style::show_text_style(layer.style);
  replacement_row(out);
  last_row(out);
}

// Edits the banner in place, with text and background colours kept apart. ImGui builds widget
// identities from the labels, so the "##" names must stay distinct within the panel.
void banner_panel(records::Banner& banner, bool focus, SideOutcome& out) {
  ui::Flow first;
  first.next(text_width("Cadre choisi"));
  label("Cadre choisi");
  first.next(220);
  sstv_text_style::text_field("##texte", banner.text, 220, focus);
  first.next(text_width("Texte"));
  label("Texte");
  ImGui::SameLine();
  color_button("##texte-couleur", banner.text_color);
  first.next(sstv_text_style::kFontComboWidth);
  sstv_text_style::show_font_combo(banner.font);
  // Label, gap and swatch are measured as one item, because SameLine keeps the swatch beside its
  // label.
  first.next(text_width("Fond") + ImGui::GetStyle().ItemSpacing.x + swatch_width());
  label("Fond");
  ImGui::SameLine();
  color_button("##fond-couleur", banner.color);
  ui::Flow second;
  second.next(slider_width("Opacité du fond"));
  slider("Opacité du fond", banner.opacity, 0, 1);
  second.next(slider_width("Taille maximale"));
  slider("Taille maximale", banner.size, 8, 80, "%.0f");
  second.next(ui::button_width("Style affiche"));
  if (ui::button("Style affiche")) {
    sstv_text_style::apply_poster_style(banner.style, banner.text_color, banner.font);
    // A gradient needs two colours, so an empty or single-colour list is replaced by the three
    // bands, while a gradient the user already built is kept.
    if (banner.gradient.size() <= 1) banner.gradient = {{0, 85, 164}, {255, 255, 255}, {239, 65, 53}};
    // Raises the opacity without ever lowering it: 0.4 becomes 0.9 and 0.95 stays.
    banner.opacity = std::max(banner.opacity, 0.9f);
  }
  ui::hover_text("Lettres jaunes grasses, contour noir et ombre ; fond tricolore");
  sstv_text_style::show_fill_row("Fond", banner.gradient, banner.color);
  // Comes after the fill row so that the test sees the gradient as edited in this same pass; a
  // direction means nothing with fewer than two colours.
  if (banner.gradient.size() >= 2) ui::checkbox("Dégradé vertical", banner.vertical);
  sstv_text_style::show_text_style(banner.style);
  sstv_text_style::show_align_choice(banner.align);
  replacement_row(out);
  last_row(out);
}

// A frame is in one of three states: `empty` set (a blank box), `picture` set (a chosen gallery
// entry), or neither (the correspondent's picture). The buttons move between them and keep the two
// fields from being set together. Choosing a picture is only reported, by index.
void frame_panel(records::PictureFrame& frame, std::size_t index, std::span<const records::Entry> entries,
                 SideOutcome& out) {
  constexpr std::string_view choose = "🖼 Choisir l’image de ce cadre…", clear = "✕ Enlever l’image",
                             back = "↺ Image de l’OM";
  ui::Flow first;
  const std::string number = fmt::format("Cadre image {}", index + 1);
  first.next(text_width(number));
  label(number);
  // Taken before the buttons run, so a click on them changes the displayed name at the next
  // drawing. The copy into a string also allows the concatenation for the probe below.
  const std::string name(frame_picture_name(frame, entries));
  first.next(text_width(name));
  // The name goes through "%s" because a title may contain percent signs, which ImGui would
  // otherwise read as format codes.
  ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(kLightBlue), "%s", ui::display_text(name).c_str());
  ui::probe::record("##cadre-image:" + name);
  first.next(ui::button_width(choose));
  if (ui::button(choose)) out.choose_picture = index;
  if (!frame.empty) {
    first.next(ui::button_width(clear));
    if (ui::button(clear)) {
      frame.picture.reset();
      frame.empty = true;
    }
    ui::hover_text("La case reste, vide : y remettre une image avec « Choisir l’image de ce cadre »");
  }
  // Offered whenever the frame departs from the default state. After a click on the clear button
  // `empty` is already true here, so this button appears in the same pass.
  if (frame.picture || frame.empty) {
    first.next(ui::button_width(back));
    if (ui::button(back)) {
      frame.picture.reset();
      frame.empty = false;
    }
    ui::hover_text("Ce cadre reprend l’image de l’OM choisie pour la réponse");
  }
  ui::Flow border;
  border.next(text_width("Bordure"));
  label("Bordure");
  border.next(swatch_width());
  color_button("##bordure", frame.border);
  border.next(slider_width("Épaisseur"));
  slider("Épaisseur", frame.border_width, 0, 12, "%.1f");
  ui::Flow size;
  size.next(slider_width("Largeur"));
  // The width may reach the right edge: at x = 0.3 the limit is 0.7. At x = 0.95 only 0.05 is
  // left, so the limit is held at 0.08 to keep the range from turning upside down. As slider()
  // clamps on each showing, a selected frame that is moved right is also narrowed to fit.
  slider("Largeur", frame.width, 0.08f, std::max(1 - frame.x, 0.08f));
  size.next(slider_width("Hauteur"));
  slider("Hauteur", frame.height, 0.08f, std::max(1 - frame.y, 0.08f));
  const std::pair<const char*, records::ImageFit> fits[] = {{"Étirer l’image", records::ImageFit::Stretch},
                                                            {"Image entière", records::ImageFit::Contain},
                                                            {"Recadrer", records::ImageFit::Cover}};
  ui::Flow fit;
  for (const auto& [text, value] : fits) {
    // The width of a radio button: its circle, as wide as a frame is high, the inner spacing and
    // the text.
    fit.next(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + text_width(text));
    if (ImGui::RadioButton(ui::display_text(text).c_str(), frame.fit == value)) frame.fit = value;
    ui::probe::record(text);
  }
  ui::label("Glisser l’image pour la déplacer. Poignée à droite : largeur ; en bas : hauteur ; au coin : les deux.",
            ui::small_look());
  last_row(out);
}

}  // namespace

// `empty` wins over `picture`, and an id that matches no entry falls through to the
// correspondent's wording. The returned view may point into an entry's title, so it must not
// outlive `entries`.
std::string_view frame_picture_name(const records::PictureFrame& frame, std::span<const records::Entry> entries) {
  if (frame.empty) return "case vide";
  if (frame.picture)
    for (const records::Entry& e : entries)
      if (e.id == *frame.picture) return e.title;
  return "image de l’OM (réponse)";
}

SideOutcome show_canvas_side_panel(ElementRef selection, records::Template& composition, bool new_text_frame,
                                   std::span<const records::Entry> entries) {
  SideOutcome out;
  // Gives the panel's widgets their own identity scope, so that names like "##texte" do not clash
  // with the same names elsewhere in the window. The cases leave by break, not return, so that
  // PopID is reached.
  ImGui::PushID("side-panel");
  switch (selection.kind) {
    case ElementKind::TextLayer:
      // The selection is a bare index that may have outlived its element, hence the bounds check
      // in each case before a reference is taken.
      if (selection.index < composition.layers.size())
        text_layer_panel(composition.layers[selection.index], new_text_frame, out);
      break;
    case ElementKind::Banner:
      if (selection.index < composition.banners.size())
        banner_panel(composition.banners[selection.index], new_text_frame, out);
      break;
    case ElementKind::Frame:
      if (selection.index < composition.frames.size())
        frame_panel(composition.frames[selection.index], selection.index, entries, out);
      break;
    case ElementKind::Clipart:
      if (selection.index < composition.cliparts.size()) {
        label(fmt::format("Clipart : {} · glisser pour déplacer, poignée pour redimensionner",
                          composition.cliparts[selection.index].name));
        last_row(out);
      }
      break;
  }
  ImGui::PopID();
  return out;
}

// One request at most is carried out per call. The selection is read now and not when the panel
// was drawn, so call this before anything else changes it.
void apply_side_outcome(ComposerState& c, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                        const records::Contact& variables, const SideOutcome& out) {
  if (!c.selection) return;
  // A copy, since the operations below change c.selection while the kind and index are still
  // needed.
  const ElementRef selected = *c.selection;
  if (out.remove) {
    sstv_composer::delete_element(c, selected);
  } else if (out.deselect) {
    c.selection.reset();
  } else if (out.replace_by_frame) {
    replace_text_element(c, library, view, variables, selected.kind, selected.index, *out.replace_by_frame);
  } else if (out.choose_picture) {
    // The revision goes with the index because an index alone would point at another frame once
    // the list has changed.
    c.frame_awaiting_picture = sstv_composer::FrameTarget{*out.choose_picture, c.list_revision};
    view.reply_pick_open = true;
  }
}

void replace_text_element(ComposerState& c, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                          const records::Contact& variables, ElementKind kind, std::size_t index, bool to_frame) {
  if (!c.composition) return;
  // The rectangle is measured on a copy and before any deletion, because the new frame or clipart
  // needs the place of an element that will then be gone.
  const records::Template copy = *c.composition;
  const ElementRef element{kind, index};
  const auto rect = sstv_composer::element_rect(library, copy, variables, element);
  if (!rect) return;
  if (!to_frame) {
    // The text stays in the composition for now; it is deleted by place_clipart when a clipart is
    // clicked, so giving up the choice loses nothing.
    c.clipart_swap = sstv_composer::ClipartSwap{element, *rect, c.list_revision};
    view.cliparts_gallery_open = true;
    library.status = std::string(kClipartInPlace);
    return;
  }
  // Checked before the deletion, so that a refusal leaves the text where it was.
  if (c.composition->frames.size() >= sstv_composer::kMaxFrames) {
    library.status = std::string(kFrameLimit);
    return;
  }
  sstv_composer::delete_element(c, element);
  records::PictureFrame frame;
  // The corner stops at 0.92 so that the minimum size of 0.08 still fits before the edge. A text
  // from 0.95 to 1.0 gives x = 0.92 and width 0.08; one from 0.1 to 0.6 keeps x = 0.1 and width
  // 0.5.
  frame.x = std::clamp(rect->x0, 0.0f, 0.92f);
  frame.y = std::clamp(rect->y0, 0.0f, 0.92f);
  frame.width = std::min(std::max(rect->x1 - rect->x0, 0.08f), 1 - frame.x);
  frame.height = std::min(std::max(rect->y1 - rect->y0, 0.08f), 1 - frame.y);
  c.composition->frames.push_back(frame);
  ++c.list_revision;
  const std::size_t at = c.composition->frames.size() - 1;
  c.selection = ElementRef{ElementKind::Frame, at};
  // Stamped after the increment above; an earlier stamp would already be out of date when the
  // picture is chosen.
  c.frame_awaiting_picture = sstv_composer::FrameTarget{at, c.list_revision};
  c.preview_stamp.clear();
  view.reply_pick_open = true;
  library.status = std::string(kFrameInPlace);
}

// Does nothing, and gives no message, without a composition or at the frame limit. The new frame
// keeps PictureFrame's default place and size.
void add_picture_frame(ComposerState& c, sstv_library::GalleryView& view) {
  if (!c.composition || c.composition->frames.size() >= sstv_composer::kMaxFrames) return;
  c.composition->frames.push_back(records::PictureFrame{});
  ++c.list_revision;
  const std::size_t at = c.composition->frames.size() - 1;
  c.selection = ElementRef{ElementKind::Frame, at};
  c.frame_awaiting_picture = sstv_composer::FrameTarget{at, c.list_revision};
  view.reply_pick_open = true;
}

// Leaves the composition and the selection untouched, so the texts and frames are still there for
// the next photo.
void remove_photo(ComposerState& c, sstv_library::LibraryState& library, sstv_library::GalleryView& view) {
  c.background_photo.reset();
  c.preview_stamp.clear();
  view.photos_gallery_open = true;
  library.status = std::string(kPhotoRemoved);
}

// The photo is kept. Selection, drag and text focus are reset even without a composition, since
// they refer to elements that no longer exist.
void remove_template(ComposerState& c, sstv_library::LibraryState& library) {
  if (c.composition) {
    records::Template& t = *c.composition;
    // With a fresh id the emptied composition no longer carries the identity of the template it
    // held.
    t.id = sstv_library::new_picture_id();
    t.name = std::string(kNoTemplateName);
    t.layers.clear();
    t.banners.clear();
    t.frames.clear();
    t.cliparts.clear();
    t.background.reset();
    // Picture or clipart targets still pending carry the older number and can thus be told from
    // current ones.
    ++c.list_revision;
  }
  c.selection.reset();
  c.drag_mode.reset();
  c.new_text_frame = false;
  c.preview_stamp.clear();
  library.status = std::string(kTemplateRemoved);
}

namespace {

// A disabled item is still drawn and recorded by the probe but never returns true.
bool menu_item(std::string_view text, bool enabled = true) {
  const std::string shown = ui::display_text(text);
  const bool chosen = ImGui::MenuItem(shown.c_str(), nullptr, false, enabled);
  ui::probe::record(text);
  return chosen;
}

void menu_separator() {
  ui::space(3);
  ImGui::Separator();
  ui::space(3);
}

}  // namespace

// A selected clipart gets the same item as no selection, because only texts, banners and frames
// have replacements to offer here.
void show_frame_menu(ComposerState& c, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                     const records::Contact& variables) {
  // A copy, so that the second item still sees the kind and index the menu was drawn for if the
  // first one changes the selection.
  const std::optional<ElementRef> s = c.selection;
  if (!s || s->kind == ElementKind::Clipart) {
    if (menu_item("🖼 Ajouter une image reçue (cadre)…")) add_picture_frame(c, view);
    ui::hover_text_even_disabled("Un cadre dans l’image à envoyer, rempli par l’image reçue choisie ensuite");
  } else if (s->kind == ElementKind::TextLayer || s->kind == ElementKind::Banner) {
    if (menu_item("🖼 Mettre une image reçue à la place de ce texte…"))
      replace_text_element(c, library, view, variables, s->kind, s->index, true);
    if (menu_item("🎨 Mettre un clipart à la place de ce texte…"))
      replace_text_element(c, library, view, variables, s->kind, s->index, false);
  } else {
    if (menu_item("🖼 Choisir l’image reçue de ce cadre…")) {
      c.frame_awaiting_picture = sstv_composer::FrameTarget{s->index, c.list_revision};
      view.reply_pick_open = true;
    }
    // menu_item stands first in the condition because it also draws the entry: behind the other
    // tests the entry would vanish without a composition.
    if (menu_item("✕ Enlever l’image de ce cadre") && c.composition && s->index < c.composition->frames.size()) {
      c.composition->frames[s->index].picture.reset();
      c.composition->frames[s->index].empty = true;
    }
  }
  menu_separator();
}

// Each action runs at once inside the popup, except pasting, which is left to the caller.
// `paste_request` is only ever set to true, so the caller must clear it.
void show_photo_menu(bool enabled, ComposerState& c, sstv_library::LibraryState& library,
                     sstv_library::GalleryView& view, const records::Contact& variables, bool& paste_request) {
  if (!enabled) ImGui::BeginDisabled();
  if (c.preview_texture) show_frame_menu(c, library, view, variables);
  if (menu_item("Choisir une autre photo…")) view.photos_gallery_open = true;
  if (menu_item("Retirer la photo et en choisir une autre…", c.background_photo.has_value()))
    remove_photo(c, library, view);
  menu_separator();
  // Looked up after the frame items, which may just have added or replaced elements, so that the
  // entry below reflects the current lists.
  const records::Template* t = c.composition ? &*c.composition : nullptr;
  const bool has_elements =
      t && (!t->layers.empty() || !t->banners.empty() || !t->frames.empty() || !t->cliparts.empty());
  if (menu_item("Retirer le template (textes et décors)", has_elements)) remove_template(c, library);
  ui::hover_text_even_disabled(
      "Retire les textes, cadres et cliparts de cet envoi. La photo et les modèles enregistrés sont conservés.");
  menu_separator();
  if (menu_item("Coller une image")) paste_request = true;
  if (!enabled) ImGui::EndDisabled();
}

}  // namespace sstv_compose_canvas
