// "Ma station" in the real program under a private X server: the page photographed, then the real
// zenity folder dialog opened from the data folder card, found by its title and closed with Escape,
// while the window goes on drawing; nothing changes after the cancel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app_window.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 1150;
constexpr int kMyStationPage = 3;

class MyStationWindow : public app_window::AppWindow {
 protected:
  void SetUp() override {
    make_data();
    prepare();
    launch({{"QUELMAR_DATA_DIR", data_ + "/donnees"}, {"LOCALAPPDATA", data_ + "/local"}, {"PATH", path_}}, kWidth,
           kHeight);
  }
  // Frames drawn within `time`: each rewrites the layout file.
  int frames_within(std::chrono::milliseconds time) {
    std::error_code ec;
    auto last = fs::last_write_time(layout_, ec);
    int seen = 0;
    for (auto end = std::chrono::steady_clock::now() + time; std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(10ms);
      const auto now = fs::last_write_time(layout_, ec);
      if (!ec && now != last) {
        last = now;
        ++seen;
      }
    }
    return seen;
  }

  // Before the program starts: its PATH, and what the data folder holds.
  virtual void prepare() { path_ = std::getenv("PATH") ? std::getenv("PATH") : ""; }

  std::string path_;
};

TEST_F(MyStationWindow, PageThenTheRealFolderDialogCancelled) {
  const auto start = layout_when([](const test_support::Layout& l) { return l.find("Ma station").has_value(); });
  ASSERT_TRUE(start);
  click(*start->find("Ma station"));
  auto page = layout_when([](const test_support::Layout& l) {
    return l.page == kMyStationPage && l.find("Choisir un autre dossier…") && l.find("Locator QTH");
  });
  ASSERT_TRUE(page) << "page " << test_support::read_layout(layout_).page;
  shot("my-station.png");
  page = test_support::read_layout(layout_);
  EXPECT_TRUE(page->find("Renseigner un locator à 4 ou 6 caractères, par exemple JN18EU."));
  EXPECT_TRUE(page->find(data_));  // the current folder: the forced folder's parent
  for (const auto& fault : test_support::layout_faults(*page, kWidth)) ADD_FAILURE() << fault;

  if (!test_support::on_path("zenity")) GTEST_SKIP() << "zenity absent";
  click(*page->find("Choisir un autre dossier…"));
  auto dialog = conn_->find_window("Dossier où ranger les données de Quelmar", 30000);
  ASSERT_TRUE(dialog) << "no folder dialog";
  // The window draws on while the dialog waits, and shows that it is busy.
  EXPECT_GE(frames_within(1s), 3);
  EXPECT_TRUE(layout_when([](const test_support::Layout& l) { return l.find("##occupé").has_value(); }, 20));
  shot("my-station-dialog.png");
  conn_->focus(dialog->id);
  std::this_thread::sleep_for(300ms);
  conn_->key(dialog->id, "Escape");
  const auto idle = layout_when([](const test_support::Layout& l) { return !l.find("##occupé"); }, 100);
  ASSERT_TRUE(idle) << "the dialog did not end";
  for (const auto& p : idle->items) {
    EXPECT_FALSE(p.label.starts_with("Copie")) << p.label;
    EXPECT_FALSE(p.label.starts_with("Au prochain démarrage")) << p.label;
  }
  EXPECT_FALSE(fs::exists(data_ + "/local/Quelmar/dossier-donnees.txt"));
}

// A fake zenity that chooses <data>/cible, and 400 MiB of pictures to copy there.
class MyStationLargeCopy : public MyStationWindow {
 protected:
  void prepare() override {
    fs::create_directories(data_ + "/bin");
    std::ofstream(data_ + "/bin/zenity") << "#!/bin/sh\necho '" << data_ << "/cible'\n";
    fs::permissions(data_ + "/bin/zenity", fs::perms::owner_all);
    path_ = data_ + "/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    fs::create_directories(data_ + "/donnees/history");
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < kFiles; ++i) std::ofstream(data_ + "/donnees/history/" + std::to_string(i) + ".png") << block;
  }
  static constexpr int kFiles = 400;
};

TEST_F(MyStationLargeCopy, TheWindowDrawsWhileTheCopyRuns) {
  const auto start = layout_when([](const test_support::Layout& l) { return l.find("Ma station").has_value(); });
  ASSERT_TRUE(start);
  click(*start->find("Ma station"));
  auto page = layout_when(
      [](const test_support::Layout& l) { return l.page == kMyStationPage && l.find("Choisir un autre dossier…"); });
  ASSERT_TRUE(page);
  click(*page->find("Choisir un autre dossier…"));
  const std::string target = data_ + "/cible/Quelmar";
  // A frame drawn after the copy began and before it ended.
  const auto copying = layout_when(
      [&](const test_support::Layout& l) { return l.find("Copie des données vers " + target + "…").has_value(); }, 200);
  EXPECT_TRUE(copying) << "no frame while the copy ran";
  // The pictures, and the few files the program itself keeps in its data folder.
  const std::string done = " fichier(s) copié(s) dans " + target + ".";
  const auto finished = layout_when(
      [&](const test_support::Layout& l) {
        for (const auto& p : l.items)
          if (const auto at = p.label.find(done); at != std::string::npos && at > 0)
            return std::stoi(p.label.substr(0, at)) >= kFiles;
        return false;
      },
      600);
  if (!finished)
    for (const auto& p : test_support::read_layout(layout_).items)
      if (p.label.starts_with("Copie") || p.label.find("fichier") != std::string::npos) ADD_FAILURE() << p.label;
  ASSERT_TRUE(finished);
  shot("my-station-copied.png");
  EXPECT_FALSE(finished->find("##occupé"));
  EXPECT_EQ(fs::file_size(target + "/SSTV/history/7.png"), 1u << 20);
  std::ifstream pointer(data_ + "/local/Quelmar/dossier-donnees.txt");
  std::string named;
  std::getline(pointer, named);
  EXPECT_EQ(named, target);
}

}  // namespace
