/*
 * Draws the picture to send, lets the mouse and keyboard change its composition, and hands back a
 * new rendering when something in it changed. show_compose_canvas runs the frame: it shows the
 * last preview texture, applies the pointer's edits, draws the outlines, then takes pastes, drops
 * and the side panel's outcome before it renders again. The steps share the ComposerState, where
 * the selection, the drag and the stamp of the last preview live from frame to frame. Elements are
 * kept in fractions of the picture, so screen points are converted on the way in and out.
 */
#include "composer/compose_canvas.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "composer/canvas_side_panel.hpp"
#include "composer/mosaic.hpp"
#include "composer/template_render.hpp"
#include "core/text.hpp"
#include "image/image_load.hpp"
#include "library/paste.hpp"
#include "ui/gui.hpp"
#include "ui/widgets.hpp"

namespace sstv_compose_canvas {

using sstv_composer::DragMode;
using sstv_composer::ElementKind;
using sstv_composer::ElementRef;
using sstv_composer::NormalizedRect;

namespace {

constexpr ImU32 kYellow = IM_COL32(255, 255, 0, 255);
constexpr ImU32 kGreyOutline = IM_COL32(175, 175, 175, 110);
constexpr ImU32 kBlack = IM_COL32(0, 0, 0, 255);

struct ScreenRect {
  ImVec2 min, max;
};

// Fractions of the picture become screen points: with the canvas at x = 100 and 400 points wide,
// x0 = 0.25 lands on 200.
ScreenRect to_screen(const NormalizedRect& r, ImVec2 at, ImVec2 size) {
  return {ImVec2(at.x + r.x0 * size.x, at.y + r.y0 * size.y), ImVec2(at.x + r.x1 * size.x, at.y + r.y1 * size.y)};
}

bool within(ImVec2 p, float x0, float x1, float y0, float y1) {
  return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1;
}

// The zone reaches 3 points beyond each side of the 12-point square that draw_overlays puts in
// this corner: for a corner at (200, 100) it takes x from 185 to 203 and y from 85 to 103.
bool hits_corner(ImVec2 p, const ScreenRect& r) {
  return within(p, r.max.x - 15, r.max.x + 3, r.max.y - 15, r.max.y + 3);
}
bool hits_right(ImVec2 p, const ScreenRect& r) {
  const float my = (r.min.y + r.max.y) / 2;
  return within(p, r.max.x - 14, r.max.x + 2, my - 8, my + 8);
}

void draw_handle(ImDrawList* dl, ImVec2 centre) {
  dl->AddRectFilled(ImVec2(centre.x - 6, centre.y - 6), ImVec2(centre.x + 6, centre.y + 6), kYellow, 1.0f);
}

void placeholder_button(float width) {
  const std::string text = "IMAGE À ENVOYER\nCliquer ici puis Ctrl+V\nou clic droit → Coller";
  ImGui::Button(text.c_str(), ImVec2(width, 130));
  ui::probe::record("##canvas-placeholder");
}

// The transmission view: the picture on the air within the width and 300 points, and its line.
bool on_air_view(const OnAir& air) {
  const float avail = ImGui::GetContentRegionAvail().x;
  // A missing size counts as 1, which keeps the divisions below defined. A 320 × 256 picture with
  // 600 points available gets the scale min(1.875, 1.17) and is shown at 375 × 300.
  const float w = air.width > 0 ? air.width : 1, h = air.height > 0 ? air.height : 1;
  const float s = std::min(avail / w, 300.0f / h);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 size(w * s, h * s);
  ImGui::PushID("##on-air");
  // The last argument removes the button's padding, so the picture starts exactly at `at`, where
  // the progress line is placed.
  const bool clicked = ImGui::ImageButton(air.texture, size, ImVec2(0, 0), ImVec2(1, 1), 0);
  ImGui::PopID();
  ui::probe::record("##on-air-picture");
  paint_progress_line(ImGui::GetWindowDrawList(), at, ImVec2(at.x + size.x, at.y + size.y), air.fraction);
  const float y = at.y + std::clamp(air.fraction, 0.0f, 1.0f) * size.y;
  ui::probe::record("##on-air-line", ui::probe::Rect{ImVec2(at.x, y), ImVec2(at.x + size.x, y)});
  return clicked;
}

// Steps of the press, drag, release and Delete on the canvas at `at` of `size` points.
void edit_on_canvas(ComposerState& c, sstv_library::Library& library, const records::Contact& variables, ImVec2 at,
                    ImVec2 size) {
  const ImGuiIO& io = ImGui::GetIO();
  const bool hovered = ImGui::IsItemHovered();
  auto normalized = [&](ImVec2 p) { return ImVec2((p.x - at.x) / size.x, (p.y - at.y) / size.y); };

  // The selected rectangle, the press and the click read the composition before steps 7 to 10
  // change it (no copy: nothing changes it before the drag).
  const records::Template& view = *c.composition;
  std::optional<ScreenRect> selected;
  if (c.selection) {
    // A selection whose element yields no rectangle is dropped here, so the handle tests below
    // work on a rectangle that exists.
    if (auto r = sstv_composer::element_rect(library, view, variables, *c.selection))
      selected = to_screen(*r, at, size);
    else
      c.selection.reset();
  }

  // Press: a handle of the selection, else the element under the start point, else a new frame.
  if (ImGui::IsItemActivated() && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    // The point where the button went down, not the pointer's present place, decides what was
    // grabbed.
    const ImVec2 start = io.MouseClickedPos[ImGuiMouseButton_Left];
    std::optional<DragMode> mode;
    if (selected && c.selection) {
      // The corner is tested first because the zones meet on small frames: the right zone ends 8
      // points below the middle and the corner zone begins 15 above the bottom, so they overlap
      // once a frame is 46 points high or less.
      if (hits_corner(start, *selected))
        mode = DragMode::ResizeCorner;
      else if (c.selection->kind == ElementKind::Frame && hits_right(start, *selected))
        mode = DragMode::ResizeWidth;
      else if (c.selection->kind == ElementKind::Frame && hits_bottom_handle(start, selected->min, selected->max))
        mode = DragMode::ResizeHeight;
    }
    // Handles win over elements, so a handle of the selection can be grabbed even where another
    // element lies on it. Past them, a hit selects and moves the element, and a miss clears the
    // selection and starts a text frame.
    if (!mode) {
      const ImVec2 n = normalized(start);
      if (auto hit = sstv_composer::hit_test(library, view, variables, n.x, n.y)) {
        c.selection = hit;
        mode = DragMode::Move;
      } else {
        c.selection.reset();
        mode = DragMode::DrawFrame;
      }
    }
    c.drag_mode = mode;
    // Both ends start at the same point, so a click without movement spans an empty rectangle,
    // which the size test at the release rejects.
    c.drag_start = c.drag_current = start;
  }

  // Click (a right-click included) without a drag: the element under the pointer, or none.
  if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
    if (ImGui::IsMousePosValid()) {
      const ImVec2 n = normalized(io.MousePos);
      c.selection = sstv_composer::hit_test(library, view, variables, n.x, n.y);
    } else {
      c.selection.reset();
    }
  }

