// The fusion tab headless, over a gallery on disk: the search and its answer, the group lines and
// the members of a selected group, another station's picture through a zenity stand-in, the merge on
// its worker, the result view, the fused entry in the gallery and the PNG export.
#include "workbench/sstv_fusion_panel.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "core/file.hpp"
#include "image/image_export.hpp"
#include "image/image_load.hpp"
#include "library/fusion_fixture.hpp"
#include "library/gallery_storage.hpp"
#include "records/entry.hpp"
#include "support/process.hpp"
#include "ui/frame_harness.hpp"
#include "ui/headless.hpp"
#include "ui/widgets.hpp"
#include "workbench/sstv_tx_panel.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace fusion_test;
using sstv_fusion::FusionState;
using ui::probe::find;

// Draws the fusion panel alone, over a real gallery in a temporary folder. Searches, merges and
// file dialogs sit in FusionState as jobs that a later frame takes the answer from, so a case
// clicks, runs frames until the job is gone, then reads the status, the members or the result.
// answer_search and some cases put in their own channel to fix the answer and its moment. Groups
// name entries by id, so the pictures are stored before a group line is clicked. The dialogs run a
// script found first on PATH, which replies with what dialog_answers left.
constexpr std::string_view kText =
    "Les séries ARISS sont renvoyées à chaque passage : en réunissant plusieurs réceptions de la même image, chaque "
    "ligne est reprise de la réception la plus propre (ou de la médiane à partir de 3 réceptions).";

// The name under which a disabled button is looked up. The plain label is found for a disabled
// button too, as the hover over the merge button relies on, so finding that one does not prove
// that the button can be used.
std::string disabled(std::string_view label) { return fmt::format("{}{}", sstv_workbench::kDisabledMark, label); }

