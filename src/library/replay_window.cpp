/*
 * Replays a stored reception by hiding the rows not yet reached and moving that limit down with
 * time. Each frame draws the grid, takes over a new selection, applies the controls, advances the
 * position, lets the slider override it, and only then uploads and draws the picture. The state
 * that lasts between frames is view.replay; the gallery settings in the same view are only
 * borrowed while the grid is drawn.
 */
#include "library/replay_window.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "library/gallery_grid.hpp"
#include "ui/gui.hpp"
#include "ui/widgets.hpp"

namespace sstv_galleries {

namespace {

using namespace std::chrono_literals;
using sstv_library::ReplayState;

constexpr float kGridHeight = 190;
constexpr float kMaxWidth = 800;
constexpr float kMaxHeight = 490;

// A selected received picture starts a new replay, paused on line 0; a photo changes nothing. The
// same id is taken again while the replay has no pixels of it.
void take_selection(sstv_library::LibraryState& library, ReplayState& replay) {
  if (!library.selected_id || (replay.picture && replay.picture_id == library.selected_id)) return;
  const auto& entries = library.entries;
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const records::Entry& e) {
    return e.id == *library.selected_id && e.mode != "Import";
  });
  if (found == entries.end()) return;
  replay.picture_id = found->id;
  replay.picture = library.selected_picture;
  replay.position = 0;
  replay.playing = false;
  // Drops the previous picture's texture; replay_window uploads a new one before it draws.
  replay.texture.reset();
}

void picture_grid(sstv_library::LibraryState& library, sstv_library::GalleryView& view, ui::GuiContext& gui,
                  const sstv_library::PictureToSend& target) {
  // The grid takes its scope and click behaviour from the shared view, so both are swapped for
  // this call and put back below; otherwise the other galleries using this view would inherit
  // them.
  const auto scope = std::exchange(view.gallery_scope, sstv_library::GalleryScope::Received);
  const auto purpose = std::exchange(view.click_purpose, sstv_library::ClickPurpose::Select);
  ImGui::SetNextWindowSizeConstraints(ImVec2(64, 64), ImVec2(FLT_MAX, kGridHeight));
  ImGui::BeginChild("##rejouer-galerie", ImVec2(0, kGridHeight), false);
  sstv_library::thumbnail_grid(library, view, gui, target);
  ImGui::EndChild();
  view.gallery_scope = scope;
  view.click_purpose = purpose;
}

}  // namespace

sstv::RgbPicture replay_frame(const sstv::RgbPicture& picture, float position) {
  sstv::RgbPicture shown = picture;
  // Clamped at both ends so that from * row stays inside the buffer. At position 10.7 of a 256-row
  // picture, from is 10: rows 0 to 9 stay and the other 246 turn black. At the full height nothing
  // is blacked out.
  const std::size_t from = std::min(static_cast<std::size_t>(std::max(0.0f, std::floor(position))), picture.height);
  const std::size_t row = picture.width * 3;
  if (from < picture.height && shown.rgb.size() >= picture.height * row)
    std::memset(shown.rgb.data() + from * row, 0, (picture.height - from) * row);
  return shown;
}

bool replay_controls(ReplayState& replay, float height) {
  bool place = false;
  ui::Flow flow;
  const char* toggle = replay.playing ? "Pause" : "▶ Rejouer";
  flow.next(ui::button_width(toggle));
  if (ui::button(toggle)) {
    // Playing from the end starts over; otherwise replay_window would stop the replay again in the
    // same frame.
    if (replay.position >= height) replay.position = 0;
    replay.playing = !replay.playing;
  }
  flow.next(ui::button_width("Recommencer"));
  if (ui::button("Recommencer")) {
    replay.position = 0;
    replay.playing = true;
  }
  flow.next(200);
  ImGui::SetNextItemWidth(200);
  ImGui::SliderFloat("##vitesse", &replay.speed, kReplayMinSpeed, kReplayMaxSpeed, "%.0f lignes/s");
  ui::probe::record("##vitesse");
  flow.next(ui::button_width("Placer dans Image à envoyer"));
  if (ui::button("Placer dans Image à envoyer")) place = true;
  return place;
}

bool replay_window(sstv_library::LibraryState& library, sstv_library::GalleryView& view, ui::GuiContext& gui,
                   const sstv_library::PictureToSend& target, std::chrono::steady_clock::time_point now) {
  ReplayState& replay = view.replay;
  ui::label("Rejouer une image reçue", ui::heading_look());
  ui::label(
      "Relecture visuelle de l’image sauvegardée, sans émission ni modification du RX. Le son reçu n’est pas "
      "enregistré.",
      ui::small_look());
  picture_grid(library, view, gui, target);
  take_selection(library, replay);

  const float dt = std::chrono::duration<float>(now - replay.last_frame).count();
  // Updated on every call, also while paused or without a picture, so that the idle time is not
  // added when the replay starts.
  replay.last_frame = now;

  if (!replay.picture) {
    ui::label("Choisir une réception dans la galerie ci-dessus.");
    return false;
  }
  const sstv::RgbPicture& picture = *replay.picture;
  const float height = static_cast<float>(picture.height);
  const bool place = replay_controls(replay, height);
  if (replay.playing) {
    // The clamp absorbs a long gap between frames, such as a window that was hidden: at 200 lines
    // per second a frame adds at most 50 lines. Reaching the height ends the playing.
    replay.position = std::min(replay.position + std::clamp(dt, 0.0f, kReplayMaxStep) * replay.speed, height);
    replay.playing = replay.position < height;
    // Asks for another frame soon, so the replay moves on without any input from the user.
    gui.request_repaint_after(30ms);
  }
  ImGui::SetNextItemWidth(-FLT_MIN);
  // The flag keeps the fraction of a line while dragging, although the label shows whole numbers.
  ImGui::SliderFloat("Ligne", &replay.position, 0.0f, height, "%.0f", ImGuiSliderFlags_NoRoundToFormat);
  ui::probe::record("Ligne");
  // A value typed into an ImGui slider can lie outside its range.
  replay.position = std::clamp(replay.position, 0.0f, height);

  if (picture.width > 0 && picture.height > 0) {
    // The new upload replaces the texture in the registry, which keeps the old one until this frame
    // has been drawn.
    replay.texture = sstv_library::upload_texture(gui, "replay", replay_frame(picture, replay.position));
    // Scales down only, keeping the proportions. With enough room, an 800 × 616 picture gets
    // min(1, 1, 490 / 616) ≈ 0.795 and shows at about 636 × 490; a 320 × 256 one stays at 1. The
    // enclosing test keeps both divisions away from zero.
    const float fit =
        std::min({1.0f, std::min(ImGui::GetContentRegionAvail().x, kMaxWidth) / static_cast<float>(picture.width),
                  kMaxHeight / height});
    ImGui::Image(replay.texture->id(), ImVec2(static_cast<float>(picture.width) * fit, height * fit));
    ui::probe::record("##image-rejouee");
  }

  if (!place) return false;
  // The whole stored picture is handed over, not the partly black frame, wherever the replay
  // stands.
  target.background_photo = picture;
  target.preview_stamp.clear();
  return true;
}

}  // namespace sstv_galleries