  // Drag: the pointer's movement of this frame applied to the selected element.
  if (ImGui::IsItemActive() && c.drag_mode && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0)) {
    if (c.selection && *c.drag_mode != DragMode::DrawFrame)
      sstv_composer::apply_drag(*c.composition, *c.selection, *c.drag_mode, io.MouseDelta.x / size.x,
                                io.MouseDelta.y / size.y);
    // Also updated while a frame is drawn, where it is the moving corner of the rectangle below.
    c.drag_current = io.MousePos;
  }

  // Drawing a text frame, and the release.
  if (c.drag_mode == DragMode::DrawFrame) {
    // `a` is the upper left and `b` the lower right corner whichever way the pointer went: a drag
    // from (200, 150) to (120, 90) gives a = (120, 90) and b = (200, 150). The clamp keeps a drag
    // that leaves the canvas within the picture.
    const ImVec2 a(std::clamp(std::min(c.drag_start.x, c.drag_current.x), at.x, at.x + size.x),
                   std::clamp(std::min(c.drag_start.y, c.drag_current.y), at.y, at.y + size.y));
    const ImVec2 b(std::clamp(std::max(c.drag_start.x, c.drag_current.x), at.x, at.x + size.x),
                   std::clamp(std::max(c.drag_start.y, c.drag_current.y), at.y, at.y + size.y));
    ImGui::GetWindowDrawList()->AddRect(ImVec2(a.x + 0.75f, a.y + 0.75f), ImVec2(b.x - 0.75f, b.y - 0.75f), kYellow, 0,
                                        0, 1.5f);
    // The frame is added only at the release, and only from 12 × 8 screen points up, so a slightly
    // shaky click adds nothing.
    if (ImGui::IsItemDeactivated() && b.y - a.y >= 8 && b.x - a.x >= 12) {
      if (c.composition->banners.size() >= sstv_composer::kMaxBanners) {
        library.status = std::string(kTextFrameLimit);
      } else {
        const ImVec2 n0 = normalized(a), n1 = normalized(b);
        c.composition->banners.push_back(sstv_composer::new_banner({n0.x, n0.y, n1.x, n1.y}));
        ++c.list_revision;
        // The new banner was appended, so its index is the last one; this holds only after the
        // push_back.
        c.selection = ElementRef{ElementKind::Banner, c.composition->banners.size() - 1};
        // Read and cleared by show_compose_canvas later in the same frame, so the side panel is
        // asked to take the focus just once.
        c.new_text_frame = true;
      }
    }
  }
  // Cleared after the drawing step, which still needs the mode in the frame of the release.
  if (ImGui::IsItemDeactivated()) c.drag_mode.reset();

