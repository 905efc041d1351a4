// Cards of the page "Ma station": identity and position, display size, pass alerts, the frame of
// the update check, and the data folder with its move to another place.
//
//   main::identity_card(app.station);
//   main::data_folder_card(app.data_folder, app.data_root, ctx);
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "profile/station.hpp"
#include "ui/gui.hpp"

namespace quelmar::main {

// ---- Identity and display -----------------------------------------------------------------------

struct LocatorLine {
  std::string text;
  bool position = false;  // a centre was found (coloured line), else the hint
};
LocatorLine locator_line(std::string_view locator);

struct SizeChoice {
  int percent;  // 0: automatic
  float scale;
};
inline constexpr std::array<SizeChoice, 8> kSizeChoices{{{0, 0.0f},
                                                         {70, 70 / 100.0f},
                                                         {80, 80 / 100.0f},
                                                         {90, 90 / 100.0f},
                                                         {100, 100 / 100.0f},
                                                         {110, 110 / 100.0f},
                                                         {125, 125 / 100.0f},
                                                         {150, 150 / 100.0f}}};
// "Automatique (selon l’écran : {} %)" with the current zoom.
std::string automatic_size_text(float zoom);
// The text of a list entry, and the closed combo's text for the stored scale.
std::string size_choice_text(const SizeChoice& choice, float zoom);
std::string size_combo_text(float ui_scale, float zoom);

void identity_card(::station::Station& station);
void display_size_card(::station::Station& station, float zoom);
void pass_alerts_card(::station::Station& station);
// The heading and, when given, the update check's own section.
void updates_card(const std::function<void()>& settings_section);

// ---- Data folder --------------------------------------------------------------------------------

inline constexpr std::string_view kDataFolderDialogTitle = "Dossier où ranger les données de Quelmar";

// The folder dialog's answer (nothing on cancel; an error text when no dialog could be shown) and
// the copy's success or error text.
using FolderAnswer = core::Result<std::optional<std::filesystem::path>>;
using CopyAnswer = core::Result<std::string>;

// The data folder card's state: its two workers' receivers and its message.
struct DataFolderState {
  std::optional<core::Receiver<FolderAnswer>> dialog;  // while the dialog is open
  std::optional<core::Receiver<CopyAnswer>> copy;      // while the copy runs
  std::string message;
  bool busy() const { return dialog.has_value() || copy.has_value(); }
};

// The chosen folder itself when its last name is "Quelmar" in any letter case, else it joined
// with "Quelmar".
std::filesystem::path data_folder_target(const std::filesystem::path& chosen);

// The worker bodies: each sends one answer and ends.
void pick_data_folder_thread(core::Sender<FolderAnswer> sender);
void move_data_folder_thread(std::filesystem::path data_root, std::filesystem::path target,
                             core::Sender<CopyAnswer> sender);

// Takes in the workers' answers (steps 1 and 2 of the card); true when one came.
bool take_data_folder_answers(DataFolderState& state, const std::filesystem::path& data_root);
// The folder line with its "Ouvrir" button.
void open_data_folder(const std::filesystem::path& current);
// The buttons: another folder, back to the usual one, the spinner while busy.
void choose_data_folder(DataFolderState& state);
void data_folder_card(DataFolderState& state, const std::filesystem::path& data_root, ui::GuiContext& ctx);

}  // namespace quelmar::main
