// Selection, texture upload and release, the editor's background photo, and the correspondents'
// file with its safe write.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "composer/sstv_composer.hpp"
#include "image/image_export.hpp"
#include "image/image_load.hpp"
#include "library/contacts_file.hpp"
#include "library/gallery_storage.hpp"
#include "library/library.hpp"
#include "library_fixture.hpp"
#include "workbench/sstv_qso.hpp"

namespace {

using namespace library_test;
using namespace sstv_library;

// Gives each test a library opened on a fresh folder, a composer and an empty contact context,
// wired together as the application's parts are. Members are destroyed in reverse order, which is
// why the GUI comes first.
class State : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    // Opening also creates the data folders that the tests store pictures and backgrounds in.
    lib_ = open_library(dir_ / "donnees");
  }
  Gui gui_;  // outlives the library's textures
  LibraryState lib_;
  sstv_composer::ComposerState composer_ = sstv_composer::open_composer();
  sstv_qso::QsoContext qso_;
};

TEST_F(State, SelectingLoadsUploadsAndReplacesTheTexture) {
  ASSERT_TRUE(store_entry(lib_, sidecar("rx-1"), pattern(4, 3)));
  // A different shape from the first picture, so a replaced texture can be recognised by its
  // width.
  ASSERT_TRUE(store_entry(lib_, sidecar("p-1", "Import"), pattern(5, 2)));

  EXPECT_TRUE(select_picture(lib_, "rx-1", gui_.context));
  EXPECT_EQ(lib_.selected_id, "rx-1");
  EXPECT_EQ(lib_.selected_picture, pattern(4, 3));
  EXPECT_EQ(lib_.export_path, (lib_.data_dir / "export-rx-1.png").string());
  ASSERT_TRUE(lib_.selected_texture);
  // The selected picture has one fixed texture name, so a new selection replaces the recorded
  // entry.
  const auto& recorded = gui_.textures.entries.at("history-selected");
  EXPECT_EQ(recorded.width, 4);
  EXPECT_EQ(recorded.height, 3);
  EXPECT_TRUE(recorded.linear);
  EXPECT_EQ(lib_.selected_texture->id(), *gui_.textures.find("history-selected"));

  // The photo gallery's picture comes from "rero"; the previous texture is released.
  EXPECT_TRUE(select_picture(lib_, "p-1", gui_.context));
  EXPECT_EQ(lib_.selected_picture, pattern(5, 2));
  // One live texture after two selections shows that the first was released.
  EXPECT_EQ(gui_.textures.live(), 1u);
  EXPECT_EQ(gui_.textures.entries.at("history-selected").width, 5);
  EXPECT_EQ(lib_.selected_texture->id(), *gui_.textures.find("history-selected"));

  // A PNG deleted outside the program: the selection stays, the system's text is shown, and the
  // caller learns that nothing was loaded.
  fs::remove(lib_.data_dir / "history" / "rx-1.png");
  // Cleared so that the text checked next can come from the failing call alone.
  lib_.status.clear();
  // Loading fails before any part of the selection is replaced: id, picture, texture and export
  // path still belong to p-1.
  EXPECT_FALSE(select_picture(lib_, "rx-1", gui_.context));
  EXPECT_EQ(lib_.status, core::errno_text(ENOENT));
  EXPECT_EQ(lib_.selected_id, "p-1");
  EXPECT_EQ(lib_.selected_picture, pattern(5, 2));
  EXPECT_EQ(gui_.textures.live(), 1u);
  EXPECT_EQ(lib_.export_path, (lib_.data_dir / "export-p-1.png").string());

  // The id is refused for its form, so no path is built from it and the status is not a system
  // error.
  EXPECT_FALSE(select_picture(lib_, "../p-1", gui_.context));
  EXPECT_EQ(lib_.status, "Identifiant invalide");

  // Dropping the selection releases its texture.
  lib_.selected_texture.reset();
  EXPECT_EQ(gui_.textures.live(), 0u);
}

