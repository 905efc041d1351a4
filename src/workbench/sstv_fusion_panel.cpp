/*
 * Runs the window that finds several receptions of one picture and merges them. Searching, merging
 * and the two file dialogs each go through start, which runs a job on its own thread and keeps the
 * receiving end of its channel in FusionState. A filled slot means the job is pending and keeps
 * its button disabled. fusion_window collects the answers before drawing anything. A search fills
 * the groups, selecting one fills the members, the ticked members go to the merge, and its result
 * can be stored in the gallery or exported.
 */
#include "workbench/sstv_fusion_panel.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "composer/photo_import.hpp"
#include "core/thread.hpp"
#include "core/time.hpp"
#include "image/image_export.hpp"
#include "image/thumbnail.hpp"
#include "library/gallery_storage.hpp"
#include "ui/spinner.hpp"
#include "ui/widgets.hpp"
#include "workbench/sstv_tx_panel.hpp"

using namespace ui;

namespace sstv_fusion {

namespace fs = std::filesystem;

namespace {

// While a search or merge runs the window asks to be redrawn at this interval, so that the answer
// is picked up without any user input.
constexpr auto kJobRepaint = std::chrono::milliseconds(100);
constexpr float kCardGap = 12;

// The pointer leads into library.entries, so it must not be kept across a change of that list.
const records::Entry* entry_by_id(const sstv_library::Library& library, std::string_view id) {
  for (const auto& entry : library.entries)
    if (entry.id == id) return &entry;
  return nullptr;
}

// A button drawn disabled unless `enabled`, marked for the tests; true on a click of an enabled one.
bool button_if(bool enabled, std::string_view text) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = button(text) && enabled;
  ImGui::EndDisabled();
  sstv_workbench::mark_disabled(enabled, text);
  return clicked;
}

// The picture's pixel size is kept beside the texture because the drawing code works out its scale
// from it.
PanelTexture make_texture(GuiContext& gui, const std::string& name, const image::RgbPicture& picture) {
  return {sstv_library::upload_texture(gui, name, picture),
          ImVec2(static_cast<float>(picture.width), static_cast<float>(picture.height))};
}

// Takes the one answer of a job; a job whose thread ended without answering is dropped too, so
// its button comes back. The end is looked at first: an answer sent just before it is still read.
template <class T>
std::optional<T> take_answer(std::optional<core::Receiver<T>>& job) {
  // An empty return can mean no job, a job still working or one that ended without an answer; the
  // callers treat all three alike and simply wait.
  if (!job) return std::nullopt;
  const bool ended = job->is_disconnected();
  auto answer = job->try_recv();
  if (answer || ended) job.reset();
  return answer;
}

// ---- Answers ------------------------------------------------------------------------------------

void drain_search(FusionState& state) {
  auto answer = take_answer(state.search_job);
  if (!answer) return;
  // Tells "searched and found nothing" apart from "not searched yet", which fusion_window needs
  // for its hint.
  state.searched = true;
  state.groups = std::move(*answer);
  // The selection is an index into the old groups and would point at an unrelated group in the new
  // list.
  state.selected_group.reset();
  state.status = state.groups.empty() ? std::string(kNoGroup)
                                      : fmt::format("{} groupe(s) d’images semblables.", state.groups.size());
}

void drain_photo_dialog(FusionState& state) {
  // Three layers are peeled off in turn: whether an answer has come, whether the dialog worked,
  // and whether a file was chosen.
  auto answer = take_answer(state.photo_dialog);
  if (!answer) return;
  if (!*answer) {
    state.status = answer->error();  // no dialog could be shown
    return;
  }
  if (!**answer) return;  // cancelled
  const fs::path path = ***answer;
  // Loaded here only to refuse a bad file before it joins the group. The pixels are then dropped:
  // the member keeps just its path, and the thumbnail and the merge work from that.
  auto picture = load_foreign_picture(path, true, state.group_width, state.group_height);
  if (!picture) {
    state.status = fmt::format("Import refusé : {}", picture.error());
    return;
  }
  // The two flags mark the member as foreign and as ticked, so an import takes part in the next
  // merge unless the user unticks it.
  state.members.push_back({foreign_label(path), path, true, true});
  state.status = "Image ajoutée au groupe (l’original n’est pas copié ni modifié).";
}

void drain_merge(FusionState& state, GuiContext& gui) {
  auto answer = take_answer(state.merge_job);
  if (!answer) return;
  if (!*answer) {
    state.status = fmt::format("Fusion impossible : {}", answer->error());
    return;
  }
  MergeOutcome& outcome = **answer;
  state.status = merge_status(outcome.result);
  // The textures are made from the outcome before the move below empties it. Both are set
  // together, and result_section shows nothing until they exist.
  state.result_textures.emplace(make_texture(gui, "fusion-before", outcome.result.reference),
                                make_texture(gui, "fusion-after", outcome.result.fused));
  state.fused_count = outcome.merged;
  state.result = std::move(outcome.result);
}

void drain_export_dialog(FusionState& state) {
  auto answer = take_answer(state.export_dialog);
  if (!answer) return;
  if (!*answer) {
    state.status = answer->error();
    return;
  }
  // The result may have been dropped while the dialog was open, by selecting another group or
  // starting a new merge; the chosen path is then ignored.
  if (!**answer || !state.result) return;
  const fs::path& path = ***answer;
  const auto& fused = state.result->fused;
  const auto saved =
      image::save_image_by_extension(path, static_cast<int>(fused.width), static_cast<int>(fused.height), fused.rgb);
  state.status =
      saved ? fmt::format("Exportée : {}", path.string()) : fmt::format("Export impossible : {}", saved.error());
}

// ---- Actions ------------------------------------------------------------------------------------

// Starts `job` on a thread of its own with a new channel kept in `slot`; a thread that cannot be
// started leaves the slot empty and says so.
template <class T, class Job>
void start(std::optional<core::Receiver<T>>& slot, FusionState& state, Job job) {
  // One place in the channel is enough, since each job sends a single answer.
  auto [tx, rx] = core::make_channel<T>(1);
  slot = std::move(rx);
  // The job and the sender move into the thread, so whatever the job needs must be captured by
  // value. Both are gone once the thread ends, which is how take_answer notices a job that never
  // answered.
  auto started = core::spawn_detached([job = std::move(job), tx = std::move(tx)]() mutable { job(std::move(tx)); });
  if (!started) {
    slot.reset();
    // Replaces the progress text, which is why callers set their status before calling this and
    // not after.
    state.status = fmt::format("Tâche impossible à lancer : {}", started.error());
  }
}

void start_search(FusionState& state, const sstv_library::Library& library) {
  // The candidates are gathered here, before the thread starts, so the worker has its own list and
  // does not touch the library. Their count is read for the status before the list is moved away.
  auto candidates = search_candidates(library);
  state.status = fmt::format("Comparaison de {} réceptions…", candidates.size());
  start(state.search_job, state, [candidates = std::move(candidates)](core::Sender<SearchAnswer> tx) mutable {
    search_worker(std::move(candidates), std::move(tx));
  });
}

void start_merge(FusionState& state) {
  std::vector<FusionJob> jobs;
  std::vector<std::string> labels;
  // Only ticked members go in, and the two lists are filled together so that the labels match the
  // jobs.
  for (const auto& member : state.members)
    if (member.used) {
      jobs.push_back({member.path, member.foreign});
      labels.push_back(member.label);
    }
  // Dropping the old result and its textures hides the result section until the new merge answers.
  state.result.reset();
  state.result_textures.reset();
  state.added = false;
  // Labels and mode are fixed at the start, so the gallery entry describes what was merged even if
  // the ticks or the group change while the merge runs.
  state.fused_labels = std::move(labels);
  state.fused_mode = state.group_mode;
  state.status = fmt::format("Fusion de {} réceptions…", jobs.size());
  start(state.merge_job, state,
        [jobs = std::move(jobs), w = state.group_width, h = state.group_height](core::Sender<MergeAnswer> tx) mutable {
          merge_worker(std::move(jobs), w, h, std::move(tx));
        });
}

// ---- Drawing ------------------------------------------------------------------------------------

void search_row(FusionState& state, const sstv_library::Library& library, GuiContext& gui) {
  const bool searching = state.search_job.has_value();
  if (button_if(!searching, kSearchButton)) start_search(state, library);
  hover_text_even_disabled(fmt::format(
      "Compare les {} dernières images de la galerie RX : même mode, même taille, contenu semblable malgré le bruit",
      kMaxCandidates));
  // The one spinner stands for both jobs, so it also turns here during a merge.
  if (searching || state.merge_job) {
    ImGui::SameLine();
    spinner(gui);
  }
}

void group_lines(FusionState& state, const sstv_library::Library& library) {
  for (std::size_t i = 0; i < state.groups.size(); ++i) {
    const std::string line = group_line(library, state.groups[i], i);
    const std::string shown = display_text(line);
    ImGui::PushID(static_cast<int>(i));
    // With nothing selected the empty optional equals no index, so no line is highlighted.
    const bool clicked = ImGui::Selectable(shown.c_str(), state.selected_group == i);
    ImGui::PopID();
    probe::record(line);
    // select_group leaves state.groups as it is, so calling it inside this loop does not disturb
    // the iteration.
    if (clicked) select_group(state, library, i);
  }
}

const PanelTexture* thumbnail(FusionState& state, const FusionMember& member, GuiContext& gui) {
  auto it = state.thumbnails.find(member.path);
  // Each path is loaded once. A failure is stored as an empty entry as well, so an unreadable file
  // is not tried again on every frame.
  if (it == state.thumbnails.end()) {
    std::optional<PanelTexture> made;
    if (auto picture = load_foreign_picture(member.path, member.foreign, state.group_width, state.group_height))
      made = make_texture(gui, fmt::format("fusion-{}", member.path.string()),
                          image::area_average(*picture, kCardWidth, kCardHeight));
    it = state.thumbnails.emplace(member.path, std::move(made)).first;
  }
  return it->second ? &*it->second : nullptr;
}

void member_card(FusionState& state, FusionMember& member, GuiContext& gui) {
  if (const PanelTexture* t = thumbnail(state, member, gui)) {
    // The smaller of the two ratios fits the whole picture into the card and keeps its
    // proportions.
    const float scale = std::min(kCardWidth / t->size.x, kCardHeight / t->size.y);
    ImGui::Image(t->texture.id(), ImVec2(t->size.x * scale, t->size.y * scale));
    probe::record(fmt::format("##fusion-thumbnail:{}", member.path.string()));
  } else {
    label(kUnreadable);
  }
  checkbox("Utiliser", member.used);
  label(member.label, small_look());
}

void member_cards(FusionState& state, GuiContext& gui) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float right = start.x + ImGui::GetContentRegionAvail().x;
  float x = start.x, y = start.y, bottom = start.y;
  for (std::size_t i = 0; i < state.members.size(); ++i) {
    // A card that would cross the right edge starts a new row. The first card is exempt, otherwise
    // a very narrow window would begin with an empty row.
    if (i > 0 && x + static_cast<float>(kCardWidth) > right) {
      x = start.x;
      y = bottom + kCardGap;
    }
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    ImGui::PushID(static_cast<int>(i));
    within(x, x + static_cast<float>(kCardWidth), [&] { member_card(state, state.members[i], gui); });
    ImGui::PopID();
    // Never moves up, so a new row begins below the tallest card placed so far.
    bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    x += static_cast<float>(kCardWidth) + kCardGap;
  }
  ImGui::SetCursorScreenPos(ImVec2(start.x, bottom));
  // The cards were placed by hand; the empty item makes ImGui count their height before the action
  // row follows.
  ImGui::Dummy(ImVec2(0, 0));
}

