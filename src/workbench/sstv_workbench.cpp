/*
 * Draws the SSTV workbench and turns its clicks into changes of the reception state, the composer,
 * the library and the profile. register_panels hooks the drawing into the application's slots;
 * rx_window then draws a frame from top to bottom: reception controls, state, progress, tab bar,
 * the chosen tab and last the library's windows. A control's effect is therefore seen by whatever
 * is drawn after it in the same frame. Values of the profile reach the reception through update,
 * which has to be called for an edit to take effect. Failures are reported as text in rx.status,
 * shown under the tab until something replaces it.
 */
#include "workbench/sstv_workbench.hpp"

#include <algorithm>
#include <cfloat>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "composer/clipart_gallery.hpp"
#include "composer/compose_canvas.hpp"
#include "composer/library_side_panels.hpp"
#include "composer/mosaic.hpp"
#include "composer/pending_targets.hpp"
#include "composer/photo_import_rows.hpp"
#include "composer/sstv_reply.hpp"
#include "composer/template_editor.hpp"
#include "core/gain.hpp"
#include "core/text.hpp"
#include "image/image_export.hpp"
#include "library/gallery_grid.hpp"
#include "library/gallery_storage.hpp"
#include "library/gallery_windows.hpp"
#include "library/replay_window.hpp"
#include "library/rx_gallery_panel.hpp"
#include "sstv/sstv_modes.hpp"
#include "ui/detachable_window.hpp"
#include "ui/widgets.hpp"
#include "workbench/reply_window.hpp"
#include "workbench/rx_strip.hpp"
#include "workbench/sstv_frequency_tab.hpp"
#include "workbench/sstv_monitors.hpp"
#include "workbench/sstv_qso.hpp"
#include "workbench/sstv_reception.hpp"
#include "workbench/sstv_settings_tab.hpp"
#include "workbench/sstv_tx_panel.hpp"

using namespace ui;

