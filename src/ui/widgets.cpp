// Sections, in order: Colours (premultiplied and translucent colours, pill icon, heading rule) ·
// Text (font roles, shown text, word wrap, sizes, labels) · Layout (space, within, columns, Row) ·
// Widgets (pill button, section heading, status dot, separator, button, hover text) · Probe (where the
// labelled items were drawn).
#include "ui/widgets.hpp"

#include "core/text.hpp"
#include "ui/fonts.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui_internal.h>

namespace ui {

namespace {

// `shift` is one of ImGui's IM_COL32_*_SHIFT constants, so the result follows whichever channel
// order ImGui is built with.
int channel(ImU32 c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// The rectangles belong to `frame` alone. An entry that was not drawn again keeps its old
// rectangles, so a reader must compare `frame` with g_probe_latest before using them.
struct Places {
  int frame = -1;
  std::vector<probe::Rect> rects;
};
bool g_probe_on = false;
// Highest frame number in which something was recorded, -1 before the first record. It can lag
// behind ImGui's frame count when a frame records nothing.
int g_probe_latest = -1;
// std::less<> lets find() take a string_view without building a std::string. The map's order is
// also the label order of all_last_frame.
std::map<std::string, Places, std::less<>> g_probe;

struct FontEntry {
  ImFont* font = nullptr;
  float points = 0;  // the size the role is built for
};

// Picks the smallest entry at or above `size`, else the largest one below it, whatever the order
// of the list. With 13, 16, 20 and 26, size 15.5 first holds 13, then moves to 16 and stays there,
// while size 30 ends at 26. Null fonts are skipped, and the result is null when none is left.
ImFont* nearest(std::initializer_list<FontEntry> fonts, float size) {
  const FontEntry* best = nullptr;
  for (const auto& f : fonts) {
    if (!f.font) continue;
    const bool fits = f.points >= size;
    if (!best) {
      best = &f;
      continue;
    }
    const bool best_fits = best->points >= size;
    if (fits && (!best_fits || f.points < best->points)) best = &f;
    if (!fits && !best_fits && f.points > best->points) best = &f;
  }
  return best ? best->font : nullptr;
}

}  // namespace

// ---- Colours -------------------------------------------------------------------------------------

std::array<int, 4> premultiplied(ImU32 colour, int a) {
  // Clamping first keeps each product within 0..a. The integer division rounds down: channel 211
  // at alpha 60 gives 12660 / 255 = 49.
  a = std::clamp(a, 0, 255);
  const auto pm = [&](int c) { return c * a / 255; };
  return {pm(channel(colour, IM_COL32_R_SHIFT)), pm(channel(colour, IM_COL32_G_SHIFT)),
          pm(channel(colour, IM_COL32_B_SHIFT)), a};
}

// The alpha already in `colour` is replaced, not multiplied. The clamp keeps a value above 255
// from spilling out of the alpha bits.
ImU32 translucent(ImU32 colour, int a) {
  // Straight alpha over the same background gives the premultiplied colour's result.
  return (colour & ~IM_COL32_A_MASK) | (static_cast<ImU32>(std::clamp(a, 0, 255)) << IM_COL32_A_SHIFT);
}

ImU32 pill_icon_colour(ImU32 accent, bool lit) {
  if (lit) return accent | IM_COL32_A_MASK;
  const auto mix = [&](int shift) {
    const double c = channel(accent, shift);
    const double m = channel(kMutedText, shift);
    // For the teal accent (70, 211, 211) and the muted text (144, 163, 186) the unlit icon becomes
    // (103, 189, 200): red, for example, is 70 + 74 × 0.45 = 103.3.
    return static_cast<int>(std::clamp(std::lround(c + (m - c) * 0.45), 0L, 255L));
  };
  return IM_COL32(mix(IM_COL32_R_SHIFT), mix(IM_COL32_G_SHIFT), mix(IM_COL32_B_SHIFT), 255);
}

int rule_alpha(int segment) {
  // Segment 0 gives 230, segment 12 gives 115 and segment 23 gives 9. From 24 on the clamp holds
  // the result at 0.
  const double a = std::clamp((1.0 - segment / 24.0) * 230.0, 0.0, 255.0);
  return static_cast<int>(std::floor(a));
}

// A cursor already past the right edge gives a negative `available`, which becomes width 0. 800
// points are capped at 520.
float rule_width(float available) { return std::min(std::max(available, 0.0f), kMetrics.rule_max_width); }

// ---- Text ----------------------------------------------------------------------------------------

ImFont* font_for(float size, bool monospace) {
  const FontSet& roles = fonts();
  // The monospace role exists in one build only, so `size` plays no part in choosing it. The
  // caller still passes its size when drawing.
  ImFont* f = monospace ? roles.mono
                        : nearest({{roles.small, 13}, {roles.body, 16}, {roles.heading, 20}, {roles.title, 26}}, size);
  return f ? f : ImGui::GetFont();
}

std::string shown_text(std::string_view text) {
  if (text.size() <= kShownChars) return std::string(text);  // fewer bytes than the cap: fewer characters
  // The byte test above cannot decide for multi-byte text: 600 two-byte characters take 1200 bytes
  // yet stay below the cap. Equal sizes after taking the characters mean that nothing was cut, so
  // no ellipsis is added.
  std::string start = core::take_chars(text, kShownChars);
  if (start.size() == text.size()) return start;
  start += "…";
  return start;
}

// The cap comes first, so ui_text has only the shortened text to convert, however long the input
// is.
std::string display_text(std::string_view text) { return ui_text(shown_text(text)); }

void field_label(std::string_view text, ImU32 colour) {
  // Must come before the text: it lowers the line's baseline to that of framed widgets, so the
  // label lines up with the field beside it.
  ImGui::AlignTextToFramePadding();
  const std::string shown = display_text(text);
  // The pop below tests the same `colour`, which keeps ImGui's style stack balanced.
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(shown.c_str());
  if (colour) ImGui::PopStyleColor();
  probe::record(text);
}

namespace {

// No width limit and no wrapping, so this is the plain advance of one line. Begin and end are
// passed because a view has no terminating zero.
float line_width(ImFont* f, float size, std::string_view line) {
  return f->CalcTextSizeA(size, FLT_MAX, 0, line.data(), line.data() + line.size()).x;
}

}  // namespace

// Splits at line feeds first, then fills lines greedily within each paragraph. The returned lines
// point into `text`, so the caller must keep that string alive and unchanged while it uses them.
WrappedText wrap_words(ImFont* font, float size, std::string_view text, float width) {
  WrappedText out;
  const auto emit = [&](std::string_view line) {
    out.lines.push_back(line);
    out.width = std::max(out.width, line_width(font, size, line));
  };
  // Each pass takes one paragraph, empty ones included: "a\n" gives the lines "a" and "", and an
  // empty text gives one empty line, so it still has a height.
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    std::string_view paragraph = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (width <= 0) {
      emit(paragraph);
    } else {
      // Greedy: as many whole words per line as fit; a word wider than the line alone is cut.
      std::size_t line_begin = 0;
      std::size_t pos = 0;
      // True once this paragraph has produced a line. Blanks at a wrap point are then dropped,
      // while blanks that open the paragraph are kept as indentation.
      bool any = false;
      while (true) {
        while (line_begin < paragraph.size() && paragraph[line_begin] == ' ' && any) ++line_begin;
        // An empty paragraph still produces one empty line. Blanks left over after the last word
        // produce none.
        if (line_begin >= paragraph.size()) {
          if (!any) emit(paragraph.substr(0, 0));
          break;
        }
        pos = line_begin;
        std::size_t fitted_end = line_begin;  // end of the last whole word that fits
        float fitted_width = 0;               // widths add up: the font has no kerning
        while (pos < paragraph.size()) {
          std::size_t word_end = paragraph.find(' ', pos);
          if (word_end == std::string_view::npos) word_end = paragraph.size();
          // Measures from the end of the last fitted word, so the blanks between two words count
          // too. At 10 points per character and width 50, "aaa bb" fits "aaa" at 30, then reaches
          // 60 with " bb" and breaks. The next line starts at "bb".
          const float next = fitted_width + line_width(font, size, paragraph.substr(fitted_end, word_end - fitted_end));
          if (next > width) break;
          fitted_width = next;
          fitted_end = word_end;
          pos = word_end;
          while (pos < paragraph.size() && paragraph[pos] == ' ') ++pos;
        }
        const std::size_t word_begin = paragraph.find_first_not_of(' ', line_begin);
        if (word_begin == std::string_view::npos) {
          emit(paragraph.substr(line_begin));  // blanks only
          break;
        }
        // Leading blanks alone do not count as a fitted word. Without this branch such a line
        // would hold no word, or nothing at all, and the loop could stop advancing.
        if (fitted_end <= word_begin) {
          // Not even the first word fits: as many of its characters as fit, at least one.
          std::size_t word_end = paragraph.find(' ', word_begin);
          if (word_end == std::string_view::npos) word_end = paragraph.size();
          std::size_t cut = word_begin;
          // The first character is taken without a width test, so the line makes progress even
          // when `width` is narrower than one glyph. Stepping by code points keeps multi-byte
          // characters whole.
          core::next_code_point(paragraph, cut);
          float cut_width = line_width(font, size, paragraph.substr(line_begin, cut - line_begin));
          while (cut < word_end) {
            std::size_t after = cut;
            core::next_code_point(paragraph, after);
            const float next = cut_width + line_width(font, size, paragraph.substr(cut, after - cut));
            if (next > width) break;
            cut_width = next;
            cut = after;
          }
          // The limit keeps the cut inside this word, should the last step reach beyond its end.
          fitted_end = std::min(cut, word_end);
          // Set only when part of the word is left for the next line. A one-character word wider
          // than the line is not reported as cut.
          out.cut = out.cut || fitted_end < word_end;
        }
        emit(paragraph.substr(line_begin, fitted_end - line_begin));
        any = true;
        line_begin = fitted_end;
        // Leaves at once when the paragraph is used up; otherwise the rest begins a new line.
        if (fitted_end >= paragraph.size()) break;
      }
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

ImVec2 text_size(std::string_view text, const TextLook& look, float wrap_width) {
  const std::string shown = display_text(text);
  ImFont* f = font_for(look.size, look.monospace);
  // `wrapped` holds views into `shown`, which is why the converted text is kept in a local
  // variable.
  const WrappedText wrapped = wrap_words(f, look.size, shown, wrap_width);
  // Rounds up, but forgives a remainder below 0.05: 40.1 becomes 41 and 40.04 becomes 40. The
  // height is the line count times the size, with no extra leading. label() uses the same formula,
  // so measured and drawn sizes agree.
  return ImVec2(std::floor(wrapped.width + 0.95f), look.size * static_cast<float>(wrapped.lines.size()));
}

float widest_word(std::string_view text, const TextLook& look) {
  const std::string shown = display_text(text);
  ImFont* f = font_for(look.size, look.monospace);
  float widest = 0;
  std::size_t pos = 0;
  // `<=` lets the last pass see an empty word at the end of the text. It measures 0, and then
  // `pos` moves past the end and stops the loop. Runs of blanks likewise give empty words.
  while (pos <= shown.size()) {
    const std::size_t end = std::min(shown.find_first_of(" \n", pos), shown.size());
    widest = std::max(widest, line_width(f, look.size, std::string_view(shown).substr(pos, end - pos)));
    pos = end + 1;
  }
  return widest;
}

std::string fit_text(std::string_view text, const TextLook& look, float width) {
  TextLook line = look;
  line.wrap = false;
  const std::string whole = shown_text(text);
  // Equal byte sizes show that the character cap cut nothing. A capped text goes on to the search
  // below, even if it would fit.
  if (whole.size() == text.size() && text_size(whole, line).x <= width) return whole;
  // The longest start (in characters) that fits with the ellipsis, by bisection.
  const std::u32string chars = core::decode_utf8(whole);
  std::size_t lo = 0, hi = chars.size();
  if (whole.size() != text.size() && hi > 0) --hi;  // the cap's own "…" is not part of the text
  // Works on decoded characters, so a cut never lands inside a UTF-8 sequence. The ellipsis is
  // part of what is measured.
  const auto candidate = [&](std::size_t n) {
    return core::encode_utf8(std::u32string_view(chars).substr(0, n)) + "…";
  };
  // The loop keeps candidate(lo) fitting, or lo at 0. Rounding `mid` up is needed to finish: with
  // lo 3 and hi 4, mid is 4, so either bound moves, whereas rounding down would give 3 and leave
  // lo unchanged.
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    if (text_size(candidate(mid), line).x <= width)
      lo = mid;
    else
      hi = mid - 1;
  }
  // With lo at 0 this is the ellipsis alone, returned without having been measured, so it can
  // exceed a very small `width`.
  return candidate(lo);
}

void fitted_label(std::string_view text, const TextLook& look, float width) {
  TextLook line = look;
  line.wrap = false;
  const std::string fitted = fit_text(text, line, width);
  label(fitted, line);
  // hover_text looks at the last submitted item, so it must directly follow label().
  if (fitted != text) hover_text(text);
}

void label(std::string_view text, const TextLook& look) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  if (w->SkipItems) return;
  // Recorded before ui_text changes the characters, so tests look a label up by its ordinary text.
  // A text above the cap is recorded in its shortened form.
  const std::string recorded = shown_text(text);
  const std::string shown = ui_text(recorded);
  ImFont* f = font_for(look.size, look.monospace);
  const ImVec2 pos = w->DC.CursorPos;
  // At least 1, because wrap_words takes 0 or less as "do not wrap". A cursor at or beyond the
  // right edge would otherwise give one unbroken line.
  const float wrap = look.wrap ? std::max(1.0f, ImGui::GetContentRegionMaxAbs().x - pos.x) : 0.0f;
  const WrappedText lines = wrap_words(f, look.size, shown, wrap);
  const ImVec2 size(std::floor(lines.width + 0.95f), look.size * static_cast<float>(lines.lines.size()));
  const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  // Reserves the space before the visibility test, so a label scrolled out of view still keeps its
  // place in the layout.
  ImGui::ItemSize(size);
  const bool visible = ImGui::ItemAdd(bb, 0);
  // Needs ItemAdd to have run, since it reads the last item's rectangle, and comes before the
  // early return so that clipped labels are recorded too.
  probe::record(recorded);
  // For the layout tests: a word too wide for its line had to be cut.
  if (lines.cut) probe::record(std::string(probe::kCutWord) + recorded, probe::Rect{bb.Min, bb.Max});
  if (!visible) return;
  const ImU32 colour = look.colour ? look.colour : (look.strong ? kWhite : ImGui::GetColorU32(ImGuiCol_Text));
  float y = pos.y;
  const ImVec4 clip = w->DrawList->_ClipRectStack.back();
  for (const auto line : lines.lines) {
    // Lines run downward, so the first one below the clip rectangle ends the loop. Lines above it
    // are skipped but still advance `y`; long labels therefore add only the glyphs near the
    // visible part.
    if (y > clip.w) break;
    if (y + look.size >= clip.y)
      w->DrawList->AddText(f, look.size, ImVec2(pos.x, y), colour, line.data(), line.data() + line.size());
    y += look.size;
  }
}

TextLook heading_look() { return TextLook{.size = 20, .strong = true}; }
TextLook small_look() { return TextLook{.size = 13}; }

// ---- Layout --------------------------------------------------------------------------------------

void space(float points) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  w->DC.CursorPos.y += points;
  // Lets the surrounding group or window count the gap in its extent. The maximum keeps a negative
  // `points` from shrinking what was already reached.
  w->DC.CursorMaxPos.y = std::max(w->DC.CursorMaxPos.y, w->DC.CursorPos.y);
}

void within(float left, float right, const std::function<void()>& content) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const float work = w->WorkRect.Max.x;
  const float region = w->ContentRegionRect.Max.x;
  // Keeps the area from having a negative width when the edges cross.
  right = std::max(right, left);
  // The right edge is held in both rectangles, so both are narrowed here and put back after the
  // content. They belong to the window, and widgets drawn later would otherwise keep the narrow
  // edge.
  w->WorkRect.Max.x = right;
  w->ContentRegionRect.Max.x = right;
  ImGui::SetCursorScreenPos(ImVec2(left, w->DC.CursorPos.y));
  // The group makes `left` the start of each new line inside `content`, and closes as a single
  // item whose rectangle columns() reads.
  ImGui::BeginGroup();
  content();
  ImGui::EndGroup();
  w->WorkRect.Max.x = work;
  w->ContentRegionRect.Max.x = region;
}

