/*
 * Draws the weather workshop page from the MeteoWorkshop record and the station profile, in full
 * at every frame. The sections read the record, let their widgets write the path, modulation,
 * selected picture and size mode straight back into it, and pass button presses on to functions
 * that start background jobs. Nothing here waits for a job or collects its answer: a receiver held
 * in the record (download_rx, pass_rx, picker_rx, decode_rx) means work in progress, and the
 * sections test it to grey out buttons or show activity. poll must therefore run as well for
 * results to reach the page. Texts, table rows and picture sizes come from functions that draw
 * nothing.
 */
#include "weather/meteo_panel.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <string>

#include <fmt/format.h>
#include <imgui_stdlib.h>

#include "core/text.hpp"
#include "platform/desktop.hpp"
#include "tracking/locator_frequency.hpp"
#include "ui/card.hpp"
#include "ui/spinner.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace meteo {

namespace {

// The order here is the order of the list in modulation_combo. A modulation missing from this
// array could not be picked there, even if modulation_text has a text for it.
constexpr std::array<MeteoModulation, 3> kModulations{MeteoModulation::Auto, MeteoModulation::Oqpsk,
                                                      MeteoModulation::Qpsk};

// The button is drawn in both states, greyed when disabled, so the row keeps its layout. The call
// to button stands first in the condition because a false `enabled` on the left would skip the
// drawing altogether.
bool button_if(bool enabled, std::string_view text) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = button(text) && enabled;
  ImGui::EndDisabled();
  return clicked;
}

constexpr std::array<std::string_view, 3> kGuideHardware{
    "Clé RTL-SDR (V3 ou V4) et antenne 137 MHz : QFH, ou V-dipôle (2 brins de 53,4 cm ouverts à 120°, à plat, pointe "
    "vers le nord ou le sud).",
    "Antenne dégagée vers le ciel, câble coaxial le plus court possible ; un préampli LNA 137 MHz aide beaucoup "
    "(alimenté par le bias-T de la clé).",
    "Un transceiver (IC-705, IC-7300…) ne convient pas : son filtre est bien plus étroit que les 120 kHz du signal "
    "LRPT.",
};
constexpr std::array<std::string_view, 4> kGuideSource{
    "Source : RTL-SDR, fréquence 137,900 MHz (137,100 MHz si le satellite a basculé sur la fréquence de secours).",
    "Échantillonnage : 1,024 MHz (environ 4 Go pour 15 minutes) ou 250 kHz (environ 1 Go).",
    "Gain manuel vers 35–40 dB, AGC désactivé ; cocher Bias-T seulement si un préampli est alimenté par le câble.",
    "Cocher « IQ correction » pour effacer la raie parasite au centre du spectre.",
};
constexpr std::array<std::string_view, 3> kGuideRecorder{
    "Mode : Baseband (et non Audio).",
    "Format : WAV, échantillons Int16.",
    "Noter le dossier d’enregistrement indiqué dans le module.",
};
constexpr std::array<std::string_view, 3> kGuidePass{
    "Choisir un passage du tableau ci-dessus, de préférence au-dessus de 30° d’élévation maximale.",
    "Lancer l’enregistrement (Record) quand le satellite se lève et l’arrêter quand il disparaît.",
    "Le signal apparaît comme une bosse plate d’environ 120 kHz de large qui dérive lentement : c’est le Doppler, "
    "rien à corriger à la main.",
};
constexpr std::array<std::string_view, 3> kGuideDecoding{
    "Choisir le fichier .wav ci-dessous avec « Parcourir… », laisser la modulation sur « Auto » et cliquer "
    "« Décoder ».",
    "Le décodeur retrouve seul la porteuse, suit le Doppler et produit les images en couleur et infrarouge, "
    "enregistrées dans le dossier Meteo.",
    "Si « non synchronisé » reste affiché : signal trop faible (antenne, gain, élévation) ou passage en mode 80k "
    "entrelacé, pas encore pris en charge.",
};

// Space between two groups of the page.
constexpr float kGroupGap = 10;

// Moves the cursor so that the next group starts kGroupGap below the last one, item spacing included.
void group_gap() { space(kGroupGap - ImGui::GetStyle().ItemSpacing.y); }

}  // namespace

// The sections hold spans and views, not copies, so the item arrays must have static storage as
// they do above. An item added to an array shows up without a change here; a sixth section needs
// the array size changed here and in the header.
const std::array<GuideSection, 5> kGuideSections{{
    {"1. Matériel", kGuideHardware},
    {"2. Réglages de SDR++ (menu Source)", kGuideSource},
    {"3. Réglages de l’enregistreur (menu Recorder)", kGuideRecorder},
    {"4. Pendant le passage", kGuidePass},
    {"5. Décodage", kGuideDecoding},
}};