namespace sstv_workbench {

namespace fs = std::filesystem;

namespace {

constexpr ImU32 kActiveGreen = IM_COL32(144, 238, 144, 255);
constexpr ImU32 kGrey = IM_COL32(160, 160, 160, 255);
constexpr ImU32 kYellow = IM_COL32(255, 255, 0, 255);
constexpr ImU32 kPlaceholderFill = IM_COL32(7, 15, 25, 255);
// Serves as the list's first entry and as the label mode_choice_label falls back to.
constexpr const char* kAuto = "Auto · VIS";

// The width ImGui gives a checkbox: a square of frame height, the inner spacing and the text. The
// text is passed on as a C string, so the view must end at a terminating null, as a literal does.
float checkbox_width(std::string_view text) {
  return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(text.data()).x;
}

// A button drawn disabled unless `enabled`; true on a click of an enabled one.
bool button_if(bool enabled, std::string_view text) {
  ImGui::BeginDisabled(!enabled);
  // The button call stands before the test, so the button is drawn even when it is disabled.
  const bool clicked = button(text) && enabled;
  ImGui::EndDisabled();
  return clicked;
}

// Edits profile.sstv_mode_vis, where no value means automatic detection. It starts nothing itself:
// rx_controls compares the value with the one from before and restarts a live reception.
void mode_list(station::Station& profile, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const std::string preview = display_text(mode_choice_label(profile.sstv_mode_vis));
  ImGui::SetNextItemWidth(185);
  const bool open = ImGui::BeginCombo("##rx-mode", preview.c_str());
  // Once the combo is open, ImGui's current window is the popup, so the rectangle is built from
  // the position taken before it.
  probe::record("##rx-mode", probe::Rect{at, ImVec2(at.x + 185, at.y + ImGui::GetFrameHeight())});
  if (open) {
    if (ImGui::Selectable(kAuto, !profile.sstv_mode_vis)) profile.sstv_mode_vis.reset();
    probe::record(kAuto);
    for (const auto& mode : sstv_modes::MODES) {
      const std::string name(mode.name);
      if (ImGui::Selectable(name.c_str(), profile.sstv_mode_vis == mode.vis)) profile.sstv_mode_vis = mode.vis;
      probe::record(name);
    }
    ImGui::EndCombo();
  } else {
    // Asked only while the list is closed, when the last item is still the combo itself and not an
    // entry of the popup.
    hover_text_even_disabled(
        "Auto : mode lu dans le VIS, ou reconnu par ses synchros si le VIS est manqué. Un mode choisi est imposé.");
  }
  ImGui::EndDisabled();
}

void state_row(const SstvRxState& rx, bool running) {
  row("rx-state", [&](Row& r) {
    const TextLook pill{.colour = running ? kActiveGreen : kGrey, .strong = true, .wrap = false};
    const std::string_view text = running ? "● Réception active" : "● Réception arrêtée";
    r.next(text_size(text, pill).y);
    label(text, pill);
    if (!rx.picture.status.empty()) {
      const TextLook look{.wrap = false};
      r.next(text_size(rx.picture.status, look).y);
      // The status takes what is left of the line, but at least 40 pixels, so a narrow window
      // still shows part of it.
      fitted_label(rx.picture.status, look, std::max(40.0f, ImGui::GetContentRegionAvail().x));
    }
  });
}

void progress_bar(const SstvRxState& rx) {
  const auto& p = rx.picture;
  // A height of zero, before any picture, is replaced by 1 so that the bar shows 0 instead of
  // dividing by zero.
  const float fraction =
      static_cast<float>(static_cast<double>(p.lines) / static_cast<double>(std::max<std::size_t>(p.height, 1)));
  const std::string text = progress_text(p.lines, p.height);
  ImGui::ProgressBar(fraction, ImVec2(-FLT_MIN, 0), text.c_str());
  probe::record(text);
}

void tab_bar(SstvRxState& rx) {
  Flow flow;
  for (const WorkbenchTab tab : kTabs) {
    const std::string shown = display_text(tab_label(tab));
    const ImVec2 size = ImGui::CalcTextSize(shown.c_str());
    // Flow starts a new line when the next tab does not fit, so the width has to be announced
    // before the tab is drawn.
    flow.next(size.x + ImGui::GetStyle().ItemSpacing.x);
    ImGui::PushID(static_cast<int>(tab));
    // The explicit size keeps a tab as wide as its text; a Selectable without one would fill the
    // rest of the line and leave no room for the next.
    if (ImGui::Selectable(shown.c_str(), rx.tab == tab, 0, size)) rx.tab = tab;
    ImGui::PopID();
    probe::record(tab_label(tab));
  }
}

// Reserves the picture's place with an empty item and paints over it through the draw list, which
// leaves the layout untouched.
void placeholder(float width) {
  ImGui::Dummy(ImVec2(width, 310));
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, kPlaceholderFill, 8);
  constexpr float kSize = 20;
  ImFont* font = font_for(kSize, false);
  const std::string lines[] = {display_text("En attente d’une image SSTV"),
                               display_text("Choisir l’entrée audio puis démarrer RX")};
  const float line_height = font->CalcTextSizeA(kSize, FLT_MAX, 0, "A").y;
  // Starting one line height above the middle centres the two lines: in a box from 0 to 310 with
  // lines of 20 they begin at 135 and 155 and end at 175. A third line would need another start.
  float y = (a.y + b.y) / 2 - line_height;
  for (const auto& line : lines) {
    const float w = font->CalcTextSizeA(kSize, FLT_MAX, 0, line.c_str()).x;
    const ImVec2 at((a.x + b.x) / 2 - w / 2, y);
    dl->AddText(font, kSize, at, kGrey, line.c_str());
    probe::record(line, probe::Rect{at, ImVec2(at.x + w, y + line_height)});
    y += line_height;
  }
}

// The compose canvas of the picture to send; a picture it renders anew goes to the transmit side.
// While a picture is on the air the canvas shows it with its progress line. Under it the transmit
// mode and identification section and the transmit panel.
void send_column(SstvRxState& rx, const Linked& linked, sstv_tx_ui::SstvTxPanel& tx, station::Station& profile,
                 bool rig_command_running, ui::GuiContext& gui) {
  // Stays empty unless there is a texture with a width, and the canvas then shows the composition
  // as usual.
  std::optional<sstv_compose_canvas::OnAir> on_air;
  if (rx.tx_progress && rx.tx_progress->texture && rx.tx_progress->texture->width > 0) {
    const auto& t = *rx.tx_progress->texture;
    on_air = sstv_compose_canvas::OnAir{t.id, static_cast<float>(t.width), static_cast<float>(t.height),
                                        rx.tx_progress->fraction};
  }
  // The canvas's menus open the library windows through the shared gallery view.
  if (auto fresh = sstv_compose_canvas::show_compose_canvas(linked.composer, linked.library, linked.qso.current_contact,
                                                            on_air, gui, &linked.view))
    sstv_tx_ui::take_composition(tx, *fresh);
  sstv_workbench::tx_mode_panel(tx, profile);
  sstv_workbench::tx_side_panel(tx, profile, rig_command_running);
}

void signal_tab(SstvRxState& rx) {
  label("Signal reçu · spectre et cascade", heading_look());
  spectrum::SpectrumFrame frame;
  frame.bins_db = rx.bins;
  frame.bin_hz = rx.bin_width;
  frame.rms_dbfs = rx.level;
  frame.peak_dbfs = rx.peak;
  frame.clipped = rx.clipping;
  sstv_monitors::spectrum_panel(frame, rx.running());
  separator();
  label("Cascade audio · 0 à 3 500 Hz · signal récent en haut");
  // The texture exists only once the reception has produced a waterfall; until then a hint takes
  // its place.
  if (rx.waterfall_texture) {
    ImGui::Image(*rx.waterfall_texture, ImVec2(ImGui::GetContentRegionAvail().x, 230));
    probe::record("##waterfall");
  } else {
    label("Démarrer la réception pour afficher la cascade.");
  }
  label("1200 Hz : synchro · 1500 à 2300 Hz : information d’image. Éviter la saturation de l’entrée.", small_look());
  label(fmt::format("Fréquence d’échantillonnage : {} Hz", rx.picture.sample_rate));
}

// Built anew at each call from the current contact and pass context, so edits to either are in the
// picture that is sent.
sstv_library::PictureToSend to_send(const Linked& linked) {
  return sstv_reply::picture_to_send(linked.composer, linked.library, linked.qso.current_contact,
                                     linked.qso.pass_context);
}

// The library's detachable windows, with the composer's fields they change and the composer's
// contents of the windows.
bool gallery_windows(const Linked& linked, ui::GuiContext& gui) {
  // Links the library's windows to the composer and returns whether a window asks to go back to
  // the first tab. The window bodies capture local variables by reference, so they may be called
  // only during this call.
  auto& composer = linked.composer;
  auto& library = linked.library;
  auto& view = linked.view;
  const sstv_library::PictureToSend target = to_send(linked);
  // The windows see the waiting frame only while it is still that frame; their reset drops it.
  std::optional<std::size_t> awaited = sstv_composer::live_frame_target(composer);
  const sstv_galleries::ComposerLinks links{awaited, [&composer] { composer.clipart_swap.reset(); }};
  const sstv_galleries::WindowBodies bodies{
      .import_panel = [&] { sstv_composer::import_picture(library); },
      .photos_gallery = [&] { return sstv_composer::photos_side_panel(composer, library, view, gui, target); },
      .template_gallery = [&] { return sstv_composer::templates_side_panel(composer, library, view, gui); },
      .cliparts_gallery = [&] { sstv_cliparts::show_clipart_gallery(composer, library, view, gui); },
      .mosaic = [&] { sstv_composer::show_mosaic_editor(composer, library, view, gui, target); },
      .reply_pick =
          [&](bool& picked) { sstv_composer::received_side_panel(composer, library, view, gui, target, picked); },
      .template_editor =
          [&] {
            sstv_template_tools::EditorLinks editor{
                linked.qso.current_contact,
                [&linked] { sstv_qso::save_contacts(linked.qso, linked.library, linked.composer); }};
            editor.view = &view;
            sstv_composer::new_template_panel(composer, library, editor, gui);
          },
  };
  const bool changed = sstv_galleries::show_gallery_windows(library, view, gui, target, links, bodies);
  // Empty here either because the waiting frame had already gone stale or because a window dropped
  // it; in both cases the composer's own note must go too, or it would point at the wrong frame
  // later.
  if (!awaited) composer.frame_awaiting_picture.reset();
  return changed;
}

// Draws the chosen tab. The gallery, replay and reply tabs return true when the user has picked
// something to send, and the workbench then goes back to the tab with the compose canvas.
void tab_content(SstvRxState& rx, const Linked& linked, sstv_tx_ui::SstvTxPanel& tx, station::Station& profile,
                 bool rig_command_running, ui::GuiContext& gui) {
  switch (rx.tab) {
    case WorkbenchTab::Receive:
      columns(2, [&](int column) {
        if (column == 0)
          current_picture_panel(rx, linked, profile);
        else
          send_column(rx, linked, tx, profile, rig_command_running, gui);
      });
      break;
    case WorkbenchTab::Sync: sync_tab(rx, linked, profile, gui); break;
    case WorkbenchTab::Signal: signal_tab(rx); break;
    case WorkbenchTab::Settings: settings_tab(rx, linked.library, tx, profile); break;
    // The tab is told whether a transmission is engaged, which includes a PTT release still
    // waiting for confirmation.
    case WorkbenchTab::Frequencies: frequencies_tab(rx, profile, sstv_tx_ui::engaged(tx)); break;
    case WorkbenchTab::Gallery: {
      if (button("⧉ Ouvrir la galerie dans une fenêtre séparée")) {
        // The entry at index 1 is taken to be the reception gallery, so reordering that table
        // would detach another window than the one opened below.
        ui::set_window_detached(gui, sstv_galleries::kWindows[1].key, true);
        linked.view.rx_gallery_open = true;
      }
      hover_text_even_disabled("Une vraie fenêtre, à glisser sur un autre écran ; la réception continue ici");
      if (sstv_library::photo_gallery_panel(linked.library, linked.view, gui, to_send(linked),
                                            [&] { sstv_composer::import_picture(linked.library); }))
        rx.tab = WorkbenchTab::Receive;
      break;
    }
    case WorkbenchTab::Replay:
      if (sstv_galleries::replay_window(linked.library, linked.view, gui, to_send(linked),
                                        std::chrono::steady_clock::now()))
        rx.tab = WorkbenchTab::Receive;
      break;
    case WorkbenchTab::Reply:
      if (sstv_reply::reply_window(linked.library, linked.view, linked.composer, linked.qso, gui))
        rx.tab = WorkbenchTab::Receive;
      break;
    case WorkbenchTab::Fusion: sstv_fusion::fusion_window(linked.fusion, linked.library, gui); break;
  }
}

}  // namespace