void action_row(FusionState& state) {
  if (button_if(!state.photo_dialog, kAddForeignButton))
    start(state.photo_dialog, state,
          [](core::Sender<sstv_composer::PhotoAnswer> tx) { sstv_composer::pick_photo(std::move(tx)); });
  ImGui::SameLine();
  // Imported pictures count like receptions, so one of each is enough for a merge.
  const auto ticked = std::count_if(state.members.begin(), state.members.end(), [](const auto& m) { return m.used; });
  const bool can_merge = !state.merge_job && ticked >= 2;
  if (button_if(can_merge, kMergeButton)) start_merge(state);
  if (!can_merge) hover_text_even_disabled("Au moins deux réceptions cochées");
}

void result_picture(std::string_view caption, const PanelTexture& t, std::string_view probe_name) {
  label(caption);
  const float column = ImGui::GetContentRegionAvail().x;
  // Fits the column but never enlarges beyond double. A picture 320 wide gets 1.56 in a column of
  // 500, while a column of 800 would give 2.5 and is held at 2. The lower bound of 1 avoids a
  // division by zero.
  const float scale = std::min(column / std::max(t.size.x, 1.0f), 2.0f);
  ImGui::Image(t.texture.id(), ImVec2(t.size.x * scale, t.size.y * scale));
  probe::record(probe_name);
}