  // Delete while the pointer is over the canvas and no text field takes the keys.
  if (hovered && !io.WantTextInput && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete), false) && c.selection)
    sstv_composer::delete_element(c, *c.selection);
}

// Outlines, handles and the pointer shape, from the composition as it is now.
void draw_overlays(const ComposerState& c, const sstv_library::Library& library, const records::Contact& variables,
                   ImVec2 at, ImVec2 size, bool hovered) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const records::Template& view = *c.composition;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool pointer_known = hovered && ImGui::IsMousePosValid();
  std::optional<ImGuiMouseCursor> cursor;
  // The counts are taken after the edits, so an element added or deleted in this frame is already
  // accounted for.
  const std::pair<ElementKind, std::size_t> lists[] = {{ElementKind::Frame, view.frames.size()},
                                                       {ElementKind::Banner, view.banners.size()},
                                                       {ElementKind::Clipart, view.cliparts.size()},
                                                       {ElementKind::TextLayer, view.layers.size()}};
  for (const auto& [kind, count] : lists) {
    for (std::size_t i = 0; i < count; ++i) {
      const ElementRef e{kind, i};
      const auto r = sstv_composer::element_rect(library, view, variables, e);
      if (!r) continue;
      const ScreenRect s = to_screen(*r, at, size);
      if (c.selection == e) {
        dl->AddRect(ImVec2(s.min.x - 0.75f, s.min.y - 0.75f), ImVec2(s.max.x + 0.75f, s.max.y + 0.75f), kYellow, 0, 0,
                    1.5f);
        // The centres lie 6 points inside the edges, which puts the 12-point squares flush with
        // them. The hit zones are built around these same places, so both must move together.
        draw_handle(dl, ImVec2(s.max.x - 6, s.max.y - 6));
        if (kind == ElementKind::Frame) {
          draw_handle(dl, ImVec2(s.max.x - 6, (s.min.y + s.max.y) / 2));
          draw_handle(dl, ImVec2((s.min.x + s.max.x) / 2, s.max.y - 6));
        }
        // The handles are tested in the same order as at a press, so the pointer shape announces
        // the drag that a press would start.
        if (pointer_known && !cursor) {
          if (hits_corner(mouse, s))
            cursor = ImGuiMouseCursor_ResizeNWSE;
          else if (kind == ElementKind::Frame && hits_right(mouse, s))
            cursor = ImGuiMouseCursor_ResizeEW;
          else if (kind == ElementKind::Frame && hits_bottom_handle(mouse, s.min, s.max))
            cursor = ImGuiMouseCursor_ResizeNS;
        }
      } else if (hovered) {
        dl->AddRect(ImVec2(s.min.x - 0.5f, s.min.y - 0.5f), ImVec2(s.max.x + 0.5f, s.max.y + 0.5f), kGreyOutline, 0, 0,
                    1.0f);
      }
    }
  }
  // Away from the canvas no shape is set, so other widgets keep theirs. Over it, a handle's shape
  // has priority over the hand for an element.
  if (pointer_known) {
    if (!cursor) {
      const ImVec2 n((mouse.x - at.x) / size.x, (mouse.y - at.y) / size.y);
      cursor =
          sstv_composer::hit_test(library, view, variables, n.x, n.y) ? ImGuiMouseCursor_Hand : ImGuiMouseCursor_Arrow;
    }
    ImGui::SetMouseCursor(*cursor);
  }
}