// These labels are also the names recorded for the tests by tab_bar. The switch has no default, so
// a compiler can warn about a tab added without a label; a value outside the enumeration gives an
// empty text.
std::string_view tab_label(WorkbenchTab tab) {
  switch (tab) {
    case WorkbenchTab::Receive: return "RX + image à envoyer";
    case WorkbenchTab::Sync: return "Synchro";
    case WorkbenchTab::Signal: return "Signal audio";
    case WorkbenchTab::Gallery: return "Galerie RX";
    case WorkbenchTab::Settings: return "Réglages";
    case WorkbenchTab::Replay: return "Rejouer une réception";
    case WorkbenchTab::Reply: return "Répondre à un OM";
    case WorkbenchTab::Fusion: return "Fusion multi-passages";
    case WorkbenchTab::Frequencies: return "Fréquences SSTV";
  }
  return "";
}

// Copies the profile's gain and slant setting into the values shared with the reception. The gain
// is edited in decibels and converted here, so the reception does not see the profile's unit.
void update(SstvRxState& rx, const station::Station& profile) {
  rx.shared.gain->store(core::receive_gain_from_db(profile.sstv_rx_gain_db));
  rx.shared.auto_slant->store(profile.sstv_auto_slant);
}

// The draw functions keep references to the reception state, the transmit panel and the profile,
// which must outlive the registry's panels. linked is copied into them, but the objects it refers
// to must live as long.
void register_panels(ui::PanelRegistry& panels, SstvRxState& rx, Linked linked, sstv_tx_ui::SstvTxPanel& tx,
                     station::Station& profile, const bool& rig_command_running) {
  using ui::Page;
  namespace slots = ui::slots;
  panels.add({.page = Page::SstvWorkshop, .slot = std::string(slots::kRxStrip), .draw = [&rx](ui::GuiContext&) {
                rx_strip::draw_rx_strip(rx);
              }});
  panels.add({.page = Page::SstvWorkshop,
              .slot = std::string(slots::kInputGain),
              .draw = [&rx, &profile](ui::GuiContext&) { rx_strip::draw_input_gain(profile.sstv_rx_gain_db, rx); }});
  panels.add(
      {.page = Page::SstvWorkshop, .slot = std::string(slots::kCorrespondent), .draw = [&rx, linked](ui::GuiContext&) {
         sstv_qso::commit_contact_edit(linked.qso, linked.library, linked.composer);
       }});
  // The rig flag is captured by reference so that each frame sees its present value; a copy would
  // stay as it was at registration.
  panels.add({.page = Page::SstvWorkshop,
              .slot = std::string(slots::kSstvWorkbench),
              .draw = [&rx, linked, &tx, &profile, &rig_command_running](ui::GuiContext& gui) {
                rx_window(rx, linked, tx, profile, gui, rig_command_running);
              }});
  // Registered without a page, so the PTT release row is not tied to the workshop: a radio that
  // may still be keyed has to be reachable from elsewhere too.
  panels.add({.page = std::nullopt, .slot = std::string(slots::kTransmitLines), .draw = [&tx](ui::GuiContext&) {
                sstv_tx_ui::retry_ptt_off(tx);
              }});
}