void columns(int count, const std::function<void(int)>& column, float spacing) {
  if (count <= 0) return;
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  if (spacing < 0) spacing = ImGui::GetStyle().ItemSpacing.x;
  const ImVec2 start = w->DC.CursorPos;
  const float total = std::max(0.0f, ImGui::GetContentRegionMaxAbs().x - start.x);
  // Three columns over 400 points with spacing 8 are (400 - 16) / 3 = 128 wide and start at 0, 136
  // and 272. Too little room gives width 0, not a negative one.
  const float each = std::max(0.0f, (total - spacing * static_cast<float>(count - 1)) / static_cast<float>(count));
  float bottom = start.y;
  ImGui::BeginGroup();
  for (int i = 0; i < count; ++i) {
    const float left = start.x + static_cast<float>(i) * (each + spacing);
    ImGui::SetCursorScreenPos(ImVec2(left, start.y));
    within(left, left + each, [&] { column(i); });
    // The last item here is the group that within() has just closed, so this is the bottom of the
    // whole column.
    bottom = std::max(bottom, ImGui::GetItemRectMax().y);
  }
  ImGui::SetCursorScreenPos(ImVec2(start.x + total, bottom));
  ImGui::EndGroup();
}

void Row::next(float h) {
  const float gap = pending_gap_;
  // A gap applies to one item only; several gap() calls before it add up.
  pending_gap_ = 0;
  if (!first_) ImGui::SameLine(0, ImGui::GetStyle().ItemSpacing.x + gap);
  ImVec2 p = ImGui::GetCursorScreenPos();
  if (first_) p.x += gap;
  first_ = false;
  // Centres within the height known from the previous frame: an item of 16 in a row of 40 starts
  // 12 below the top. An item taller than the row starts at the top. Counting from top_ keeps
  // offsets from piling up along the row.
  p.y = top_ + std::max(0.0f, (height_ - h) / 2);
  ImGui::SetCursorScreenPos(p);
  measured_ = std::max(measured_, h);
}