// Holds one gallery, one panel state and one headless interface per case. The last two are
// pointers so that TearDown can destroy them before it removes the folder they work with.
class FusionPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-fusion");
    library_.data_dir = dir_ / "donnees";
    // A zenity stand-in first on PATH: it logs its arguments and prints the path in "answer", or
    // exits as cancelled when there is none.
    fs::create_directories(dir_ / "bin");
    // The script rewrites "args" at each call, one argument per line, so only the last call can be
    // read back. The paths stand between single quotes: spaces in them do no harm, a single quote
    // would break the script.
    std::ofstream(dir_ / "bin" / "zenity") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                                           << (dir_ / "args").string() << "'\nif [ -f '" << answer_file().string()
                                           << "' ]; then cat '" << answer_file().string() << "'; else exit 1; fi\n";
    // Without the execute permission the script would be passed over in the search through PATH.
    fs::permissions(dir_ / "bin" / "zenity", fs::perms::owner_all);
    // getenv gives null when PATH is unset, and its pointer may not outlive the setenv below,
    // hence the test and the copy.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The old PATH stays behind the new folder because the script itself needs cat.
    setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so it is put back for the tests that follow,
    // including after the case that cuts PATH down to an empty folder.
    setenv("PATH", old_path_.c_str(), 1);
    state_.reset();
    gui_.reset();
    fs::remove_all(dir_);
  }
  fs::path answer_file() const { return dir_ / "answer"; }
  // The answer holds for all later dialogs until it is set again. Without a path the file is
  // removed and the script exits with 1, as a cancelled dialog does.
  void dialog_answers(const std::optional<fs::path>& path) {
    if (path)
      std::ofstream(answer_file()) << path->string() << "\n";
    else
      fs::remove(answer_file());
  }
  std::vector<std::string> dialog_arguments() {
    std::vector<std::string> args;
    std::ifstream in(dir_ / "args");
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }

  FusionState& state() { return *state_; }
  void frame() {
    gui_->frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("##fusion", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      sstv_fusion::fusion_window(*state_, library_, *gui_->gui);
      ImGui::End();
    });
  }
  frames::OneFrame one_frame() {
    return [this] { frame(); };
  }
  // Returns whether the label was drawn, not whether the click had an effect: a disabled button
  // may give true. The index picks among equal labels, such as the "Utiliser" box of each member.
  // The pointer then leaves, so that no hover text stays for the next check.
  bool click(std::string_view label, std::size_t index = 0) {
    const bool drawn = frames::click(label, one_frame(), index);
    frames::away();
    frame();
    return drawn;
  }
  // Frames until `done`, at most 60 s of them.
  template <class F>
  bool frames_until(F done) {
    // The sleeps alone make 12000 × 5 ms = 60 s; drawing comes on top. The condition is tested
    // before each frame, so on return the last frame may still show the state before the answer,
    // and callers draw one more before they look for labels.
    for (int i = 0; i < 12000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
      frame();
    }
    return done();
  }

  records::Entry entry(std::string id, std::string date, std::size_t w = 320, std::size_t h = 256,
                       std::string mode = "PD 120") {
    records::Entry e;
    e.id = std::move(id);
    // The title copies the mode, so it has to be built before the mode is moved into the entry.
    e.title = mode + " · Complète";
    e.date = std::move(date);
    e.mode = std::move(mode);
    e.width = static_cast<std::uint32_t>(w);
    e.height = static_cast<std::uint32_t>(h);
    // By default every line counts as received, which gives labels such as "256 lignes"; a case
    // that wants a partial reception lowers it afterwards.
    e.lines = h;
    e.complete = true;
    return e;
  }
  void store(records::Entry e, const RgbPicture& picture) {
    ASSERT_TRUE(sstv_library::store_entry(library_, std::move(e), picture));
  }
  fs::path save(const std::string& name, const RgbPicture& picture) {
    const fs::path path = dir_ / name;
    EXPECT_TRUE(image::save_image_by_extension(path, static_cast<int>(picture.width), static_cast<int>(picture.height),
                                               picture.rgb));
    return path;
  }
  // The search answer as the worker would send it.
  void answer_search(sstv_fusion::SearchAnswer groups) {
    // The channel has room for one message, so the send finds its place before anything reads. The
    // frame that follows takes the answer, as it would a worker's.
    auto [tx, rx] = core::make_channel<sstv_fusion::SearchAnswer>(1);
    state().search_job = std::move(rx);
    tx.send(std::move(groups));
    frame();
  }
  // Three stored receptions of one 320 × 256 picture in a group, selected.
  void three_receptions() {
    const RgbPicture source = scene(320, 256, 21);
    store(entry("r1", "2026-12-27 10:00:00"), noisy(source, 10, 1));
    store(entry("r2", "2026-12-27 11:00:00"), noisy(source, 10, 2));
    auto linked = entry("r3", "2026-12-27 12:00:00");
    linked.pass = records::PassLink{"ISS", 25544, 48211, 12.4, 44.6, ""};
    store(linked, noisy(source, 10, 3));
    answer_search({{"r3", "r2", "r1"}});
    ASSERT_TRUE(click("Groupe 1 · 3 réceptions · PD 120 320 × 256"));
  }
  // True says only that no merge is running any more. A merge that failed gives true as well, so
  // callers must look at the result or the status.
  bool merge() {
    if (!click(sstv_fusion::kMergeButton)) return false;
    return frames_until([&] { return !state().merge_job; });
  }

  fs::path dir_;
  std::string old_path_;
  std::unique_ptr<headless::Gui> gui_ = std::make_unique<headless::Gui>(std::nullopt, ImVec2(1360, 1400));
  sstv_library::LibraryState library_;
  std::unique_ptr<FusionState> state_ = std::make_unique<FusionState>();
};

TEST_F(FusionPanel, BeforeAnySearchOnlyTheHeadingTheTextAndTheButton) {
  frame();
  frame();
  std::set<std::string> drawn;
  // Labels starting with "##" are identifiers without visible text and are left out. The
  // comparison is between whole sets, so an extra visible label fails as much as a missing one.
  for (const auto& [label, rect] : ui::probe::all_last_frame())
    if (!label.starts_with("##")) drawn.insert(label);
  EXPECT_EQ(drawn, (std::set<std::string>{std::string(sstv_fusion::kHeading), std::string(kText),
                                          std::string(sstv_fusion::kSearchButton)}));
  EXPECT_TRUE(frames::hover(sstv_fusion::kSearchButton, one_frame()));
  EXPECT_TRUE(
      find("Compare les 150 dernières images de la galerie RX : même mode, même taille, contenu semblable "
           "malgré le bruit"));
}

TEST_F(FusionPanel, ASearchWithoutRepeatsShowsItsTextAndTheHint) {
  store(entry("a", "2026-12-27 10:00:00"), scene(320, 256, 1));
  store(entry("b", "2026-12-27 11:00:00"), scene(320, 256, 2));
  frame();
  ASSERT_TRUE(click(sstv_fusion::kSearchButton));
  // The worker may have answered within the frames of the click itself, so either the job is still
  // there or the search is already over.
  EXPECT_TRUE(state().search_job || state().searched);
  ASSERT_TRUE(frames_until([&] { return !state().search_job; }));
  frame();
  EXPECT_EQ(state().status, sstv_fusion::kNoGroup);
  EXPECT_TRUE(find(sstv_fusion::kNoGroup));
  EXPECT_TRUE(find(sstv_fusion::kForeignHint));
  EXPECT_FALSE(find(disabled(sstv_fusion::kSearchButton))) << "a new search may start";
}