// The height is raised to at least 1, so the text before the first picture reads "0 / 0 lignes · 0
// %". With 77 of 256 lines the percentage is 30.08 and shows as 30.
std::string progress_text(std::size_t lines, std::size_t height) {
  const double percent = static_cast<double>(lines) * 100.0 / static_cast<double>(std::max<std::size_t>(height, 1));
  return fmt::format("{} / {} lignes · {:.0f} %", lines, height, percent);
}

// An identifier that the mode table does not know gets the same label as no choice.
std::string mode_choice_label(std::optional<std::uint8_t> vis) {
  if (vis)
    if (auto mode = sstv_modes::mode_by_vis(*vis)) return std::string(mode->name);
  return kAuto;
}

// Draws one frame of the workbench. The steps depend on their order: the clock device is followed
// before the controls read the state, and the library windows come last because they may switch
// the tab for the next frame.
void rx_window(SstvRxState& rx, const Linked& linked, sstv_tx_ui::SstvTxPanel& tx, station::Station& profile,
               ui::GuiContext& gui, bool rig_command_running) {
  // The composer's own callsign and locator default to the profile's.
  auto& variables = linked.qso.current_contact;
  // Filled in only when empty, so a callsign entered by hand stays, while one that was cleared is
  // replaced on the next frame.
  if (variables.callsign.empty()) variables.callsign = profile.callsign;
  if (variables.locator.empty()) variables.locator = profile.locator;
  follow_clock_device(rx, profile);

  const bool running = rx.running();
  // Taken before the controls are drawn, because the mode list writes straight into the profile
  // and rx_controls needs the old value to notice a change.
  const std::optional<std::uint8_t> mode_before = profile.sstv_mode_vis;

  ImGui::PushID("sstv-workbench");
  rx_controls(rx, linked, tx, profile, mode_before);
  state_row(rx, running);
  progress_bar(rx);
  separator();
  tab_bar(rx);
  separator();
  // The picture to send is rendered again when the first tab comes back.
  if (rx.tab != WorkbenchTab::Receive) linked.composer.preview_stamp.clear();
  tab_content(rx, linked, tx, profile, rig_command_running, gui);
  if (!rx.status.empty()) {
    separator();
    label(rx.status);
  }
  ImGui::PopID();

  // The request is used up as it is read, so closing the editor later is not undone. It comes
  // before the windows are drawn, which lets the editor open in this frame.
  if (std::exchange(linked.view.template_editor_request, false)) linked.view.template_editor_open = true;
  if (gallery_windows(linked, gui)) rx.tab = WorkbenchTab::Receive;
}