void row(std::string_view id, const std::function<void(Row&)>& content) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // The key identifies the stored height, so two rows with the same `id` in the same ID scope
  // would share it.
  const ImGuiID key = ImGui::GetID(id.data(), id.data() + id.size());
  const float frame = ImGui::GetFrameHeight();
  Row r;
  r.top_ = w->DC.CursorPos.y;
  // Nothing is stored on a row's first frame, so it starts at the frame height. Items taller than
  // that are centred properly from the next frame on.
  r.height_ = std::max(frame, w->DC.StateStorage->GetFloat(key, 0));
  ImGui::BeginGroup();
  content(r);
  // The toolkit counts each centred item's line from the previous item's top, which would make the
  // row taller than its tallest item; the row ends where its items do.
  if (r.measured_ > 0) w->DC.CursorMaxPos.y = r.top_ + std::max(r.height_, r.measured_);
  ImGui::EndGroup();
  // Stores this frame's tallest item, not the larger of old and new, so the row can also shrink
  // again.
  w->DC.StateStorage->SetFloat(key, std::max(frame, r.measured_));
}

// ---- Widgets -------------------------------------------------------------------------------------

Response pill_button(std::string_view icon, std::string_view label_text, ImU32 accent, bool selected) {
  Response response;
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  if (w->SkipItems) return response;
  // The ID comes from the label, so two pills with the same label in one ID scope would clash.
  const ImGuiID id = w->GetID(label_text.data(), label_text.data() + label_text.size());
  const ImVec2 pos = w->DC.CursorPos;
  const auto& m = kMetrics;
  const ImRect bb(pos, ImVec2(pos.x + m.pill_width, pos.y + m.pill_height));
  ImGui::ItemSize(bb.GetSize());
  const bool visible = ImGui::ItemAdd(bb, id);
  // Recorded before the visibility return, so a pill scrolled out of view can still be found by
  // its label.
  probe::record(label_text);
  if (!visible) return response;
  bool hovered = false, held = false;
  response.clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
  response.hovered = hovered;

  ImDrawList* dl = w->DrawList;
  // Leaves 2 points around the pill for its edge. The last argument intersects this with the
  // current clip, so nothing spills out of a scrolled column.
  dl->PushClipRect(ImVec2(bb.Min.x - 2, bb.Min.y - 2), ImVec2(bb.Max.x + 2, bb.Max.y + 2), true);
  const float l = bb.Min.x, t = bb.Min.y;
  if (selected) {
    dl->AddRectFilled(bb.Min, bb.Max, translucent(accent, 60), m.pill_rounding);
    dl->AddRect(bb.Min, bb.Max, translucent(accent, 160), m.pill_rounding, 0, 1.0f);
    dl->AddRectFilled(ImVec2(l, t + m.pill_marker_top), ImVec2(l + m.pill_marker_width, t + m.pill_marker_bottom),
                      accent | IM_COL32_A_MASK, m.pill_marker_rounding);
  } else if (hovered) {
    dl->AddRectFilled(bb.Min, bb.Max, kPillHoverFill, m.pill_rounding);
  }
  const float mid = (bb.Min.y + bb.Max.y) / 2;
  const TextLook icon_look{
      .size = m.pill_icon_size, .colour = pill_icon_colour(accent, selected || hovered), .wrap = false};
  const ImVec2 is = text_size(icon, icon_look);
  const std::string icon_shown = display_text(icon);
  // The icon is centred on its measured size, then rounded to whole points: a 19-point icon in a
  // pill at y 0 starts at round(21 - 9.5) = 12.
  dl->AddText(font_for(icon_look.size, false), icon_look.size,
              ImVec2(std::round(l + m.pill_icon_centre - is.x / 2), std::round(mid - is.y / 2)), icon_look.colour,
              icon_shown.data(), icon_shown.data() + icon_shown.size());
  const TextLook label_look{.size = m.pill_label_size, .colour = selected ? kWhite : kPillLabel, .wrap = false};
  const ImVec2 ls = text_size(label_text, label_look);
  const std::string label_shown = display_text(label_text);
  dl->AddText(font_for(label_look.size, false), label_look.size,
              ImVec2(l + m.pill_label_left, std::round(mid - ls.y / 2)), label_look.colour, label_shown.data(),
              label_shown.data() + label_shown.size());
  dl->PopClipRect();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return response;
}