TEST_F(FusionPanel, TheSearchFindsTheGroupAndItsLineSelectsIt) {
  const RgbPicture source = scene(320, 256, 3);
  // Two versions of one scene, one noisy and one moved by a pixel, must be grouped, while the
  // different scene stored between them stays out.
  store(entry("a", "2026-12-27 10:00:00"), noisy(source, 20, 4));
  store(entry("b", "2026-12-27 11:00:00"), scene(320, 256, 5));
  store(entry("c", "2026-12-27 12:00:00"), moved(source, 1, 0));
  frame();
  ASSERT_TRUE(click(sstv_fusion::kSearchButton));
  ASSERT_TRUE(frames_until([&] { return !state().search_job; }));
  frame();
  EXPECT_EQ(state().status, "1 groupe(s) d’images semblables.");
  EXPECT_FALSE(find(sstv_fusion::kForeignHint));
  ASSERT_TRUE(click("Groupe 1 · 2 réceptions · PD 120 320 × 256"));
  // Groups count from 1 on screen and from 0 in the state.
  EXPECT_EQ(state().selected_group, 0u);
  EXPECT_TRUE(find("Réceptions du groupe (PD 120 320 × 256)"));
  EXPECT_TRUE(find("2026-12-27 12:00:00 · 256 lignes"));
  EXPECT_TRUE(find("2026-12-27 10:00:00 · 256 lignes"));
  EXPECT_EQ(ui::probe::count("Utiliser"), 2u);
}

TEST_F(FusionPanel, GroupLinesAndTheMembersOfASelectedGroup) {
  store(entry("m1", "2026-12-27 10:00:00", 320, 240, "Martin 1"), scene(320, 240, 6));
  auto with_pass = entry("m2", "2026-12-27 11:00:00", 320, 240, "Martin 1");
  // Fewer lines than the height of 240, to show that the label tells the lines received and not
  // the picture's height.
  with_pass.lines = 231;
  // The elevations are shown rounded: 12.5 becomes 13° and 44.4 becomes 44°. The half goes up,
  // where rounding to the even number would give 12°.
  with_pass.pass = records::PassLink{"ISS", 25544, 48211, 12.5, 44.4, "pass.wav"};
  store(with_pass, scene(320, 240, 6));
  store(entry("p1", "2026-12-27 12:00:00"), scene(320, 256, 7));
  store(entry("p2", "2026-12-27 13:00:00"), scene(320, 256, 7));
  // Of the four ids, one has no entry and one would lead out of the history folder. The group line
  // still counts all four, and its description comes from the first id alone, here missing.
  answer_search({{"absent", "m2", "m1", "../hors"}, {"p2", "p1"}});
  EXPECT_EQ(state().status, "2 groupe(s) d’images semblables.");
  EXPECT_TRUE(find("Groupe 1 · 4 réceptions · ")) << "its first id is gone: no description";
  EXPECT_TRUE(find("Groupe 2 · 2 réceptions · PD 120 320 × 256"));

  ASSERT_TRUE(click("Groupe 1 · 4 réceptions · "));
  ASSERT_EQ(state().members.size(), 2u) << "ids without entry or path are skipped";
  EXPECT_EQ(state().members[0].label, "2026-12-27 11:00:00 · 231 lignes · ISS · orbite 48211 · él. 13° → 44°");
  EXPECT_EQ(state().members[1].label, "2026-12-27 10:00:00 · 240 lignes") << "no pass: it ends with the lines";
  EXPECT_EQ(state().members[0].path, library_.data_dir / "history" / "m2.png");
  EXPECT_EQ(state().group_mode, "Martin 1");
  EXPECT_EQ(state().group_width, 320u);
  EXPECT_EQ(state().group_height, 240u);
  EXPECT_TRUE(find("Réceptions du groupe (Martin 1 320 × 240)"));
  // The texture is 160 × 128 whatever the picture: the proportions of 320 × 240 would give 160 ×
  // 120.
  EXPECT_EQ(gui_->textures.entries.at("fusion-" + state().members[0].path.string()).width, 160);
  EXPECT_EQ(gui_->textures.entries.at("fusion-" + state().members[0].path.string()).height, 128);

  // Below two ticks "Fusionner" is disabled and says why.
  EXPECT_FALSE(find(disabled(sstv_fusion::kMergeButton)));
  ASSERT_TRUE(click("Utiliser", 1));
  EXPECT_FALSE(state().members[1].used);
  EXPECT_TRUE(find(disabled(sstv_fusion::kMergeButton)));
  EXPECT_TRUE(frames::hover(sstv_fusion::kMergeButton, one_frame()));
  EXPECT_TRUE(find("Au moins deux réceptions cochées"));
  frames::away();
  // The click itself may report true, since the label is drawn; what counts is that no merge has
  // started.
  EXPECT_FALSE(click(sstv_fusion::kMergeButton) && state().merge_job);
  EXPECT_FALSE(state().merge_job);

  // Another station's picture, then the same line again: rebuilt from the gallery, all ticked.
  const fs::path other = save("autre.png", scene(640, 480, 6));
  dialog_answers(other);
  ASSERT_TRUE(click(sstv_fusion::kAddForeignButton));
  ASSERT_TRUE(frames_until([&] { return !state().photo_dialog; }));
  ASSERT_EQ(state().members.size(), 3u);
  EXPECT_TRUE(state().members[2].foreign);
  EXPECT_EQ(state().members[2].label, "Autre station · autre.png");
  ASSERT_TRUE(click("Groupe 1 · 4 réceptions · "));
  ASSERT_EQ(state().members.size(), 2u);
  // Selecting the line again also undoes the unticking above, not just the added picture.
  EXPECT_TRUE(state().members[0].used && state().members[1].used);

  ASSERT_TRUE(click("Groupe 2 · 2 réceptions · PD 120 320 × 256"));
  EXPECT_EQ(state().selected_group, 1u);
  EXPECT_EQ(state().group_mode, "PD 120");
  EXPECT_EQ(state().group_height, 256u);
  // A group none of whose ids is left keeps the size of the last one.
  answer_search({{"x", "y"}});
  EXPECT_FALSE(state().selected_group) << "a new answer clears the selection";
  ASSERT_TRUE(click("Groupe 1 · 2 réceptions · "));
  // The line can be selected although no entry is left behind it: the list is empty and the merge
  // stays disabled.
  EXPECT_TRUE(state().members.empty());
  EXPECT_EQ(state().group_mode, "PD 120");
  EXPECT_TRUE(find(disabled(sstv_fusion::kMergeButton)));
}