// The buttons wrap with the window's width, so each one announces its width to the flow before it
// is drawn.
void rx_controls(SstvRxState& rx, const Linked& linked, const sstv_tx_ui::SstvTxPanel& tx, station::Station& profile,
                 std::optional<std::uint8_t> mode_before) {
  const bool running = rx.running();
  const bool live = rx.listens_live();
  Flow flow;

  flow.next(185);
  // The mode can be chosen while stopped or listening live, but not during another kind of running
  // reception, which is not restarted for a new mode.
  mode_list(profile, !running || live);
  // A running live reception is started again so that it takes up the new mode. When stopped, the
  // choice just waits in the profile for the next start.
  if (live && profile.sstv_mode_vis != mode_before)
    sstv_reception::start_sstv_rx(rx, linked.library, profile, std::nullopt, std::nullopt);

  constexpr std::string_view kStart = "▶ Démarrer RX";
  flow.next(button_width(kStart));
  // Starting also waits for the transmit side: an unconfirmed PTT release keeps this disabled, as
  // does a profile without an audio input.
  if (button_if(!running && !sstv_tx_ui::engaged(tx) && !profile.input.empty(), kStart))
    sstv_reception::start_sstv_rx(rx, linked.library, profile, std::nullopt, std::nullopt);

  constexpr std::string_view kStop = "■ Arrêter RX";
  flow.next(button_width(kStop));
  if (button_if(running, kStop)) {
    sstv_reception::save_pending_receptions(rx, linked.library, profile);
    // Set after the save, so this text replaces whatever status the save left.
    rx.picture.status = "Réception arrêtée";
  }

  constexpr std::string_view kForce = "Démarrer sans VIS";
  flow.next(button_width(kForce));
  // The live state is read again because a mode change or a button above may have restarted or
  // stopped the reception since the first reading.
  const bool can_force = rx.listens_live() && profile.sstv_mode_vis.has_value();
  const bool forced = button_if(can_force, kForce);
  hover_text_even_disabled(can_force ? "Rejoindre une image déjà commencée dans le mode choisi"
                                     : "Choisir d’abord un mode (pas Auto) et démarrer RX. En Auto, une image prise en "
                                       "cours est reconnue seule par ses synchros.");
  if (forced) {
    // The unfinished picture has to be kept before the forced start is requested, since the new
    // picture takes its place. A complete one is left out here, and so is one without any line.
    if (profile.sstv_keep_partial && rx.picture.lines > 0 && !rx.picture.complete)
      keep_current_picture(rx, linked.library);
    // Only a flag is raised; the reception worker acts on it in its own time, and without a worker
    // the click has no effect.
    if (rx.worker) rx.worker->reception.force_start->store(true);
  }

  const std::pair<std::string_view, bool*> galleries[] = {{"Galerie RX", &linked.view.rx_gallery_open},
                                                          {"Galerie templates", &linked.view.template_gallery_open},
                                                          {"Galerie photos", &linked.view.photos_gallery_open}};
  for (const auto& [text, open] : galleries) {
    flow.next(button_width(text));
    ImGui::PushID(open);
    // The buttons only open: a window that is already open stays open, and closing is left to the
    // window itself.
    if (button(text)) *open = true;
    ImGui::PopID();
  }
}

