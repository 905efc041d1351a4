/*
 * Draws the QSO log's two ImGui windows anew each frame, editing the form and the station's log
 * settings in place, with no separate apply step. In the dialog, control runs from top to bottom:
 * contact fields, target boxes, the collapsing settings section, the send button, then the
 * outcomes held in form.results. A click calls send_to_logs; while form.job holds a value the
 * button stays disabled, and nothing here clears that job, so poll_results must run between
 * frames. log_settings_fields serves both the dialog's section and the standalone window, so both
 * edit the same station.logbooks.
 */
#include "logging/qso_log_panel.hpp"

#include <algorithm>
#include <cfloat>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "ui/frequency_field.hpp"
#include "ui/widgets.hpp"

namespace qso_log {

using station::LogTarget;
using ui::display_text;
using ui::field_label;

namespace {

constexpr std::string_view kCredentialsNote =
    "Les mots de passe et clés API sont gardés dans le trousseau protégé de la session, jamais dans le fichier "
    "du profil.";

// A single-line field with its hint, recorded under its id; true when it changed.
bool text_field(const char* id, std::string& value, std::string_view hint = {}, float width = -1,
                ImGuiInputTextFlags flags = 0) {
  ImGui::SetNextItemWidth(width);
  // Kept in a named string because the pointer from c_str() must stay valid through the ImGui call
  // below.
  const std::string shown_hint = display_text(hint);
  const bool changed = ImGui::InputTextWithHint(id, shown_hint.c_str(), &value, flags);
  ui::probe::record(id);
  return changed;
}

// The import button with its hover text, and the message of the last import under it.
void import_button(std::string& import_message, station::LogSettings& settings) {
  // The message belongs to the caller, so it survives from frame to frame and stays on view until
  // the next import replaces it.
  if (ui::button(kImportButton)) import_message = import_sibling_log_file(settings);
  ui::hover_text("Lit vantoline_settings.json dans le dossier utilisateur (journaux cochés, adresses, identifiants)");
  if (!import_message.empty()) ui::label(import_message);
}

// The current window's rectangle, recorded under `label`.
void record_window(std::string_view label) {
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  // The probe takes two corners, not a size: a window at (100, 50) measuring 620 by 400 is
  // recorded as (100, 50) to (720, 450).
  ui::probe::record(label, {pos, ImVec2(pos.x + size.x, pos.y + size.y)});
}

// Shared by row_label_width and service_fields, so that the measured text and the drawn text
// cannot drift apart.
constexpr std::string_view kQrzLabel = "QRZ.com logbook";

// Where the fields of every row of the settings start: past the widest row label.
float row_label_width() {
  float widest = 0;
  // This list has to hold every label used in kRows and service_fields: a wider one left out would
  // run into its own fields. data() makes the last entry a const char* like the others, as the
  // braced list needs one element type; this works because the view covers a whole literal.
  for (std::string_view label : {"HRD Logbook", "N1MM+", "DXLog", "Win-Test", "WinRef", "Log4OM", "Log32", "eQSL",
                                 "ClubLog", "WaveLog", "LoTW", kQrzLabel.data()})
    widest = std::max(widest, ImGui::CalcTextSize(display_text(label).c_str()).x);
  return widest + ImGui::GetStyle().ItemSpacing.x;
}

// Before a window of the QSO log: 620 points wide at first, centred when it appears, never taller
// than the main window.
void next_window_place() {
  constexpr float kMargin = 12;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // The pivot (0.5, 0.5) puts the window's middle, not its corner, on the centre of the display.
  // The condition lets the operator move the window afterwards.
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  // A height of 0 leaves that axis to ImGui's automatic fit to the content.
  ImGui::SetNextWindowSize(ImVec2(kWindowWidth, 0), ImGuiCond_FirstUseEver);
  // A display 800 high allows 800 - 2 * 12 = 776. At 60 high the subtraction gives 36, so the
  // floor of 100 applies and keeps the limit usable, even when the display height is reported as
  // 0.
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, std::max(100.0f, display.y - 2 * kMargin)));
}

// The width a box takes in a row: the square, the gap and the text.
float checkbox_width(std::string_view text) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // Follows ImGui's own checkbox layout, whose square is one frame high; the flow relies on this
  // sum to decide whether the next box still fits on the line.
  return ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + ImGui::CalcTextSize(display_text(text).c_str()).x;
}