// Two handles share one name. Release has to go by texture id, because going by name would let the
// first handle take away the second one's texture.
TEST_F(State, AReplacedUploadIsNotReleasedByItsFormerOwner) {
  ui::GuiTexture first = upload_texture(gui_.context, "vignette", pattern(2, 2));
  ui::GuiTexture second = upload_texture(gui_.context, "vignette", pattern(3, 3));
  EXPECT_NE(first.id(), second.id());
  // Assigning an empty handle makes the first one give up its texture.
  first = ui::GuiTexture();
  EXPECT_EQ(gui_.textures.live(), 1u) << "the newer upload keeps its texture";
  EXPECT_EQ(*gui_.textures.find("vignette"), second.id());
  second = ui::GuiTexture();
  EXPECT_EQ(gui_.textures.live(), 0u);
}

TEST_F(State, EditorBackgroundFromAPictureAndFromATemplate) {
  // Old values in the background name, key and stamp, so that each reset below is visible.
  composer_.editor_template.background = "ancien.png";
  composer_.editor_preview_key = "clé";
  composer_.preview_stamp = "clé";
  sstv_composer::set_send_background(composer_, pattern(6, 4));
  EXPECT_EQ(composer_.editor_background, pattern(6, 4));
  EXPECT_EQ(composer_.background_photo, pattern(6, 4)) << "the picture to send";
  EXPECT_EQ(composer_.preview_stamp, "") << "rendered again";
  // The photo was handed over as pixels and has no file in the backgrounds folder, so the template
  // must not go on naming the old one.
  EXPECT_FALSE(composer_.editor_template.background);
  EXPECT_TRUE(composer_.editor_changed);
  EXPECT_EQ(composer_.editor_preview_key, "");

  ASSERT_TRUE(image::save_image_by_extension(lib_.data_dir / "backgrounds" / "fond.png", 4, 3, pattern(4, 3).rgb));
  // A readable picture outside the data folder. "../../dehors.png" from backgrounds leads exactly
  // here, so the refusals below come from the check of the name and not from a missing file.
  write(dir_ / "dehors.png", *encode_png(2, 2, pattern(2, 2).rgb));
  struct Case {
    std::optional<std::string> background;
    std::optional<sstv::RgbPicture> photo;
    std::string status;
  } cases[] = {
      {"fond.png", pattern(4, 3), ""},
      {std::nullopt, std::nullopt, ""},
      {"absent.png", std::nullopt, fmt::format("Fond du modèle introuvable : {}", core::errno_text(ENOENT))},
      {"../../dehors.png", std::nullopt, "Fond du modèle introuvable : nom de fichier refusé « ../../dehors.png »"},
      {"sous/fond.png", std::nullopt, "Fond du modèle introuvable : nom de fichier refusé « sous/fond.png »"},
      {"..", std::nullopt, "Fond du modèle introuvable : nom de fichier refusé « .. »"},
      {(dir_ / "dehors.png").string(), std::nullopt,
       fmt::format("Fond du modèle introuvable : nom de fichier refusé « {} »", (dir_ / "dehors.png").string())},
  };
  // Each case starts from an edited state with another photo, a selection and a preview key, so
  // anything left over from before would show.
  for (const Case& c : cases) {
    lib_.status.clear();
    composer_.editor_background = pattern(1, 1);
    composer_.editor_changed = true;
    composer_.editor_preview_key = "clé";
    composer_.editor_selection = sstv_composer::ElementRef{sstv_composer::ElementKind::Banner, 2};
    records::Template t;
    t.id = "t-1";
    t.background = c.background;
    sstv_composer::load_template_background(composer_, lib_, t);
    // When the file is missing or its name refused, the previous photo goes too, so it cannot
    // appear behind the wrong template.
    EXPECT_EQ(composer_.editor_background, c.photo) << c.background.value_or("-");
    EXPECT_EQ(lib_.status, c.status);
    // The template itself is loaded even if its photo is not.
    EXPECT_EQ(composer_.editor_template, t);
    EXPECT_FALSE(composer_.editor_changed);
    EXPECT_EQ(composer_.editor_preview_key, "");
    EXPECT_FALSE(composer_.editor_selection);
  }
}

