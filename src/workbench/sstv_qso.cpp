/*
 * Keeps the current correspondent in step with what is heard, looked up and typed. Decoded calls,
 * callbook answers and the panel's widgets all change the same qso.current_contact, and each of
 * these paths ends in save_contacts when there is something to keep. Slow or outside work is not
 * done here: a lookup is left in pending_lookup, and the log actions only raise request flags in
 * the context. The panel relies on comparing the contact before and after drawing, so its rows may
 * edit fields freely without saving. Messages share one line, library.status, where the latest
 * replaces the one before.
 */
#include "workbench/sstv_qso.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "core/text.hpp"
#include "core/text_case.hpp"
#include "core/time.hpp"
#include "library/pass_variables.hpp"
#include "ui/widgets.hpp"
#include "workbench/sstv_tx_panel.hpp"

using namespace ui;

namespace sstv_qso {

using sstv_library::Library;
using sstv_library::LibraryState;

namespace {

constexpr ImU32 kReceptionColour = IM_COL32(120, 200, 255, 255);
constexpr float kFrameMargin = 6;

bool blank(std::string_view text) { return core::trim(text).empty(); }

// The first remembered correspondent with this call, letter case ignored.
const records::Contact* remembered(const QsoContext& qso, std::string_view call) {
  // A linear search, so with duplicate calls the earliest entry in the list wins. The pointer
  // refers into recent_contacts and is valid only until that vector changes.
  for (const auto& c : qso.recent_contacts)
    if (core::iequals_ascii(c.other, call)) return &c;
  return nullptr;
}

void text_field(const char* id, std::string& value, float width, const char* hint = nullptr) {
  // The field places itself to the right of the previous item, so a row must begin with a label or
  // another widget.
  ImGui::SameLine();
  ImGui::SetNextItemWidth(width);
  if (hint)
    ImGui::InputTextWithHint(id, hint, &value);
  else
    ImGui::InputText(id, &value);
  probe::record(id);
}

// A button drawn disabled unless `enabled`, with its hover text; true on a click of an enabled one.
bool action_button(Flow& flow, std::string_view text, bool enabled, std::string_view hover) {
  // The width is passed on before the button is drawn, since the flow has to choose the button's
  // place first.
  flow.next(button_width(text));
  ImGui::BeginDisabled(!enabled);
  const bool clicked = button(text) && enabled;
  ImGui::EndDisabled();
  sstv_workbench::mark_disabled(enabled, text);
  // An empty hover text means no tooltip at all, as for « Nouveau QSO ».
  if (!hover.empty()) hover_text_even_disabled(hover);
  return clicked;
}

}  // namespace

// ---- The correspondent ----------------------------------------------------------------------------

void save_contacts(QsoContext& qso, LibraryState& library, sstv_composer::ComposerState& composer) {
  // The render keys are dropped before the file is written, so the pictures follow the new values
  // even when the write fails.
  composer.preview_stamp.clear();
  composer.editor_preview_key.clear();
  std::erase_if(library.textures, [](const auto& item) { return item.first.starts_with("overlay-"); });
  if (auto written = write_contacts_file(qso, library); !written)
    library.status = fmt::format("Enregistrement du correspondant : {}", written.error());
}

void refresh_pass_variables(QsoContext& qso, const Library& library, sstv_composer::ComposerState& composer) {
  // A picture chosen in the composer is passed by the first half of its pair; without one the
  // optional stays empty and the pass context is the remaining source.
  std::optional<std::string> chosen;
  if (composer.correspondent_picture) chosen = composer.correspondent_picture->first;
  if (sstv_library::refresh_pass_variables(qso.current_contact, library.entries, chosen, qso.pass_context))
    composer.preview_stamp.clear();
}

void on_fsk_id(QsoContext& qso, LibraryState& library, sstv_composer::ComposerState& composer, std::string_view call) {
  auto& current = qso.current_contact;
  // Tested before anything is changed, so hearing one's own identification can never replace the
  // correspondent.
  if (core::iequals_ascii(call, current.callsign)) return;  // the station's own identification
  if (!callsign::is_valid_callsign(call)) return;
  // The same call heard again skips this block, so a name or report typed meanwhile survives a
  // repeated identification.
  if (!core::iequals_ascii(call, current.other)) {
    const records::Contact* found = remembered(qso, call);
    // An unknown call copies from this empty contact, which wipes the previous correspondent's
    // name, QTH, locator and country instead of leaving them under the new call. It is declared
    // outside the choice so that the reference stays valid for the copies.
    const records::Contact none;
    const records::Contact& from = found ? *found : none;
    current.other = std::string(call);
    current.name = from.name;
    current.qth = from.qth;
    current.dx_locator = from.dx_locator;
    current.country = from.country;
    current.report = from.report.empty() ? std::string(kNewReport) : from.report;
  }
  // Reached for a repeated call too, so a station still without a name is asked for again. The
  // auto flag tells this request from one made with the button.
  if (current.name.empty()) {
    qso.pending_lookup = current.other;
    qso.pending_lookup_auto = true;
  }
  save_contacts(qso, library, composer);
  const auto stored = set_correspondent_call(qso, library);
  library.status =
      stored ? fmt::format("FSK-ID reçu : {}", call) : fmt::format("FSK-ID reçu : {} · {}", call, stored.error());
}

void apply_callbook_result(QsoContext& qso, LibraryState& library, sstv_composer::ComposerState& composer,
                           std::string_view call, const core::Result<callsign::CallbookResult>& answer,
                           bool overwrite) {
  auto& current = qso.current_contact;
  // The answer may come long after the question. The typed call is trimmed for the comparison, so
  // a stray space does not discard a good answer.
  if (!core::iequals_ascii(call, core::trim(current.other))) return;  // about an earlier correspondent
  if (!answer) {
    library.status = fmt::format("Recherche de {} : {}", call, answer.error());
    return;
  }
  // With overwrite, "Jean" gives way to "Paul" but not to an empty answer; without it "Jean"
  // stays. A field of spaces counts as empty in both cases.
  const auto fold = [&](std::string& field, const std::string& value) {
    if (blank(field) || (overwrite && !blank(value))) field = value;
  };
  fold(current.name, answer->name);
  fold(current.qth, answer->qth);
  fold(current.dx_locator, answer->grid);
  fold(current.country, answer->country);
  save_contacts(qso, library, composer);
  (void)set_correspondent_call(qso, library);
  library.status = fmt::format("{} trouvé ({}) : {} {}", call, answer->source,
                               current.name.empty() ? std::string("prénom inconnu") : current.name, current.dx_locator);
}

void set_pass_context(QsoContext& qso, const Library& library, sstv_composer::ComposerState& composer,
                      const std::optional<records::PassLink>& pass) {
  // Two empty passes compare equal, so calling this repeatedly without a pass costs no refresh.
  if (qso.pass_context == pass) return;
  qso.pass_context = pass;
  refresh_pass_variables(qso, library, composer);
}

// ---- The QSO panel --------------------------------------------------------------------------------

void commit_contact_edit(QsoContext& qso, LibraryState& library, sstv_composer::ComposerState& composer) {
  // A full copy taken before any widget runs. The comparison at the end catches typing, a recalled
  // entry and « Nouveau QSO » alike, so new widgets need no save call as long as they edit
  // current_contact.
  const records::Contact before = records::clone_contact(qso.current_contact);

  // The toolkit's group look: a rounded outline around the content, 6 points inside it.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImVec2 start = w->DC.CursorPos;
  const float right = ImGui::GetContentRegionMaxAbs().x;
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(ImVec2(start.x + kFrameMargin, start.y + kFrameMargin));
  within(start.x + kFrameMargin, right - kFrameMargin, [&] {
    // The id scope keeps short ids such as "##name" from clashing with the same ids elsewhere in
    // the window.
    ImGui::PushID("qso-panel");
    contact_panel(qso, library, composer);
    // The library's status line: its panels' results, shown here while no other of them is drawn.
    if (!library.status.empty()) label(library.status, small_look());
    ImGui::PopID();
  });
  const ImVec2 end(std::max(start.x + kFrameMargin, ImGui::GetItemRectMax().x) + kFrameMargin,
                   std::max(start.y + kFrameMargin, ImGui::GetItemRectMax().y) + kFrameMargin);
  ImGui::SetCursorScreenPos(end);
  ImGui::EndGroup();
  // Drawn last because the frame's size is known only once the content is laid out; being an
  // outline, it hides nothing beneath it.
  w->DrawList->AddRect(start, end, ImGui::GetColorU32(ImGuiCol_Border), ImGui::GetStyle().FrameRounding);
  probe::record("##qso-panel", probe::Rect{start, end});

  if (!records::contact_equals(qso.current_contact, before)) save_contacts(qso, library, composer);
}

void contact_panel(QsoContext& qso, LibraryState& library, sstv_composer::ComposerState& composer) {
  contact_row_call(qso.current_contact);
  contact_row_place(qso.current_contact);
  contact_actions(qso, library, composer);
  // Why the report was last proposed (the S-meter and MER after a reception).
  if (!qso.report_note.empty()) label(qso.report_note, small_look());
}

void contact_row_call(records::Contact& contact) {
  field_label("LOG", kWhite);
  hover_text(
      "Call automatique par FSK-ID reçu ; saisie manuelle possible. {CALL}, {NAME} et {RST} sont remplacés "
      "dans les templates.");
  ImGui::SameLine();
  field_label("Call");
  text_field("##call", contact.other, 135, "F4ABC");
  ImGui::SameLine();
  field_label("Nom");
  text_field("##name", contact.name, 110);
  ImGui::SameLine();
  field_label("Report");
  text_field("##report", contact.report, 45);
}

void contact_row_place(records::Contact& contact) {
  field_label("QTH");
  // Moves to the field's line before the remaining width is read. text_field repeats the call,
  // which leaves the position unchanged.
  ImGui::SameLine();
  // The field takes the room left, within limits: 500 free gives 200, 20 free gives 40.
  text_field("##qth", contact.qth, std::clamp(ImGui::GetContentRegionAvail().x, 40.0f, 200.0f));
  ImGui::SameLine();
  field_label("Locator");
  text_field("##locator", contact.dx_locator, 70);
  ImGui::SameLine();
  field_label("Pays");
  text_field("##country", contact.country, 110);
}

void contact_actions(QsoContext& qso, LibraryState& library, sstv_composer::ComposerState&) {
  auto& current = qso.current_contact;
  Flow flow;

  if (action_button(flow, "Mémoriser", true, "Mémoriser le correspondant")) {
    // Offered even with an empty call; a refusal shows its error text in the status line.
    const auto stored = set_correspondent_call(qso, library);
    library.status = stored ? fmt::format("{} mémorisé.", current.other) : stored.error();
  }

  constexpr std::string_view kRecent = "Mémorisés";
  // Room for the fixed caption plus the square arrow. The caption is always shown, whichever entry
  // was last recalled.
  const float combo_width = button_width(kRecent) + ImGui::GetFrameHeight();
  flow.next(combo_width);
  ImGui::SetNextItemWidth(combo_width);
  std::optional<std::size_t> chosen;
  const bool open = ImGui::BeginCombo("##recent-correspondents", display_text(kRecent).c_str());
  // Recorded before the list is drawn, while the combo itself is still the last item.
  probe::record("##recent-correspondents");
  if (open) {
    recent_contacts_list(qso.recent_contacts, chosen);
    ImGui::EndCombo();
  }
  // Applied after the combo is closed, so the list is not read and acted on at once; the bound
  // check guards the index. Fields are copied one by one, which leaves anything else in the
  // current contact as it was.
  if (chosen && *chosen < qso.recent_contacts.size()) {
    const records::Contact& from = qso.recent_contacts[*chosen];
    current.other = from.other;
    current.name = from.name;
    current.report = from.report;
    current.qth = from.qth;
    current.dx_locator = from.dx_locator;
    current.country = from.country;
  }

  // Shown only while the call matches the last reception, so another station's date and frequency
  // never appear beside this correspondent.
  if (qso.last_reception && core::iequals_ascii(qso.last_reception->callsign, core::trim(current.other))) {
    const std::string text = reception_text(*qso.last_reception);
    flow.next(ImGui::CalcTextSize(display_text(text).c_str()).x);
    field_label(text, kReceptionColour);
    hover_text("« Logger le QSO… » reprend cette date, cette heure et cette fréquence.");
  }

  // Computed after the recall above, so an entry picked in this frame enables the two buttons at
  // once. A call made of spaces leaves them disabled.
  const bool has_call = !blank(current.other);
  if (action_button(flow, "Chercher l’OM", has_call,
                    "Chercher le prénom, le QTH, le locator et le pays du correspondant : Tracker Morvo, puis QRZ, "
                    "HamQTH, HamDB, Callook et les pages publiques.")) {
    // The lookup gets a trimmed, upper-case copy; the field keeps what was typed. Answers are
    // matched without regard to case, so the difference does no harm.
    qso.pending_lookup = text_case::to_upper(core::trim(current.other));
    qso.pending_lookup_auto = false;
  }
  if (action_button(
          flow, "Logger le QSO…", has_call,
          "Envoyer le QSO aux logs cochés dans les réglages des logs (fichier ADIF, HRD, N1MM+, Log4OM, eQSL, "
          "ClubLog, QRZ, LoTW…) et à Tracker Morvo."))
    qso.qso_log_requested = true;
  if (action_button(flow, "⚙ Logs", true,
                    "Ouvrir les réglages des logs : adresses et identifiants d’eQSL, ClubLog, QRZ, LoTW, HRD, "
                    "Log4OM…"))
    qso.log_settings_requested = true;
  // Runs last, so the reset is what the comparison in commit_contact_edit sees and saves. The pass
  // context and the remembered list are left alone.
  if (action_button(flow, "Nouveau QSO", true, "")) {
    qso.last_reception.reset();
    qso.report_note.clear();  // it explained the previous report
    current.other.clear();
    current.name.clear();
    current.qth.clear();
    current.dx_locator.clear();
    current.country.clear();
    current.report = std::string(kNewReport);
  }
}

void recent_contacts_list(const std::vector<records::Contact>& list, std::optional<std::size_t>& chosen) {
  if (list.empty()) {
    label("Aucun correspondant mémorisé", TextLook{.wrap = false});
    return;
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string text = fmt::format("{} · {}", list[i].other, list[i].name);
    // The index serves as id because two entries may show the same text, and equal ids would make
    // their rows clash.
    ImGui::PushID(static_cast<int>(i));
    // `chosen` is written only on a click, so an empty optional from the caller stays empty
    // otherwise.
    if (ImGui::Selectable(display_text(text).c_str(), false)) chosen = i;
    ImGui::PopID();
    probe::record(text);
  }
}

}  // namespace sstv_qso