void result_line(const TargetResult& result) {
  const std::string text = fmt::format("{} {} : {}", result.success ? "✔" : "✖", result.label, result.text);
  ui::label(text, ui::TextLook{.colour = result.success ? kSuccessColour : kFailureColour});
}

}  // namespace

void show_qso_window(QsoLogState& form, station::Station& station, tracker_link::TrackerLink& tracker,
                     const logbook::OnlineSender& online) {
  next_window_place();
  const std::string title = display_text(kQsoWindowTitle);
  // Begin returns false when the window is collapsed or clipped, and the content is then skipped.
  // ImGui still requires the End below in that case, hence its place outside the condition.
  if (ImGui::Begin(title.c_str(), &form.open)) {
    record_window("##qso-log-window");
    qso_window(form, station, tracker, online);
  }
  ImGui::End();
}

void qso_window(QsoLogState& form, station::Station& station, tracker_link::TrackerLink& tracker,
                const logbook::OnlineSender& online) {
  dialog_fields(form);
  ui::separator();
  field_label("Envoyer vers");
  target_checkboxes(form, station.logbooks);
  // ImGui derives the identifier from "###log-settings" alone, so the section keeps its open state
  // even if the displayed title changes.
  const std::string section = display_text(kSettingsWindowTitle) + "###log-settings";
  const bool section_open = ImGui::CollapsingHeader(section.c_str());
  ui::probe::record(kSettingsWindowTitle);
  if (section_open) import_sibling_settings_button(form.import_message, station.tracker_port, station.logbooks);
  ui::separator();

  // Read once before the button, so that the disabled state, the note beside it and the click test
  // all agree within this frame, even though send_to_logs may start a job further down.
  const bool sending = form.job.has_value();
  ImGui::BeginDisabled(sending);
  const bool clicked = ui::button(kSendButton);
  ImGui::EndDisabled();
  if (sending) {
    ImGui::SameLine();
    field_label("Envoi en cours…");
  }
  if (clicked && !sending) send_to_logs(form, station, tracker, online);
  // Drawn after the send, so lines that send_to_logs puts into the form, such as a refused record,
  // appear in the same frame as the click.
  for (const TargetResult& result : form.results) result_line(result);
  ui::label(fmt::format("Mode SSTV ; pendant un passage, PROP_MODE=SAT et le nom du satellite sont ajoutés (exigés par "
                        "LoTW). {}",
                        kCredentialsNote),
            ui::small_look());
}

