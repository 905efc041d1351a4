// The cards of "Ma station": texts, the size combo, the sliders' limits, and the data folder card
// driven through a fake zenity on real temporary folders.
#include "shell/my_station_cards.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/data_dir.hpp"
#include "support/process.hpp"
#include "ui/frame_harness.hpp"
#include "ui/theme.hpp"

using namespace ui;

namespace fs = std::filesystem;
using namespace quelmar::main;

namespace {

// Draws the station cards in headless frames and checks the texts they show and the values they
// write back. Tests wrap a card in a body that is run again for each frame; clicks and drags look
// up a label among the places recorded by the last frame, so a card must be drawn before it is
// used. The data folder tests add a temporary tree, a script in place of zenity and redirected
// environment variables, then run frames until the job is no longer busy.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Missing parent folders are created first, since opening a stream does not do it. The temporary
// stream closes at the end of its statement, so the text is in the file on return.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

ImVec2 centre_of(std::string_view label) {
  const auto r = probe::find(label);
  EXPECT_TRUE(r) << label;
  // A missing label has already failed the test; the point outside the window lets the gesture go
  // on without reading an empty optional.
  return r ? r->center() : ImVec2(-100, -100);
}

// Presses on `label`, moves the pointer to `to_x` and releases there.
template <class F>
void drag_to(headless::Gui& g, std::string_view label, float to_x, F&& body) {
  const ImVec2 at = centre_of(label);
  frames::drag(at, ImVec2(to_x, at.y), 2, [&] { g.frame(body); });
}

// A click on `label` in frames of `body`.
template <class F>
void click_on(headless::Gui& g, std::string_view label, F&& body) {
  frames::click(centre_of(label), [&] { g.frame(body); });
}

}  // namespace

// Six characters give the middle of a subsquare: JN18 starts at 48° / 2°, E adds 20′ and U adds
// 50′, and half a cell (2.5′ and 1.25′) leads to 2.37500° and 48.85417°. Four characters give the
// middle of the square, half a degree north and one degree east of its corner. Other lengths, and
// letters past the grid's R, give the hint.
TEST(MyStationCards, LocatorCentreOrHint) {
  const std::string hint = "Renseigner un locator à 4 ou 6 caractères, par exemple JN18EU.";
  const struct {
    const char* locator;
    std::string text;
  } cases[] = {
      {"JN18EU", "Centre du locator : 48.85417° / 2.37500°"},
      {"jn18", "Centre du locator : 48.50000° / 3.00000°"},
      {"JN1", hint},
      {"ZZ99", hint},
      {"JN18E", hint},
      {"", hint},
  };
  for (const auto& c : cases) {
    const auto line = locator_line(c.locator);
    EXPECT_EQ(line.text, c.text) << c.locator;
    EXPECT_EQ(line.position, c.text != hint) << c.locator;
  }
}

// The locator is stored as typed: the card never rewrites it (lower case stays); the readers of the
// field upper-case it, so the card shows its centre all the same.
TEST(MyStationCards, TheLocatorIsStoredAsTyped) {
  headless::Gui g(std::nullopt, ImVec2(1366, 768));
  ::station::Station station;
  station.locator = " jn18eu";
  auto body = [&] {
    ImGui::Begin("carte");
    identity_card(station);
    ImGui::End();
  };
  for (int i = 0; i < 3; ++i) g.frame(body);
  EXPECT_EQ(station.locator, " jn18eu");
  EXPECT_TRUE(probe::find("Centre du locator : 48.85417° / 2.37500°"));
}

// A stored scale of 0 means automatic, and its text quotes the zoom passed as second argument.
// Other scales show their own percentage, even one that is not in the list.
TEST(MyStationCards, SizeTexts) {
  EXPECT_EQ(size_combo_text(0.0f, 0.85f), "Automatique (selon l’écran : 85 %)");
  EXPECT_EQ(size_combo_text(1.25f, 0.85f), "125 %");
  EXPECT_EQ(size_combo_text(0.6f, 1.0f), "60 %");  // a shortcut's step
  const int percents[] = {0, 70, 80, 90, 100, 110, 125, 150};
  for (std::size_t i = 0; i < kSizeChoices.size(); ++i) {
    EXPECT_EQ(kSizeChoices[i].percent, percents[i]);
    EXPECT_EQ(kSizeChoices[i].scale, static_cast<float>(percents[i]) / 100.0f);
    EXPECT_EQ(size_choice_text(kSizeChoices[i], 0.9f),
              i == 0 ? "Automatique (selon l’écran : 90 %)" : std::to_string(percents[i]) + " %");
  }
}