void result_section(FusionState& state, sstv_library::LibraryState& library) {
  if (!state.result_textures) return;
  separator();
  columns(2, [&](int column) {
    if (column == 0)
      result_picture("Avant : réception la plus complète", state.result_textures->first, "##fusion-before");
    else
      result_picture("Après fusion", state.result_textures->second, "##fusion-after");
  });
  // Disabled once the result is stored, so the same merge is not added twice; a new merge or
  // another group enables it again.
  if (button_if(!state.added, kAddToGalleryButton)) add_result_to_gallery(state, library);
  ImGui::SameLine();
  if (button_if(!state.export_dialog, kExportButton))
    start(state.export_dialog, state, [name = proposed_export_name(core::now())](core::Sender<file_dialog::Choice> tx) {
      save_png_dialog(name, std::move(tx));
    });
  label("Les réceptions d’origine et les images importées ne sont jamais modifiées.", small_look());
}

}  // namespace

std::string group_line(const sstv_library::Library& library, const std::vector<std::string>& group, std::size_t index) {
  // An empty group, or one whose first picture has left the library, still gets its line, only
  // without a description. Groups are numbered from 1 for display.
  const records::Entry* first = group.empty() ? nullptr : entry_by_id(library, group.front());
  return fmt::format("Groupe {} · {} réceptions · {}", index + 1, group.size(),
                     first ? group_description(*first) : std::string());
}

