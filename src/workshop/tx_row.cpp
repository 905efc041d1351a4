/*
 * Draws the emit row and the re-send offer from the workshop's state, read anew each frame, and
 * hands clicks to the tx_prepare functions. The normal path is prepare, then emit once
 * prepared_signal is set, then stop while a playback exists; tune skips the preparation but shares
 * the playback, so it excludes an emission. What the prepare button says, does and allows is
 * decided apart from the drawing, in prepare_choice.
 */
#include "workshop/tx_row.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "sstv/sstv_tx.hpp"
#include "ui/spinner.hpp"
#include "ui/widgets.hpp"
#include "workshop/tx_prepare.hpp"

using namespace ui;

namespace drm_workshop {

namespace {

constexpr std::string_view kPrepareText = "Préparer le signal DRM";
constexpr std::string_view kTuneHover =
    "Émet une tonalité continue de 1750 Hz, PTT compris, pour régler la puissance, l’ALC et le niveau audio avant "
    "l’envoi. Elle dure jusqu’au STOP (arrêt de sécurité après 5 minutes). Avec la tonalité, la puissance lue est la "
    "puissance de crête : en DRM, la moyenne sera environ moitié moindre.";

// A fill of 0 keeps the theme's button colour. The push and the pop test the same value, so the
// style stack stays balanced.
bool button_if(bool enabled, std::string_view text, ImU32 fill = 0) {
  ImGui::BeginDisabled(!enabled);
  if (fill) ImGui::PushStyleColor(ImGuiCol_Button, fill);
  const bool clicked = button(text) && enabled;
  if (fill) ImGui::PopStyleColor();
  ImGui::EndDisabled();
  return clicked;
}

}  // namespace

// Unsent parts come before a whole file, and a file before a picture. With parts_sent at {true,
// false, false} the text is "Préparer la partie 2 / 3" and the index is 1. Once every part is
// sent, the search falls through to the file, which stays disabled while send_in_parts is on.
PrepareChoice prepare_choice(const DrmWorkshop& w, bool busy) {
  if (w.parts_to_send && w.send_in_parts && !w.parts_sent.empty()) {
    const auto next = std::ranges::find(w.parts_sent, false);
    if (next != w.parts_sent.end()) {
      const auto i = static_cast<std::size_t>(next - w.parts_sent.begin());
      // The flags and the parts are two separate vectors, so the index is checked against the
      // parts here; tx_buttons then uses it unchecked.
      return {PrepareChoice::Kind::Part, fmt::format("Préparer la partie {} / {}", i + 1, w.parts_sent.size()),
              !busy && i < w.parts_to_send->parts.size(), i};
    }
  }
  if (w.tx_file) return {PrepareChoice::Kind::File, std::string(kPrepareText), !busy && !w.send_in_parts};
  return {PrepareChoice::Kind::Picture, std::string(kPrepareText), !busy && w.tx_picture.has_value()};
}

void tx_buttons(DrmWorkshop& w, bool busy, const station::Station& station,
                const std::optional<std::string>& block_reason, ui::GuiContext& ctx) {
  ImGui::PushID("drm-tx-row");
  // Taken once, before any button acts, so the text shown and the action done on a click agree.
  const PrepareChoice prepare = prepare_choice(w, busy);
  // The buttons go on to a new line where the column is too narrow for them.
  Flow flow;
  flow.next(button_width(prepare.text));
  if (button_if(prepare.enabled, prepare.text)) {
    switch (prepare.kind) {
      case PrepareChoice::Kind::Part: {
        const TxPart& part = w.parts_to_send->parts[prepare.part];
        // Name and bytes are passed by value, so the job has its own copies of the part.
        start_preparation(w, station, part.name, part.bytes, prepare.part);
        break;
      }
      case PrepareChoice::Kind::File:
        // This dereference and the picture's below rely on prepare_choice: File is returned only
        // with tx_file set, and Picture is enabled only with tx_picture set.
        start_preparation(w, station, w.tx_file->first, w.tx_file->second, std::nullopt);
        break;
      case PrepareChoice::Kind::Picture: start_picture_preparation(w, station, *w.tx_picture); break;
    }
  }
  if (w.tx_ready) {
    ImGui::SameLine();
    spinner(ctx);
  }
  flow.next(button_width("▶ TX · Émettre en DRM"));
  if (button_if(w.prepared_signal && !w.playback && !block_reason, "▶ TX · Émettre en DRM", kTxButtonFill))
    start_emission(w, station);
  // Tested after the emit click, so a playback set by that click shows its stop button in the same
  // frame. Neither busy nor block_reason disables stopping.
  if (w.playback) {
    flow.next(button_width(w.tuning ? "■ STOP TUNE" : "■ Arrêter l’émission"));
    if (button(w.tuning ? "■ STOP TUNE" : "■ Arrêter l’émission")) stop_transmission(w);
  }
  const std::string tune = fmt::format("🎵 Tune {} Hz", static_cast<int>(sstv_tx::TUNE_HZ));
  flow.next(button_width(tune));
  if (button_if(!w.playback && !block_reason, tune)) start_tune(w, station);
  hover_text_even_disabled(kTuneHover);
  ImGui::PopID();
}

// The item and segments must not refer into the workshop: "Ignorer" destroys the offer that holds
// the segments, and a re-send may change the log. Ignoring stays possible while busy.
void resend_offer_buttons(DrmWorkshop& w, const SentItem& item, const std::vector<std::uint64_t>& segments, bool busy,
                          const station::Station& station) {
  if (button_if(!busy, "Préparer le renvoi des segments")) start_resend(w, station, item, segments);
  ImGui::SameLine();
  if (button("Ignorer")) w.resend_offer.reset();
}

void resend_offer_row(DrmWorkshop& w, bool busy, const station::Station& station) {
  // The offer holds a position in the send log, not the item, so it is checked before indexing.
  if (!w.resend_offer || w.resend_offer->first >= w.send_log.size()) return;
  // Copies: a click may replace the offer and the log while the row is drawn.
  const SentItem item = w.send_log[w.resend_offer->first];
  const std::vector<std::uint64_t> segments = w.resend_offer->second;
  ImGui::PushID("drm-resend-offer");
  label(fmt::format("📩 BSR reçu : {} segment(s) manquant(s) de {}", segments.size(), item.name));
  resend_offer_buttons(w, item, segments, busy, station);
  ImGui::PopID();
}

}  // namespace drm_workshop