// ---- Passes ----------------------------------------------------------------------------------------

std::string passes_message(const MeteoWorkshop& w, const station::Station& profile) {
  // The order of the tests is the order in which the user can act: without a valid locator,
  // downloading elements would not yet give passes.
  if (!tracking::locator_to_lat_lon(profile.locator)) return std::string(kLocatorMessage);
  if (profile.meteo_orbital_data.empty()) return std::string(kNoElementsMessage);
  // An empty list means "no pass" only once no computation is running. While pass_rx is set the
  // message stays empty, so the page does not announce a result it does not have. fmt::runtime
  // moves the format check to run time, so the placeholder in kNoPassMessage and this argument
  // must be kept in agreement by hand.
  if (w.passes.empty() && !w.pass_rx) return fmt::format(fmt::runtime(kNoPassMessage), profile.min_elevation);
  return {};
}

// Rows keep the order of `passes`; nothing is sorted here. The limit counts rows kept, not passes
// read: with 12 passes of which the first 3 are over, the table shows the 4th to the 11th.
std::vector<std::array<std::string, 4>> pass_rows(const std::vector<MeteoPass>& passes, core::TimePoint now) {
  std::vector<std::array<std::string, 4>> rows;
  for (const MeteoPass& p : passes) {
    if (rows.size() == kPassRows) break;
    // A pass ending exactly at `now` counts as over. One without a known end is never dropped by
    // this test and shows a dash in the end column.
    if (p.pass.los && *p.pass.los <= now) continue;  // over
    // A pass flagged started_above gets "en cours" in place of a start time.
    rows.push_back({p.satellite, p.pass.started_above ? std::string("en cours") : format_local_time(p.pass.aos),
                    p.pass.los ? format_local_time(*p.pass.los) : std::string("—"),
                    fmt::format("{:.0f}°", p.pass.max_elevation)});
  }
  return rows;
}

// The button and the spinner follow different conditions: the button is blocked by a running
// download, while the spinner also turns during a pass computation. A press can be refused by
// request_download, which then leaves its reason in status_text, shown in the decoding card.
void orbit_download_button(MeteoWorkshop& w, station::Station& profile, ui::GuiContext& ctx, core::TimePoint now) {
  if (button_if(!w.download_rx, kDownloadButton)) {
    const ui::RepaintHandle repaint = ctx.repaint();
    // The callback is called from the download thread, after this frame's call has returned, so it
    // holds its own copy of the handle instead of a reference to ctx.
    request_download(w, profile, now, [repaint] { repaint.request_repaint(); });
  }
  if (orbits_busy(w)) {
    ImGui::SameLine();
    spinner(ctx);
    probe::record("##meteo-busy");
  }
}

