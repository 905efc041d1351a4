// The received gallery's viewer and history: the picture shown with its reception details, and the
// history table with its buttons.
//
//   drm_workshop::show_picture_view(workshop, ctx, path, picture);   // after a decode
//   drm_workshop::draw_picture_view(workshop);                       // in the gallery
//   drm_workshop::HistoryRequests requests;
//   drm_workshop::history_card(*workshop.history, received_folder, requests);
//   drm_workshop::carry_out_history_requests(workshop, ctx, requests);
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/reception.hpp"
#include "ui/gui.hpp"
#include "workshop/drm_workshop.hpp"

namespace drm_workshop {

inline constexpr std::size_t kHistoryRowsShown = 500;
inline constexpr float kViewMaxHeight = 360.0f;
inline constexpr float kViewMaxScale = 2.0f;

// The details of a picture: its history line, else its file name (loads `history` when absent).
std::optional<QsoContext> reception_for_picture(DrmWorkshop& workshop, const fs::path& path);
// The viewer's texture: "drm-view", and "drm-view-turbo" for the Turbo workshop so that the two
// viewers never replace each other's picture.
std::string view_texture_name(bool turbo);
// Puts the picture into the viewer's texture; known details also go to `qso_request`.
void show_picture_view(DrmWorkshop& workshop, ui::GuiContext& ctx, const fs::path& path,
                       const sstv::RgbPicture& picture);

// The scale the viewer draws a picture at: within the width, 360 px high, twice at most.
float view_scale(float available_width, std::size_t width, std::size_t height);
// "Reçue le {} UTC · {}{}".
std::string details_line(const QsoContext& details);
// The picture, its caption and its details line.
void draw_picture_view(const DrmWorkshop& workshop);

// The one-frame requests of the history buttons.
struct HistoryRequests {
  std::optional<fs::path> play;
  std::optional<fs::path> open;
};

// One row's cells as the table writes them.
struct HistoryRow {
  std::string date, time, call, frequency, mode, file;
  std::string button, hint;
};
HistoryRow history_row(const records::Reception& reception);
std::string history_title(std::size_t records);

void history_card(const std::vector<records::Reception>& history, const fs::path& received_folder,
                  HistoryRequests& requests);
void history_table(const std::vector<records::Reception>& history, const fs::path& received_folder,
                   HistoryRequests& requests);
void history_rows(const std::vector<records::Reception>& history, const fs::path& received_folder,
                  HistoryRequests& requests);

// The open request: a ".png" into the viewer ("Image introuvable : {}" on failure); any other
// received file is never handed to a program: the folder that holds it is opened.
// The play request goes to the voice-message player.
void carry_out_history_requests(DrmWorkshop& workshop, ui::GuiContext& ctx, const HistoryRequests& requests);

}  // namespace drm_workshop
