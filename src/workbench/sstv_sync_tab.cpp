// The workbench's "Synchro" tab: the sync view and its drags, the clock settings with the
// calibration per input device, the measured drift and per-line sync plot, and the retouched picture.
#include <algorithm>
#include <bit>
#include <cfloat>

#include <fmt/format.h>

#include "library/received_pictures.hpp"
#include "library/slant_phase.hpp"
#include "ui/widgets.hpp"
#include "workbench/sstv_workbench.hpp"

#include <imgui_stdlib.h>

using namespace ui;

namespace sstv_workbench {

namespace {

// Limits in picture pixels, the same for a drag on the view and for the sliders, so both reach the
// same range.
constexpr float kPhaseLimit = 320.0f;
constexpr float kSlantLimit = 160.0f;
constexpr float kPlotHeight = 105.0f;
// Negative because screen y grows downwards: a positive offset is drawn above the centre. At +15
// ms the shift is -40.5 px, inside the 52.5 px half height of the plot.
constexpr float kPxPerMs = -2.7f;
constexpr ImU32 kPlotFill = palette::kSlantFill;
constexpr ImU32 kGridLine = palette::kSlantGridLine;
constexpr ImU32 kGrey = palette::kPlotLegend;
constexpr ImU32 kMeasured = palette::kSlantMeasured;
constexpr ImU32 kEstimated = palette::kSlantEstimated;
constexpr ImU32 kPlaneLine = palette::kSyncPlaneLine;

// Floats enter the key as bit patterns, so two keys match on exactly the same values, without
// tolerance. The revision makes the key change when the decoder draws more of the picture, even if
// phase and slant stay put.
CorrectionKey key_of(const SstvRxState& rx) {
  return {rx.picture.revision, std::bit_cast<std::uint32_t>(rx.phase), std::bit_cast<std::uint32_t>(rx.slant)};
}

// Rebuilds `texture` from `make` when it is missing or its key is not the current one.
template <class Make>
void refresh(SstvRxState& rx, ui::GuiContext& gui, const char* name, std::optional<ui::GuiTexture>& texture,
             std::optional<CorrectionKey>& key, Make make) {
  // The key is taken before the picture is made and stored after the upload, so a texture is
  // redone once per change and not on each frame.
  const CorrectionKey now = key_of(rx);
  if (texture && key == now) return;
  // The reference serves both kinds of maker: a picture returned by value lives until the end of
  // the function, and one returned by reference is not copied.
  const sstv::RgbPicture& picture = make();
  // Nothing to show: texture and key go together, so the next frame tries again instead of keeping
  // an old image.
  if (picture.empty()) {
    texture.reset();
    key.reset();
    return;
  }
  texture = sstv_library::upload_texture(gui, name, picture);
  key = now;
}

// The corrected copy shared by both textures, made again when a drag or a slider has moved phase or
// slant since.
class Corrected {
 public:
  // Keeps a reference to the receive state, so the object must not outlive it; sync_tab makes one
  // per frame on its stack.
  explicit Corrected(const SstvRxState& rx) : rx_(rx) {}
  const sstv::RgbPicture& get() {
    // Computed on first use and then only when the key has moved. When the arrows or sliders
    // change a value between the two textures, the second caller gets a fresh copy, not the one
    // the view was built from.
    if (!picture_ || key_ != key_of(rx_)) {
      picture_ = corrected_picture(rx_);
      key_ = key_of(rx_);
    }
    return *picture_;
  }