TEST(DirListing, SkipsNothingReadableAndEndsClosed) {
  const fs::path dir = test_support::make_temp_dir("quelmar-listing");
  // An empty file is still listed as a file, since the kind does not depend on the content.
  write(dir / "a.json", "");
  fs::create_directories(dir / "sous");
  DirListing listing(dir);
  ASSERT_TRUE(listing.ok());
  std::map<std::string, DirListing::Item::Kind> seen;
  while (auto item = next_dir_entry(listing)) seen[item->name] = item->kind;
  // Two entries, so "." and ".." are not handed out.
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen["a.json"], DirListing::Item::Kind::File);
  EXPECT_EQ(seen["sous"], DirListing::Item::Kind::Folder);
  // Asking again after the end is allowed and gives nothing.
  EXPECT_FALSE(next_dir_entry(listing));
  DirListing missing(dir / "absent");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), ENOENT);
  // A listing that failed to open behaves like an empty one, so callers must look at ok() to tell
  // the two apart.
  EXPECT_FALSE(next_dir_entry(missing));
  fs::remove_all(dir);
}

TEST(DirListing, ALongRunOfUnreadableEntriesIsSkippedNotTakenForTheEnd) {
  // Dangling links cannot be read; the files listed among them must all still come out.
  const fs::path dir = test_support::make_temp_dir("quelmar-listing");
  // The link targets are never created. A thousand of them makes it very likely that a long run
  // comes before or between the real files.
  for (int i = 0; i < 1000; ++i) fs::create_symlink(dir / fmt::format("absent-{}", i), dir / fmt::format("lien-{}", i));
  for (const char* name : {"a.json", "b.json", "c.json"}) write(dir / name, "");
  DirListing listing(dir);
  ASSERT_TRUE(listing.ok());
  // A set, because the listing order is not fixed.
  std::set<std::string> seen;
  while (auto item = next_dir_entry(listing)) seen.insert(item->name);
  EXPECT_EQ(seen, (std::set<std::string>{"a.json", "b.json", "c.json"}));
  fs::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------
// The correspondents' file

class ContactsFile : public State {
 protected:
  // Built anew at each call because a test may change lib_.data_dir after SetUp.
  fs::path file() const { return lib_.data_dir / "correspondants.json"; }
  fs::path bak() const { return lib_.data_dir / "correspondants.json.bak"; }
  // What the file should hold, made from the contacts in memory with the program's own writer.
  std::string text_of_store() const {
    return records::write_contact_store_json({qso_.current_contact, qso_.recent_contacts});
  }
};

TEST_F(ContactsFile, FirstSaveMakesNoBackupAndLaterOnesKeepThePreviousFile) {
  // Neither of these two folders exists, so the write has to create both.
  lib_.data_dir = dir_ / "pas-encore" / "donnees";
  qso_.current_contact = contact("Q1ABC", "Anne");
  qso_.current_contact.sat = "ISS";  // memory only
  ASSERT_TRUE(sstv_qso::write_contacts_file(qso_, lib_));
  const std::string first = read(file());
  EXPECT_EQ(first, text_of_store());
  EXPECT_EQ(first.find("ISS"), std::string::npos);
  EXPECT_FALSE(fs::exists(bak()));
  // The text is written to ".new" first and renamed into place, so no such file remains after a
  // success.
  EXPECT_FALSE(fs::exists(lib_.data_dir / "correspondants.json.new"));

  qso_.recent_contacts = {contact("Q1ABC", "Anne")};
  ASSERT_TRUE(sstv_qso::write_contacts_file(qso_, lib_));
  // The backup holds the first file's exact bytes, not a fresh rendering of the contacts.
  EXPECT_EQ(read(bak()), first);
  EXPECT_EQ(read(file()), text_of_store());
  auto back = records::read_contact_store_map(read(file()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->recent.size(), 1u);
  EXPECT_EQ(back->current.sat, "");
}

// Writing goes through a ".new" file, a backup copy and a rename. Each step is made to fail in
// turn, and the file under the final name must keep its old content.
TEST_F(ContactsFile, AFailureAtEachStepLeavesThePreviousFileIntact) {
  qso_.current_contact = contact("Q1ABC");
  ASSERT_TRUE(sstv_qso::write_contacts_file(qso_, lib_));
  const std::string previous = read(file());
  // Differs from what is on disk, so a write that got through by mistake would change the file.
  qso_.current_contact = contact("Q2XYZ");

  const auto refuse = [](const fs::path&, const fs::path&) -> core::Status { return core::fail("refusé"); };
  // The real steps with one replaced, so the others still work on actual files.
  SafeWriteSteps failing_copy = system_safe_write_steps();
  failing_copy.copy = refuse;
  SafeWriteSteps failing_rename = system_safe_write_steps();
  failing_rename.rename = refuse;
  for (const auto* steps : {&failing_copy, &failing_rename}) {
    auto r = sstv_qso::write_contacts_file(qso_, lib_, *steps);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "refusé");
    EXPECT_EQ(read(file()), previous);
  }

  // The new file cannot be written (a folder stands in its place).
  fs::remove(lib_.data_dir / "correspondants.json.new");
  fs::create_directories(lib_.data_dir / "correspondants.json.new");
  auto blocked = sstv_qso::write_contacts_file(qso_, lib_);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), core::errno_text(EISDIR));
  EXPECT_EQ(read(file()), previous);
  fs::remove(lib_.data_dir / "correspondants.json.new");

  // The data folder cannot be made.
  Library elsewhere;
  write(dir_ / "bloque", "x");
  // The parent is a plain file, so creating the folder below it fails with ENOTDIR.
  elsewhere.data_dir = dir_ / "bloque" / "donnees";
  auto no_folder = sstv_qso::write_contacts_file(qso_, elsewhere);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), core::errno_text(ENOTDIR));

  // With the obstacles gone the same contacts are saved, so the earlier failures left nothing that
  // blocks a later write.
  ASSERT_TRUE(sstv_qso::write_contacts_file(qso_, lib_));
  EXPECT_EQ(read(file()), text_of_store());
}

