/*
 * Shows a received picture with its reception details, and lists past receptions with a button on
 * each row. `show_picture_view` fills `w.view` and its texture once per picture, and
 * `draw_picture_view` only reads them while drawing. On the history side the card draws the table
 * and the table its rows; a pressed row button merely notes a path in HistoryRequests.
 * `carry_out_history_requests` acts on it afterwards, so the drawing code changes neither the
 * workshop nor the history it is walking through.
 */
#include "workshop/received_view.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>

#include "core/text.hpp"
#include "platform/desktop.hpp"
#include "ui/widgets.hpp"
#include "workshop/voice_card.hpp"

namespace drm_workshop {

namespace {

// Never wraps: the height worked out in `history_card` counts one text line per row.
void cell(std::string_view text, bool strong = false, bool monospace = false) {
  ui::label(text, ui::TextLook{.strong = strong, .monospace = monospace, .wrap = false});
}

// The probe gets the text as given, not its display form, and on every draw, pressed or not.
bool small_button(const std::string& text) {
  const bool pressed = ImGui::SmallButton(ui::display_text(text).c_str());
  ui::probe::record(text);
  return pressed;
}

}  // namespace

std::optional<QsoContext> reception_for_picture(DrmWorkshop& w, const fs::path& path) {
  const std::string name = core::sanitize_utf8(path.filename().string());
  // A path that ends in a separator has no file name, hence no details.
  if (name.empty()) return std::nullopt;
  if (!w.history) w.history = read_history(w.folders.received.folder);
  return picture_details(*w.history, name);
}

std::string view_texture_name(bool turbo) { return turbo ? "drm-view-turbo" : "drm-view"; }

// With unknown details `qso_request` keeps its earlier value. The details are copied there first,
// as they are moved into the view at the end.
void show_picture_view(DrmWorkshop& w, ui::GuiContext& ctx, const fs::path& path, const sstv::RgbPicture& picture) {
  std::optional<QsoContext> details = reception_for_picture(w, path);
  if (details) w.qso_request = details;
  w.view.reset();  // the previous texture goes before the new one takes the name
  ui::TextureRegistry& textures = ctx.textures();
  const std::string name = view_texture_name(w.turbo);
  const ImTextureID id = textures.load_rgb(name, static_cast<int>(picture.width), static_cast<int>(picture.height),
                                           picture.rgb.data(), true);
  w.view = PictureView{std::move(details), ui::GuiTexture(textures, name, id), path, picture.width, picture.height};
}

// The smallest of three limits wins. For 320 × 240 in a width of 800 they are 2.5, 1.5 and 2, so
// the picture is drawn at 480 × 360. An empty picture gives 0 instead of a division by zero.
float view_scale(float available_width, std::size_t width, std::size_t height) {
  if (width == 0 || height == 0) return 0.0f;
  return std::min(
      {available_width / static_cast<float>(width), kViewMaxHeight / static_cast<float>(height), kViewMaxScale});
}

std::string details_line(const QsoContext& d) {
  const std::string when = core::format_time(core::to_utc(d.utc), "%d/%m/%Y à %H:%M");
  const std::string freq = d.hz ? fmt::format(" · {:.3f} MHz", static_cast<double>(*d.hz) / 1e6) : std::string();
  return fmt::format("Reçue le {} UTC · {}{}", when, d.call.empty() ? "indicatif inconnu" : d.call, freq);
}

void draw_picture_view(const DrmWorkshop& w) {
  if (!w.view) return;
  const PictureView& v = *w.view;
  const float s = view_scale(ImGui::GetContentRegionAvail().x, v.width, v.height);
  // Without a texture the caption and the details line are still drawn.
  if (v.texture) {
    ImGui::Image(v.texture->id(), ImVec2(static_cast<float>(v.width) * s, static_cast<float>(v.height) * s));
    ui::probe::record("drm-view");
  }
  ui::label(fmt::format("{} · {} × {}", core::sanitize_utf8(v.path.stem().string()), v.width, v.height));
  if (v.context) ui::label(details_line(*v.context), ui::TextLook{.colour = IM_COL32(120, 200, 255, 255)});
}

// ---- History ---------------------------------------------------------------------------------------

std::string history_title(std::size_t records) { return fmt::format("Historique des réceptions ({})", records); }

HistoryRow history_row(const records::Reception& r) {
  HistoryRow row;
  // The date and time in the line's own offset: its own fields, once the whole text reads.
  if (core::parse_iso(r.utc) && r.utc.size() >= 16) {
    // In YYYY-MM-DDTHH:MM the year starts at 0, the month at 5, the day at 8 and the time at 11,
    // hence the 16 characters required. A text that does not read leaves both cells empty.
    row.date = fmt::format("{}/{}/{}", r.utc.substr(8, 2), r.utc.substr(5, 2), r.utc.substr(0, 4));
    row.time = r.utc.substr(11, 5);
  }
  row.call = r.call.empty() ? "?" : r.call;
  row.frequency = r.hz ? fmt::format("{:.3f} MHz", static_cast<double>(*r.hz) / 1e6) : "—";
  row.mode = r.mode;
  row.file = r.file;
  // The button follows the ending of the saved file's name, compared exactly as to case. Stored
  // parts, joined files and other objects with neither ending get "Ouvrir".
  if (r.png.ends_with(".ogg")) {
    row.button = "▶ Écouter";
    row.hint = "Écouter le message vocal";
  } else if (r.png.ends_with(".png")) {
    row.button = "Voir";
    row.hint = "Afficher l’image";
  } else {
    row.button = "Ouvrir";
    row.hint = "Ouvrir le fichier reçu";
  }
  return row;
}

// Has to run inside a table of six columns: the six headers, the last one empty above the buttons,
// fill the first row exactly.
void history_rows(const std::vector<records::Reception>& history, const fs::path& received, HistoryRequests& requests) {
  for (const char* header : {"Date", "Heure UTC", "Indicatif", "Fréquence", "Mode", ""}) {
    ImGui::TableNextColumn();
    cell(header, true);
  }
  std::size_t shown = 0;
  // New receptions are added at the end, so walking backwards puts the latest on top and the limit
  // drops the oldest.
  for (auto it = history.rbegin(); it != history.rend() && shown < kHistoryRowsShown; ++it, ++shown) {
    const HistoryRow row = history_row(*it);
    // The button labels repeat from row to row; without an ID per row ImGui could not tell the
    // buttons apart.
    ImGui::PushID(static_cast<int>(shown));
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    cell(row.date);
    ImGui::TableNextColumn();
    cell(row.time);
    ImGui::TableNextColumn();
    cell(row.call, false, true);
    ImGui::TableNextColumn();
    cell(row.frequency);
    ImGui::TableNextColumn();
    // Shortened to its column in a narrow card; the hover text is the file's.
    ui::fitted_label(row.mode, ui::TextLook{.wrap = false}, ImGui::GetContentRegionAvail().x);
    // Refers to the item drawn last, so it must directly follow the label. The "%s" keeps a % in a
    // file name from being read as a format.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", row.file.c_str());
    ImGui::TableNextColumn();
    if (small_button(row.button)) {
      // A stored part's name includes its subfolder, so joining it to the received folder leads to
      // the right place.
      const fs::path target = received / it->png;
      // The label itself decides the request and must stay identical to the one set in
      // `history_row`.
      if (row.button == "▶ Écouter")
        requests.play = target;
      else
        requests.open = target;
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", row.hint.c_str());
    ImGui::PopID();
  }
}

void history_table(const std::vector<records::Reception>& history, const fs::path& received,
                   HistoryRequests& requests) {
  // 12 px between columns, 4 between rows.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6.0f, 2.0f));
  // EndTable may only be called when BeginTable returned true.
  if (ImGui::BeginTable("drm-history-table", 6, ImGuiTableFlags_RowBg)) {
    history_rows(history, received, requests);
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

void history_card(const std::vector<records::Reception>& history, const fs::path& received, HistoryRequests& requests) {
  if (history.empty()) {
    ui::label("Aucune réception enregistrée pour l’instant.", ui::TextLook{.colour = IM_COL32(160, 160, 160, 255)});
    return;
  }
  // At most 260 px high: the table's own height when shorter.
  const float rows = static_cast<float>(std::min(history.size(), kHistoryRowsShown) + 1);
  // Each row is a text line plus the 2 px of padding above and below. With 16 px lines, 3
  // receptions and the header take 4 × 20 + 8 = 88 px; from 13 rows on, the 260 px limit applies
  // and the list scrolls.
  const float height = std::min(260.0f, rows * (ImGui::GetTextLineHeight() + 4.0f) + 8.0f);
  // EndChild, unlike EndTable, is due even when BeginChild returns false.
  if (ImGui::BeginChild("drm-history-scroll", ImVec2(0.0f, height))) history_table(history, received, requests);
  ImGui::EndChild();
  if (small_button("Ouvrir le fichier d’historique")) (void)desktop::open_folder(history_path(received));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("historique.jsonl : une ligne par image reçue");
}

// The two requests are independent, and with neither set nothing happens. A picture that fails to
// load leaves the viewer as it was and only changes `rx_text`.
void carry_out_history_requests(DrmWorkshop& w, ui::GuiContext& ctx, const HistoryRequests& requests) {
  if (requests.play) play_voice_message(w, *requests.play);
  if (!requests.open) return;
  const fs::path& path = *requests.open;
  if (path.string().ends_with(".png")) {
    auto picture = load_received_picture(path);
    if (!picture) {
      w.rx_text = fmt::format("Image introuvable : {}", picture.error());
      return;
    }
    show_picture_view(w, ctx, path, *picture);
    return;
  }
  // A received file is never handed to the program of its type: its folder opens.
  if (auto opened = desktop::open_folder(path.parent_path()); !opened)
    w.rx_text = fmt::format("Fichier introuvable : {}", opened.error());
}

}  // namespace drm_workshop