 private:
  const SstvRxState& rx_;
  std::optional<sstv::RgbPicture> picture_;
  // Means something only once picture_ is set, which is why get() tests picture_ first.
  CorrectionKey key_;
};

// An invisible button catches the mouse and the image is painted over its rectangle, so a drag
// that began on the view goes on when the pointer leaves it.
void sync_view(SstvRxState& rx, ui::GuiContext& gui, Corrected& corrected) {
  const ImVec2 size(std::min(ImGui::GetContentRegionAvail().x, 700.0f), 220.0f);
  ImGui::InvisibleButton("##sync-view", size);
  probe::record("##sync-view");
  if (ImGui::IsItemActive() && rx.picture.lines > 0 && size.x > 0) {
    // The view shows three planes side by side, so its width stands for three picture widths. With
    // a 320 px picture in a 700 px view, 10 px of mouse travel give 10 * 320 * 3 / 700, about 13.7
    // picture pixels, and the image follows the pointer.
    const float moved = ImGui::GetIO().MouseDelta.x * static_cast<float>(rx.picture.width) * 3.0f / size.x;
    if (moved != 0.0f) {
      if (rx.drag_slant)
        rx.slant = std::clamp(rx.slant + moved, -kSlantLimit, kSlantLimit);
      else
        rx.phase = std::clamp(rx.phase + moved, -kPhaseLimit, kPhaseLimit);
    }
  }
  // Built after the drag, so that the view and the retouched picture share this frame's copy.
  refresh(rx, gui, "sync-planes", rx.sync_texture, rx.sync_key,
          [&] { return sync_planes_image(corrected.get(), rx.picture.lines); });
  // The last item must still be the invisible button here; a widget added between the two would
  // move the drawing.
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (rx.sync_texture)
    dl->AddImage(rx.sync_texture->id(), a, b);
  else
    dl->AddRectFilled(a, b, IM_COL32(0, 0, 0, 255));
  // Marks the left edge of each plane, at 0, 1/3 and 2/3 of the width. Rounding down and adding
  // 0.5 centres the 1 px line on a pixel column, which keeps it sharp.
  for (int i = 0; i < 3; ++i) {
    const float x = std::floor(a.x + size.x * static_cast<float>(i) / 3.0f) + 0.5f;
    dl->AddLine(ImVec2(x, a.y), ImVec2(x, b.y), kPlaneLine, 1.0f);
  }
}

void selectable(std::string_view text, bool selected, const std::function<void()>& on_click) {
  const std::string shown = display_text(text);
  // The size is that of the text, because a selectable otherwise fills the rest of the row and
  // leaves no room for what follows on the same line.
  if (ImGui::Selectable(shown.c_str(), selected, 0, ImGui::CalcTextSize(shown.c_str()))) on_click();
  probe::record(text);
}

void drag_target_row(SstvRxState& rx) {
  selectable("Phase", !rx.drag_slant, [&] { rx.drag_slant = false; });
  ImGui::SameLine();
  selectable("Slant / inclinaison", rx.drag_slant, [&] { rx.drag_slant = true; });
  // Chosen after the two selectables, so a click on one of them already redirects the arrows in
  // this frame. The reference lets the arrows change the receive state directly.
  float& value = rx.drag_slant ? rx.slant : rx.phase;
  ImGui::SameLine();
  if (button("◀")) value -= 1.0f;
  ImGui::SameLine();
  if (button("▶")) value += 1.0f;
  ImGui::SameLine();
  if (button("Remise à zéro de l’aperçu")) rx.phase = rx.slant = 0.0f;
}

// Edits a copy and writes it back through the setter on each frame, clamped first: a stored 6200
// ppm is passed on as 5000. The reset and the measured value come after that write, so a click on
// them has the last word.
void manual_clock_row(const SstvRxState& rx, station::Station& profile) {
  label("Correction manuelle", TextLook{.wrap = false});
  ImGui::SameLine();
  double ppm = profile.sstv_clock_ppm;
  constexpr double kMin = -5000.0, kMax = 5000.0;
  ImGui::SetNextItemWidth(140);
  ImGui::DragScalar("##clock-ppm", ImGuiDataType_Double, &ppm, 1.0f, &kMin, &kMax, "%.1f ppm",
                    ImGuiSliderFlags_AlwaysClamp);
  probe::record("##clock-ppm");
  profile.set_sstv_clock_ppm(std::clamp(ppm, kMin, kMax));
  ImGui::SameLine();
  if (button("Remettre à zéro")) profile.set_sstv_clock_ppm(0.0);
  if (const auto measured = rx.picture.clock_ppm) {
    ImGui::SameLine();
    if (button(fmt::format("Utiliser {:+.1f} ppm", *measured)))
      profile.set_sstv_clock_ppm(std::clamp(*measured, kMin, kMax));
  }
}

// Greyed while a worker runs, because start_sstv_rx copies these values into the parameters once;
// a change made meanwhile would not reach the worker.
void clock_group(const SstvRxState& rx, station::Station& profile) {
  ImGui::BeginDisabled(rx.running());
  checkbox("Correction automatique de l’horloge par les synchros reçues", profile.sstv_auto_clock);
  manual_clock_row(rx, profile);
  ImGui::EndDisabled();
}

void sync_offset_plot(const std::vector<sstv::SyncOffset>& records) {
  const float width = ImGui::GetContentRegionAvail().x;
  // Reserves the space in the layout; all that follows is painted into its rectangle and takes no
  // part in the layout.
  ImGui::Dummy(ImVec2(width, kPlotHeight));
  probe::record("##sync-plot");
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, kPlotFill, 5.0f);
  const float centre = (a.y + b.y) / 2;
  constexpr float kLabelSize = 11.0f;
  ImFont* font = font_for(kLabelSize, false);
  const std::pair<float, const char*> grid[] = {{-15.0f, "−15 ms"}, {0.0f, "0 ms"}, {15.0f, "+15 ms"}};
  for (const auto& [v, text] : grid) {
    // Uses the same centre and scale as sync_plot_dots, so that the lines and the dots agree. Text
    // stays left of the lines, which begin at 55 px, and the dots begin at 60 px.
    const float y = centre + kPxPerMs * v;
    dl->AddLine(ImVec2(a.x + 55, y), ImVec2(b.x - 6, y), kGridLine, 1.0f);
    const ImVec2 extent = font->CalcTextSizeA(kLabelSize, FLT_MAX, 0, text);
    const ImVec2 at(a.x + 4, y - extent.y / 2);
    dl->AddText(font, kLabelSize, at, kGrey, text);
    probe::record(text, probe::Rect{at, ImVec2(at.x + extent.x, at.y + extent.y)});
  }
  // There is one dot per record in the same order, so the index also finds the record that gives
  // the colour.
  const auto dots = sync_plot_dots(records, a, b);
  for (std::size_t i = 0; i < dots.size(); ++i)
    dl->AddCircleFilled(dots[i], 2.0f, records[i].measured ? kMeasured : kEstimated);
}

// These sliders move the same phase and slant as the drag on the sync view, so either control
// shows what the other one did.
void retouch_sliders(SstvRxState& rx) {
  ImGui::BeginDisabled(rx.picture.lines == 0);
  ImGui::SliderFloat("Position (px)", &rx.phase, -kPhaseLimit, kPhaseLimit, "%.1f", ImGuiSliderFlags_AlwaysClamp);
  probe::record("Position (px)");
  ImGui::SliderFloat("Inclinaison (px)", &rx.slant, -kSlantLimit, kSlantLimit, "%.1f", ImGuiSliderFlags_AlwaysClamp);
  probe::record("Inclinaison (px)");
  if (button("Réinitialiser")) rx.phase = rx.slant = 0.0f;
  ImGui::EndDisabled();
}

void correction_buttons(SstvRxState& rx, const Linked& linked) {
  ImGui::SetNextItemWidth(350);
  ImGui::InputText("##sync-export", &rx.export_path);
  probe::record("##sync-export");
  ImGui::SameLine();
  if (button("Exporter la correction")) {
    // Computed anew at the click, from the values as they stand then, and independent of the copy
    // held for the textures.
    const sstv::RgbPicture corrected = corrected_picture(rx);
    if (corrected.empty())
      rx.status = "Export : aucune image";
    else
      export_picture(rx, linked.library, corrected);
  }
  ImGui::SameLine();
  if (button("Correction vers template")) {
    // Not const, because the composer takes it over by move. An empty picture leaves both the send
    // background and the template editor as they were.
    sstv::RgbPicture corrected = corrected_picture(rx);
    if (!corrected.empty()) {
      sstv_composer::set_send_background(linked.composer, std::move(corrected));
      linked.view.template_editor_open = true;
    }
  }
}

// The maker's explicit reference return type avoids a copy of the whole picture, which a plain
// lambda would make by returning a value.
void retouched_picture(SstvRxState& rx, const Linked& linked, ui::GuiContext& gui, Corrected& corrected) {
  refresh(rx, gui, "rx-corrected", rx.corrected_texture, rx.corrected_key,
          [&]() -> const sstv::RgbPicture& { return corrected.get(); });
  if (rx.corrected_texture) {
    const auto& p = rx.picture;
    const float w = std::min(ImGui::GetContentRegionAvail().x, 640.0f);
    // The smaller ratio fits the picture in 640 by 350 without distortion. For 320 by 256 the
    // ratios are 2.0 and about 1.37, so the height decides and it is drawn about 437 by 350.
    const float scale = std::min(w / static_cast<float>(p.width), 350.0f / static_cast<float>(p.height));
    ImGui::Image(rx.corrected_texture->id(),
                 ImVec2(static_cast<float>(p.width) * scale, static_cast<float>(p.height) * scale));
    probe::record("##rx-corrected");
  }
  correction_buttons(rx, linked);
}

}  // namespace

