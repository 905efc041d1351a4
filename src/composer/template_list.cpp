/*
 * Lets the user create, retire, restore, rename, regroup and save templates from one row of
 * controls, and drop unsaved edits from another. The controls work on the composer's editor
 * template, while the library holds the stored ones; opening a template passes a separate object
 * to load_template_background. Edits raise editor_changed, which the unsaved mark reads at the end
 * of the row.
 */
#include "composer/template_list.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "composer/template_cards.hpp"
#include "core/file.hpp"
#include "library/builtin_templates.hpp"
#include "library/gallery_storage.hpp"
#include "library/template_store.hpp"
#include "ui/widgets.hpp"

namespace sstv_template_tools {

namespace fs = std::filesystem;

namespace {

constexpr ImU32 kYellow = IM_COL32(255, 255, 0, 255);

// Every retirement marker of the folder deleted; an error's text stops at once.
std::optional<std::string> restore_folder(const fs::path& folder) {
  std::error_code ec;
  const fs::file_status st = fs::status(folder, ec);
  // A missing folder has nothing to restore, so it counts as success.
  if (ec || !fs::exists(st)) return std::nullopt;
  sstv_library::DirListing listing(folder);
  if (!listing.ok()) return core::errno_text(listing.error());
  // Names are collected first and deleted after the listing, so the folder does not change while
  // it is being read. "a.png.removed" matches, "a.removed.png" does not.
  std::vector<std::string> markers;
  for (;;) {
    auto item = listing.next_or_error();
    if (!item) return item.error();
    if (!*item) break;
    // Folders are never removed, whatever their name.
    if ((*item)->kind != sstv_library::DirListing::Item::Kind::Folder &&
        fs::path((*item)->name).extension() == ".removed")
      markers.push_back((*item)->name);
  }
  // A marker that is already gone is no error. On a real failure, the markers deleted before it
  // stay deleted.
  for (const std::string& name : markers)
    if (!fs::remove(folder / name, ec) && ec) return core::errno_text(ec);
  return std::nullopt;
}

}  // namespace

// The guess is worked out at each call and not stored, so renaming a template without a group can
// change its group.
records::TemplateGroup effective_group(const records::Template& tmpl) {
  return tmpl.group ? *tmpl.group : sstv_library::guess_template_group(tmpl.id, tmpl.name);
}

void new_template(sstv_composer::ComposerState& composer, sstv_library::LibraryState& library, std::uint8_t category) {
  std::vector<records::Template> builtins = sstv_composer::builtin_templates();
  // Needs at least one built-in template, as front() on an empty list is undefined.
  records::Template fresh = std::move(builtins.front());
  fresh.id = sstv_library::new_picture_id();
  fresh.name = std::string(kNewTemplateName);
  // The category is used as the enum's value, so kGroupLabels must follow the enum's order.
  // kAllCategories, 255, lies past the labels and gives Cq.
  fresh.group =
      category < std::size(kGroupLabels) ? static_cast<records::TemplateGroup>(category) : records::TemplateGroup::Cq;
  fresh.layers.clear();
  fresh.banners.clear();
  sstv_composer::load_template_background(composer, library, std::move(fresh));
  composer.editor_changed = true;
}

std::string restore_retired(sstv_library::LibraryState& library) {
  for (std::string_view folder : kRestoredFolders)
    if (auto failed = restore_folder(library.data_dir / folder)) return *failed;
  sstv_library::reload_library(library);
  return std::string(kRestored);
}

void show_template_list(sstv_composer::ComposerState& c, sstv_library::LibraryState& library,
                        const sstv_library::GalleryView& view) {
  ImGui::PushID("template-list");
  ui::label("Modèle");
  ImGui::SameLine();
  if (ui::button("Nouveau modèle")) new_template(c, library, view.template_category);
  ImGui::SameLine();
  if (ui::button("Retirer ce modèle")) {
    auto retired = sstv_library::retire_with_marker(library, sstv_library::kTemplateFolder, c.editor_template.id);
    library.status = retired ? std::string(kRetired) : retired.error();
  }
  ImGui::SameLine();
  if (ui::button("Restaurer les éléments retirés")) library.status = restore_retired(library);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(200);
  if (ImGui::InputText("##template-name", &c.editor_template.name)) {
    c.editor_changed = true;
    c.editor_preview_key.clear();
  }
  ui::probe::record("##template-name");
  ImGui::SameLine();
  const records::TemplateGroup shown = effective_group(c.editor_template);
  auto working = static_cast<std::uint8_t>(shown);
  ImGui::SetNextItemWidth(150);
  // The combo needs null-terminated text, so the labels must be whole string literals.
  if (ImGui::BeginCombo("##edit-template-group", kGroupLabels[working].data())) {
    template_group_choices(working);
    ImGui::EndCombo();
  }
  ui::probe::record("edit-template-group");
  // Compared with the effective group, so a merely guessed group is neither stored nor marked as a
  // change until another one is picked.
  if (working != static_cast<std::uint8_t>(effective_group(c.editor_template))) {
    c.editor_template.group = static_cast<records::TemplateGroup>(working);
    c.editor_changed = true;
  }
  ImGui::SameLine();
  if (ui::button("Enregistrer le modèle")) {
    auto saved = sstv_composer::save_template(c, library, false);
    library.status = saved ? std::string(kSaved) : saved.error();
  }
  ImGui::SameLine();
  if (ui::button("Enregistrer une copie")) {
    auto saved = sstv_composer::save_template(c, library, true);
    library.status = saved ? std::string(kCopySaved) : saved.error();
  }
  if (c.editor_changed) {
    ImGui::SameLine();
    ui::label(kUnsavedMark, {.colour = kYellow});
  }
  ImGui::PopID();
}

void show_discard_changes(sstv_composer::ComposerState& c, sstv_library::LibraryState& library) {
  ImGui::PushID("discard-changes");
  ui::label(kDiscardHint);
  if (ui::button("Annuler les modifications")) {
    // A template never saved, such as one fresh from new_template, has no stored entry and stays
    // open as it is. Otherwise a clone is opened, so later edits leave the library's copy alone.
    const auto stored = std::find_if(library.templates.begin(), library.templates.end(),
                                     [&](const records::Template& t) { return t.id == c.editor_template.id; });
    if (stored != library.templates.end())
      sstv_composer::load_template_background(c, library, records::clone_template(*stored));
  }
  ImGui::PopID();
}

}  // namespace sstv_template_tools