void section_heading(ImU32 accent, std::string_view kicker, std::string_view title, std::string_view subtitle) {
  label(kicker, TextLook{.size = 12, .colour = accent, .strong = true});
  label(title, TextLook{.size = 30, .colour = kWhite, .strong = true});
  label(subtitle, TextLook{.size = 16, .colour = kMutedText});
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImVec2 pos = w->DC.CursorPos;
  const float width = rule_width(ImGui::GetContentRegionMaxAbs().x - pos.x);
  const ImRect bb(pos, ImVec2(pos.x + width, pos.y + kMetrics.rule_height));
  ImGui::ItemSize(bb.GetSize());
  const bool visible = ImGui::ItemAdd(bb, 0);
  probe::record("##heading-rule");
  if (visible) {
    for (int i = 0; i < 24; ++i) {
      // The segments are equal and each is drawn 0.5 wider than its share, so no seam shows
      // between them. At width 520 they lie 21.67 apart and are 22.17 wide.
      const float x0 = bb.Min.x + width * static_cast<float>(i) / 24;
      w->DrawList->AddRectFilled(ImVec2(x0, bb.Min.y), ImVec2(x0 + width / 24 + 0.5f, bb.Max.y),
                                 translucent(accent, rule_alpha(i)));
    }
  }
  // Runs even when the rule is clipped, so the page height does not depend on the scroll position.
  space(kMetrics.heading_space_after);
}