void select_group(FusionState& state, const sstv_library::Library& library, std::size_t index) {
  if (index >= state.groups.size()) return;
  std::vector<FusionMember> members;
  const records::Entry* first = nullptr;
  for (const auto& id : state.groups[index]) {
    const records::Entry* entry = entry_by_id(library, id);
    // The groups hold ids from the time of the search, so a picture that has since lost its entry
    // or its file is passed over.
    if (!entry) continue;
    auto path = sstv_library::find_picture_path(library, id);
    if (!path) continue;
    members.push_back({member_label(*entry), std::move(*path), false, true});
    // The first member that is really available sets the mode and size for the whole group.
    // Imports and thumbnails are loaded against that size.
    if (!first) first = entry;
  }
  state.selected_group = index;
  // The old result belongs to the former group and must not be shown, stored or exported under
  // this one.
  state.result.reset();
  state.result_textures.reset();
  state.added = false;
  state.members = std::move(members);
  if (first) {
    state.group_mode = first->mode;
    state.group_width = first->width;
    state.group_height = first->height;
  }
}

void add_result_to_gallery(FusionState& state, sstv_library::Library& library) {
  if (!state.result) return;
  records::Entry entry =
      fused_entry(*state.result, state.fused_mode, state.fused_count, state.fused_labels,
                  sstv_library::new_picture_id(), core::format_time(core::to_local(core::now()), "%Y-%m-%d %H:%M:%S"));
  const auto stored = sstv_library::store_entry(library, std::move(entry), state.result->fused);
  // On failure the added mark stays unset, so the button remains enabled for another try.
  if (!stored) {
    state.status = fmt::format("Enregistrement impossible : {}", stored.error());
    return;
  }
  state.added = true;
  state.status = "Image fusionnée ajoutée à la galerie RX ; les réceptions d’origine sont conservées.";
}

void fusion_window(FusionState& state, sstv_library::LibraryState& library, GuiContext& gui) {
  // Answers are taken first, so the buttons, status and pictures drawn below already match them in
  // this frame.
  drain_search(state);
  drain_photo_dialog(state);
  drain_merge(state, gui);
  drain_export_dialog(state);
  if (state.search_job || state.merge_job) gui.request_repaint_after(kJobRepaint);

  label(kHeading, heading_look());
  label(
      "Les séries ARISS sont renvoyées à chaque passage : en réunissant plusieurs réceptions de la même image, "
      "chaque ligne est reprise de la réception la plus propre (ou de la médiane à partir de 3 réceptions).");
  search_row(state, library, gui);
  if (!state.status.empty()) label(state.status);
  group_lines(state, library);
  // group_lines may have made the selection just above, in which case the cards appear in the same
  // frame.
  if (!state.selected_group) {
    if (state.searched && state.groups.empty()) label(kForeignHint, small_look());
    return;
  }
  separator();
  label(fmt::format("Réceptions du groupe ({} {} × {})", state.group_mode, state.group_width, state.group_height));
  member_cards(state, gui);
  action_row(state);
  result_section(state, library);
}

}  // namespace sstv_fusion
