/*
 * Draws the send page's choice between one transmission and several parts. file_parts_block drives
 * the rest: it draws the switch row first, because that row may change send_in_parts, then shows
 * either a one-rectangle bar or the split kept in w.parts_to_send. w.parts_sent runs parallel to
 * that split by index and colours both the bar and the list. A button in the list only leaves an
 * index, which the block acts on once everything is drawn.
 */
#include "workshop/file_parts.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>

#include "ui/widgets.hpp"
#include "workshop/tx_file.hpp"
#include "workshop/tx_prepare.hpp"

using namespace ui;

namespace drm_workshop {

namespace {

constexpr ImU32 kSentGreen = IM_COL32(40, 160, 70, 255);
constexpr ImU32 kOddPart = IM_COL32(60, 120, 185, 255);
constexpr ImU32 kEvenPart = IM_COL32(40, 90, 150, 255);
constexpr ImU32 kLightBlue = IM_COL32(120, 200, 255, 255);
constexpr ImU32 kAmber = IM_COL32(240, 200, 80, 255);
constexpr ImU32 kGrey = IM_COL32(160, 160, 160, 255);
constexpr ImU32 kLightGreen = IM_COL32(144, 238, 144, 255);

constexpr std::string_view kSwitchText = "Envoyer en plusieurs parties";
constexpr std::string_view kSwitchHover =
    "Un gros fichier passe en plusieurs émissions courtes : une coupure ne fait perdre qu’une partie, et le "
    "correspondant peut demander les segments manquants (BSR) entre deux parties.";

// An index past the end of `sent` counts as not sent, so a shorter or empty vector is accepted;
// the single-send bar passes {}.
bool flag(const std::vector<bool>& sent, std::size_t k) { return k < sent.size() && sent[k]; }

TextLook bold() { return {.strong = true}; }

}  // namespace

void show_parts_bar(std::span<const BarPart> parts, const std::vector<bool>& sent) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Dear ImGui does not accept an InvisibleButton of zero width, hence at least one pixel in a
  // column with no room left.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  // Reserves the bar's place in the layout and gives it one hover area; the rectangles below go to
  // the draw list, which does not move the cursor.
  ImGui::InvisibleButton("##drm-parts-bar", ImVec2(width, kPartsBarHeight));
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  probe::record("##drm-parts-bar");

  std::vector<std::size_t> sizes;
  sizes.reserve(parts.size());
  for (const BarPart& p : parts) sizes.push_back(p.size);
  const std::vector<BarSpan> spans = parts_bar_spans(sizes, origin.x, width);

  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImFont* font = font_for(12, false);
  const float mouse_x = ImGui::GetIO().MousePos.x;
  std::optional<std::size_t> under;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const BarSpan& s = spans[k];
    const ImVec2 a(s.x0, origin.y), b(s.x1, origin.y + kPartsBarHeight);
    // Sent wins over the two blues, which only keep neighbours apart. k starts at 0, so the part
    // numbered 1 takes kEvenPart.
    const ImU32 fill = flag(sent, k) ? kSentGreen : (k % 2 == 1 ? kOddPart : kEvenPart);
    draw->AddRectFilled(a, b, fill, 3.0f);
    // A narrower span stays without a number. The text is centred from its measured size: a span
    // from 100 to 140 with a number 10 wide starts it at (100 + 140 - 10) / 2 = 115.
    if (s.w > 22) {
      const std::string number = std::to_string(k + 1);
      const ImVec2 size = font->CalcTextSizeA(12, FLT_MAX, 0, number.c_str());
      draw->AddText(font, 12, ImVec2((a.x + b.x - size.x) / 2, (a.y + b.y - size.y) / 2), kWhite, number.c_str());
    }
    // Half-open range, so a pointer on the border between two touching parts belongs to the right
    // one; should spans overlap, the later part wins.
    if (hovered && mouse_x >= s.x0 && mouse_x < s.x0 + s.w) under = k;
  }
  if (under) {
    ImGui::BeginTooltip();
    label(part_hover_text(*under, parts.size(), parts[*under].name, parts[*under].size, flag(sent, *under)));
    ImGui::EndTooltip();
  }
}