void dialog_fields(QsoLogState& form) {
  // EndTable may be called only when BeginTable returned true, unlike Begin and End for windows;
  // hence the early return.
  if (!ImGui::BeginTable("##qso-fields", 4, ImGuiTableFlags_SizingStretchProp)) return;
  ImGui::TableSetupColumn("##l1", ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableSetupColumn("##f1", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("##l2", ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableSetupColumn("##f2", ImGuiTableColumnFlags_WidthStretch);
  // Fills two cells, label then field, so two calls make up one row of the four columns. The fixed
  // label columns take their text's width and the stretching ones share the rest.
  const auto pair = [](std::string_view label, const char* id, std::string& value, std::string_view hint = {}) {
    ImGui::TableNextColumn();
    field_label(label);
    ImGui::TableNextColumn();
    text_field(id, value, hint);
  };
  ImGui::TableNextRow();
  pair("Indicatif", "##qso-call", form.call);
  pair("Prénom", "##qso-name", form.name);
  ImGui::TableNextRow();
  pair("QTH", "##qso-qth", form.qth);
  pair("Locator", "##qso-grid", form.grid);
  ImGui::TableNextRow();
  pair("Report envoyé", "##qso-rst-sent", form.rst_sent);
  pair("Report reçu", "##qso-rst-rcvd", form.rst_rcvd);
  ImGui::TableNextRow();
  // The frequency is a number and not a string, so its two cells are laid out by hand instead of
  // through pair.
  ImGui::TableNextColumn();
  field_label("Fréquence");
  ImGui::TableNextColumn();
  ImGui::SetNextItemWidth(-1);
  ui::format_mhz(form.frequency_hz);
  ui::probe::record("##qso-frequency");
  pair("Mode", "##qso-mode", form.mode);
  ImGui::TableNextRow();
  pair("Date UTC", "##qso-date", form.date_time, kDateHint);
  pair("Satellite", "##qso-satellite", form.satellite, "vide hors satellite");
  ImGui::EndTable();
}

void target_checkboxes(QsoLogState& form, station::LogSettings& settings) {
  ui::Flow flow;
  flow.next(checkbox_width(tracker_link::kTrackerName));
  ui::checkbox(tracker_link::kTrackerName, form.send_to_tracker);
  for (std::size_t i = 0; i < station::kLogTargetNames.size(); ++i) {
    // The index doubles as the enum value, so kLogTargetNames must stay in the order of LogTarget,
    // starting at 0.
    const auto target = static_cast<LogTarget>(i);
    const std::string_view label = logbook::target_label(target);
    // A local copy of the state, recomputed each frame from the selected list, which remains the
    // sole record of what is ticked; set_target writes a change back to it.
    bool ticked = std::ranges::find(settings.selected, target) != settings.selected.end();
    flow.next(checkbox_width(label));
    // The index keeps each box's identifier distinct, whatever its label.
    ImGui::PushID(static_cast<int>(i));
    if (ui::checkbox(label, ticked)) set_target(settings, target, ticked);
    ImGui::PopID();
  }
}

void show_log_settings_window(bool& open, std::string& import_message, station::Station& station) {
  next_window_place();
  const std::string title = display_text(kSettingsWindowTitle) + "###log-settings";
  if (ImGui::Begin(title.c_str(), &open)) {
    record_window("##log-settings-window");
    log_settings_panel(import_message, station.tracker_port, station.logbooks);
  }
  ImGui::End();
}

void log_settings_panel(std::string& import_message, std::uint16_t tracker_port, station::LogSettings& settings) {
  ui::label(
      "Adresses et identifiants des logs. Les journaux où envoyer chaque QSO se cochent dans « Logger le "
      "QSO… ».");
  import_button(import_message, settings);
  ui::separator();
  log_settings_fields(settings, tracker_port);
  ui::separator();
  ui::label(kCredentialsNote, ui::small_look());
}

void import_sibling_settings_button(std::string& import_message, std::uint16_t tracker_port,
                                    station::LogSettings& settings) {
  import_button(import_message, settings);
  log_settings_fields(settings, tracker_port);
}

void log_settings_fields(station::LogSettings& settings, std::uint16_t tracker_port) {
  field_label("Fichier ADIF");
  ImGui::SameLine();
  text_field("##adif-path", settings.adif_path, {}, 380);

  // Each row names its endpoint by a pointer to member, so one static table serves whichever
  // settings object is passed in.
  struct UdpRow {
    std::string_view label;
    station::Udp station::LogSettings::* field;
    std::string_view hint;
  };
  static constexpr UdpRow kRows[] = {
      {"HRD Logbook", &station::LogSettings::hrd, "UDP ADIF"},
      {"N1MM+", &station::LogSettings::n1mm, "Config › Other › Broadcast Data"},
      {"DXLog", &station::LogSettings::dxlog, "Options › UDP Logger"},
      {"Win-Test", &station::LogSettings::wintest, "UDP ADIF"},
      {"WinRef", &station::LogSettings::winref, "UDP ADIF"},
      {"Log4OM", &station::LogSettings::log4om, "UDP ADIF entrant"},
      {"Log32", &station::LogSettings::log32, "UDP ADIF"},
  };
  for (const UdpRow& row : kRows) {
    // Tested ahead of the Log32 row, which places the warning directly under the Log4OM row. That
    // row has already been drawn by then, so a port edited in this frame is taken into account at
    // once.
    if (row.field == &station::LogSettings::log32 && log4om_meets_tracker(settings, tracker_port))
      ui::label(kPortWarning, ui::TextLook{.colour = kWarningColour});
    udp_target_row(row.label, settings.*row.field, row.hint);
  }
  service_fields(settings);
}

void udp_target_row(std::string_view label, station::Udp& endpoint, std::string_view hint) {
  // Every row reuses the identifiers "##host" and "##port"; the label pushed here keeps them
  // apart, as ImGui would otherwise treat them as one widget.
  ImGui::PushID(label.data(), label.data() + label.size());
  ui::Flow flow;
  const float label_width = row_label_width();
  flow.next(label_width);
  // Taken after the flow has placed the row, so the field starts one label width past the row's
  // real start, wherever the flow put it.
  const float x = ImGui::GetCursorPosX();
  field_label(label);
  ImGui::SameLine(x + label_width);
  text_field("##host", endpoint.host, {}, 120);
  flow.next(110);
  udp_port_editor("##port", endpoint.port);
  const std::string shown_hint = display_text(hint);
  flow.next(ImGui::CalcTextSize(shown_hint.c_str()).x);
  field_label(hint, ImGui::GetColorU32(ImGuiCol_TextDisabled));
  ImGui::PopID();
}

bool udp_port_editor(const char* id, std::uint16_t& port) {
  // ImGui edits an int, hence the copy. A stored port of 0 becomes 1 here, is written back below
  // and makes the function return true without any input.
  int value = std::clamp<int>(port, 1, 65535);
  ImGui::SetNextItemWidth(110);
  ImGui::DragInt(id, &value, 0.25f, 1, 65535, "port %d", ImGuiSliderFlags_AlwaysClamp);
  ui::probe::record(id);
  // Clamped again so that the narrowing to 16 bits cannot wrap, whatever the widget left in value.
  const auto kept = static_cast<std::uint16_t>(std::clamp(value, 1, 65535));
  const bool changed = kept != port;
  port = kept;
  return changed;
}

void service_fields(station::LogSettings& settings) {
  const float label_width = row_label_width();
  // Generic because Field is declared below it: the type is resolved only when the lambda is
  // called.
  const auto row = [&](std::string_view label, const auto& fields) {
    ImGui::PushID(label.data(), label.data() + label.size());
    ui::Flow flow;
    flow.next(label_width);
    const float x = ImGui::GetCursorPosX();
    field_label(label);
    ImGui::SameLine(x + label_width);
    bool first = true;
    for (const auto& [id, value, hint, width, masked] : fields) {
      // SameLine has already placed the first field beside the label; asking the flow for it as
      // well would place it twice. Later fields announce their width, so they can wrap when the
      // line is full.
      if (!first) flow.next(width);
      first = false;
      if (masked)
        password_field(id, *value, hint, width);
      else
        text_field(id, *value, hint, width);
    }
    ImGui::PopID();
  };
  struct Field {
    const char* id;
    // Points straight into settings, so typing changes the stored value at once; the lists below
    // live only for the call that draws them.
    std::string* value;
    std::string_view hint;
    float width;
    bool masked;
  };
  row("eQSL",
      std::initializer_list<Field>{{"##eqsl-user", &settings.eqsl_user, "utilisateur", 110, false},
                                   {"##eqsl-password", &settings.eqsl_password, "mot de passe", 150, true},
                                   {"##eqsl-nickname", &settings.eqsl_nickname, "surnom de QTH (option)", 150, false}});
  row("ClubLog",
      std::initializer_list<Field>{{"##clublog-email", &settings.clublog_email, "e-mail", 150, false},
                                   {"##clublog-password", &settings.clublog_password, "mot de passe", 150, true},
                                   {"##clublog-api", &settings.clublog_api, "clé API", 150, true}});
  row("WaveLog",
      std::initializer_list<Field>{{"##wavelog-url", &settings.wavelog_url, "https://wavelog.exemple.fr", 170, false},
                                   {"##wavelog-key", &settings.wavelog_key, "clé API", 150, true},
                                   {"##wavelog-station", &settings.wavelog_station, "n° de station", 90, false}});
  row(kQrzLabel, std::initializer_list<Field>{{"##qrz-key", &settings.qrz_key, "clé API du logbook", 150, true}});
  row("LoTW",
      std::initializer_list<Field>{{"##lotw-tqsl", &settings.lotw_tqsl, "chemin de tqsl.exe", 180, false},
                                   {"##lotw-station", &settings.lotw_station, "Station Location TQSL", 150, false},
                                   {"##lotw-password", &settings.lotw_password, "mot de passe certificat", 150, true}});
}

bool password_field(const char* id, std::string& value, std::string_view hint, float width) {
  return text_field(id, value, hint, width, ImGuiInputTextFlags_Password);
}

}  // namespace qso_log
