// Banners in the template editor: the section "Bannières colorées" (add up to eight, one card per
// banner, removal), and the banner handling laid over the editor's preview (outline and resize
// square of the selected banner, dragging to move, the square to resize). The geometry rules are
// pure functions so that the clamps are tested without a window.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <imgui.h>

#include "composer/sstv_composer.hpp"
#include "records/banner.hpp"

namespace sstv_template_tools {

using sstv_composer::ComposerState;
using sstv_composer::ElementRef;

inline constexpr float kResizeSquare = 12;
inline constexpr std::string_view kBannerHint =
    "Glisser la bannière dans l’aperçu pour la déplacer ; tirer son coin inférieur droit pour la "
    "redimensionner. Les textes libres sont affichés au-dessus des bannières.";
inline constexpr std::string_view kBannerPosterHint = "Lettres jaunes grasses, contour noir et ombre ; fond tricolore";

// A rectangle on the screen, in points.
struct ScreenBox {
  float l = 0, t = 0, r = 0, b = 0;
  bool operator==(const ScreenBox&) const = default;
};

// The banner "Ajouter une bannière" appends.
records::Banner new_editor_banner();
// The poster preset, then the tricolour when the gradient holds fewer than two colours, and an
// opacity of at least 0.9.
void apply_banner_poster_style(records::Banner& banner);

// The banner's rectangle on a preview drawn in `preview`: its left and top edges held inside the
// preview, its right and bottom edges computed from the unclamped ones and held inside too.
ScreenBox banner_screen_rect(const records::Banner& banner, const ScreenBox& preview);
// A pointer movement (dx, dy points) on a preview of W × H points applied to the size, held within
// [0.05, max(1 − x, 0.05)] and [0.05, max(1 − y, 0.05)].
void resize_banner(records::Banner& banner, float dx, float dy, float W, float H);
// The same applied to the place, held within [0, max(1 − width, 0)] and [0, max(1 − height, 0)].
void move_banner(records::Banner& banner, float dx, float dy, float W, float H);

// ---- Panels (the current ImGui window) ---------------------------------------------------------

// The content of "Bannières colorées": the add button, one card per banner, then the removal.
void add_banner(ComposerState& composer);
// One banner card: the header row, and for the selected banner the rest.
void show_banner_editor(records::Banner& banner, std::size_t index, std::optional<ElementRef>& selection,
                        std::optional<std::size_t>& removal, bool& changed);
void show_banner_header(std::string& text, std::size_t index, std::optional<ElementRef>& selection,
                        std::optional<std::size_t>& removal, bool& changed);
void show_banner_colours(records::Color& color, records::Color& text_color, float& opacity, float& size, bool& changed);
void show_banner_geometry(float& x, float& y, float& width, float& height, bool& changed);

// The banner handling over the preview painted in `preview`, with the pointer's movement of this
// frame; the resize square is recorded under "##banner-resize", each banner's area under
// "##banner-drag:" and its index.
void banner_preview_handles(ComposerState& composer, const ScreenBox& preview, ImVec2 delta);

}  // namespace sstv_template_tools
