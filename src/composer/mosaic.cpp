/*
 * Turns the composition's frames into a grid of cells and lets the user choose, empty and refill
 * them. build_mosaic replaces the whole frame list and increments list_revision, while emptying or
 * filling a cell changes one frame in place and leaves the revision alone. view.mosaic_cell is the
 * state shared by these steps: it names the cell that the next picked picture goes into.
 * show_mosaic_editor draws the cells first and the gallery below, then passes the pick left in
 * view.frame_pick to fill_mosaic_cell.
 */
#include "composer/mosaic.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "composer/picture_thumbnail.hpp"
#include "composer/template_render.hpp"
#include "library/gallery_grid.hpp"
#include "ui/gui.hpp"
#include "ui/widgets.hpp"

namespace sstv_composer {

namespace {

// The outer size of a cell, used both for its button and for the wrapping of the row, so the two
// must stay equal.
const ImVec2 kCellSize{104, 78};
constexpr ImU32 kCurrentCaption = IM_COL32(255, 214, 64, 255);
constexpr ImU32 kOtherCaption = IM_COL32(160, 160, 160, 255);

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A button laid out in a wrapping row.
bool flow_button(ui::Flow& flow, std::string_view text) {
  // The flow needs the width before the button is drawn, since it decides then whether the button
  // still fits on the row.
  flow.next(ui::button_width(text));
  return ui::button(text);
}

}  // namespace

const MosaicLayout& mosaic_layout(std::size_t n) {
  for (const MosaicLayout& l : kMosaicLayouts)
    if (l.n == n) return l;
  // The fallback is found by position: index 3 is the 3 × 3 row, so reordering the table changes
  // it.
  return kMosaicLayouts[3];
}

// A picture used in two frames is listed twice, so a new layout keeps both copies.
std::vector<std::string> filled_frame_picture_ids(const records::Template& composition) {
  std::vector<std::string> ids;
  for (const records::PictureFrame& f : composition.frames)
    if (f.picture && !f.empty) ids.push_back(*f.picture);
  return ids;
}

void build_mosaic(ComposerState& composer, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                  std::size_t n) {
  // Must come first, because the composition is dereferenced below.
  if (!composer.composition) start_composition(composer);
  const MosaicLayout& layout = mosaic_layout(n);
  const std::size_t cells = layout.cols * layout.rows;
  // Collected before the frames are cleared further down; afterwards the pictures already placed
  // would be lost.
  std::vector<std::string> ids = filled_frame_picture_ids(*composer.composition);
  for (const records::Entry& e : library.entries) {  // newest first
    if (ids.size() >= cells) break;
    // Skips pictures already in the list, so filling up never adds a second copy. With 2 pictures
    // placed and 4 cells, the loop adds at most 2 entries and then stops.
    if (e.mode == "Import" || contains(ids, e.id)) continue;
    ids.push_back(e.id);
  }
  // Matters when the new grid is smaller than the old one: going from 9 filled cells to 4 keeps
  // the first 4 pictures.
  if (ids.size() > cells) ids.resize(cells);
  const std::size_t filled = ids.size();
  // The first unfilled cell becomes the current one: with 3 pictures in 6 cells it is index 3.
  // When all 6 are filled, the limit of cells - 1 gives index 5, which is still a frame.
  view.mosaic_cell = std::min(cells - 1, filled);
  auto& frames = composer.composition->frames;
  frames.clear();
  for (std::size_t i = 0; i < cells; ++i) frames.push_back(mosaic_cell_frame(i, layout.cols, layout.rows, ids));
  // The indexes now name other frames, so targets that recorded the earlier revision no longer
  // match; the selection is dropped for the same reason.
  ++composer.list_revision;
  composer.selection.reset();
  composer.preview_stamp.clear();
  const std::string suffix =
      filled < cells ? fmt::format(" ({} remplies : cliquer une image reçue pour remplir les autres)", filled) : "";
  library.status = fmt::format("Mosaïque de {} cases{}.", cells, suffix);
}

void empty_mosaic_cell(ComposerState& composer, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                       std::size_t m) {
  // The test on m also covers an empty frame list. The frame itself stays in the list, so the
  // indexes of the other cells do not move.
  if (!composer.composition || m >= composer.composition->frames.size()) return;
  records::PictureFrame& f = composer.composition->frames[m];
  f.picture.reset();
  f.empty = true;
  // The emptied cell becomes current, so the next picture picked lands in it.
  view.mosaic_cell = m;
  composer.preview_stamp.clear();
  library.status = fmt::format("Case {} vidée : cliquer une image reçue pour la remplir.", m + 1);
}

void fill_mosaic_cell(ComposerState& composer, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                      const std::string& id) {
  if (!composer.composition) return;
  auto& frames = composer.composition->frames;
  // Kept in k because view.mosaic_cell may move below, while the status must name the cell that
  // was filled.
  const std::size_t k = view.mosaic_cell;
  if (k >= frames.size()) return;
  frames[k].picture = id;
  frames[k].empty = false;
  // Searched after the fill, so the cell just filled is not found again. The search starts at the
  // first frame: filling cell 3 while cell 1 is empty moves back to cell 1. With no empty cell
  // left, the current one stays and the next pick replaces its picture.
  const auto next = std::find_if(frames.begin(), frames.end(), [](const records::PictureFrame& f) { return f.empty; });
  if (next != frames.end()) view.mosaic_cell = static_cast<std::size_t>(next - frames.begin());
  composer.preview_stamp.clear();
  library.status = fmt::format("Image placée dans la case {}.", k + 1);
}

void add_text_layer(ComposerState& composer) {
  if (!composer.composition || composer.composition->layers.size() >= kMaxLayers) return;
  records::TextLayer layer;
  layer.font = records::TextFont::Sans;
  layer.text = "Texte";
  layer.x = 0.35f;
  layer.y = 0.45f;
  layer.size = 24.0f;
  layer.color = {255, 255, 255};
  composer.composition->layers.push_back(std::move(layer));
  ++composer.list_revision;
  // Taken after the push, so size() - 1 is the index of the new layer.
  composer.selection = ElementRef{ElementKind::TextLayer, composer.composition->layers.size() - 1};
  composer.new_text_frame = true;
  composer.preview_stamp.clear();
}

void show_source_tabs(ComposerState& composer, sstv_library::LibraryState& library, sstv_library::GalleryView& view) {
  ui::Flow flow;
  if (flow_button(flow, "1 · Photos")) view.photos_gallery_open = true;
  if (flow_button(flow, "2 · Templates")) view.template_gallery_open = true;
  if (flow_button(flow, "3 · Cliparts")) view.cliparts_gallery_open = true;
  const bool mosaic = flow_button(flow, "▦ Mosaïque");
  ui::hover_text("Plusieurs images reçues dans l’image à envoyer : choisir, enlever, remplacer");
  if (mosaic) {
    // Fewer than 2 frames do not count as a mosaic, so a 2 × 2 grid is built. With 2 or more, the
    // frames are left as they are and only the window opens.
    if (!composer.composition || composer.composition->frames.size() < 2) build_mosaic(composer, library, view, 4);
    view.mosaic_open = true;
  }
  if (flow_button(flow, "+ Texte")) add_text_layer(composer);
}

void show_mosaic_layouts(ComposerState& composer, sstv_library::LibraryState& library,
                         sstv_library::GalleryView& view) {
  ui::Flow flow;
  flow.next(ImGui::CalcTextSize("Disposition :").x);
  ui::label("Disposition :");
  for (const MosaicLayout& l : kMosaicLayouts) {
    const bool clicked = flow_button(flow, l.text);
    ui::hover_text("Les images déjà choisies sont gardées");
    if (clicked) build_mosaic(composer, library, view, l.n);
  }
}

namespace {

// One cell: its picture's thumbnail or a text button; true when clicked.
bool show_mosaic_cell(sstv_library::LibraryState& library, ui::GuiContext& gui, const records::PictureFrame& frame,
                      std::size_t index, bool current) {
  // The cells repeat the same button texts and may show the same picture, so the index is what
  // keeps their ImGui ids apart.
  ImGui::PushID(static_cast<int>(index));
  // Two colours and one style variable are pushed here; the pops after the button must match these
  // counts under the same condition.
  if (current) {
    ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(1.0f, 0.84f, 0.25f, 1.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 2.0f);
  }
  std::optional<ImTextureID> thumb;
  // An empty result, for a frame without a usable picture or without a thumbnail, leads to the
  // text button below.
  if (frame.picture && !frame.empty) thumb = picture_thumbnail(library, gui, *frame.picture);
  bool clicked = false;
  if (thumb) {
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // ImageButton adds the frame padding around the image, so it is taken off first: with a
    // padding of 4 × 3 the image is 96 × 72 and the whole button 104 × 78, the same as a text
    // cell.
    clicked = ImGui::ImageButton(*thumb, ImVec2(kCellSize.x - 2 * pad.x, kCellSize.y - 2 * pad.y));
    ui::probe::record(fmt::format("case-{}", index + 1));
  } else {
    clicked = ui::button(frame.empty ? "case vide" : "image de l’OM", kCellSize);
  }
  if (current) {
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
  }
  ui::hover_text("Choisir cette case");
  ImGui::PopID();
  return clicked;
}

// "Case {index + 1}" and, for a frame that is not empty, a small "✕"; true when "✕" was clicked.
bool show_mosaic_cell_caption(const records::PictureFrame& frame, std::size_t index, bool current) {
  ImGui::PushID(static_cast<int>(index));
  const std::string caption = fmt::format("Case {}", index + 1);
  ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(current ? kCurrentCaption : kOtherCaption), "%s", caption.c_str());
  ui::probe::record(caption);
  bool removed = false;
  if (!frame.empty) {
    ImGui::SameLine();
    removed = ImGui::SmallButton("✕");
    ui::probe::record(fmt::format("enlever-{}", index + 1));
    ui::hover_text("Enlever l’image de cette case");
  }
  ImGui::PopID();
  return removed;
}

}  // namespace