// Draws the header row even when there are no rows, so the table keeps its place on the page while
// passes are being computed.
void passes_table(const std::vector<MeteoPass>& passes, core::TimePoint now) {
  const auto rows = pass_rows(passes, now);
  // BeginTable takes the horizontal cell padding when it is called, so the style can be popped at
  // once. Popping before the early return keeps the style stack balanced on both paths.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(12, ImGui::GetStyle().CellPadding.y));
  const bool open = ImGui::BeginTable("##meteo-passes", 4, ImGuiTableFlags_RowBg);
  ImGui::PopStyleVar();
  // EndTable may be called only when BeginTable returned true. The row count for the tests is not
  // recorded on this path either.
  if (!open) return;
  // The outer columns as wide as their texts, the two times sharing the rest.
  for (std::size_t c = 0; c < kPassColumns.size(); ++c) {
    const std::string name = display_text(kPassColumns[c]);
    const bool outer = c == 0 || c == kPassColumns.size() - 1;
    ImGui::TableSetupColumn(name.c_str(),
                            outer ? ImGuiTableColumnFlags_WidthFixed : ImGuiTableColumnFlags_WidthStretch);
  }
  // A plain row: the fixed columns then fit their headers too.
  ImGui::TableNextRow();
  // The 4 in these loops, in BeginTable and in the row type of pass_rows is the size of
  // kPassColumns; a new column has to change them together.
  for (int c = 0; c < 4; ++c) {
    ImGui::TableSetColumnIndex(c);
    label(kPassColumns[static_cast<std::size_t>(c)], TextLook{.strong = true, .wrap = false});
  }
  for (const auto& row : rows) {
    ImGui::TableNextRow();
    for (int c = 0; c < 4; ++c) {
      ImGui::TableSetColumnIndex(c);
      label(row[static_cast<std::size_t>(c)], TextLook{.wrap = false});
    }
  }
  // The table must be closed before its corner is read: after EndTable the last item is the whole
  // table, before it a single cell's content.
  ImGui::EndTable();
  // The row count for the tests, as a point under the table's left corner.
  const ImVec2 corner(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
  probe::record(fmt::format("##meteo-pass-rows:{}", rows.size()), probe::Rect{corner, corner});
}

// The button comes before the message, so a download started by a press in this frame is already
// reflected in the record when the rest of the section is drawn.
void passes_section(MeteoWorkshop& w, station::Station& profile, ui::GuiContext& ctx, core::TimePoint now) {
  label(kPassesTitle, heading_look());
  orbit_download_button(w, profile, ctx, now);
  if (const std::string message = passes_message(w, profile); !message.empty()) label(message);
  passes_table(w.passes, now);
  label(kPassesNote, small_look());
}

// ---- Recording guide ---------------------------------------------------------------------------------

void guide_bullet(std::string_view text) {
  // The bullet is a label of its own, so the text after it starts to its right on the same line.
  label(kGuideBullet, TextLook{.wrap = false});
  ImGui::SameLine();
  label(text);
}

void guide_body(std::span<const GuideSection> sections) {
  for (const GuideSection& section : sections) {
    label(section.title, TextLook{.strong = true});
    for (const std::string_view item : section.items) guide_bullet(item);
    space(4);
  }
  label(kGuideNote, small_look());
}

void recording_guide(std::span<const GuideSection> sections) {
  // A fixed id: the toolkit keeps the open state under it, closed at first.
  const std::string header = display_text(kGuideTitle) + "###meteo-guide";
  const bool open = ImGui::CollapsingHeader(header.c_str());
  probe::record(kGuideTitle);
  if (open) guide_body(sections);
}

// ---- Picture view --------------------------------------------------------------------------------------

ImVec2 thumbnail_size(int texture_width, int texture_height) {
  // A width of 0 is raised to 1 to keep the division valid, and a height of 0 gives a flat
  // thumbnail. For example, 1568 × 784 gives 120 × 60, while 1568 × 3136 would give a height of
  // 240 and is cut to 160.
  const float width = static_cast<float>(std::max(texture_width, 1));
  const float height = static_cast<float>(std::max(texture_height, 0)) * kThumbnailWidth / width;
  return ImVec2(kThumbnailWidth, std::min(height, kThumbnailMaxHeight));
}

ImVec2 picture_size(int texture_width, int texture_height, bool fit_width, float available_width) {
  const float width = static_cast<float>(std::max(texture_width, 0));
  const float height = static_cast<float>(std::max(texture_height, 0));
  float scale = 1;
  // The upper bound of 1 means a picture is never enlarged: 1568 × 1000 in 784 points becomes 784
  // × 500, and in 2000 points it stays 1568 × 1000. A negative available width counts as 0, and a
  // texture of width 0 skips the division.
  if (fit_width && width > 0) scale = std::min(std::max(available_width, 0.0f) / width, 1.0f);
  return ImVec2(width * scale, height * scale);
}

void thumbnail(const MeteoPicture& picture, std::size_t index, std::size_t& selected) {
  const ImVec2 size = thumbnail_size(picture.texture_width, picture.texture_height);
  // Kept in a constant so that the pushes and the pop below test the same value, whatever happens
  // to `selected` in between. A click thus changes the highlight at the next frame.
  const bool is_selected = index == selected;
  // The group joins the button and its caption into one item for the layout of the strip.
  ImGui::BeginGroup();
  // The index keeps the buttons' ids apart even if two pictures share a texture id.
  ImGui::PushID(static_cast<int>(index));
  if (is_selected) {
    ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
  }
  const bool clicked = ImGui::ImageButton(picture.texture.id(), size);
  if (is_selected) ImGui::PopStyleColor(2);
  ImGui::PopID();
  probe::record(fmt::format("##meteo-thumb-{}", index));
  if (clicked) selected = index;
  // Read before the caption is drawn, since the caption then becomes the last item. These edges
  // keep the title within the width of its button.
  const float left = ImGui::GetItemRectMin().x, right = ImGui::GetItemRectMax().x;
  within(left, right, [&] { label(picture.title, small_look()); });
  ImGui::EndGroup();
}

void thumbnail_strip(const std::vector<MeteoPicture>& pictures, std::size_t& selected) {
  Flow flow;
  // ImageButton adds the frame padding on both sides of the image, so the width announced to the
  // flow includes it twice: with a padding of 4, 128 for a 120 thumbnail.
  const float padding = ImGui::GetStyle().FramePadding.x * 2;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    flow.next(kThumbnailWidth + padding);
    thumbnail(pictures[i], i, selected);
  }
}