void picture_header(SstvRxState& rx, const Linked& linked, station::Station& profile) {
  const auto& p = rx.picture;
  const bool has_line = p.lines > 0;
  Flow flow;
  const std::string heading = p.mode_name.empty() ? "Image en cours" : p.mode_name;
  const TextLook heading_style{.size = 20, .strong = true, .wrap = false};
  flow.next(text_size(heading, heading_style).x);
  // Remembered to find out whether the size text still fits beside the heading. If the flow has
  // moved it to a new line the two heights differ and no centring is done; on the same line, a
  // heading 24 high and a size text 16 high put the latter 4 lower.
  const float heading_top = ImGui::GetCursorScreenPos().y;
  label(heading, heading_style);
  const std::string size = fmt::format("{} × {}", p.width, p.height);
  const TextLook size_style{.colour = kMutedText, .wrap = false};
  flow.next(text_size(size, size_style).x);
  // Centred on the heading's line.
  if (const ImVec2 at = ImGui::GetCursorScreenPos(); at.y == heading_top)
    ImGui::SetCursorScreenPos(
        ImVec2(at.x, at.y + (text_size(heading, heading_style).y - text_size(size, size_style).y) / 2));
  label(size, size_style);
  flow.next(checkbox_width("Sauvegarde auto"));
  checkbox("Sauvegarde auto", profile.sstv_auto_save);
  flow.next(checkbox_width("Auto slant"));
  // The box edits only the profile; update carries the setting to the running reception.
  checkbox("Auto slant", profile.sstv_auto_slant);
  hover_text("Redresse l’image au fur et à mesure d’après les synchros reçues");
  flow.next(button_width("Conserver cette image"));
  // One decoded line is enough, so a picture still arriving can be kept as it stands.
  if (button_if(has_line, "Conserver cette image")) keep_current_picture(rx, linked.library);
  flow.next(button_width("Vers les templates"));
  if (button_if(has_line, "Vers les templates")) {
    // The decoder's picture is converted into a separate RGB picture that is moved to the
    // composer, so later lines do not change the background already handed over.
    if (auto rgb = sstv_library::rgb_image_from_decoder(rx.picture)) {
      sstv_composer::set_send_background(linked.composer, std::move(*rgb));
      linked.view.template_editor_open = true;
    } else {
      rx.status = rgb.error();
    }
  }
}