TEST(MyStationCards, SizeComboSelectsTheStoredScaleAndAutomaticFollowsTheWindow) {
  // 1366 × 768 is 0.85 when automatic.
  headless::Gui g(std::nullopt, ImVec2(1366, 768));
  ::station::Station station;
  auto body = [&] {
    // The zoom is applied before the card is drawn, so a size picked in one frame takes effect in
    // the next; hence the extra frames before the zoom is checked.
    apply_ui_zoom(*g.gui, station.ui_scale);
    ImGui::Begin("carte");
    display_size_card(station, g.gui->zoom());
    ImGui::End();
  };
  station.ui_scale = 1.0f;
  g.frame(body);
  g.frame(body);
  ASSERT_NEAR(g.gui->zoom(), 1.0f, 1e-6);
  click_on(g, "##taille:100 %", body);
  g.frame(body);
  EXPECT_TRUE(probe::find("##choisi:100 %"));
  // Found once, as a list entry: the closed combo shows 100 %.
  EXPECT_EQ(probe::count("125 %"), 1u);
  // The automatic entry quotes the zoom in force, still 100 % here; 85 % appears once the choice
  // has been applied.
  click_on(g, "Automatique (selon l’écran : 100 %)", body);
  EXPECT_EQ(station.ui_scale, 0.0f);
  g.frame(body);
  g.frame(body);
  EXPECT_NEAR(g.gui->zoom(), 0.85f, 1e-5);
  EXPECT_TRUE(probe::find("##taille:Automatique (selon l’écran : 85 %)"));
}

TEST(MyStationCards, SelectedEntryOnlyForAnExactListValue) {
  headless::Gui g(std::nullopt, ImVec2(1920, 1080));
  ::station::Station station;
  float scale_for_zoom = 1.0f;  // the zoom stays 1 so that clicks land where the probe says
  auto body = [&] {
    apply_ui_zoom(*g.gui, scale_for_zoom);
    ImGui::Begin("carte");
    display_size_card(station, g.gui->zoom());
    ImGui::End();
  };
  for (const auto& [scale, closed, selected] :
       {std::tuple{1.25f, "125 %", "##choisi:125 %"}, std::tuple{0.6f, "60 %", ""}}) {
    station.ui_scale = scale;
    for (int i = 0; i < 3; ++i) g.frame(body);
    click_on(g, std::string("##taille:") + closed, body);
    // A scale of 0.6 is shown in the closed combo, but no entry of the open list may be marked for
    // it.
    std::size_t chosen = 0;
    for (const auto& [label, rect] : probe::all_last_frame())
      if (label.rfind("##choisi:", 0) == 0) ++chosen;
    EXPECT_EQ(chosen, *selected ? 1u : 0u) << closed;
    if (*selected) {
      EXPECT_TRUE(probe::find(selected));
    }
    // Escape closes the list so that the next case starts from a closed combo; press and release
    // need a frame each.
    ImGui::GetIO().KeysDown[ImGui::GetKeyIndex(ImGuiKey_Escape)] = true;
    g.frame(body);
    ImGui::GetIO().KeysDown[ImGui::GetKeyIndex(ImGuiKey_Escape)] = false;
    g.frame(body);
  }
}