void parts_option(bool too_big, std::shared_ptr<const drm_tx::DrmTxSignal>& prepared_signal, bool& send_in_parts,
                  std::uint32_t& part_kb) {
  // Only the switch is fixed when the file is too big; the size slider stays usable, as the part
  // size still matters then.
  ImGui::BeginDisabled(too_big);
  if (checkbox(kSwitchText, send_in_parts)) prepared_signal.reset();
  ImGui::EndDisabled();
  hover_text_even_disabled(kSwitchHover);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(160);
  // SliderScalar takes its bounds by pointer and reads them as the type named in the call, so both
  // must be 32-bit unsigned like part_kb.
  const std::uint32_t lowest = 2, highest = 100;
  ImGui::SliderScalar("par partie", ImGuiDataType_U32, &part_kb, &lowest, &highest, "%u Ko");
  probe::record("par partie");
}

void parts_option_section(bool busy, bool too_big, std::shared_ptr<const drm_tx::DrmTxSignal>& prepared_signal,
                          bool& send_in_parts, std::uint32_t& part_kb) {
  ImGui::PushID("drm-parts-option");
  // Disabled scopes nest: BeginDisabled(false) inside parts_option does not lift this one, so both
  // controls stay off while busy.
  ImGui::BeginDisabled(busy);
  parts_option(too_big, prepared_signal, send_in_parts, part_kb);
  ImGui::EndDisabled();
  ImGui::PopID();
}