TEST_F(FusionPanel, AnotherStationsPictureIsCheckedAgainstTheGroup) {
  store(entry("p1", "2026-12-27 12:00:00"), scene(320, 256, 8));
  store(entry("p2", "2026-12-27 13:00:00"), scene(320, 256, 8));
  answer_search({{"p2", "p1"}});
  ASSERT_TRUE(click("Groupe 1 · 2 réceptions · PD 120 320 × 256"));
  // The group's proportions are 320 / 256 = 1.25. This picture has 640 / 480 = 1.33 and is
  // refused; the next one has 640 / 512 = 1.25 and is accepted, though twice as large.
  const fs::path wrong = save("f4abc-640x480.png", scene(640, 480, 8));
  const fs::path right = save("f4abc-640x512.png", scene(640, 512, 8));
  const fs::path whole = save("entiere.png", scene(320, 256, 8));
  const std::string bytes = *core::read_file(whole);
  // The first third of a valid PNG: the file starts as one but cannot be decoded whole.
  std::ofstream(dir_ / "tronquee.png", std::ios::binary) << bytes.substr(0, bytes.size() / 3);
  const std::string right_bytes = *core::read_file(right);

  const auto add = [&](const std::optional<fs::path>& chosen) {
    dialog_answers(chosen);
    EXPECT_TRUE(click(sstv_fusion::kAddForeignButton));
    EXPECT_TRUE(frames_until([&] { return !state().photo_dialog; }));
  };
  add(wrong);
  EXPECT_EQ(
      state().status,
      fmt::format("Import refusé : {} : proportions 640 × 480 trop différentes du groupe 320 × 256", wrong.string()));
  EXPECT_EQ(state().members.size(), 2u);
  add(dir_ / "tronquee.png");
  // The expected reason comes from the same loader on the same file, so the test does not depend
  // on the loader's wording.
  EXPECT_EQ(state().status, fmt::format("Import refusé : {}", image::load_image_rgb(dir_ / "tronquee.png").error()));
  EXPECT_EQ(state().members.size(), 2u);
  const std::string before = state().status;
  add(std::nullopt);
  // The refusal of the previous import is still shown, which proves that the cancel wrote no
  // status of its own.
  EXPECT_EQ(state().status, before) << "a cancel changes nothing";
  EXPECT_EQ(state().members.size(), 2u);

  add(right);
  EXPECT_EQ(state().status, "Image ajoutée au groupe (l’original n’est pas copié ni modifié).");
  ASSERT_EQ(state().members.size(), 3u);
  EXPECT_EQ(state().members[2].label, "Autre station · f4abc-640x512.png");
  EXPECT_TRUE(state().members[2].used);
  const auto args = dialog_arguments();
  EXPECT_EQ(args, (std::vector<std::string>{"--file-selection", "--file-filter=Images | *.png *.jpg *.jpeg *.bmp"}));
  // The thumbnail is made from the fitted copy; the file itself is untouched.
  frame();
  // The texture's name carries the path of the chosen file, although its pixels come from the
  // fitted copy.
  const auto& thumb = gui_->textures.entries.at("fusion-" + right.string());
  EXPECT_EQ(thumb.width, 160);
  EXPECT_EQ(thumb.height, 128);
  EXPECT_EQ(*core::read_file(right), right_bytes);
  EXPECT_FALSE(fs::exists(library_.data_dir / "rero"));

  // The merge uses the fitted copy too.
  ASSERT_TRUE(merge());
  ASSERT_TRUE(state().result) << state().status;
  EXPECT_EQ(state().fused_count, 3u);
  // The result has the group's width, not the 640 of the imported file.
  EXPECT_EQ(state().result->fused.width, 320u);
}

