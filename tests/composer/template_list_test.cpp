// The template list row and the discard row in headless frames over a library in a temporary data
// folder: new templates, retiring and restoring (the markers on disk), the name and group, saving in
// place and as a copy.
#include "composer/template_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "composer/template_mosaic.hpp"
#include "image/image_fixture.hpp"
#include "library/gallery_storage.hpp"
#include "library/library_fixture.hpp"
#include "library/template_store.hpp"
#include "support/process.hpp"
#include "ui/frame_harness.hpp"

namespace fs = std::filesystem;
namespace tools = sstv_template_tools;

namespace {

class TemplateList : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-tpllist");
    library_ = sstv_library::LibraryState(sstv_library::open_library(dir_ / "data"));
    library_.status.clear();
    composer_ = sstv_composer::open_composer();
  }
  void TearDown() override {
    composer_ = {};
    library_ = {};
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void frame() {
    h_.window_frame([&] {
      tools::show_template_list(composer_, library_, view_);
      if (composer_.editor_changed) tools::show_discard_changes(composer_, library_);
    });
  }
  bool click(std::string_view label, std::size_t index = 0) {
    frame();
    frame();
    const bool hit = frames::click(label, [this] { frame(); }, index);
    frame();
    return hit;
  }
  bool shows(std::string_view label) {
    frame();
    return ui::probe::find(label).has_value();
  }
  const records::Template* stored(std::string_view id) const {
    const auto it =
        std::find_if(library_.templates.begin(), library_.templates.end(), [&](const auto& t) { return t.id == id; });
    return it == library_.templates.end() ? nullptr : &*it;
  }
  void open_stored(std::string_view id) {
    ASSERT_TRUE(stored(id)) << id;
    sstv_composer::load_template_background(composer_, library_, records::clone_template(*stored(id)));
  }
  fs::path folder(std::string_view name) const { return library_.data_dir / name; }
  // A received picture (history) or a photo (rero), then retired with its marker.
  void retired_picture(const std::string& id, const std::string& mode) {
    records::Entry e = library_test::sidecar(id, mode);
    ASSERT_TRUE(sstv_library::store_entry(library_, e, image_test::pattern(16, 12)));
    ASSERT_TRUE(sstv_library::retire_with_marker(library_, e.mode == "Import" ? "rero" : "history", id));
  }
  bool listed(std::string_view id) const {
    return std::any_of(library_.entries.begin(), library_.entries.end(), [&](const auto& e) { return e.id == id; });
  }

  fs::path dir_;
  sstv_library::LibraryState library_;
  sstv_composer::ComposerState composer_;
  sstv_library::GalleryView view_;
  frames::Harness h_{ImVec2(1600, 600)};
};

TEST_F(TemplateList, NewTemplateTakesTheGroupOfTheFilter) {
  const struct {
    std::uint8_t category;
    records::TemplateGroup group;
  } cases[] = {{3, records::TemplateGroup::End},
               {tools::kAllCategories, records::TemplateGroup::Cq},
               {1, records::TemplateGroup::Reply}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.category));
    open_stored("cq");
    view_.template_category = c.category;
    const std::size_t before = library_.templates.size();
    EXPECT_FALSE(shows(tools::kUnsavedMark));
    ASSERT_TRUE(click("Nouveau modèle"));
    const records::Template& t = composer_.editor_template;
    EXPECT_EQ(t.name, "Nouveau modèle");
    EXPECT_EQ(t.group, c.group);
    EXPECT_NE(t.id, "cq");
    EXPECT_TRUE(sstv_library::is_valid_id(t.id));
    EXPECT_TRUE(t.layers.empty());
    EXPECT_TRUE(t.banners.empty());
    EXPECT_TRUE(composer_.editor_changed);
    EXPECT_TRUE(shows(tools::kUnsavedMark));
    // Only in the editor until it is saved.
    EXPECT_EQ(library_.templates.size(), before);
    EXPECT_FALSE(fs::exists(folder("template") / (t.id + ".json")));
  }
}

TEST_F(TemplateList, DiscardAfterNewChangesNothingAndSaveClearsTheMark) {
  ASSERT_TRUE(click("Nouveau modèle"));
  const std::string id = composer_.editor_template.id;
  ASSERT_TRUE(click("Annuler les modifications"));
  EXPECT_EQ(composer_.editor_template.id, id);
  EXPECT_EQ(composer_.editor_template.name, "Nouveau modèle");
  EXPECT_TRUE(composer_.editor_changed);

  ASSERT_TRUE(click("Enregistrer le modèle"));
  EXPECT_EQ(library_.status, tools::kSaved);
  EXPECT_FALSE(composer_.editor_changed);
  EXPECT_FALSE(shows(tools::kUnsavedMark));
  EXPECT_FALSE(shows("Annuler les modifications"));
  EXPECT_TRUE(fs::exists(folder("template") / (id + ".json")));
  ASSERT_TRUE(stored(id));
  EXPECT_EQ(stored(id)->name, "Nouveau modèle");
}

TEST_F(TemplateList, DiscardOpensTheStoredTemplateAgain) {
  open_stored("cq");
  const std::string name = composer_.editor_template.name;
  composer_.editor_template.name = "Autre nom";
  composer_.editor_template.layers.clear();
  composer_.editor_changed = true;
  ASSERT_TRUE(click("Annuler les modifications"));
  EXPECT_EQ(composer_.editor_template, *stored("cq"));
  EXPECT_EQ(composer_.editor_template.name, name);
  EXPECT_FALSE(composer_.editor_changed);
}