// Turns the drift into Hz at the picture's sample rate: +20 ppm at 48000 Hz is 20 * 48000 / 1e6 =
// 0.96 Hz, giving a true rate of 48000.96 Hz. Without a measure or a sample rate, the waiting text
// is returned.
std::string clock_line(const sstv::RxPicture& picture) {
  if (!picture.clock_ppm || picture.sample_rate == 0) return "Horloge : mesure en attente de synchros fiables";
  const double p = *picture.clock_ppm, r = picture.sample_rate;
  return fmt::format("Horloge : {:+.2f} Hz ({:+.0f} ppm) · {:.2f} Hz", p * r / 1e6, p, r * (1 + p / 1e6));
}

// Spreads the records evenly from 60 px after the left edge to 10 px before the right one. In a
// plot 470 px wide, five records land at 60, 160, 260, 360 and 460. No records give no dots.
std::vector<ImVec2> sync_plot_dots(const std::vector<sstv::SyncOffset>& records, ImVec2 min, ImVec2 max) {
  std::vector<ImVec2> dots;
  const float centre = (min.y + max.y) / 2;
  // Counting at least two records keeps the divisor at 1 or more: one record would divide by zero,
  // and none would wrap the unsigned subtraction.
  const float span = static_cast<float>(std::max<std::size_t>(records.size(), 2) - 1);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const float x = min.x + 60 + static_cast<float>(i) / span * (max.x - min.x - 70);
    // An estimated sync has no measured offset to show, so it sits on the centre line. A measured
    // one is held to 17 ms, 45.9 px from the centre, which keeps its dot inside the plot.
    const float v = records[i].measured ? std::clamp(records[i].offset_ms, -17.0f, 17.0f) : 0.0f;
    dots.emplace_back(x, centre + kPxPerMs * v);
  }
  return dots;
}