TEST_F(FusionPanel, AnUnreadableReceptionIsMarkedOnItsCardForGood) {
  store(entry("p1", "2026-12-27 12:00:00"), scene(320, 256, 9));
  store(entry("p2", "2026-12-27 13:00:00"), scene(320, 256, 9));
  const fs::path p1 = library_.data_dir / "history" / "p1.png";
  const std::string bytes = *core::read_file(p1);
  // Cut before the group is selected, so the card's first attempt to load the thumbnail fails.
  std::ofstream(p1, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
  answer_search({{"p2", "p1"}});
  ASSERT_TRUE(click("Groupe 1 · 2 réceptions · PD 120 320 × 256"));
  EXPECT_EQ(ui::probe::count(sstv_fusion::kUnreadable), 1u);
  // The file is whole again and the members are rebuilt by the click, yet the card keeps its mark:
  // it is held by path, outside the member list.
  std::ofstream(p1, std::ios::binary | std::ios::trunc) << bytes;
  ASSERT_TRUE(click("Groupe 1 · 2 réceptions · PD 120 320 × 256"));
  EXPECT_EQ(ui::probe::count(sstv_fusion::kUnreadable), 1u) << "the mark stays for that path";

  // Spoiled a second time, since the merge reads the files afresh and would succeed on the
  // restored one. Both receptions are still ticked.
  std::ofstream(p1, std::ios::binary | std::ios::trunc) << bytes.substr(0, 100);
  ASSERT_TRUE(merge());
  EXPECT_EQ(state().status, fmt::format("Fusion impossible : {}", image::load_image_rgb(p1).error()));
  EXPECT_FALSE(state().result);
  EXPECT_FALSE(find(sstv_fusion::kAddToGalleryButton));
}

TEST_F(FusionPanel, MergeShowsBeforeAndAfterAndAddsTheResultOnce) {
  const RgbPicture source = detailed(64, 48, 12);
  store(entry("s1", "2026-12-27 10:00:00", 64, 48), source);
  store(entry("s2", "2026-12-27 11:00:00", 64, 48), source);
  store(entry("s3", "2026-12-27 12:00:00", 64, 48), noisy(source, 30, 13));
  answer_search({{"s3", "s2", "s1"}});
  ASSERT_TRUE(click("Groupe 1 · 3 réceptions · PD 120 64 × 48"));
  // Members run from the newest: index 0 is s3, 1 is s2 and 2 is s1. The two left are identical,
  // which makes the result predictable.
  ASSERT_TRUE(click("Utiliser", 0));  // s3 left out
  ASSERT_TRUE(merge());
  ASSERT_TRUE(state().result) << state().status;
  // Two receptions are too few for a median, which needs three, so all 48 lines are chosen one by
  // one. Identical pictures need no shift, hence +0 px and +0 lines.
  EXPECT_EQ(state().status,
            "Fusion terminée sur la réception 1 : 0 lignes par médiane, 48 lignes choisies une à une, 0 lignes jamais "
            "reçues. Alignement des autres : +0 px / +0 l..");
  EXPECT_EQ(state().fused_count, 2u);
  // Small pictures are drawn twice their size, no more.
  frame();
  for (const char* name : {"##fusion-before", "##fusion-after"}) {
    SCOPED_TRACE(name);
    const auto r = find(name);
    ASSERT_TRUE(r);
    EXPECT_FLOAT_EQ(r->width(), 128);
    EXPECT_FLOAT_EQ(r->height(), 96);
  }
  // The textures keep the picture's own 64 × 48; only the drawing is doubled.
  EXPECT_EQ(gui_->textures.entries.at("fusion-before").width, 64);
  EXPECT_EQ(gui_->textures.entries.at("fusion-after").height, 48);
  EXPECT_TRUE(find("Avant : réception la plus complète"));
  EXPECT_TRUE(find("Après fusion"));
  EXPECT_TRUE(find("Les réceptions d’origine et les images importées ne sont jamais modifiées."));

  // Ticking another member after the merge does not change what the record names.
  ASSERT_TRUE(click("Utiliser", 0));
  ASSERT_TRUE(click("Utiliser", 1));
  const std::size_t before = library_.entries.size();
  ASSERT_TRUE(click(sstv_fusion::kAddToGalleryButton));
  EXPECT_EQ(state().status, "Image fusionnée ajoutée à la galerie RX ; les réceptions d’origine sont conservées.");
  ASSERT_EQ(library_.entries.size(), before + 1);
  // The new entry stands at the front of the gallery.
  const records::Entry& added = library_.entries.front();
  EXPECT_EQ(added.title, "PD 120 · Fusion de 2 réceptions");
  EXPECT_EQ(added.mode, "PD 120");
  EXPECT_EQ(added.note, "Fusion : 2026-12-27 11:00:00 · 48 lignes ; 2026-12-27 10:00:00 · 48 lignes");
  EXPECT_EQ(added.lines, 48u);
  EXPECT_TRUE(added.complete);
  EXPECT_EQ(added.width, 64u);
  EXPECT_FALSE(added.pass);
  const fs::path png = library_.data_dir / "history" / (added.id + ".png");
  const auto stored = image::load_image_rgb(png);
  ASSERT_TRUE(stored);
  // PNG loses nothing, so the stored picture can be compared pixel for pixel with the result.
  EXPECT_EQ(*stored, state().result->fused);
  const auto sidecar = core::read_file(library_.data_dir / "history" / (added.id + ".json"));
  ASSERT_TRUE(sidecar);
  // The record read back from disk must equal the entry in memory, so a field lost in writing
  // would show here.
  EXPECT_EQ(*records::read_entry_map(*sidecar), added);

  EXPECT_TRUE(find(disabled(sstv_fusion::kAddToGalleryButton)));
  // The returned value is left aside: the label may be found on a disabled button. The number of
  // entries tells whether something was stored.
  click(sstv_fusion::kAddToGalleryButton);
  EXPECT_EQ(library_.entries.size(), before + 1) << "stored once";
  // The next merge allows it again.
  ASSERT_TRUE(merge());
  EXPECT_FALSE(find(disabled(sstv_fusion::kAddToGalleryButton)));
  EXPECT_EQ(state().fused_labels,
            (std::vector<std::string>{"2026-12-27 12:00:00 · 48 lignes", "2026-12-27 10:00:00 · 48 lignes"}));
}

// A merge still running when another group is selected: its record keeps the mode of the
// receptions that went in, not that of the group shown when it is added.
TEST_F(FusionPanel, AMergeAnsweredAfterAnotherSelectionKeepsItsOwnGroup) {
  const RgbPicture source = detailed(64, 48, 22);
  store(entry("g1", "2026-12-27 10:00:00", 64, 48), source);
  store(entry("g2", "2026-12-27 11:00:00", 64, 48), source);
  store(entry("k1", "2026-12-27 12:00:00", 64, 48, "Martin 1"), detailed(64, 48, 23));
  store(entry("k2", "2026-12-27 13:00:00", 64, 48, "Martin 1"), detailed(64, 48, 23));
  answer_search({{"g2", "g1"}, {"k2", "k1"}});
  ASSERT_TRUE(click("Groupe 1 · 2 réceptions · PD 120 64 × 48"));
  ASSERT_TRUE(click(sstv_fusion::kMergeButton));
  // The answer is held back until the other group is shown.
  auto [tx, rx] = core::make_channel<sstv_fusion::MergeAnswer>(1);
  // Replaces the receiver the click has set up, so from here on the merge can end only when this
  // test sends. What the click noted about the merged group stays in the state.
  state().merge_job = std::move(rx);
  ASSERT_TRUE(click("Groupe 2 · 2 réceptions · Martin 1 64 × 48"));
  ASSERT_EQ(state().group_mode, "Martin 1");
  // The same two pictures as the first group's, merged here directly to have a genuine result to
  // send.
  const RgbPicture two[] = {source, source};
  auto merged = fusion::merge_receptions(two);
  ASSERT_TRUE(merged);
  tx.send(sstv_fusion::MergeOutcome{std::move(*merged), 2});
  ASSERT_TRUE(frames_until([&] { return !state().merge_job; }));
  ASSERT_TRUE(state().result) << state().status;
  frame();
  ASSERT_TRUE(click(sstv_fusion::kAddToGalleryButton));
  const records::Entry& added = library_.entries.front();
  EXPECT_EQ(added.title, "PD 120 · Fusion de 2 réceptions");
  EXPECT_EQ(added.mode, "PD 120");
  // The labels too are those of g2 and g1, although the list on screen shows the second group.
  EXPECT_EQ(added.note, "Fusion : 2026-12-27 11:00:00 · 48 lignes ; 2026-12-27 10:00:00 · 48 lignes");
}

TEST_F(FusionPanel, LargePicturesFillTheirColumn) {
  const RgbPicture source = scene(800, 616, 14);
  store(entry("b1", "2026-12-27 10:00:00", 800, 616), source);
  store(entry("b2", "2026-12-27 11:00:00", 800, 616), source);
  answer_search({{"b2", "b1"}});
  ASSERT_TRUE(click("Groupe 1 · 2 réceptions · PD 120 800 × 616"));
  ASSERT_TRUE(merge());
  frame();
  const auto before = find("##fusion-before"), after = find("##fusion-after");
  ASSERT_TRUE(before && after);
  // Twice the size would be 1600 pixels, more than the 1360 of the window, so here the column sets
  // the width and the picture is reduced with its proportions kept.
  EXPECT_LT(before->width(), 800);
  EXPECT_NEAR(before->width(), after->width(), 0.5);
  EXPECT_NEAR(before->height() / before->width(), 616.0 / 800.0, 0.01);
  EXPECT_LE(before->max.x, after->min.x) << "side by side";
}

TEST_F(FusionPanel, ExportThroughTheSaveDialog) {
  const RgbPicture source = detailed(64, 48, 15);
  store(entry("e1", "2026-12-27 10:00:00", 64, 48), source);
  store(entry("e2", "2026-12-27 11:00:00", 64, 48), source);
  answer_search({{"e2", "e1"}});
  ASSERT_TRUE(click("Groupe 1 · 2 réceptions · PD 120 64 × 48"));
  ASSERT_TRUE(merge());
  frame();
  const auto export_to = [&](const std::optional<fs::path>& chosen) {
    dialog_answers(chosen);
    EXPECT_TRUE(click(sstv_fusion::kExportButton));
    EXPECT_TRUE(frames_until([&] { return !state().export_dialog; }));
  };
  // Kept to show that a cancelled dialog leaves the merge's own message in place.
  const std::string merged = state().status;
  export_to(std::nullopt);
  EXPECT_EQ(state().status, merged) << "a cancelled dialog changes nothing";
  const auto args = dialog_arguments();
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[1], "--save");
  EXPECT_EQ(args[2], "--confirm-overwrite");
  // Only the beginning and the end of the proposed name are compared; the part between them is
  // left free.
  EXPECT_TRUE(args[3].starts_with("--filename=fusion-") && args[3].ends_with(".png")) << args[3];
  EXPECT_EQ(args[4], "--file-filter=PNG | *.png");

  export_to(dir_ / "fusion.gif");
  // The extension decides the format, and one that is not accepted is refused without leaving a
  // file behind.
  EXPECT_EQ(state().status, "Export impossible : Utiliser une extension .png, .bmp ou .jpg");
  EXPECT_FALSE(fs::exists(dir_ / "fusion.gif"));

  // The space and the accent check that the path comes through the dialog's output and the file
  // writing unchanged.
  export_to(dir_ / "fusion résultat.png");
  EXPECT_EQ(state().status, fmt::format("Exportée : {}", (dir_ / "fusion résultat.png").string()));
  const auto written = image::load_image_rgb(dir_ / "fusion résultat.png");
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, state().result->fused);
}

