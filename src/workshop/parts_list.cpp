/*
 * Lists the files received in parts, one row each, from w.received_parts, which maps a file's base
 * name to the sizes of its parts by number. The total is worked out from those sizes each frame,
 * and w.parts_done tells which files are joined. A click on a row's button leaves the base name in
 * `hide`, and the entry is erased only after the loop, since erasing it inside would invalidate
 * the iteration.
 */
#include "workshop/parts_list.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ui/widgets.hpp"

using namespace ui;

namespace drm_workshop {

namespace {

constexpr std::string_view kHideHover = "Ne plus afficher (les fichiers restent dans le dossier parties)";

}  // namespace

// Sizes 2048, 2048 and 700 for parts 1 to 3 give 3. With only the first two the total stays
// unknown, as it does without part 1, which is the measure for the others.
std::optional<unsigned> parts_total(const PartSizes& parts) {
  const auto first = parts.find(1);
  if (first == parts.end()) return std::nullopt;
  for (const auto& [number, size] : parts)  // ascending: the first shorter one is the lowest-numbered
    if (size < first->second) return number;
  return std::nullopt;
}

// With an unknown total one grey square follows the highest part, as a sign that more may come:
// parts 1 and 3 give four squares, and part 70 is held at 60.
unsigned part_squares(const PartSizes& parts, std::optional<unsigned> total) {
  if (total) return std::min(*total, kPartSquares);
  const unsigned highest = parts.empty() ? 0 : parts.rbegin()->first;
  // One past the highest part, counted so that a part number near the top of its type cannot wrap.
  return static_cast<unsigned>(std::min<unsigned long long>(highest + 1ULL, kPartSquares));
}

std::string parts_state_text(const PartSizes& parts, std::optional<unsigned> total, bool joined) {
  // Joined comes first, so a finished file shows as such even when its total cannot be worked out.
  if (joined) return std::string(kPartsJoined);
  if (total) return fmt::format("{} / {} parties", parts.size(), *total);
  return fmt::format("{} partie(s), total pas encore connu", parts.size());
}

void part_square(unsigned number, bool received) {
  const std::string text = std::to_string(number);
  const TextLook look = small_look();
  const ImVec2 size = text_size(text, look);
  // Taken before Dummy, which reserves the box and moves the cursor on; the drawing below starts
  // from this corner.
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const ImVec2 box(size.x + 8, size.y + 2);  // inner margin 4 × 1
  ImGui::Dummy(box);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(p0, ImVec2(p0.x + box.x, p0.y + box.y), received ? kPartReceivedFill : kPartMissingFill, 3);
  dl->AddText(font_for(look.size, false), look.size, ImVec2(p0.x + 4, p0.y + 1), received ? kWhite : kPartMissingNumber,
              text.c_str());
}

void parts_row(const std::string& base, std::optional<unsigned> total, const PartSizes& parts, bool joined,
               std::optional<std::string>& hide) {
  ImGui::PushID(base.c_str());
  label(base, TextLook{.monospace = true, .wrap = false});
  const unsigned squares = part_squares(parts, total);
  // Parts beyond the last square are not drawn but still count in the state text.
  for (unsigned n = 1; n <= squares; ++n) {
    ImGui::SameLine(0, 3);
    part_square(n, parts.contains(n));
  }
  ImGui::SameLine();
  label(parts_state_text(parts, total, joined),
        TextLook{.colour = joined ? kPartsJoinedColour : kPartsStateColour, .wrap = false});
  ImGui::SameLine();
  if (ImGui::SmallButton(display_text(kHidePart).c_str())) hide = base;
  probe::record(kHidePart);
  hover_text(kHideHover);
  ImGui::PopID();
}

void show_parts_list(DrmWorkshop& w) {
  if (w.received_parts.empty()) return;
  label("Fichiers en plusieurs parties", TextLook{.strong = true});
  std::optional<std::string> hide;
  std::size_t shown = 0;
  for (const auto& [base, parts] : w.received_parts) {
    // Compares the count before raising it, so four rows are drawn and the fifth entry ends the
    // loop.
    if (shown++ == kPartsRows) break;
    parts_row(base, parts_total(parts), parts, w.parts_done.contains(base), hide);
  }
  // `hide` holds a copy of the name, so it outlives the erased key. The joined mark goes too;
  // otherwise the same file received again would show as joined from its first part.
  if (hide) {
    w.received_parts.erase(*hide);
    w.parts_done.erase(*hide);
  }
}

}  // namespace drm_workshop