void section_heading(GuiContext& ctx, std::string_view kicker, std::string_view title, std::string_view subtitle) {
  section_heading(page_accent(ctx), kicker, title, subtitle);
}

void status_dot(ImU32 colour) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImVec2 pos = w->DC.CursorPos;
  const auto& m = kMetrics;
  const ImRect bb(pos, ImVec2(pos.x + m.status_dot_size, pos.y + m.status_dot_size));
  ImGui::ItemSize(bb.GetSize());
  if (!ImGui::ItemAdd(bb, 0)) return;
  const ImVec2 c = bb.GetCenter();
  w->DrawList->AddCircleFilled(c, m.status_dot_radius, colour, 24);
  // The ring's radius of 7 exceeds half of the 12-point item, so it paints slightly outside the
  // rectangle that the layout reserves.
  w->DrawList->AddCircle(c, m.status_dot_ring, translucent(colour, 90), 28, 1.5f);
}

void separator() {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  if (w->SkipItems) return;
  const ImVec2 pos = w->DC.CursorPos;
  const float width = std::max(0.0f, ImGui::GetContentRegionMaxAbs().x - pos.x);
  // The line lies 3 points below the top of the 6-point item.
  const float mid = pos.y + kMetrics.separator_room / 2;
  const ImRect bb(pos, ImVec2(pos.x + width, pos.y + kMetrics.separator_room));
  ImGui::ItemSize(bb.GetSize());
  if (!ImGui::ItemAdd(bb, 0)) return;
  w->DrawList->AddLine(ImVec2(bb.Min.x, mid), ImVec2(bb.Max.x, mid), palette::kSeparatorLine, 1);
}