TEST_F(FusionPanel, WithoutZenityTheStatusSaysSo) {
  const fs::path empty = dir_ / "vide";
  fs::create_directories(empty);
  setenv("PATH", empty.c_str(), 1);
  store(entry("z1", "2026-12-27 10:00:00", 64, 48), detailed(64, 48, 16));
  store(entry("z2", "2026-12-27 11:00:00", 64, 48), detailed(64, 48, 16));
  answer_search({{"z2", "z1"}});
  ASSERT_TRUE(click("Groupe 1 · 2 réceptions · PD 120 64 × 48"));
  ASSERT_TRUE(click(sstv_fusion::kAddForeignButton));
  ASSERT_TRUE(frames_until([&] { return !state().photo_dialog; }));
  EXPECT_EQ(state().status, "Fenêtre de choix de fichier indisponible : le programme zenity est introuvable.");
  EXPECT_EQ(state().members.size(), 2u);
  // The merge needs no outside program. It also replaces the status, so the same message after the
  // export is a new one and not that of the first dialog.
  ASSERT_TRUE(merge());
  ASSERT_TRUE(click(sstv_fusion::kExportButton));
  ASSERT_TRUE(frames_until([&] { return !state().export_dialog; }));
  EXPECT_EQ(state().status, "Fenêtre de choix de fichier indisponible : le programme zenity est introuvable.");
}