// Saving a contact makes renders that show it out of date. The stamps are emptied and the overlay
// textures dropped, while template thumbnails and pictures stay cached.
TEST_F(ContactsFile, SavingForcesNewRendersDropsOverlaysAndReportsFailures) {
  composer_.preview_stamp = "s";
  composer_.editor_preview_key = "e";
  for (const char* name : {"overlay-cq", "template-cq", "rx-1"})
    lib_.textures.emplace(name, upload_texture(gui_.context, name, pattern(1, 1)));
  // A successful save must leave this text alone.
  lib_.status = "avant";
  sstv_qso::save_contacts(qso_, lib_, composer_);
  EXPECT_EQ(lib_.status, "avant");
  EXPECT_EQ(composer_.preview_stamp, "");
  EXPECT_EQ(composer_.editor_preview_key, "");
  EXPECT_FALSE(lib_.textures.contains("overlay-cq"));
  EXPECT_TRUE(lib_.textures.contains("template-cq"));
  EXPECT_TRUE(lib_.textures.contains("rx-1"));
  // Two of three are live, so the overlay's texture was released and not merely removed from the
  // map.
  EXPECT_EQ(gui_.textures.live(), 2u);
  EXPECT_EQ(read(file()), text_of_store());

  // A folder in place of the ".new" file makes the second save fail at its first step.
  fs::create_directories(lib_.data_dir / "correspondants.json.new");
  sstv_qso::save_contacts(qso_, lib_, composer_);
  EXPECT_EQ(lib_.status, fmt::format("Enregistrement du correspondant : {}", core::errno_text(EISDIR)));
}

}  // namespace