// The Ctrl+V edge from the system's key state, kept across frames.
bool ctrl_v_went_down(ComposerState& c, ui::GuiContext& gui) {
  // Without the focus the stored state is forgotten, and a press made in another window pastes
  // nothing here.
  if (!c.window.focused) {
    c.ctrl_v_down = false;
    return false;
  }
  const bool down = c.window.ctrl_v;
  const bool edge = down && !c.ctrl_v_down;
  c.ctrl_v_down = down;
  // The key state is polled, so another frame is requested within 30 ms even if no event arrives
  // to cause one.
  gui.request_repaint_after(std::chrono::milliseconds(30));
  return edge;
}

}  // namespace

void paint_progress_line(ImDrawList* draw, ImVec2 min, ImVec2 max, float fraction) {
  // With the rectangle from y = 100 to 300, a fraction of 0.25 gives 150; values outside 0 to 1
  // stay on an edge.
  const float y = min.y + std::clamp(fraction, 0.0f, 1.0f) * (max.y - min.y);
  // At fraction 0 or 1 half of the thick line would stick out of the picture without this clip.
  draw->PushClipRect(min, max, true);
  draw->AddLine(ImVec2(min.x, y), ImVec2(max.x, y), kBlack, 5.0f);
  draw->AddLine(ImVec2(min.x, y), ImVec2(max.x, y), kYellow, 2.0f);
  draw->PopClipRect();
}

// Used for both the press and the pointer shape, so the two agree. The zone exceeds the drawn
// square by 2 points on each side.
bool hits_bottom_handle(ImVec2 p, ImVec2 min, ImVec2 max) {
  const float mx = (min.x + max.x) / 2;
  return within(p, mx - 8, mx + 8, max.y - 14, max.y + 2);
}

core::Result<image::RgbPicture> picture_from_dropped_bytes(std::span<const std::uint8_t> bytes) {
  auto decoded = image::decode_image_rgb_full(bytes);
  if (!decoded) return core::fail(decoded.error());
  // The smaller ratio makes both sides fit: 3000 × 2000 gives min(0.427, 0.512) and ends at 1280 ×
  // 853, while 320 × 256 is enlarged four times to 1280 × 1024.
  const double s = std::min(static_cast<double>(image::kFitWidth) / static_cast<double>(decoded->width),
                            static_cast<double>(image::kFitHeight) / static_cast<double>(decoded->height));
  // At least 1 pixel is kept, because a very flat picture could round to nothing: 5000 × 1 scales
  // by 0.256, and its height would become 0.
  const auto w =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(static_cast<double>(decoded->width) * s)));
  const auto h =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(static_cast<double>(decoded->height) * s)));
  if (w == decoded->width && h == decoded->height) return std::move(*decoded);
  return image::resize_triangle(*decoded, w, h);
}

void take_dropped_files(ComposerState& composer, sstv_library::LibraryState& library,
                        std::span<const sstv_composer::DroppedFile> files, ui::GuiContext& gui) {
  for (const auto& file : files) {
    // Starts as a failure, so a file with neither a path nor bytes ends with the hint as its
    // status. A path is preferred when both are given.
    core::Result<image::RgbPicture> picture = core::fail(std::string(kDropHint));
    std::string title = "Image déposée";
    if (file.path) {
      picture = image::load_image_rgb(*file.path);
      title = core::sanitize_utf8(file.path->stem().string());
    } else if (!file.bytes.empty()) {
      picture = picture_from_dropped_bytes(file.bytes);
    }
    if (!picture) {
      library.status = picture.error();
      // One unreadable file does not stop the ones after it.
      continue;
    }
    auto kept = sstv_composer::add_photo_as_background(composer, library, *picture, title, gui);
    library.status = kept ? std::string(kDropped) : kept.error();
  }
}