// Three receptions of PD 290 size merge on the worker while the frames go on, each asking for the
// next one within 100 ms.
TEST_F(FusionPanel, TheWindowKeepsDrawingWhileAMergeRuns) {
  const RgbPicture source = scene(800, 616, 17);
  for (int i = 0; i < 3; ++i)
    store(entry(fmt::format("big{}", i), fmt::format("2026-12-27 1{}:00:00", i), 800, 616), noisy(source, 12, 18 + i));
  answer_search({{"big2", "big1", "big0"}});
  ASSERT_TRUE(click("Groupe 1 · 3 réceptions · PD 120 800 × 616"));
  ASSERT_TRUE(click(sstv_fusion::kMergeButton));
  EXPECT_EQ(state().status, "Fusion de 3 réceptions…");
  int frames_during = 0;
  while (state().merge_job && frames_during < 100000) {
    // Drops the requests due within the next hour, so that the deadline read after the frame can
    // only come from that frame.
    gui_->repaint.clear_due(ui::SteadyClock::now() + 1h);
    frame();
    // The frame may just have taken the answer; then no further frame needs to be asked for and
    // the checks no longer apply.
    if (state().merge_job) {
      ++frames_during;
      const auto deadline = gui_->repaint.deadline();
      ASSERT_TRUE(deadline) << "a frame is asked for while the merge runs";
      EXPECT_LE(*deadline - ui::SteadyClock::now(), 100ms);
      EXPECT_TRUE(find(disabled(sstv_fusion::kMergeButton))) << "one merge at a time";
    }
    std::this_thread::sleep_for(2ms);
  }
  // A merge run inside the drawing call would be over by the first frame and leave this count at
  // 0.
  EXPECT_GE(frames_during, 3) << "frames went on during the merge";
  ASSERT_TRUE(state().result) << state().status;
  EXPECT_EQ(state().result->fused.width, 800u);
}

// A worker that answers and ends between two looks of the panel: its answer is still taken. The
// frames run back to back so that the end of the thread falls anywhere in the panel's drain.
TEST_F(FusionPanel, AnAnswerSentJustBeforeItsThreadEndsIsNotLost) {
  frame();
  int lost = 0;
  // The gap aimed at is very short, so the exchange is repeated up to 8000 times and stops at the
  // first loss.
  for (int i = 0; i < 8000 && lost == 0; ++i) {
    state().searched = false;
    auto [tx, rx] = core::make_channel<sstv_fusion::SearchAnswer>(1);
    state().search_job = std::move(rx);
    // The thread owns the sender, so its end closes the channel right after the send. A panel that
    // finds no message and then sees the channel closed would drop an answer sent between the two
    // looks.
    std::thread worker([tx = std::move(tx)]() mutable { tx.send({}); });
    while (state().search_job) frame();
    // Joined in each round, as destroying a thread that is still joinable ends the program.
    worker.join();
    // The job is gone without the search being marked as done: its answer was never taken.
    if (!state().searched) ++lost;
  }
  EXPECT_EQ(lost, 0) << "the search answer was dropped with its channel";
}

}  // namespace