// Two radio buttons share one flag. The second reads it after the first may have set it, so the
// two are not both drawn as chosen, and pressing the current choice changes nothing.
void size_choice(bool& fit_width) {
  const std::string fit = display_text(kFitWidth), real = display_text(kRealSize);
  if (ImGui::RadioButton(fit.c_str(), fit_width)) fit_width = true;
  probe::record(kFitWidth);
  ImGui::SameLine();
  if (ImGui::RadioButton(real.c_str(), !fit_width)) fit_width = false;
  probe::record(kRealSize);
}

// The picture is sized twice. BeginChild needs a height before the inside width is known, so a
// first size is estimated from the outside; the second, measured inside the child, is the one
// drawn.
void show_picture(const MeteoPicture& picture, bool fit_width) {
  // The area's width and the height of the picture as shown, up to what leaves the page window's view.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 wanted = picture_size(picture.texture_width, picture.texture_height, fit_width,
                                     width - style.ScrollbarSize - style.WindowPadding.x * 2);
  // The 240 floor wins in a low window: a window 900 high gives 820 of room, one 300 high gives
  // 240 rather than 220. A picture taller than the room scrolls inside the area.
  const float room = std::max(240.0f, ImGui::GetWindowHeight() - 80.0f);
  // The horizontal scroll bar and the padding are added so that a picture that fits the room does
  // not need a vertical bar as well.
  const float height = std::min(room, wanted.y + style.ScrollbarSize + style.WindowPadding.y * 2);
  ImGui::BeginChild("##meteo-picture", ImVec2(0, height), false, ImGuiWindowFlags_HorizontalScrollbar);
  const float inside = ImGui::GetContentRegionAvail().x;
  // Without a vertical scroll bar yet, the width it would take is kept free.
  const float available = ImGui::GetScrollMaxY() > 0 ? inside : inside - style.ScrollbarSize;
  // Because the bar's width is reserved beforehand, its appearance does not change the fitted
  // size. Otherwise the picture could shrink when the bar appears, make it vanish, and grow again
  // at the next frame.
  const ImVec2 shown = picture_size(picture.texture_width, picture.texture_height, fit_width, available);
  ImGui::Image(picture.texture.id(), shown);
  probe::record("##meteo-picture-image");
  // EndChild has to be called whatever BeginChild returned, which is why its result is not tested.
  ImGui::EndChild();
}

// The strip and the size choice come first because they write `selected` and `fit_width`; the
// picture below then follows a click within the same frame.
void image_view(const std::vector<MeteoPicture>& pictures, std::size_t& selected, bool& fit_width) {
  thumbnail_strip(pictures, selected);
  size_choice(fit_width);
  // Guards both accesses below against an index left over from a longer list.
  if (selected >= pictures.size()) return;
  label(pictures[selected].title);
  show_picture(pictures[selected], fit_width);
}

// ---- Decoding --------------------------------------------------------------------------------------

std::string_view modulation_text(MeteoModulation modulation) {
  switch (modulation) {
    case MeteoModulation::Oqpsk: return "72k OQPSK · Meteor-M2 3 / M2 4";
    case MeteoModulation::Qpsk: return "72k QPSK · anciens Meteor";
    case MeteoModulation::Auto:
    // Auto shares the default branch, so a value outside the enumeration also gets a text instead
    // of an empty view.
    default: return "Auto (OQPSK puis QPSK)";
  }
}

std::string progress_text(const meteor_lrpt::LrptStatus& status) {
  // The progress is a fraction: 0.25 reads "25 %". It is not clamped here, unlike the length of
  // the bar in decode_section.
  return fmt::format("{} · {:.0f} %", status.attempt, status.progress * 100.0f);
}

std::string carrier_line(const meteor_lrpt::LrptStatus& s) {
  // The error rate is a fraction turned into a percentage, 0.012 giving "1.2 %", and the offset
  // always carries its sign, as in "+1500 Hz".
  return fmt::format(
      "Porteuse {:+.0f} Hz {} · code {} (erreurs {:.1f} %) · {} trames valides · {} paquets image · {} "
      "corrections RS",
      s.carrier_offset_hz, s.carrier_locked ? "accrochée" : "en recherche",
      s.code_locked ? "synchronisé" : "non synchronisé", s.code_error_rate * 100.0f, s.frames_ok, s.image_packets,
      s.rs_corrections);
}