// Records which device the value belongs to, then loads it. A device with no stored calibration
// gets 0 and does not inherit the previous one's correction.
void load_clock_calibration(station::Station& profile) {
  profile.sstv_clock_device = profile.input;
  const auto stored = profile.sstv_clock_calibrations.find(profile.input);
  profile.set_sstv_clock_ppm(stored != profile.sstv_clock_calibrations.end() ? stored->second : 0.0);
}

// Does nothing while a worker runs, so the clock setting stays put until the stop; the change of
// device is then picked up by the next call.
void follow_clock_device(const SstvRxState& rx, station::Station& profile) {
  if (!rx.running() && profile.input != profile.sstv_clock_device) load_clock_calibration(profile);
}

// Works on a converted copy, so the decoder's picture is left as received. Callers must expect an
// empty picture, which is returned when the conversion yields nothing.
sstv::RgbPicture corrected_picture(const SstvRxState& rx) {
  auto rgb = sstv_library::rgb_image_from_decoder(rx.picture);
  if (!rgb || rgb->empty()) return {};
  return sstv_library::apply_slant_phase(rgb->width, rgb->height, rx.phase, rx.slant, *rgb);
}

// Lays the red, green and blue channels side by side as grey images in a picture three times as
// wide. Rows not yet received stay black, and so does the whole result when the pixel buffer is
// shorter than its dimensions say.
sstv::RgbPicture sync_planes_image(const sstv::RgbPicture& corrected, std::size_t lines) {
  const std::size_t w = corrected.width, h = corrected.height;
  sstv::RgbPicture out{w * 3, h, std::vector<std::uint8_t>(w * 3 * h * 3, 0)};
  if (corrected.rgb.size() < w * h * 3) return out;
  const std::size_t rows = std::min(lines, h);
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* src = corrected.pixel(0, y);
    std::uint8_t* dst = out.pixel(0, y);
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t x = 0; x < w; ++x) {
        const std::uint8_t v = src[x * 3 + c];
        // Channel c starts c * w pixels to the right: with w = 320, the green value of column 10
        // goes to column 330, byte 990 of the row.
        std::uint8_t* px = dst + (c * w + x) * 3;
        px[0] = px[1] = px[2] = v;
      }
  }
  return out;
}