void parts_table(std::span<const TxPart> parts, const std::vector<bool>& sent, const drm_tx::DrmTxParams& params,
                 std::uint64_t repeats, bool busy, std::optional<std::size_t>& request) {
  const std::vector<PartRow> rows = parts_table_rows(parts, sent, params, repeats);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 1.5f));  // 12 × 3 between cells
  // Its own scroll area, at most kPartsListHeight high; a narrow column scrolls sideways rather
  // than cutting the buttons off.
  const float row_height = ImGui::GetFrameHeight() + 3;
  // Room for the horizontal scrollbar is included so that it does not cover the last row. With
  // rows of 23 and a scrollbar of 14, 5 rows give 115 + 4 + 14 = 133, while 20 rows would give 478
  // and are held at 240.
  const float height =
      std::min(kPartsListHeight, row_height * static_cast<float>(rows.size()) + 4 + ImGui::GetStyle().ScrollbarSize);
  constexpr ImGuiTableFlags flags =
      ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY;
  // EndTable may only follow a BeginTable that returned true, whereas the style pushed above is
  // popped in both cases.
  if (ImGui::BeginTable("drm-parts-table", 4, flags, ImVec2(0, height))) {
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const PartRow& row = rows[k];
      // The buttons of different rows share their labels, so the row index is what keeps their
      // ImGui identifiers apart.
      ImGui::PushID(static_cast<int>(k));
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      label(row.name, {.wrap = false});
      ImGui::TableNextColumn();
      label(row.facts, {.wrap = false});
      ImGui::TableNextColumn();
      label(row.sent ? "✔ envoyée" : "à envoyer", {.colour = row.sent ? kLightGreen : kGrey, .wrap = false});
      ImGui::TableNextColumn();
      const std::string_view text = row.sent ? "Renvoyer" : "Préparer";
      ImGui::BeginDisabled(busy);
      const std::string shown = display_text(text);
      // `request` is written only on a click and never cleared here, so the caller hands it in
      // empty.
      if (ImGui::SmallButton(shown.c_str()) && !busy) request = k;
      probe::record(text);
      ImGui::EndDisabled();
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

void file_parts_block(DrmWorkshop& w, station::Station& station, bool busy) {
  if (!w.tx_file) return;
  ImGui::PushID("drm-file-parts");
  const auto& [name, bytes] = *w.tx_file;
  const std::size_t length = bytes.size();
  // Taken before the slider is drawn, so a part size changed in this frame reaches the split in
  // the next one.
  const std::size_t size = part_size(length, station.drm_part_kb);
  const bool too_big = length > kSingleSendBytes;
  // Set before the row is drawn, so the disabled switch already shows as ticked. This block does
  // not turn it off again for a smaller file.
  if (too_big) w.send_in_parts = true;

  parts_option_section(busy, too_big, w.prepared_signal, w.send_in_parts, station.drm_part_kb);

  // This path leaves w.parts_to_send and w.parts_sent alone, so switching back to parts finds the
  // same split and sent marks if file and part size are unchanged. It returns early and needs its
  // own PopID.
  if (!w.send_in_parts) {
    label("Découpage : un seul envoi", bold());
    const BarPart whole{name, length};
    show_parts_bar(std::span(&whole, 1), {});
    if (length >= kSplitAdviceBytes)
      label("Fichier de plus de 30 Ko : l’envoyer en plusieurs parties évite de tout perdre sur une coupure.",
            {.colour = kAmber});
    ImGui::PopID();
    return;
  }

  // A new split makes the old indices meaningless, so the sent marks start again at false, one per
  // new part, and a signal prepared from the former split is dropped. The split is stored first
  // because the number of marks is read from it.
  if (!w.parts_to_send || w.parts_to_send->file_name != name || w.parts_to_send->file_length != length ||
      w.parts_to_send->part_size != size) {
    w.parts_to_send = PartsToSend{name, length, size, split_file(name, bytes, size)};
    w.parts_sent.assign(w.parts_to_send->parts.size(), false);
    w.prepared_signal.reset();
  }
  const std::vector<TxPart>& parts = w.parts_to_send->parts;
  // The settings are looked up under a part's name, for example photo.jpg.001 for photo.jpg, even
  // when the split holds a single part.
  const station::Choice choice = choice_for_file(station.drm_tx, fmt::format("{}.001", name));
  const drm_tx::DrmTxParams params = tx_params(choice, station.callsign);
  const std::uint64_t repeats = choice.repeat ? 2 : 1;
  if (parts.size() == 1) label("Le fichier tient en une seule partie : il part tel quel.");
  // Each part is a transmission of its own, so the total adds the estimates part by part rather
  // than estimating the whole length once.
  double total = 0;
  for (const TxPart& p : parts) total += drm_tx::estimate_airtime(params, p.bytes.size(), repeats);

  label("Découpage du fichier", bold());
  std::vector<BarPart> bar;
  bar.reserve(parts.size());
  for (const TxPart& p : parts) bar.push_back({p.name, p.bytes.size()});
  show_parts_bar(bar, w.parts_sent);
  label(fmt::format("{} parties de {} Ko · émission totale environ {}", parts.size(), size_kb(size),
                    format_duration(total)),
        {.colour = kLightBlue});

  std::optional<std::size_t> request;
  parts_table(parts, w.parts_sent, params, repeats, busy, request);

  const auto sent = static_cast<std::size_t>(std::ranges::count(w.parts_sent, true));
  label(
      fmt::format("{} / {} partie(s) envoyée(s). Après chaque partie, la suivante se prépare : appuyer sur TX. "
                  "Quelmar recolle les parties à la réception ; avec EasyPal ou QSSTV, les recoller avec 7-Zip "
                  "(clic droit sur le .001 › 7-Zip › Combiner les fichiers).",
                  sent, parts.size()));

  // The index is checked against both vectors because it is used in both. "Renvoyer" on the third
  // part gives 2: its mark is cleared, so the list shows it as still to send, and the same 2 goes
  // along with the preparation.
  if (request && *request < parts.size() && *request < w.parts_sent.size()) {
    w.parts_sent[*request] = false;
    const TxPart& part = parts[*request];
    start_preparation(w, station, part.name, part.bytes, *request);
  }
  ImGui::PopID();
}

}  // namespace drm_workshop
