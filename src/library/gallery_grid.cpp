/*
 * Draws one frame of the paged picture grid and acts on what the user does in it. thumbnail_grid
 * filters the library's entries, clamps the page, draws the pager and the multiple-selection
 * strip, then copies the page's entries and hands each to thumbnail_cell. A cell asks the library
 * for its thumbnail, attaches the context menu and, when pressed, lets the view's click purpose
 * decide the effect. Page, ticks and pending confirmation live in the GalleryView, so they carry
 * over between frames. Filtered entries are pointers into the library's list and must be fetched
 * again after anything that reads it again.
 */
#include "library/gallery_grid.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "core/text_case.hpp"
#include "image/thumbnail.hpp"
#include "library/gallery_storage.hpp"
#include "ui/widgets.hpp"

namespace sstv_library {

namespace {

// A picture button takes at most 100 points plus 2 of padding on each side, which is this width.
constexpr float kCellWidth = 104;
constexpr float kPictureWidth = 100;
constexpr float kPictureHeight = 78;
constexpr float kCellSpacing = 10;
// Two neighbouring frames use 3 + 3 of the 10 points of spacing, so a gap of 4 stays between them.
constexpr float kFramePad = 3;  // the cell's frame, drawn inside the spacing
constexpr ImU32 kConfirmFill = IM_COL32(140, 40, 40, 255);
constexpr ImU32 kSelectedFill = IM_COL32(52, 120, 200, 255);
constexpr ImU32 kFrameColour = IM_COL32(70, 80, 100, 255);

// The thumbnail fitted within 100 × 78 points with its proportions.
ImVec2 picture_size() {
  // The smaller of the two ratios keeps both sides within the limits; the other side may come out
  // shorter than its limit.
  const float scale = std::min(kPictureWidth / static_cast<float>(image::kThumbnailWidth),
                               kPictureHeight / static_cast<float>(image::kThumbnailHeight));
  return ImVec2(static_cast<float>(image::kThumbnailWidth) * scale,
                static_cast<float>(image::kThumbnailHeight) * scale);
}

std::string hover_for(ClickPurpose purpose, const std::string& title) {
  switch (purpose) {
    case ClickPurpose::Enlarge: return fmt::format("{} · cliquer pour l’agrandir", title);
    case ClickPurpose::Reply: return fmt::format("{} · répondre avec cette image", title);
    case ClickPurpose::Select: return title;
    case ClickPurpose::PickForFrame: return fmt::format("{} · cliquer pour la mettre dans le cadre", title);
    case ClickPurpose::Place: break;
  }
  return fmt::format("{} · cliquer pour la placer dans l’image à envoyer", title);
}

// Values other than 1 to 4 act as Place.
ClickPurpose purpose_of(const GalleryView& view) {
  const auto value = static_cast<int>(view.click_purpose);
  return value >= 1 && value <= 4 ? view.click_purpose : ClickPurpose::Place;
}

// Each purpose selects the picture first, so the selection follows the click even where the
// purpose does more. `entry` has to be a copy held outside the library, as it is still read after
// select_picture has run.
void clicked(LibraryState& library, GalleryView& view, ui::GuiContext& gui, const PictureToSend& target,
             const records::Entry& entry) {
  const bool loaded = select_picture(library, entry.id, gui);
  switch (purpose_of(view)) {
    case ClickPurpose::Enlarge: view.viewer_open = true; break;
    case ClickPurpose::Reply: choose_correspondent_picture(library, gui, entry.id, target); break;
    case ClickPurpose::Select: break;
    case ClickPurpose::PickForFrame: view.frame_pick = entry.id; break;
    case ClickPurpose::Place:
      // Only what was loaded is placed; a failure leaves the reader's text in `status`.
      if (loaded && library.selected_picture) {
        target.background_photo = *library.selected_picture;
        target.preview_stamp.clear();
        library.status = fmt::format("« {} » placée dans l’image à envoyer.", entry.title);
      }
      break;
  }
}

// `gallery_page` counts from 0 while the label counts from 1: with 50 pictures the pages are 0 to
// 2 and the first reads "Page 1 / 3 · 50 images". The caller has already clamped the page to the
// existing ones.
void pager(GalleryView& view, std::size_t pages, std::size_t n) {
  // Disabled on page 0 because the page is unsigned: a decrement there would wrap round to a huge
  // number.
  ImGui::BeginDisabled(view.gallery_page == 0);
  if (ui::button("◀ Précédent")) --view.gallery_page;
  ImGui::EndDisabled();
  // The label shows the page after this frame's click, also one of "Suivant ▶" drawn after it: the
  // button goes where the wider of the two possible labels would end.
  auto text = [&](std::size_t page) { return fmt::format("Page {} / {} · {} images", page + 1, pages, n); };
  ImGui::SameLine();
  const ImVec2 label_at = ImGui::GetCursorScreenPos();
  // On page index 8 of 12 the candidates are "Page 9 / 12" and "Page 10 / 12"; room for the longer
  // one keeps the next button clear of the label after a click.
  const float wide = std::max(ImGui::CalcTextSize(text(view.gallery_page).c_str()).x,
                              ImGui::CalcTextSize(text(view.gallery_page + 1).c_str()).x);
  ImGui::SetCursorScreenPos(ImVec2(label_at.x + wide + ImGui::GetStyle().ItemSpacing.x, label_at.y));
  ImGui::BeginDisabled(view.gallery_page + 1 >= pages);
  if (ui::button("Suivant ▶")) ++view.gallery_page;
  ImGui::EndDisabled();
  // The label is drawn last but sits to the left, so the cursor goes back for it and then returns
  // to the line under the buttons. FramePadding.y lowers the text to the level of the button
  // captions.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(label_at.x, label_at.y + ImGui::GetStyle().FramePadding.y));
  const std::string shown = text(view.gallery_page);
  ImGui::TextUnformatted(shown.c_str());
  ui::probe::record(shown);
  ImGui::SetCursorScreenPos(after);
  // An empty item after the cursor move makes ImGui count the restored position in the window's
  // content.
  ImGui::Dummy(ImVec2(0, 0));
}

// True when ticked pictures were deleted: the library was read again.
bool selection_strip(LibraryState& library, GalleryView& view, const std::vector<const records::Entry*>& shown) {
  if (ui::checkbox("Sélection multiple", view.multi_select)) {
    // Switching the mode on or off starts from an empty set, so ticks from an earlier use cannot
    // come back unseen.
    view.ticked_ids.clear();
    view.delete_confirm_pending = false;
  }
  ui::hover_text("Cocher des images pour les supprimer ensemble");
  if (!view.multi_select) return false;

  ui::Flow flow;
  // Computed after the pager has run, so "Cocher la page" ticks the page this frame draws, not the
  // one before a click.
  const std::size_t first = view.gallery_page * kPicturesPerPage;
  flow.next(ui::button_width("Cocher la page"));
  if (ui::button("Cocher la page")) {
    for (std::size_t i = first; i < std::min(shown.size(), first + kPicturesPerPage); ++i)
      view.ticked_ids.insert(shown[i]->id);
    // Each change of the ticked set withdraws a pending confirmation, here, in the buttons below
    // and in the cells' tick boxes: what gets confirmed is the set that was ticked when deletion
    // was asked for.
    view.delete_confirm_pending = false;
  }
  const std::string all = fmt::format("Cocher les {} images", shown.size());
  flow.next(ui::button_width(all));
  if (ui::button(all)) {
    for (const records::Entry* entry : shown) view.ticked_ids.insert(entry->id);
    view.delete_confirm_pending = false;
  }
  ui::hover_text("Toutes les images de la recherche, sur toutes les pages");
  flow.next(ui::button_width("Tout décocher"));
  ImGui::BeginDisabled(view.ticked_ids.empty());
  if (ui::button("Tout décocher")) {
    view.ticked_ids.clear();
    view.delete_confirm_pending = false;
  }
  ImGui::EndDisabled();

  // Counted after the buttons above, so the labels below include their effect in this frame. A
  // tick made in a cell, drawn later, shows in the count on the next frame.
  const std::size_t ticked = view.ticked_ids.size();
  bool deleted = false;
  // Deletion takes two clicks in different frames: the first only sets the pending flag, and the
  // confirm button replaces the ask button from the next frame on.
  if (view.delete_confirm_pending) {
    const std::string confirm = fmt::format("Confirmer : effacer {} image(s) du disque", ticked);
    flow.next(ui::button_width(confirm));
    ImGui::PushStyleColor(ImGuiCol_Button, kConfirmFill);
    const bool confirmed = ui::button(confirm);
    ImGui::PopStyleColor();
    if (confirmed) {
      // The ticked ids in ascending order, also those the search no longer shows.
      const std::vector<std::string> ids(view.ticked_ids.begin(), view.ticked_ids.end());
      // From here on the pointers in `shown` may be dangling; nothing below reads them, and the
      // true result tells the caller to filter again.
      library.status = delete_selected_from_disk(library, ids);
      view.ticked_ids.clear();
      view.delete_confirm_pending = false;
      deleted = true;
    }
    flow.next(ui::button_width("Annuler"));
    if (ui::button("Annuler")) view.delete_confirm_pending = false;
  } else {
    const std::string ask = fmt::format("🗑 Supprimer les {} image(s) cochée(s)", ticked);
    flow.next(ui::button_width(ask));
    ImGui::BeginDisabled(ticked == 0);
    if (ui::button(ask)) view.delete_confirm_pending = true;
    ImGui::EndDisabled();
  }
  return deleted;
}

}  // namespace

std::string searched_text(const records::Entry& entry) {
  std::string joined;
  // The 3 extra characters are the separating spaces, so the appends need no further allocation.
  joined.reserve(entry.title.size() + entry.mode.size() + entry.date.size() + entry.note.size() + 3);
  joined.append(entry.title)
      .append(" ")
      .append(entry.mode)
      .append(" ")
      .append(entry.date)
      .append(" ")
      .append(entry.note);
  // As the fields form one text, a query can run across two of them: title "Lune" with mode
  // "Import" gives "lune import …", which "lune import" finds.
  return text_case::to_lower(joined);
}

bool entry_matches_filter(GalleryScope scope, bool favorites_only, std::string_view query,
                          const records::Entry& entry) {
  // The mode "Import" is what separates photos from received pictures; the scope All passes both
  // tests.
  if (scope == GalleryScope::Photos && entry.mode != "Import") return false;
  if (scope == GalleryScope::Received && entry.mode == "Import") return false;
  if (favorites_only && !entry.favorite) return false;
  // An empty query accepts the entry without building its text. The comparison is exact, so a
  // capital letter left in `query` would find nothing in the lower-cased text.
  return query.empty() || searched_text(entry).find(query) != std::string::npos;
}

namespace {

// Covers the same four fields as searched_text and must stay in step with it: a field added there
// alone would leave old text in the cache. The multiplication makes the order of the fields count.
// `favorite` is left out, so toggling a star does not rebuild the text.
std::size_t source_hash(const records::Entry& entry) {
  std::size_t h = 0;
  for (const std::string* field : {&entry.title, &entry.mode, &entry.date, &entry.note})
    h = (h ^ std::hash<std::string>{}(*field)) * 0x100000001b3ull + field->size();
  return h;
}

}  // namespace

// The returned pointers lead into `library.entries` and hold only until that list changes.
std::vector<const records::Entry*> filtered_entries(const Library& library, const GalleryView& view,
                                                    SearchTexts& cache) {
  const std::string query = text_case::to_lower(view.search_text);
  // Slot i of the cache belongs to entry i. When an entry disappears the later ones shift down,
  // and the id comparison below notices that a slot holds another entry's text.
  cache.items.resize(library.entries.size());
  std::vector<const records::Entry*> shown;
  for (std::size_t i = 0; i < library.entries.size(); ++i) {
    const records::Entry& entry = library.entries[i];
    // The same test as entry_matches_filter, with the entry's text taken from the cache.
    if (view.gallery_scope == GalleryScope::Photos && entry.mode != "Import") continue;
    if (view.gallery_scope == GalleryScope::Received && entry.mode == "Import") continue;
    if (view.favorites_only && !entry.favorite) continue;
    if (!query.empty()) {
      SearchTexts::Item& item = cache.items[i];
      const std::size_t source = source_hash(entry);
      // The hash is computed for each entry that reaches a search, but lower-casing runs only when
      // the id or a searched field differs. Without a query the cache is not touched beyond its
      // size.
      if (item.id != entry.id || item.source != source) item = {entry.id, source, searched_text(entry)};
      if (item.lowered.find(query) == std::string::npos) continue;
    }
    shown.push_back(&entry);
  }
  return shown;
}

std::size_t page_count(std::size_t n) {
  // Rounds up: 24 pictures give 47 / 24 = 1 page, 25 give 48 / 24 = 2. The minimum of 1 for an
  // empty list lets callers subtract 1 without wrapping.
  return std::max<std::size_t>(1, (n + kPicturesPerPage - 1) / kPicturesPerPage);
}

int grid_columns(float width) {
  // 500 points give 4.31, so 4 columns; 900 give 7.75, capped at 6. Cells are laid out 114 points
  // apart (104 + 10), which fits in the 116 counted here.
  const float columns = std::floor(width / 116.0f);
  // Written as a negation so that NaN, for which each comparison is false, also ends up as 1
  // column. The cap is applied before the conversion, which keeps very large widths within int.
  if (!(columns >= 1)) return 1;
  return static_cast<int>(std::min(columns, 6.0f));
}

std::optional<std::string> highlighted_id(const Library& library, const GalleryView& view,
                                          const PictureToSend& target) {
  if (purpose_of(view) == ClickPurpose::Reply) {
    // An empty result equals no entry's id, so no cell is drawn selected.
    if (!target.correspondent_picture) return std::nullopt;
    return target.correspondent_picture->first;
  }
  return library.selected_id;
}

void thumbnail_cell(LibraryState& library, GalleryView& view, ui::GuiContext& gui, const PictureToSend& target,
                    const records::Entry& entry) {
  // The entry's id on the ID stack keeps "##tick", "##picture" and the menu of one cell apart from
  // those of the others.
  ImGui::PushID(entry.id.c_str());
  // The group turns the whole cell into one item, whose rectangle thumbnail_grid reads to draw the
  // frame and place the next row.
  ImGui::BeginGroup();
  if (view.multi_select && purpose_of(view) != ClickPurpose::Reply) {
    // ImGui flips this local copy; the set of ticked ids is then brought in line with it.
    bool ticked = view.ticked_ids.contains(entry.id);
    if (ImGui::Checkbox("##tick", &ticked)) {
      view.delete_confirm_pending = false;
      if (ticked)
        view.ticked_ids.insert(entry.id);
      else
        view.ticked_ids.erase(entry.id);
    }
    ui::probe::record(fmt::format("coche:{}", entry.id));
  }

  const ThumbnailLook look = library.thumbnails.look(library, library.textures, gui, entry.id);
  const ImVec2 size = picture_size();
  bool pressed = false;
  if (look.state == ThumbnailState::Ready) {
    // Kept in a variable so that the push and the pop of the style colour stay paired.
    const bool selected = highlighted_id(library, view, target) == entry.id;
    if (selected) ImGui::PushStyleColor(ImGuiCol_Button, kSelectedFill);
    // The padding of 2 adds 4 points to each dimension, the same outer size as the placeholder
    // below, so the cell keeps its layout when the thumbnail arrives. The selected fill shows in
    // that border.
    pressed = ImGui::ImageButton(look.texture, size, ImVec2(0, 0), ImVec2(1, 1), 2);
    if (selected) ImGui::PopStyleColor();
    ui::probe::record(fmt::format("vignette:{}", entry.id));
    if (selected) ui::probe::record("vignette choisie");
  } else {
    // A frame of the picture's size: empty while the thumbnail is made, with the note when it cannot be.
    const ImVec2 frame(size.x + 4, size.y + 4);
    // Still a button, so a picture without a thumbnail can be clicked and has its menu.
    pressed = ImGui::InvisibleButton("##picture", frame);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRect(min, max, kFrameColour);
    if (look.state == ThumbnailState::Failed) {
      const std::string note = ui::display_text("Aperçu indisponible");
      ImFont* font = ui::font_for(13, false);
      // Measured with the wrap width it is drawn with, the frame less 4 points on each side; a
      // different width would put the vertical centring off.
      const ImVec2 text = font->CalcTextSizeA(13, FLT_MAX, frame.x - 8, note.c_str());
      draw->AddText(font, 13, ImVec2(min.x + 4, min.y + (frame.y - text.y) / 2), ImGui::GetColorU32(ImGuiCol_Text),
                    note.c_str(), nullptr, frame.x - 8);
      ui::probe::record("Aperçu indisponible");
    } else {
      ui::probe::record(fmt::format("attente:{}", entry.id));
    }
  }
  // The hover text and the menu refer to the last item drawn, so both must come before the
  // caption. The click is carried out after them from the remembered `pressed`.
  ui::hover_text_even_disabled(hover_for(purpose_of(view), entry.title));
  apply_gallery_action(library, view, gui, target, entry);
  if (pressed) clicked(library, view, gui, target, entry);

  const std::string caption = entry.favorite ? "★ " + entry.title : entry.title;
  ui::fitted_label(caption, ui::TextLook{.wrap = false}, kCellWidth);
  ui::probe::record(caption);
  ui::fitted_label(entry.date, ui::TextLook{.size = 11, .wrap = false}, kCellWidth + kFramePad);
  ImGui::EndGroup();
  ImGui::PopID();
}

void thumbnail_grid(LibraryState& library, GalleryView& view, ui::GuiContext& gui, const PictureToSend& target) {
  std::vector<const records::Entry*> shown = filtered_entries(library, view, library.search_texts);
  const std::size_t n = shown.size();
  const std::size_t pages = page_count(n);
  // A narrower search can leave the page beyond the end: page index 5 with 2 pages left becomes 1.
  view.gallery_page = std::min(view.gallery_page, pages - 1);
  pager(view, pages, n);
  // With nothing to show the strip is not drawn either; the ticked set stays as it was.
  if (n == 0) {
    ui::label("Les réceptions sauvegardées apparaîtront ici. Vous pouvez aussi importer une image.");
    return;
  }
  // Choosing the OM's picture is a single choice: no multiple selection there.
  if (purpose_of(view) != ClickPurpose::Reply && selection_strip(library, view, shown)) {
    shown = filtered_entries(library, view, library.search_texts);  // the entries were read again
    // Deleting one of 25 pictures from page index 1 leaves a single page, so the index falls back
    // to 0.
    view.gallery_page = std::min(view.gallery_page, page_count(shown.size()) - 1);
  }

  // The page's entries copied: an action may read the library again while the page is drawn.
  const std::size_t first = view.gallery_page * kPicturesPerPage;
  // Once filled, the drawing relies on `page` alone and no longer reads `shown`.
  std::vector<records::Entry> page;
  for (std::size_t i = first; i < std::min(shown.size(), first + kPicturesPerPage); ++i) page.push_back(*shown[i]);

  const int columns = grid_columns(ImGui::GetContentRegionAvail().x);
  ImGui::PushID("rx-mosaic");
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Lowered by the frame's margin so that the frames of the first row do not rise into what is
  // drawn above.
  float row_top = origin.y + kFramePad;
  float row_bottom = row_top;
  for (std::size_t i = 0; i < page.size(); ++i) {
    const int column = static_cast<int>(i % static_cast<std::size_t>(columns));
    // `row_bottom` is the running maximum of all cells so far. It needs no reset per row, since
    // each row starts below it, and the tallest cell sets the distance.
    if (column == 0 && i > 0) row_top = row_bottom + kCellSpacing;
    // Column 2 starts at 3 + 2 × 114 = 231 points from the left edge.
    const ImVec2 at(origin.x + kFramePad + static_cast<float>(column) * (kCellWidth + kCellSpacing), row_top);
    ImGui::SetCursorScreenPos(at);
    thumbnail_cell(library, view, gui, target, page[i]);
    // Reads the group closed by thumbnail_cell; an item drawn in between would give the wrong
    // rectangle.
    const ImVec2 max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddRect(ImVec2(at.x - kFramePad, at.y - kFramePad),
                                        ImVec2(at.x + kCellWidth + kFramePad, max.y + kFramePad), kFrameColour, 4);
    row_bottom = std::max(row_bottom, max.y);
  }
  // The cells were placed by hand, so the cursor is moved below the lowest frame for whatever
  // follows the grid.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, row_bottom + kFramePad + ImGui::GetStyle().ItemSpacing.y));
  ImGui::Dummy(ImVec2(0, 0));
  ImGui::PopID();
}

}  // namespace sstv_library