// The order matters: the view handles its drag first, then the arrows and sliders may change the
// values again, and the retouched picture is drawn last, so it shows this frame's final
// correction.
void sync_tab(SstvRxState& rx, const Linked& linked, station::Station& profile, ui::GuiContext& gui) {
  const auto& p = rx.picture;
  Corrected corrected(rx);
  label("Synchronisation et inclinaison", heading_look());
  label("Vue synchro · canaux R / G / B en niveaux de gris", small_look());
  label(clock_line(p));
  sync_view(rx, gui, corrected);
  drag_target_row(rx);
  label(
      "Glisser horizontalement sur l’image pour corriger le réglage choisi. Corrections visibles dans l’aperçu "
      "couleur et l’export ci-dessous.",
      small_look());
  separator();
  label("Après la première synchro, le décodeur continue sur l’horloge pendant les coupures.");
  checkbox("Auto slant : redresser l’image au fur et à mesure", profile.sstv_auto_slant);
  hover_text(
      "Les synchros reçues donnent la vraie cadence de l’émetteur : toute l’image est redessinée bien droite, "
      "toutes les 8 lignes et à la fin.");
  clock_group(rx, profile);
  label("Ces réglages s’appliquent au prochain démarrage RX. L’étalonnage est mémorisé pour chaque entrée audio.",
        small_look());
  // Stores the setting under the input device's name on each idle frame, so there is no separate
  // save step. Without a chosen device there is no name to file it under.
  if (!rx.running() && !profile.input.empty()) {
    // A stop in this frame may come before the frame's device check: the value must be this device's.
    follow_clock_device(rx, profile);
    profile.set_clock_calibration(profile.input, profile.sstv_clock_ppm);
  }
  const std::string drift = p.clock_ppm ? fmt::format("{:+.1f} ppm", *p.clock_ppm) : "en attente de 5 synchros";
  label(fmt::format("Dérive mesurée : {} · décalage audio compensé : {:+.1f} Hz", drift, p.tuning_offset_hz));
  label(
      fmt::format("{} synchros estimées · {} récupérées par intégration d’énergie", p.estimated_syncs, p.timed_syncs));
  label("Écart de synchro par ligne : centre = horloge attendue · jaune = position estimée ou intégrée", small_look());
  sync_offset_plot(p.sync_offsets);
  separator();
  label("Retoucher l’image reçue", heading_look());
  label("Décalage horizontal et inclinaison : aperçu et export corrigés. L’original RX est conservé.", small_look());
  retouch_sliders(rx);
  if (p.lines > 0) retouched_picture(rx, linked, gui, corrected);
}

}  // namespace sstv_workbench