void show_mosaic_editor(ComposerState& composer, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                        ui::GuiContext& gui, const sstv_library::PictureToSend& target) {
  show_mosaic_layouts(composer, library, view);
  if (!composer.composition || composer.composition->frames.empty()) {
    ui::label("Choisir une disposition pour commencer.");
    return;
  }
  auto& frames = composer.composition->frames;
  // The frames may have become fewer since the last call, so the index is brought back into range.
  // The return above for an empty list keeps size() - 1 from wrapping around.
  view.mosaic_cell = std::min(view.mosaic_cell, frames.size() - 1);
  ui::TextLook strong;
  strong.strong = true;
  ui::label("1 · Cliquer une case   2 · cliquer, en dessous, l’image reçue à y mettre.   ✕ enlève l’image d’une case.",
            strong);

  // The removal waits until the loop ends, because empty_mosaic_cell also moves the current cell,
  // which the loop is still comparing against. It therefore wins over a cell chosen in the same
  // pass.
  std::optional<std::size_t> removal;
  ui::Flow flow;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    flow.next(kCellSize.x);
    ImGui::BeginGroup();
    // Read before the cell is drawn, so the button and its caption get the same highlight even
    // when this click makes the cell current.
    const bool current = i == view.mosaic_cell;
    if (show_mosaic_cell(library, gui, frames[i], i, current)) view.mosaic_cell = i;
    if (show_mosaic_cell_caption(frames[i], i, current)) removal = i;
    ImGui::EndGroup();
  }
  if (removal) empty_mosaic_cell(composer, library, view, *removal);

  ui::separator();
  ui::label(fmt::format("Images reçues · un clic met l’image dans la case {}", view.mosaic_cell + 1));
  const auto scope = std::exchange(view.gallery_scope, sstv_library::GalleryScope::Received);
  const auto purpose = std::exchange(view.click_purpose, sstv_library::ClickPurpose::PickForFrame);
  ImGui::SetNextItemWidth(-1);
  ImGui::InputText("##mosaic-search", &view.search_text);
  // Keeps the grid at least 64 points wide and high when the window leaves it less room.
  ImGui::SetNextWindowSizeConstraints(ImVec2(64, 64), ImVec2(FLT_MAX, FLT_MAX));
  if (ImGui::BeginChild("##mosaic-grid", ImVec2(0, 0))) sstv_library::thumbnail_grid(library, view, gui, target);
  // ImGui requires EndChild even when BeginChild returned false, so it stays outside the
  // condition.
  ImGui::EndChild();
  view.gallery_scope = scope;
  view.click_purpose = purpose;

  // Handled after the view is restored, and taken out of the view so that the same pick does not
  // also fill the next cell at the following call.
  if (auto id = std::exchange(view.frame_pick, std::nullopt)) fill_mosaic_cell(composer, library, view, *id);
}

}  // namespace sstv_composer