TEST(MyStationCards, SlidersStayWithinTheirLimits) {
  headless::Gui g(std::nullopt, ImVec2(1920, 1080));
  ::station::Station station;
  auto body = [&] {
    // NoMove keeps the window in place during the long horizontal drags.
    ImGui::Begin("carte", nullptr, ImGuiWindowFlags_NoMove);
    pass_alerts_card(station);
    ImGui::End();
  };
  g.frame(body);
  g.frame(body);
  // The targets -500 and 5000 lie well outside the 1920-pixel window, so each drag runs past the
  // end of the slider and must stop at its limit.
  drag_to(g, "minutes avant AOS", -500, body);
  EXPECT_EQ(station.lead_minutes, 1u);
  drag_to(g, "minutes avant AOS", 5000, body);
  EXPECT_EQ(station.lead_minutes, 30u);
  drag_to(g, "élévation minimale (°)", -500, body);
  EXPECT_EQ(station.min_elevation, 0.0f);
  drag_to(g, "élévation minimale (°)", 5000, body);
  EXPECT_EQ(station.min_elevation, 90.0f);
  const bool before = station.alerts;
  click_on(g, "Alerte avant acquisition du satellite", body);
  EXPECT_NE(station.alerts, before);
}

namespace {

// A fake zenity first on PATH that records its arguments and prints the folder in `answer`
// (exit 1 when the file is absent); LOCALAPPDATA in a temporary tree; no forced data folder.
class DataFolderCard : public ::testing::Test {
 protected:
  // The members are built before this runs, so the temporary root already exists here. The forced
  // folder is kept as an optional, so that TearDown sets it again only if it was set before.
  void SetUp() override {
    if (const char* v = std::getenv("QUELMAR_DATA_DIR")) saved_forced_ = v;
    unsetenv("QUELMAR_DATA_DIR");
    saved_local_ = std::getenv("LOCALAPPDATA") ? std::getenv("LOCALAPPDATA") : "";
    setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    fs::create_directories(root_ / "bin");
    // The script writes one argument per line, which the test compares as a whole. Its short sleep
    // keeps the job busy long enough for the spinner to be seen.
    std::ofstream(root_ / "bin" / "zenity")
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (root_ / "args").string() << "'\n[ -f '" << answer_.string()
        << "' ] || exit 1\nsleep 0.2\ncat '" << answer_.string() << "'\n";
    fs::permissions(root_ / "bin" / "zenity", fs::perms::owner_all);
    // The old PATH stays behind the new entry, because the script itself needs sleep and cat.
    setenv("PATH", ((root_ / "bin").string() + ":" + saved_path_).c_str(), 1);
    // These two files are the ones counted in the "2 fichier(s)" message of the copy.
    write(current_ / "SSTV" / "history" / "a.png", "a");
    write(current_ / "Passages" / "p.wav", "p");
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    setenv("LOCALAPPDATA", saved_local_.c_str(), 1);
    if (saved_forced_) setenv("QUELMAR_DATA_DIR", saved_forced_->c_str(), 1);
    fs::remove_all(root_);
  }

  void draw() {
    ImGui::Begin("carte");
    data_folder_card(job_, current_ / "SSTV", *g_.gui);
    ImGui::End();
  }
  // Keeps a message only when it differs from the last one kept, so the list holds the sequence of
  // texts and not one entry per frame.
  void frame() {
    g_.frame([&] { draw(); });
    if (!job_.message.empty() && (messages_.empty() || messages_.back() != job_.message))
      messages_.push_back(job_.message);
  }
  void click(std::string_view label) {
    // A few frames first, so that the button is looked up where the card now draws it.
    for (int i = 0; i < 3; ++i) frame();
    click_on(g_, label, [&] { draw(); });
  }
  // Frames until nothing runs.
  void settle() {
    // The number of rounds is bounded: a job that never ends fails the assertion after some
    // seconds instead of hanging the run.
    for (int i = 0; i < 500 && job_.busy(); ++i) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(job_.busy());
    // One more frame records the final message and draws the card in its idle state.
    frame();
  }
  // Chooses `folder` in the fake dialog (nothing: cancel).
  void choose(const std::optional<fs::path>& folder) {
    if (folder)
      write(answer_, folder->string() + "\n");
    else
      fs::remove(answer_);
    click("Choisir un autre dossier…");
  }

  // The order matters: current_ and answer_ are built from root_, which must be initialised before
  // them.
  fs::path root_ = test_support::make_temp_dir("quelmar-card");
  fs::path current_ = root_ / "local" / "Quelmar";  // the default current folder
  fs::path answer_ = root_ / "answer";
  headless::Gui g_{std::nullopt, ImVec2(1920, 1080)};
  DataFolderState job_;
  std::vector<std::string> messages_;
  std::string saved_path_, saved_local_;
  std::optional<std::string> saved_forced_;
};

}  // namespace

