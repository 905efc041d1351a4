/*
 * Turns the last rig reading into text and bar geometry, then draws them with ImGui.
 * draw_rig_readout lays the items out along a Row and passes the same S-meter value to the bar and
 * to the text, which both drop non-finite numbers first, so the two agree. The poll state is only
 * read; the one thing written back is the follow switch.
 */
#include "radio/rig_readout.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "radio/rig.hpp"

using namespace ui;

namespace rig_readout {

namespace {
constexpr float kRange = 114;  // dB from S0 (−54) to S9 + 60
constexpr float kBelowS9 = 54;

// A reading that is not a finite number (a peer's "nan" or "inf") is drawn as no reading.
std::optional<float> finite(std::optional<float> db) {
  if (db && !std::isfinite(*db)) return std::nullopt;
  return db;
}
}  // namespace

SmeterBar smeter_bar(ImVec2 min, ImVec2 max, std::optional<float> db) {
  db = finite(db);
  SmeterBar bar;
  bar.left = min.x;
  bar.top = min.y;
  bar.right = max.x;
  bar.bottom = max.y;
  const float w = max.x - min.x;
  // Share of the width that is lit: −54 dB gives 0, S9 gives 54/114 (about 0.47), +60 dB gives 1,
  // and readings beyond either end are held there. No reading gives 0, an empty bar.
  const float f = db ? std::clamp((kBelowS9 + *db) / kRange, 0.0f, 1.0f) : 0.0f;
  bar.s9 = min.x + w * kBelowS9 / kRange;
  const float level = min.x + w * f;
  // At +20 dB on a 260 px bar, s9 is at about 123 and level at about 169: green stops at 123 and
  // red fills the rest. At S9 or below, red_right stays unset.
  bar.green_right = std::min(level, bar.s9);
  if (f > kBelowS9 / kRange) bar.red_right = level;
  // The "+60" mark would be centred on the right edge and lose half its text to the clipping, so
  // centres stop 11 px before it.
  for (std::size_t i = 0; i < kSmeterScaleMarks.size(); ++i)
    bar.mark_x[i] = std::min(min.x + w * (kSmeterScaleMarks[i].db + kBelowS9) / kRange, max.x - 11);
  return bar;
}

std::string s_unit_text(std::optional<float> db) {
  db = finite(db);
  if (!db) return "S —";
  // Rounded and clamped as floats: a huge reading never overflows an integer.
  if (*db >= 5) return fmt::format("S9+{:.0f}", std::round(*db / 10) * 10);
  // One S unit is 6 dB: −24 gives S5. The clamp matters at the top: +4 dB rounds to 10 and must
  // still read S9. From 5 dB on, the branch above rounds to the nearest ten, which is then at
  // least 10, so "S9+0" cannot appear.
  return fmt::format("S{}", static_cast<int>(std::clamp(std::round(*db / 6 + 9), 0.0f, 9.0f)));
}

namespace {

void smeter(std::optional<float> db) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImVec2 pos = w->DC.CursorPos;
  const ImRect bb(pos, ImVec2(pos.x + kSmeterWidth, pos.y + kSmeterHeight));
  ImGui::ItemSize(bb.GetSize());
  // ItemSize has already moved the cursor, so the layout stays the same when ImGui reports the bar
  // as clipped and nothing is drawn.
  if (!ImGui::ItemAdd(bb, 0)) return;
  const SmeterBar bar = smeter_bar(bb.Min, bb.Max, db);
  ImDrawList* dl = w->DrawList;
  dl->PushClipRect(bb.Min, bb.Max, true);
  dl->AddRectFilled(bb.Min, bb.Max, kSmeterBackground, 3);
  dl->AddRectFilled(bb.Min, ImVec2(bar.green_right, bb.Max.y), kSmeterGreen, 3);
  if (bar.red_right) dl->AddRectFilled(ImVec2(bar.s9, bb.Min.y), ImVec2(*bar.red_right, bb.Max.y), kSmeterRed, 3);
  ImFont* font = font_for(10, true);
  for (std::size_t i = 0; i < kSmeterScaleMarks.size(); ++i) {
    const std::string_view text = kSmeterScaleMarks[i].text;
    // Both ends are passed because a string_view need not end with a null character.
    const ImVec2 size = font->CalcTextSizeA(10, 1e9f, 0, text.data(), text.data() + text.size());
    const ImVec2 at(bar.mark_x[i] - size.x / 2, bb.Min.y + (bb.GetHeight() - size.y) / 2);
    dl->AddText(font, 10, at, kSmeterScale, text.data(), text.data() + text.size());
    probe::record(fmt::format("{}{}", kSmeterMarkProbe, text), probe::Rect{at, ImVec2(at.x + size.x, at.y + size.y)});
  }
  dl->PopClipRect();
}

}  // namespace

void draw_rig_readout(Row& r, bool& rig_follow, const rig_state::RigPoll& poll) {
  const TextLook frequency{.size = 26, .colour = kReadoutFrequency, .strong = true, .monospace = true, .wrap = false};
  const std::string mhz =
      poll.last_frequency ? fmt::format("{} MHz", rig::format_mhz(*poll.last_frequency)) : std::string("— MHz");
  // The row is given each item's height before it is drawn, so the text is measured with the same
  // look that draws it.
  r.next(text_size(mhz, frequency).y);
  label(mhz, frequency);

  r.gap(16);
  r.next(kSmeterHeight);
  smeter(poll.last_smeter);

  const TextLook units{.size = 18, .strong = true, .monospace = true, .wrap = false};
  const std::string s_units = s_unit_text(poll.last_smeter);
  r.next(text_size(s_units, units).y);
  label(s_units, units);
  // The text beside it then reads "S —", as the poll handler clears the level whenever it stores
  // this error.
  if (poll.last_smeter_error) hover_text(fmt::format("S-mètre non lu : {}", *poll.last_smeter_error));

  r.gap(12);
  r.next(ImGui::GetFrameHeight());
  ImGui::Checkbox("Suivre le poste", &rig_follow);
  probe::record("Suivre le poste");
  hover_text("Lit la fréquence et le S-mètre toutes les 2 secondes (pas pendant une émission)");

  // The third failure in a row, the same point at which poll_rig slows down to its longer
  // interval.
  if (rig_follow && poll.failures > 2) {
    const TextLook silent{.colour = kRigSilent, .wrap = false};
    r.next(text_size("poste muet", silent).y);
    label("poste muet", silent);
  }
}

}  // namespace rig_readout