bool button(std::string_view text, ImVec2 size, ImU32 text_colour) {
  const std::string shown = display_text(text);
  if (text_colour) ImGui::PushStyleColor(ImGuiCol_Text, text_colour);
  // ImGui derives the button's ID from this text, so equal texts in one ID scope need a PushID
  // around them.
  const bool clicked = ImGui::Button(shown.c_str(), size);
  if (text_colour) ImGui::PopStyleColor();
  // Must follow the button, whose rectangle it reads.
  probe::record(shown_text(text));
  return clicked;
}

float button_width(std::string_view text) {
  // The same sum that ImGui's button uses for its automatic width: the text in the current font
  // plus the frame padding on both sides.
  return ImGui::CalcTextSize(display_text(text).c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
}

// The right edge is read once, here, so a Flow must be created inside the area whose items it lays
// out.
Flow::Flow() : right_(ImGui::GetContentRegionMaxAbs().x) {}

void Flow::next(float width) {
  if (!first_) {
    ImGui::SameLine();
    // The test needs the position that SameLine has just set, and NewLine then undoes the join.
    // The first item is not tested, and an item wider than the area gets a line of its own.
    if (ImGui::GetCursorScreenPos().x + width > right_) ImGui::NewLine();
  }
  first_ = false;
}

bool checkbox(std::string_view text, bool& value) {
  const std::string shown = display_text(text);
  const bool changed = ImGui::Checkbox(shown.c_str(), &value);
  probe::record(text);
  return changed;
}

void hover_text(std::string_view text) {
  if (!ImGui::IsItemHovered()) return;
  const std::string shown = display_text(text);
  ImGui::BeginTooltip();
  // Wraps at 30 times the font size, which is 480 points for a 16-point font.
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30);
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// ImGui reports a disabled item as not hovered unless this flag is given.
void hover_text_even_disabled(std::string_view text) {
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30);
  const std::string shown = display_text(text);
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  // The last item is now the tooltip's text, so this records where the tooltip was drawn, and only
  // while it is shown.
  probe::record(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// ---- Probe ---------------------------------------------------------------------------------------

namespace probe {
// Switching off stops new records but keeps the old ones, which stay readable until clear().
void enable(bool on) { g_probe_on = on; }
void record(std::string_view label) { record(label, Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}); }
void record(std::string_view label, const Rect& rect) {
  if (!g_probe_on) return;
  auto it = g_probe.find(label);
  if (it == g_probe.end()) it = g_probe.emplace(std::string(label), Places{}).first;
  const int frame = ImGui::GetFrameCount();
  g_probe_latest = std::max(g_probe_latest, frame);
  // The first record of a label in a new frame drops its older places; further ones in that frame
  // are appended.
  if (it->second.frame != frame) {
    it->second.frame = frame;
    it->second.rects.clear();
  }
  it->second.rects.push_back(rect);
}
std::optional<Rect> find(std::string_view label, std::size_t index) {
  const auto it = g_probe.find(label);
  // While a frame is being drawn, its first record already makes it the latest, so labels not yet
  // drawn in it are not found. Read the results after the frame's drawing is done.
  if (it == g_probe.end() || it->second.frame != g_probe_latest || index >= it->second.rects.size())
    return std::nullopt;
  return it->second.rects[index];
}
std::size_t count(std::string_view label) {
  const auto it = g_probe.find(label);
  return it == g_probe.end() || it->second.frame != g_probe_latest ? 0 : it->second.rects.size();
}
std::vector<std::pair<std::string, Rect>> all_last_frame() {
  // This is the last frame that recorded something. Older entries stay in the map but are left out
  // here.
  const int latest = g_probe_latest;
  std::vector<std::pair<std::string, Rect>> out;
  for (const auto& [label, places] : g_probe)
    if (places.frame == latest)
      for (const auto& r : places.rects) out.emplace_back(label, r);
  return out;
}
void clear() {
  g_probe.clear();
  // Needed when a new ImGui context counts its frames from the start again: record() only raises
  // this number, so the new, lower frames would otherwise never match it.
  g_probe_latest = -1;
}
}  // namespace probe

}  // namespace ui
