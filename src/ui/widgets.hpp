// The small drawing helpers that give the control centre its look: the navigation pill, the page
// heading with its fading accent rule, the status dot and the row wrapper; with them the text, spacing
// and column helpers every page shares. Their sizes are kMetrics, their colours the palette (theme.hpp);
// the MHz text with a decimal comma is core::mhz_text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/gui.hpp"
#include "ui/theme.hpp"

namespace ui {

// ---- Colours -------------------------------------------------------------------------------------

inline constexpr ImU32 kMutedText = palette::kSecondaryText;
inline constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);
inline constexpr ImU32 kPillHoverFill = IM_COL32(24, 36, 58, 255);
inline constexpr ImU32 kPillLabel = IM_COL32(222, 230, 242, 255);

// A colour premultiplied at alpha `a`: each channel c becomes ⌊c × a / 255⌋. Returns r, g, b, a.
std::array<int, 4> premultiplied(ImU32 colour, int a);
// The colour ImGui (straight alpha) must be given to paint what the premultiplied colour paints.
ImU32 translucent(ImU32 colour, int a);
// The pill icon colour: the accent when lit, else the accent moved 45 % of the way toward the muted text.
ImU32 pill_icon_colour(ImU32 accent, bool lit);
// Alpha of segment i (0..23) of the heading rule: ⌊clamp((1 − i/24) × 230, 0, 255)⌋.
int rule_alpha(int segment);
// Width of the heading rule in a column of `available` points.
float rule_width(float available);

// ---- Text ----------------------------------------------------------------------------------------

// The font of the shell's roles to draw text of `size` points with: the smallest role at or above that
// size (the largest when none is), scaled to the size. Without built roles, the current ImGui font.
ImFont* font_for(float size, bool monospace);

// Texts from the profile, the journal or a peer may be of any length; the window shows at most this
// many characters of one text (the toolkit's 16-bit draw lists cannot take a megabyte of glyphs).
inline constexpr std::size_t kShownChars = 1000;
// The text as the window shows it: whole up to kShownChars characters, else its start and "…".
// The record keeps the whole text.
std::string shown_text(std::string_view text);
// What every drawn text goes through before it reaches the font: shown_text, then the pictographs'
// private-use points.
std::string display_text(std::string_view text);
// A label on the text line of the field beside it (in `colour` unless 0), recorded under its text.
void field_label(std::string_view text, ImU32 colour = 0);

struct TextLook {
  float size = 16;
  ImU32 colour = 0;  // 0: the style's text colour (white when strong)
  bool strong = false;
  bool monospace = false;
  bool wrap = true;  // wrap at the right edge of the area (labels in rows never wrap)
};

// The lines of a text wrapped at `width` (no wrapping when it is 0 or less): breaks at spaces and line
// feeds only, so words stay whole; a word wider than a line by itself is cut, and `cut` says so.
// The lines view `text`.
struct WrappedText {
  std::vector<std::string_view> lines;
  float width = 0;  // of the widest line
  bool cut = false;
};
WrappedText wrap_words(ImFont* font, float size, std::string_view text, float width);

ImVec2 text_size(std::string_view text, const TextLook& look, float wrap_width = 0);
// Width of the text's widest word (words end at spaces and line feeds): the narrowest line it wraps
// into without a cut.
float widest_word(std::string_view text, const TextLook& look);
// The text on one line within `width`: whole when it fits, else its longest start followed by "…".
std::string fit_text(std::string_view text, const TextLook& look, float width);
// One label item; its rectangle is recorded under its shown text.
void label(std::string_view text, const TextLook& look = {});
// A one-line label shortened to `width` with "…"; when shortened, hovering it shows the whole text.
void fitted_label(std::string_view text, const TextLook& look, float width);
// The toolkit's heading style (strong, 20) and small style (13).
TextLook heading_look();
TextLook small_look();

// ---- Layout --------------------------------------------------------------------------------------

// Moves the cursor down by exactly `points` (no item spacing added).
void space(float points);
// Runs `content` with the area's right edge moved to `right` and its left edge at `left` (screen x).
void within(float left, float right, const std::function<void()>& content);
// Equal columns over the available width, `spacing` apart (the item spacing when negative); the
// cursor ends below the tallest column.
void columns(int count, const std::function<void(int)>& column, float spacing = -1);

// A horizontal row whose items are centred on one line; the row's height is the tallest item of the
// previous frame (at least the interaction height).
class Row {
 public:
  // Places the cursor for the next item of height `h`.
  void next(float h);
  // Extra horizontal gap before the next item.
  void gap(float w) { pending_gap_ += w; }
  float top() const { return top_; }
  float height() const { return height_; }

 private:
  friend void row(std::string_view id, const std::function<void(Row&)>& content);
  float top_ = 0;
  float height_ = 0;
  float measured_ = 0;
  float pending_gap_ = 0;
  bool first_ = true;
};
void row(std::string_view id, const std::function<void(Row&)>& content);

// ---- Widgets -------------------------------------------------------------------------------------

struct Response {
  bool clicked = false;
  bool hovered = false;
};

// One navigation entry of kMetrics' pill size (194 × 42), icon at 22 from the left, label from 42.
Response pill_button(std::string_view icon, std::string_view label_text, ImU32 accent, bool selected);
// Kicker, title, subtitle and the fading rule in `accent`, then a 14-point space.
void section_heading(ImU32 accent, std::string_view kicker, std::string_view title, std::string_view subtitle);
// The same in the page accent stored in the GUI memory for this frame.
void section_heading(GuiContext& ctx, std::string_view kicker, std::string_view title, std::string_view subtitle);
// A filled dot of radius 5 with a ring of radius 7 in a 12 × 12 item.
void status_dot(ImU32 colour);
// A horizontal line over the available width with 6 points of room (3 above, 3 below).
void separator();
// A button whose rectangle is recorded under its text; `size` 0 lets the toolkit size it.
bool button(std::string_view text, ImVec2 size = ImVec2(0, 0), ImU32 text_colour = 0);
// A checkbox on `value` recorded under its text; true when a click changed it.
bool checkbox(std::string_view text, bool& value);
// The natural width of a button showing `text`.
float button_width(std::string_view text);
// Items laid left to right that go on to a new line when the next one does not fit.
class Flow {
 public:
  Flow();
  // Before an item `width` points wide.
  void next(float width);

 private:
  float right_;
  bool first_ = true;
};
// Hover text of the last item.
void hover_text(std::string_view text);
// The same, also over a disabled item; recorded for the tests under its text.
void hover_text_even_disabled(std::string_view text);

// ---- Where the last frames drew their labelled items (for tests that click by label) -------------

namespace probe {
struct Rect {
  ImVec2 min, max;
  ImVec2 center() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
};
void enable(bool on);
// Prefix of the place recorded for a label whose word had to be cut to fit its line.
inline constexpr std::string_view kCutWord = "##mot-coupé:";
// Records the last item's rectangle under `label` (no effect unless enabled). A label drawn several
// times in one frame keeps each place in drawing order; a later frame replaces them.
void record(std::string_view label);
// The same with a rectangle that is not the last item's.
void record(std::string_view label, const Rect& rect);
// The `index`-th place of `label` in the latest frame (nothing when that frame did not draw it).
std::optional<Rect> find(std::string_view label, std::size_t index = 0);
std::size_t count(std::string_view label);
// Every place recorded in the latest frame, by label then drawing order.
std::vector<std::pair<std::string, Rect>> all_last_frame();
void clear();
}  // namespace probe

}  // namespace ui