// The field edits iq_path in place, and take_picker later writes the chosen file into the same
// string. "Parcourir…" is blocked while a dialog is pending, so one dialog at most is open.
void iq_file_row(MeteoWorkshop& w) {
  ImGui::SetNextItemWidth(460);
  ImGui::InputTextWithHint("##meteo-iq", "Enregistrement IQ .wav (SDR++, SDR#, SatDump…)", &w.iq_path);
  probe::record("##meteo-iq");
  ImGui::SameLine();
  if (button_if(!w.picker_rx, "Parcourir…")) start_picker(w);
}

void modulation_combo(MeteoWorkshop& w) {
  // Copied into a string because ImGui needs a terminated text, which a string_view does not
  // promise.
  const std::string shown(modulation_text(w.modulation));
  ImGui::SetNextItemWidth(260);
  const bool open = ImGui::BeginCombo("Modulation", shown.c_str());
  probe::record("##meteo-modulation");
  if (!open) return;
  for (const MeteoModulation m : kModulations) {
    const std::string text(modulation_text(m));
    // A change made during a decode affects the next one, since start_decode reads the modulation
    // when it launches the job.
    if (ImGui::Selectable(text.c_str(), m == w.modulation)) w.modulation = m;
    probe::record(text);
  }
  ImGui::EndCombo();
}

void decode_controls(MeteoWorkshop& w, const ui::RepaintHandle& repaint) {
  modulation_combo(w);
  ImGui::SameLine();
  if (button_if(can_decode(w), "Décoder")) start_decode(w, repaint);
  // Tested after the start button, so "Arrêter" appears in the very frame in which a decode
  // starts. stop_flag is set along with decode_rx, which makes the access below valid.
  if (w.decode_rx) {
    ImGui::SameLine();
    // This is a request: the decode still counts as running until take_decode receives its answer
    // or finds the job gone.
    if (button("Arrêter")) w.stop_flag->store(true);
  }
}

void decode_section(MeteoWorkshop& w, const ui::RepaintHandle& repaint) {
  label("Décoder un enregistrement", heading_look());
  iq_file_row(w);
  decode_controls(w, repaint);
  // The last status stays on view after a successful decode, as long as there are pictures. After
  // a decode that brought none, the bar goes and the status text remains.
  if (w.status_view && (w.decode_rx || has_pictures(w))) {
    const auto& s = *w.status_view;
    const std::string bar = display_text(progress_text(s));
    // A width of -FLT_MIN stretches the bar to the right edge, and a height of 0 takes the default
    // one.
    ImGui::ProgressBar(std::clamp(s.progress, 0.0f, 1.0f), ImVec2(-FLT_MIN, 0.0f), bar.c_str());
    probe::record("##meteo-progress:" + progress_text(s));
    label(carrier_line(s));
  }
  // One line serves all the jobs: messages from the file dialog, the download and the pass
  // computation appear here too, the latest replacing the one before.
  if (!w.status_text.empty()) label(w.status_text);
  if (w.output_folder && button("Ouvrir le dossier des images")) (void)desktop::open_folder(*w.output_folder);
  label(
      "Enregistrer en IQ (baseband) centré sur 137,900 MHz, 250 kHz à 2 MHz d’échantillonnage, de l’apparition à la "
      "disparition du satellite. Le décalage de fréquence et le Doppler sont corrigés automatiquement.",
      small_look());
}

void workshop_panel(MeteoWorkshop& w, ui::GuiContext& ctx, station::Station& profile) {
  workshop_panel(w, ctx, profile, core::now());
}

// The same `now` goes to the download button and to the table, so both judge the frame at one
// instant.
void workshop_panel(MeteoWorkshop& w, ui::GuiContext& ctx, station::Station& profile, core::TimePoint now) {
  card(ctx, [&] { passes_section(w, profile, ctx, now); });
  group_gap();
  card(ctx, [&] { recording_guide(kGuideSections); });
  group_gap();
  card(ctx, [&] { decode_section(w, ctx.repaint()); });
  // Returns before the gap, so no empty card or stray space ends the page when there are no
  // pictures.
  if (w.pictures.empty()) return;
  group_gap();
  card(ctx, [&] { image_view(w.pictures, w.selected_picture, w.fit_width); });
}

void register_panels(ui::PanelRegistry& panels, MeteoWorkshop& workshop, station::Station& profile) {
  panels.add({.page = ui::Page::WeatherWorkshop,
              .slot = std::string(ui::slots::kWeatherWorkshop),
              .draw = [&workshop, &profile](ui::GuiContext& ctx) { workshop_panel(workshop, ctx, profile); }});
}

}  // namespace meteo