TEST_F(DataFolderCard, ChoosingAFolderCopiesThenNamesItForTheNextStart) {
  choose(root_ / "HAM");
  ASSERT_TRUE(job_.busy());
  // While busy: the spinner, and the button does nothing.
  frame();
  EXPECT_TRUE(probe::find("##occupé"));
  click_on(g_, "Choisir un autre dossier…", [&] { draw(); });
  settle();
  EXPECT_EQ(read(root_ / "args"), "--file-selection\n--directory\n--title=Dossier où ranger les données de Quelmar\n");
  // The chosen folder is not called Quelmar, so the data goes into a subfolder of that name.
  const fs::path target = root_ / "HAM" / "Quelmar";
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[0], "Copie des données vers " + target.string() + "…");
  EXPECT_EQ(messages_[1], "2 fichier(s) copié(s) dans " + target.string() +
                              ". Fermer puis relancer Quelmar pour l’utiliser. L’ancien dossier " + current_.string() +
                              " est conservé : le supprimer après vérification.");
  // The pointer to the new folder is written in the usual one, and must not turn up in the copy.
  EXPECT_EQ(read(current_ / "dossier-donnees.txt"), target.string());
  EXPECT_FALSE(fs::exists(target / "dossier-donnees.txt"));
  EXPECT_EQ(read(target / "Passages" / "p.wav"), "p");
  EXPECT_TRUE(probe::find("Revenir au dossier habituel"));

  // Back to the usual folder: the pointer goes, and the button with it; a second deletion (the file
  // already removed by hand) is still a success.
  click("Revenir au dossier habituel");
  EXPECT_FALSE(fs::exists(current_ / "dossier-donnees.txt"));
  frame();
  EXPECT_FALSE(probe::find("Revenir au dossier habituel"));
  EXPECT_TRUE(data_dir::write_pointer_file(std::nullopt));
  EXPECT_EQ(job_.message,
            "Au prochain démarrage, Quelmar reprend le dossier habituel (les données du dossier choisi n’y sont pas "
            "recopiées).");
}

TEST_F(DataFolderCard, TheCurrentFolderItsParentOrAFolderInsideIt) {
  const struct {
    fs::path chosen;
    std::string message;
  } cases[] = {
      {current_, "C’est déjà le dossier des données."},
      {current_.parent_path(), "C’est déjà le dossier des données."},
      {current_ / "SSTV" / "ici", "Copie impossible : Le nouveau dossier ne peut pas être à l’intérieur de l’ancien."},
  };
  for (const auto& c : cases) {
    // The job keeps its message between cases, and a frame may record it again after this; that is
    // why the check reads the last entry and not the first.
    messages_.clear();
    choose(c.chosen);
    settle();
    ASSERT_FALSE(messages_.empty()) << c.chosen;
    EXPECT_EQ(messages_.back(), c.message) << c.chosen;
    EXPECT_FALSE(fs::exists(current_ / "dossier-donnees.txt")) << c.chosen;
  }
}

TEST_F(DataFolderCard, CancelChangesNothing) {
  // A text set beforehand shows that cancelling neither replaces nor clears the message.
  job_.message = "avant";
  choose(std::nullopt);
  settle();
  EXPECT_EQ(job_.message, "avant");
  EXPECT_FALSE(fs::exists(current_ / "dossier-donnees.txt"));
}

// Only a last component that is wholly "quelmar", in any case, is used as it stands, with its
// spelling kept and a trailing slash dropped; Quelmarx still gets a subfolder.
TEST(MyStationCards, TargetNameIgnoringCase) {
  EXPECT_EQ(data_folder_target("/x/HAM"), fs::path("/x/HAM/Quelmar"));
  EXPECT_EQ(data_folder_target("/x/quelmar"), fs::path("/x/quelmar"));
  EXPECT_EQ(data_folder_target("/x/QuelMar/"), fs::path("/x/QuelMar"));
  EXPECT_EQ(data_folder_target("/x/Quelmarx"), fs::path("/x/Quelmarx/Quelmar"));
}
