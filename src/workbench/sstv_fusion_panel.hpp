// The tab "Fusion multi-passages": find receptions of one picture in the RX gallery, tick those to
// use, add pictures of other stations, merge them on a worker and keep or export the result. Every
// long job (search, merge, the two file dialogs) runs on a thread of its own and answers once over a
// channel that the panel drains each frame without waiting; at most one of each runs at a time.
//
//   sstv_fusion::FusionState fusion;                           // owned by the application
//   sstv_fusion::fusion_window(fusion, library, gui);          // every frame the tab is shown
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "composer/photo_import.hpp"
#include "core/channel.hpp"
#include "library/fusion.hpp"
#include "library/library_state.hpp"
#include "library/sstv_fusion.hpp"
#include "platform/file_dialog.hpp"
#include "ui/gui.hpp"
#include "ui/texture.hpp"

namespace sstv_fusion {

// One reception shown for the selected group.
struct FusionMember {
  std::string label;
  std::filesystem::path path;
  bool foreign = false;  // another station's picture, fitted to the group when loaded
  bool used = true;      // the card's "Utiliser"
};

struct PanelTexture {
  ui::GuiTexture texture;
  ImVec2 size;  // pixels
};

struct FusionState {
  std::optional<std::size_t> selected_group;
  std::optional<std::pair<PanelTexture, PanelTexture>> result_textures;  // before, after
  std::optional<core::Receiver<SearchAnswer>> search_job;
  std::optional<core::Receiver<sstv_composer::PhotoAnswer>> photo_dialog;
  std::optional<core::Receiver<file_dialog::Choice>> export_dialog;
  std::optional<core::Receiver<MergeAnswer>> merge_job;
  SearchAnswer groups;
  std::string group_mode;
  std::vector<FusionMember> members;
  std::string status;
  std::optional<fusion::FusionResult> result;
  std::size_t fused_count = 0;  // meaningful while `result` is present
  // The labels of the members that went into `result` and their group's mode, taken when the merge
  // was started: the fused entry names these, whatever is ticked or selected later.
  std::vector<std::string> fused_labels;
  std::string fused_mode;
  // By picture path, for the life of the program; nothing: the file could not be used.
  std::map<std::filesystem::path, std::optional<PanelTexture>> thumbnails;
  std::uint32_t group_width = 0;
  std::uint32_t group_height = 0;
  bool searched = false;
  bool added = false;
};

inline constexpr std::size_t kCardWidth = 160;
inline constexpr std::size_t kCardHeight = 128;

inline constexpr std::string_view kHeading = "Fusion multi-passages";
inline constexpr std::string_view kSearchButton = "Rechercher les images reçues plusieurs fois";
inline constexpr std::string_view kAddForeignButton = "Ajouter l’image d’une autre station…";
inline constexpr std::string_view kMergeButton = "Fusionner";
inline constexpr std::string_view kAddToGalleryButton = "Ajouter à la galerie RX";
inline constexpr std::string_view kExportButton = "Exporter en PNG…";
inline constexpr std::string_view kNoGroup =
    "Aucune image reçue plusieurs fois (même mode, même taille, contenu semblable).";
inline constexpr std::string_view kForeignHint =
    "Astuce : une image d’une autre station peut aussi être fusionnée, après avoir choisi un groupe.";
inline constexpr std::string_view kUnreadable = "Fichier illisible";

// The whole panel for one frame: the answers of its jobs first, then the drawing.
void fusion_window(FusionState& state, sstv_library::LibraryState& library, ui::GuiContext& gui);

// "Groupe {} · {} réceptions · {}" for the group at `index` (from 0).
std::string group_line(const sstv_library::Library& library, const std::vector<std::string>& group, std::size_t index);
// A click on a group's line: its gallery members, all ticked, and its mode and size.
void select_group(FusionState& state, const sstv_library::Library& library, std::size_t index);
// The gallery entry of the current result stored with its picture (once per merge).
void add_result_to_gallery(FusionState& state, sstv_library::Library& library);

}  // namespace sstv_fusion