void current_picture_panel(SstvRxState& rx, const Linked& linked, station::Station& profile) {
  picture_header(rx, linked, profile);
  const float width = std::min(ImGui::GetContentRegionAvail().x, 800.0f);
  const auto& p = rx.picture;
  // Besides choosing the placeholder, the zero tests protect the two divisions by width and height
  // below.
  if (!rx.picture_texture || p.width == 0 || p.height == 0) {
    placeholder(width);
  } else {
    // The smaller of the two factors keeps the proportions within both limits. A 320 × 256 picture
    // in a width of 800 could grow 2.5 times, but the height limit of 490 allows about 1.91, which
    // gives 612.5 × 490.
    const float scale = std::min(width / static_cast<float>(p.width), 490.0f / static_cast<float>(p.height));
    ImGui::Image(*rx.picture_texture,
                 ImVec2(static_cast<float>(p.width) * scale, static_cast<float>(p.height) * scale));
    probe::record("##rx-picture");
  }
  if (p.estimated_syncs != 0)
    label(fmt::format("{} synchros estimées · le défilement continue pendant les coupures", p.estimated_syncs),
          TextLook{.colour = kYellow});
  export_row(rx, linked.library);
  label("La réception continue lorsque vous consultez les images, les templates et les réglages.", small_look());
}