TEST_F(TemplateList, RetiredBuiltinComesBackWithEveryRetiredPicture) {
  retired_picture("rx-1", "Martin 1");
  retired_picture("rx-2", "Scottie 1");
  retired_picture("photo-1", "Import");
  ASSERT_FALSE(listed("rx-1"));
  ASSERT_FALSE(listed("photo-1"));

  open_stored("cq");
  ASSERT_TRUE(click("Retirer ce modèle"));
  EXPECT_EQ(library_.status, tools::kRetired);
  EXPECT_TRUE(fs::exists(folder("template") / "cq.removed"));
  EXPECT_TRUE(fs::exists(folder("template") / "cq.json"));
  EXPECT_FALSE(stored("cq"));
  // Still open, flag unchanged.
  EXPECT_EQ(composer_.editor_template.id, "cq");
  EXPECT_FALSE(composer_.editor_changed);

  ASSERT_TRUE(click("Restaurer les éléments retirés"));
  EXPECT_EQ(library_.status, tools::kRestored);
  EXPECT_TRUE(stored("cq"));
  EXPECT_TRUE(listed("rx-1"));
  EXPECT_TRUE(listed("rx-2"));
  EXPECT_TRUE(listed("photo-1"));
  for (const char* f : {"template", "history", "rero"})
    for (const auto& e : fs::directory_iterator(folder(f))) EXPECT_NE(e.path().extension(), ".removed") << e.path();
  EXPECT_TRUE(fs::exists(folder("history") / "rx-1.png"));
}

TEST_F(TemplateList, RestoreSkipsAMissingFolderAndKeepsLookalikeNames) {
  std::error_code ec;
  fs::remove_all(folder("rero"), ec);
  ASSERT_FALSE(fs::exists(folder("rero")));
  const char* kept[] = {"a.removed.bak", "b.REMOVED", "c.removedx", ".removed"};
  for (const char* name : kept) std::ofstream(folder("template") / name) << "x";
  std::ofstream(folder("history") / "gone.removed") << "x";
  fs::create_directories(folder("history") / "dossier.removed");

  EXPECT_EQ(tools::restore_retired(library_), tools::kRestored);
  for (const char* name : kept) EXPECT_TRUE(fs::exists(folder("template") / name)) << name;
  EXPECT_FALSE(fs::exists(folder("history") / "gone.removed"));
  EXPECT_TRUE(fs::is_directory(folder("history") / "dossier.removed"));
  EXPECT_FALSE(fs::exists(folder("rero")));
}

TEST_F(TemplateList, RetiringANewTemplateWritesItsMarkerAndSavingRemovesIt) {
  ASSERT_TRUE(click("Nouveau modèle"));
  const std::string id = composer_.editor_template.id;
  ASSERT_TRUE(click("Retirer ce modèle"));
  EXPECT_EQ(library_.status, tools::kRetired);
  EXPECT_TRUE(fs::exists(folder("template") / (id + ".removed")));
  EXPECT_TRUE(composer_.editor_changed);
  ASSERT_TRUE(click("Enregistrer le modèle"));
  EXPECT_EQ(library_.status, tools::kSaved);
  EXPECT_FALSE(fs::exists(folder("template") / (id + ".removed")));
  EXPECT_TRUE(stored(id));
}

TEST_F(TemplateList, PickingTheEffectiveGroupKeepsNone) {
  records::Template t = records::clone_template(*stored("cq"));
  t.id = "mon-cq";
  t.name = "Appel cq du soir";
  t.group.reset();
  sstv_composer::load_template_background(composer_, library_, std::move(t));

  const struct {
    const char* label;
    std::optional<records::TemplateGroup> group;
    bool changed;
  } picks[] = {{"CQ", std::nullopt, false}, {"Infos", records::TemplateGroup::Info, true}};
  for (const auto& p : picks) {
    SCOPED_TRACE(p.label);
    ASSERT_TRUE(click("edit-template-group"));
    ASSERT_TRUE(click(p.label));
    EXPECT_EQ(composer_.editor_template.group, p.group);
    EXPECT_EQ(composer_.editor_changed, p.changed);
  }
}

TEST_F(TemplateList, NameFieldMarksTheTemplateChanged) {
  open_stored("cq");
  frame();
  ASSERT_TRUE(click("##template-name"));
  ImGui::GetIO().AddInputCharacter(U'!');
  frame();
  EXPECT_TRUE(composer_.editor_template.name.ends_with("!"));
  EXPECT_TRUE(composer_.editor_changed);
}

TEST_F(TemplateList, SaveACopyThenSaveWritesTheCopy) {
  records::Template t = records::clone_template(*stored("cq"));
  t.id = "appel";
  t.name = "Appel CQ";
  ASSERT_TRUE(sstv_library::save_template(library_, t, std::nullopt, false));
  open_stored("appel");

  ASSERT_TRUE(click("Enregistrer une copie"));
  EXPECT_EQ(library_.status, tools::kCopySaved);
  const std::string copy = composer_.editor_template.id;
  EXPECT_NE(copy, "appel");
  EXPECT_EQ(composer_.editor_template.name, "Appel CQ (copie)");
  EXPECT_FALSE(composer_.editor_changed);
  ASSERT_TRUE(stored(copy));

  composer_.editor_template.layers.clear();
  composer_.editor_changed = true;
  ASSERT_TRUE(click("Enregistrer le modèle"));
  EXPECT_EQ(library_.status, tools::kSaved);
  EXPECT_EQ(composer_.editor_template.id, copy);
  EXPECT_TRUE(stored(copy)->layers.empty());
  EXPECT_FALSE(stored("appel")->layers.empty());
  EXPECT_EQ(stored("appel")->name, "Appel CQ");
}

}  // namespace