void paste_photo(ComposerState& composer, sstv_library::LibraryState& library, ui::GuiContext& gui) {
  auto picture = sstv_library::paste_picture_from_clipboard();
  // When the clipboard yields no picture, only the status changes and the background stays as it
  // was.
  if (!picture) {
    library.status = picture.error();
    return;
  }
  auto kept = sstv_composer::add_photo_as_background(composer, library, *picture, "Image collée", gui);
  library.status = kept ? std::string(kPasted) : kept.error();
}

// The steps that can change the composition come before the rendering at the end, so their effects
// enter this frame's stamp. An empty result means that the preview was still current, not that
// something failed.
std::optional<image::RgbPicture> show_compose_canvas(ComposerState& c, sstv_library::LibraryState& library,
                                                     const records::Contact& variables,
                                                     const std::optional<OnAir>& on_air, ui::GuiContext& gui,
                                                     sstv_library::GalleryView* view) {
  ui::label("Image à envoyer", ui::heading_look());
  // Must come first: the code below dereferences the composition without testing it.
  if (!c.composition) sstv_composer::start_composition(c);
  if (view) sstv_composer::show_source_tabs(c, library, *view);
  ui::label(
      "Glisser pour déplacer · tracer un cadre pour écrire · clic droit sur un texte pour y mettre une image "
      "reçue ou un clipart.");

  bool area_clicked = false, canvas_hovered = false;
  const ImGuiIO& io = ImGui::GetIO();
  if (on_air && on_air->texture) {
    area_clicked = on_air_view(*on_air);
  } else if (!c.preview_texture) {
    placeholder_button(ImGui::GetContentRegionAvail().x);
    area_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left) || ImGui::IsItemClicked(ImGuiMouseButton_Right);
  } else {
    const float tw = std::max(c.preview_size.x, 1.0f), th = std::max(c.preview_size.y, 1.0f);
    // The preview fits the available width and 340 points of height and is at most doubled: 320 ×
    // 256 in 600 points gets min(1.875, 1.328, 2) and is shown at 425 × 340.
    const float s = std::min({ImGui::GetContentRegionAvail().x / tw, 340.0f / th, 2.0f});
    const ImVec2 at = ImGui::GetCursorScreenPos(), size(tw * s, th * s);
    ImGui::GetWindowDrawList()->AddImage(c.preview_texture->id(), at, ImVec2(at.x + size.x, at.y + size.y));
    // The picture itself takes no input, so an invisible button of the same size over it receives
    // the mouse and holds the drag when the pointer leaves it.
    ImGui::InvisibleButton("composition-canvas", size,
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    ui::probe::record("##composition-canvas");
    canvas_hovered = ImGui::IsItemHovered();
    area_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left) || ImGui::IsItemClicked(ImGuiMouseButton_Right);
    edit_on_canvas(c, library, variables, at, size);
    draw_overlays(c, library, variables, at, size, canvas_hovered);
  }
  // The offset -1 means the item just submitted, so a click on whichever of the three areas was
  // shown gives it the keyboard focus.
  if (area_clicked) ImGui::SetKeyboardFocusHere(-1);
  const bool area_focused = ImGui::IsItemFocused();
  // Stands in when the caller passes no view. It lives only for this call, so window requests
  // written to it are dropped.
  sstv_library::GalleryView no_view;
  sstv_library::GalleryView& windows = view ? *view : no_view;
  bool paste_request = false;
  if (ImGui::BeginPopupContextItem("##canvas-menu")) {
    show_photo_menu(!on_air, c, library, windows, variables, paste_request);
    ImGui::EndPopup();
  }

  // Paste: the toolkit's Ctrl+V, a paste event, or the system's Ctrl+V going down.
  const bool edge = ctrl_v_went_down(c, gui);
  // While a text field takes the keys, Ctrl+V belongs to it. Both ways of seeing the keys set one
  // flag, so a press seen by both pastes once.
  if (area_focused || !io.WantTextInput) {
    const bool key = io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_V), false);
    if (key || edge) paste_request = true;
  }
  if (paste_request) paste_photo(c, library, gui);

  // Dropped files, when the pointer is unknown or lies within this panel.
  if (!c.window.drops.empty()) {
    const ImVec2 lo = ImGui::GetWindowDrawList()->GetClipRectMin(), hi = ImGui::GetWindowDrawList()->GetClipRectMax();
    const auto& p = c.window.drop_position;
    // Files dropped outside this panel stay in the list.
    if (!p || (p->x >= lo.x && p->x <= hi.x && p->y >= lo.y && p->y <= hi.y)) {
      const auto files = std::move(c.window.drops);
      // Emptied before the files are handled, so the same drop is not taken again in the next
      // frame.
      c.window.drops.clear();
      take_dropped_files(c, library, files, gui);
    }
  }

  if (c.selection) {
    const bool focus = c.new_text_frame;
    c.new_text_frame = false;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::SetCursorScreenPos(ImVec2(top.x + 6, top.y + 6));
    ImGui::BeginGroup();
    const SideOutcome out = show_canvas_side_panel(*c.selection, *c.composition, focus, library.entries);
    ImGui::EndGroup();
    const ImVec2 bottom = ImGui::GetItemRectMax();
    // The border comes after the group because its height is known only then; the 6 points are the
    // margin between the two.
    ImGui::GetWindowDrawList()->AddRect(top, ImVec2(bottom.x + 6, bottom.y + 6), ImGui::GetColorU32(ImGuiCol_Border),
                                        style.FrameRounding);
    ImGui::SetCursorScreenPos(ImVec2(top.x, bottom.y + 6));
    ImGui::Dummy(ImVec2(0, style.ItemSpacing.y));
    // Applied once the panel is drawn, since the panel works on the selection and composition that
    // the outcome may change.
    apply_side_outcome(c, library, windows, variables, out);
  } else {
    ui::label(
        "Cliquer un texte pour le choisir • le glisser pour le déplacer • tirer la poignée jaune pour "
        "l’agrandir • tracer un cadre sur une zone libre pour ajouter un texte • Suppr pour l’effacer.",
        ui::small_look());
  }

  // Preview: rendered again only when the stamp changed.
  std::optional<std::pair<std::string, sstv::RgbPicture>> shared;
  if (!c.composition->frames.empty()) shared = sstv_composer::frame_picture(c, library);
  sstv_composer::refresh_frame_pictures(c, library);
  std::string stamp = sstv_composer::change_stamp(c, shared ? std::string_view(shared->first) : "", variables);
  // The texture is tested too, so the first frame renders whatever the stamp says.
  if (stamp == c.preview_stamp && c.preview_texture) return std::nullopt;
  const image::RgbPicture* background = c.background_photo ? &*c.background_photo : nullptr;
  image::RgbPicture picture =
      sstv_composer::render_template(*c.composition, variables, library.default_font, background,
                                     shared ? &shared->second : nullptr, c.frame_pictures);
  c.preview_texture = sstv_library::upload_texture(gui, "composition", picture);
  c.preview_size = ImVec2(static_cast<float>(picture.width), static_cast<float>(picture.height));
  c.preview_stamp = std::move(stamp);
  // The canvas above was drawn with the old texture, so a new frame is needed at once to show this
  // one.
  gui.request_repaint_after(std::chrono::milliseconds(0));
  return picture;
}

std::optional<image::RgbPicture> show_canvas_in_workbench(ComposerState& composer, sstv_library::LibraryState& library,
                                                          sstv_library::GalleryView& view,
                                                          const records::Contact& variables,
                                                          const std::optional<OnAir>& on_air, ui::GuiContext& gui) {
  // The preview's picture serves only as the signal that something changed; the result is rendered
  // anew at its own size.
  const bool fresh = show_compose_canvas(composer, library, variables, on_air, gui, &view).has_value();
  // The request is turned into the open state before the early return, so it works in frames
  // without a new rendering too.
  if (view.template_editor_request) {
    view.template_editor_open = true;
    view.template_editor_request = false;
  }
  if (!fresh) return std::nullopt;
  return sstv_composer::render_composition(composer, library, variables, 800, 616);
}

}  // namespace sstv_compose_canvas
