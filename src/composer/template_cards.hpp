// Small pieces the template gallery and the template editor draw many times: the card of one
// template in the template mosaic, the editor block of one text layer, and the choices of the
// template group combo box. Each edits only what it is handed or records what the user picked in
// the caller's slots; the caller carries out the rest in the same frame.
//
//   std::optional<std::size_t> removal;
//   for (std::size_t i = 0; i < t.layers.size(); ++i) text_layer_rows(t.layers[i], i, changed, removal);
//   if (removal) t.layers.erase(t.layers.begin() + *removal);
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "records/template.hpp"
#include "records/text_layer.hpp"

namespace sstv_template_tools {

// Where the mosaic is shown: beside the picture to send (a click lays the template over it) or in
// the template editor (a click opens the template there).
enum class MosaicPurpose { Overlay, Editor };

struct CardContext {
  MosaicPurpose purpose = MosaicPurpose::Overlay;
  // Template id to preview texture, filled by the mosaic for the page before the cards are drawn.
  const std::map<std::string, ImTextureID>* previews = nullptr;
  // Overlay: the template of the picture to send, when there is one.
  const records::Template* composition = nullptr;
  // Editor: the template being edited and its unsaved-changes flag.
  std::string_view editor_id;
  bool editor_changed = false;
};

// What a card's clicks ask of the mosaic.
struct CardSlots {
  std::optional<records::Template> picked;  // a full copy
  std::optional<std::string> retire;        // a template id
};

inline constexpr float kCardWidth = 160;
inline constexpr float kCardPictureWidth = 152, kCardPictureHeight = 118;
inline constexpr std::string_view kOverlayHint = "Superposer ce template à l’image à envoyer";
inline constexpr std::string_view kEditorHint = "Ouvrir ce modèle dans l’éditeur";
inline constexpr std::string_view kRetireHint = "Retirer ce template de la galerie";
inline constexpr std::string_view kPosterHint = "Lettres jaunes grasses, contour noir et ombre";

// One card, 160 points wide: the picture button, the name and, in the editor, "Effacer". The picture
// button is recorded under "##card:" and the id, plus "##card-selected:" and the id when drawn selected.
void template_card(const records::Template& tmpl, const CardContext& context, CardSlots& slots);

// The block of the text layer at position `index`, inside an id scope of its own. Every edit sets
// `changed`; "Retirer" puts `index` in `removal`, which the caller carries out after the loop.
void text_layer_rows(records::TextLayer& layer, std::size_t index, bool& changed, std::optional<std::size_t>& removal);

inline constexpr std::string_view kGroupLabels[] = {"CQ", "Réponse QSO", "Infos", "Fin de QSO"};

// The popup content of the group combo box: the four groups (0 Cq, 1 Reply, 2 Info, 3 End); a click
// sets `value`.
void template_group_choices(std::uint8_t& value);

}  // namespace sstv_template_tools