// Nothing is converted or written until the click, and the picture exported is the one decoded up
// to that moment, finished or not.
void export_row(SstvRxState& rx, const sstv_library::Library& library) {
  ImGui::SetNextItemWidth(390);
  ImGui::InputTextWithHint("##rx-export", "Export .png / .bmp / .jpg", &rx.export_path);
  probe::record("##rx-export");
  ImGui::SameLine();
  if (button_if(rx.picture.lines > 0, "Exporter RX")) {
    if (auto rgb = sstv_library::rgb_image_from_decoder(rx.picture))
      export_picture(rx, library, *rgb);
    else
      rx.status = fmt::format("Export : {}", rgb.error());
  }
}

// Stores the decoder's picture in the library and queues it for linking with a pass. On an error
// the status is replaced and nothing is queued.
void keep_current_picture(SstvRxState& rx, sstv_library::Library& library) {
  auto kept = sstv_library::add_decoded_picture(library, rx.picture);
  if (!kept) {
    rx.status = fmt::format("Enregistrement impossible : {}", kept.error());
    return;
  }
  // The result can succeed and still hold no stored picture; there is nothing to queue then.
  if (*kept) {
    std::optional<core::TimePoint> received;
    // Only a live reception gets the present time. For any other source the time of keeping says
    // nothing about when the picture was received, so the field stays empty.
    if (rx.listens_live()) received = core::now();
    rx.awaiting_pass_link.push_back(sstv_library::StoredPicture{
        std::move(**kept), rx.picture.mode_name, rx.picture.lines, received, received, rx.picture.complete});
  }
  rx.status = "Image conservée dans la mosaïque RX.";
}

std::string clean_export_path(std::string_view typed) {
  // Trimmed before the quotes are removed, since a space outside them would hide them. A pasted
  // path such as "rx 1.png" in quotes becomes rx 1.png, with its inner space kept.
  std::string_view path = core::trim(typed);
  while (!path.empty() && path.front() == '"') path.remove_prefix(1);
  while (!path.empty() && path.back() == '"') path.remove_suffix(1);
  return std::string(path);
}

// Compares the paths part by part and not as text, so /data2/a.png is not inside /data, while
// /data/rx/a.png is. The folder itself does not count as inside. Links in the file system are not
// followed, because the normalisation works on the names alone.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  if (folder.empty() || path.empty()) return false;
  // Both made absolute against the working directory first: a relative data folder and an absolute
  // path typed for it name the same place.
  const auto absolute = [](const fs::path& x) {
    std::error_code ec;
    fs::path made = fs::absolute(x, ec);
    // Normalising removes ".." before the comparison, so /data/../a.png becomes /a.png and counts
    // as outside. If no absolute path can be made, the path is compared as given.
    return (ec ? x : made).lexically_normal();
  };
  const fs::path p = absolute(path);
  const fs::path f = absolute(folder);
  auto at = p.begin();
  for (const auto& part : f) {
    if (part.empty()) continue;  // the trailing separator of "folder/"
    if (at == p.end() || *at != part) return false;
    ++at;
  }
  // Something must remain after the folder's parts. For the folder's own path with a trailing
  // separator the rest is an empty part, which does not count.
  return at != p.end() && !at->empty();
}

// Creates missing folders only below the data folder. Elsewhere a mistyped folder is not created,
// and the outcome of the save is what the user sees.
void export_picture(SstvRxState& rx, const sstv_library::Library& library, const sstv::RgbPicture& picture) {
  const fs::path path(clean_export_path(rx.export_path));
  if (lies_inside(path, library.data_dir)) {
    // A folder that already exists sets no error, so exporting to the same place again passes this
    // step.
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      rx.status = sstv_library::error_text(ec);
      return;
    }
  }
  const auto saved = image::save_image_by_extension(path, static_cast<int>(picture.width),
                                                    static_cast<int>(picture.height), picture.rgb);
  // The success text shows the path as typed, with any quotes, while the file was written under
  // the cleaned one.
  rx.status = saved ? fmt::format("Image exportée : {}", rx.export_path) : fmt::format("Export : {}", saved.error());
}

}  // namespace sstv_workbench
