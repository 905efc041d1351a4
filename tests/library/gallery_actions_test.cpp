// The pictures' context menus and what their choices do to the files, the picture to send and the
// status; the OM's picture and the pass variables it brings.
#include <gtest/gtest.h>

#include <cmath>

#include "grid_fixture.hpp"
#include "image/image_load.hpp"
#include "library/gallery_menus.hpp"
#include "library/share.hpp"
#include "real_opener.hpp"
#include "records/entry.hpp"

namespace {

using namespace library_test;
using namespace sstv_library;

using Actions = GridGallery;

// Builds one received picture and one import, then opens the menu of both cells. The two cases
// differ in the reply item, offered for the received picture, and in the wording of the favourite
// item, which follows the entry's flag.
TEST_F(Actions, MenuItemsFollowTheEntry) {
  add("ph-0001", "Photo", "Import");
  add("rx-0001", "Reçue", "Robot 36");
  // The entry added last stands at index 0, so the photo, added first, is at index 1. The other
  // tests here index lib.entries by the same order.
  lib.entries[1].favorite = true;  // the photo
  view.gallery_scope = GalleryScope::All;
  settle();
  EXPECT_TRUE(shown("★ Photo"));
  EXPECT_TRUE(shown("Reçue"));

  const struct {
    const char* cell;
    bool reply;
    const char* favourite;
  } cases[] = {{"vignette:rx-0001", true, "★ Ajouter aux favoris"},
               {"vignette:ph-0001", false, "☆ Retirer des favoris"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    ASSERT_TRUE(right_click(c.cell));
    for (const char* item :
         {"🔍 Afficher en grand", "Placer dans l’image à envoyer", "📋 Copier l’image", "📧 Envoyer par mail…",
          "📂 Ouvrir le dossier", "Retirer de la galerie (garder le fichier)", "🗑 Supprimer du disque"})
      EXPECT_TRUE(shown(item)) << item;
    EXPECT_EQ(shown("Répondre avec cette image"), c.reply);
    EXPECT_TRUE(shown(c.favourite));
    // Deleting takes the submenu's confirmation.
    EXPECT_FALSE(shown("Confirmer la suppression"));
    // The submenu opens under a resting pointer, without a click; the frame after the hover draws
    // its confirmation item so that it can be found.
    ASSERT_TRUE(frames::hover("🗑 Supprimer du disque", one_frame()));
    frame();
    EXPECT_TRUE(shown("Confirmer la suppression"));
    // Dear ImGui reads the button state at the start of a frame, so press and release each need a
    // frame of their own. The menus must be gone before the next case opens its own.
    ImGui::GetIO().MousePos = frames::kAway;
    ImGui::GetIO().MouseDown[0] = true;  // a click elsewhere closes the menus
    frame();
    ImGui::GetIO().MouseDown[0] = false;
    frame();
    frame();
    EXPECT_FALSE(shown("Confirmer la suppression"));
  }
  // Opening the submenu and leaving it by a click elsewhere must have deleted neither picture.
  EXPECT_TRUE(fs::exists(file("rx-0001")));
  EXPECT_TRUE(fs::exists(file("ph-0001", "rero")));
}

// Follows the deletion through to the disk: the picture and its JSON sidecar both go, the
// neighbour stays, and the next frame of the grid counts one picture.
TEST_F(Actions, DeletingFromTheMenuAfterItsConfirmation) {
  add("rx-0001", "Une");
  add("rx-0002", "Deux");
  settle();
  ASSERT_TRUE(right_click("vignette:rx-0001"));
  ASSERT_TRUE(frames::hover("🗑 Supprimer du disque", one_frame()));
  frame();
  ASSERT_TRUE(click("Confirmer la suppression"));
  EXPECT_EQ(lib.status, "1 image(s) supprimée(s) du disque.");
  EXPECT_FALSE(fs::exists(file("rx-0001")));
  EXPECT_FALSE(fs::exists(lib.data_dir / "history" / "rx-0001.json"));
  EXPECT_TRUE(fs::exists(file("rx-0002")));
  frame();
  EXPECT_TRUE(shown("Page 1 / 1 · 1 images"));
  EXPECT_FALSE(shown("Confirmer la suppression"));
}

TEST_F(Actions, FavouriteFromTheMenuRewritesTheSidecar) {
  add("rx-0001", "Une");
  settle();
  ASSERT_TRUE(right_click("vignette:rx-0001"));
  ASSERT_TRUE(click("★ Ajouter aux favoris"));
  EXPECT_TRUE(lib.entries[0].favorite);
  // Read back from the disk, because the flag in lib.entries alone would not show that the choice
  // outlives the program.
  auto stored = records::read_entry_map(read(lib.data_dir / "history" / "rx-0001.json"));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(stored->favorite);
  frame();
  EXPECT_TRUE(shown("★ Une"));
  EXPECT_FALSE(shown("★ Ajouter aux favoris"));  // the menu closed
}

// Runs the codes one after another on the same two pictures, each step starting from the
// selection, stamp and entries left by the one before. The order matters: Retire and Delete come
// last because they shorten lib.entries.
TEST_F(Actions, EachCodeOnFilesPictureToSendAndStatus) {
  add("rx-0002", "Seconde");
  add("rx-0001", "Première");
  const auto picture = pattern(16, 12);
  // A copy, so that it still describes rx-0001 after Retire has taken that entry out of the list.
  const records::Entry first = lib.entries[0];

  run_gallery_action(lib, view, *gui.gui, target, GalleryAction::Enlarge, first);
  EXPECT_EQ(lib.selected_id, "rx-0001");
  EXPECT_TRUE(view.viewer_open);

  lib.status.clear();
  run_gallery_action(lib, view, *gui.gui, target, GalleryAction::Place, lib.entries[1]);
  EXPECT_EQ(background_photo, picture);
  EXPECT_EQ(preview_stamp, "");
  EXPECT_EQ(lib.status, "« Seconde » placée dans l’image à envoyer.");
  EXPECT_EQ(lib.selected_id, "rx-0001");  // the file on disk, not the selection

  // A non-empty stamp makes the reset visible: Reply must empty it again, as Place did.
  preview_stamp = "rendu";
  run_gallery_action(lib, view, *gui.gui, target, GalleryAction::Reply, lib.entries[1]);
  EXPECT_EQ(lib.selected_id, "rx-0002");
  ASSERT_TRUE(correspondent_picture);
  // The pair holds the picture's id first and its pixels second.
  EXPECT_EQ(correspondent_picture->first, "rx-0002");
  EXPECT_EQ(correspondent_picture->second, picture);
  EXPECT_EQ(replies, 1);
  EXPECT_EQ(preview_stamp, "");

  // Without a display the clipboard refuses; either way the text says what happened.
  run_gallery_action(lib, view, *gui.gui, target, GalleryAction::Copy, first);
  EXPECT_TRUE(lib.status == "Image copiée : la coller avec Ctrl+V." || lib.status.starts_with("Copie impossible : "))
      << lib.status;

  run_gallery_action(lib, view, *gui.gui, target, GalleryAction::Favorite, first);
  EXPECT_TRUE(lib.entries[0].favorite);
  // The same copy is passed twice and its own flag stays false, yet the second call switches the
  // favourite off. The toggle therefore has to start from the entry in lib.entries, not from the
  // argument.
  run_gallery_action(lib, view, *gui.gui, target, GalleryAction::Favorite, first);
  EXPECT_FALSE(lib.entries[0].favorite);
  EXPECT_FALSE(records::read_entry_map(read(lib.data_dir / "history" / "rx-0001.json"))->favorite);

  // Retiring the selection clears it and keeps the file beside its marker.
  ASSERT_TRUE(select_picture(lib, "rx-0001", *gui.gui));
  run_gallery_action(lib, view, *gui.gui, target, GalleryAction::Retire, first);
  EXPECT_EQ(lib.status, "Image retirée de la galerie (fichier conservé).");
  EXPECT_FALSE(lib.selected_id);
  EXPECT_FALSE(lib.selected_picture);
  EXPECT_FALSE(lib.selected_texture);
  EXPECT_TRUE(fs::exists(file("rx-0001")));
  EXPECT_TRUE(fs::exists(lib.data_dir / "history" / "rx-0001.removed"));
  ASSERT_EQ(lib.entries.size(), 1u);

  // With rx-0001 retired, index 0 is now rx-0002, and deleting it leaves the list empty.
  run_gallery_action(lib, view, *gui.gui, target, GalleryAction::Delete, lib.entries[0]);
  EXPECT_EQ(lib.status, "1 image(s) supprimée(s) du disque.");
  EXPECT_FALSE(fs::exists(file("rx-0002")));
  EXPECT_TRUE(lib.entries.empty());
}

TEST_F(Actions, AMissingFileIsToldByEveryCodeThatReadsIt) {
  add("rx-0001", "Partie");
  const records::Entry gone = lib.entries[0];
  fs::remove(file("rx-0001"));
  // The expected text is taken from the loader itself, so the test holds whatever its wording and
  // shows that the actions pass it on unchanged.
  const std::string missing_text = image::load_image_rgb(file("rx-0001")).error();
  // The status is cleared before each code, so an empty expected text would match even an action
  // that said nothing.
  ASSERT_FALSE(missing_text.empty());
  for (const GalleryAction code :
       {GalleryAction::Enlarge, GalleryAction::Place, GalleryAction::Reply, GalleryAction::Copy, GalleryAction::Mail}) {
    SCOPED_TRACE(static_cast<int>(code));
    lib.status.clear();
    run_gallery_action(lib, view, *gui.gui, target, code, gone);
    EXPECT_EQ(lib.status, missing_text) << lib.status;
  }
  // Checked once after the five codes: none of them may leave a trace, be it an open viewer, a
  // background, an OM's picture, a reply or a mail folder.
  EXPECT_FALSE(view.viewer_open);
  EXPECT_FALSE(background_photo);
  EXPECT_FALSE(correspondent_picture);
  EXPECT_EQ(replies, 0);
  EXPECT_FALSE(fs::exists(lib.data_dir / share::kMailFolder));
}

TEST_F(Actions, MailAndFolderGoThroughTheOpener) {
  if (!test_support::on_path("xdg-open")) GTEST_SKIP() << "xdg-open missing";
  RealOpener opener;
  add("rx-0001", "Première");
  contact.callsign = "F4ABC";
  run_gallery_action(lib, view, *gui.gui, target, GalleryAction::OpenFolder, lib.entries[0]);
  EXPECT_EQ(lib.status, "");
  // The opener is expected to receive absolute paths, hence the conversion before comparing.
  const auto folder = fs::absolute(lib.data_dir / "history").string();
  EXPECT_TRUE(opener.opened(1).contains(folder));

  run_gallery_action(lib, view, *gui.gui, target, GalleryAction::Mail, lib.entries[0]);
  std::size_t jpegs = 0;
  for (const auto& item : fs::directory_iterator(lib.data_dir / share::kMailFolder))
    jpegs += item.path().extension() == ".jpg" ? 1 : 0;
  EXPECT_EQ(jpegs, 1u);
  EXPECT_FALSE(lib.status.empty());
  // Three openings in total: the history folder from the first action, then the mailto: link and
  // the mail folder from the second.
  const auto opened = opener.opened(3);
  bool mail = false;
  for (const auto& line : opened) mail |= line.starts_with("mailto:");
  EXPECT_TRUE(mail);
  EXPECT_TRUE(opened.contains(fs::absolute(lib.data_dir / share::kMailFolder).string()));
}

TEST_F(Actions, AFailedChoiceKeepsTheOmsPictureAndBuildsNoReply) {
  add("rx-0002", "Ancienne");
  add("rx-0001", "Nouvelle");
  const records::Entry fresh = lib.entries[0];
  // A reply that succeeds sets the state to be kept: the OM's picture is rx-0002 and one reply has
  // been built.
  run_gallery_action(lib, view, *gui.gui, target, GalleryAction::Reply, lib.entries[1]);
  ASSERT_EQ(correspondent_picture->first, "rx-0002");
  ASSERT_EQ(replies, 1);

  // The new picture deleted behind the program's back: its selection fails, the old one stays.
  fs::remove(file("rx-0001"));
  preview_stamp = "rendu";
  run_gallery_action(lib, view, *gui.gui, target, GalleryAction::Reply, fresh);
  EXPECT_EQ(correspondent_picture->first, "rx-0002");
  EXPECT_EQ(correspondent_picture->second, pattern(16, 12));
  EXPECT_EQ(lib.selected_id, "rx-0002");
  EXPECT_EQ(replies, 1);
  EXPECT_EQ(preview_stamp, "rendu");
  EXPECT_EQ(lib.status, image::load_image_rgb(file("rx-0001")).error());
  EXPECT_FALSE(choose_correspondent_picture(lib, *gui.gui, "rx-0001", target));
  // The id must match as it stands: a path that merely ends in the id of a present picture is
  // refused, and the earlier choice remains.
  EXPECT_FALSE(choose_correspondent_picture(lib, *gui.gui, "../rx-0002", target));
  EXPECT_EQ(correspondent_picture->first, "rx-0002");
}

// The entry's own pass comes before the context, and without either the three variables are
// emptied. The elevation is the higher of the pass's two, rounded: 12.4 and 38.6 give 39°, 5.0 and
// 44.5 give 45°. A value that is not a number is passed over, and two of them give an empty text.
TEST_F(Actions, TheOmsPictureBringsItsPassVariables) {
  const double nan = std::nan("");
  add("rx-0001", "Passage");
  const records::PassLink iss{"ISS", 25544, 47812, 12.4, 38.6, "iss.wav"};
  const records::PassLink context{"SO-50", 27607, 1234, 5.0, 44.5, ""};
  const struct {
    const char* name;
    std::optional<records::PassLink> entry_pass;
    std::optional<records::PassLink> context;
    std::string sat, orbit, elev;
  } cases[] = {
      {"la passe de l’image d’abord", iss, context, "ISS", "47812", "39°"},
      {"sinon le contexte", std::nullopt, context, "SO-50", "1234", "45°"},
      {"ni l’un ni l’autre", std::nullopt, std::nullopt, "", "", ""},
      {"90 et 10", records::PassLink{"ISS", 1, 7, 90.0, 10.0, ""}, std::nullopt, "ISS", "7", "90°"},
      {"début non nombre", records::PassLink{"ISS", 1, 7, nan, 25.2, ""}, std::nullopt, "ISS", "7", "25°"},
      {"deux non nombres", records::PassLink{"ISS", 1, 7, nan, nan, ""}, std::nullopt, "ISS", "7", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lib.entries[0].pass = c.entry_pass;
    pass_context = c.context;
    // Old values in all three fields tell a variable that was emptied from one that was left
    // alone.
    contact.sat = contact.orbit = contact.elev = "ancien";
    preview_stamp = "rendu";
    ASSERT_TRUE(choose_correspondent_picture(lib, *gui.gui, "rx-0001", target));
    EXPECT_EQ(contact.sat, c.sat);
    EXPECT_EQ(contact.orbit, c.orbit);
    EXPECT_EQ(contact.elev, c.elev);
    EXPECT_EQ(preview_stamp, "");
    EXPECT_EQ(lib.status, "Image de l’OM choisie : Passage");
  }
}

TEST_F(Actions, LinkingAPassRewritesTheSidecarAndTheVariablesFollow) {
  const double nan = std::nan("");
  add("rx-0001", "Passage");
  const fs::path sidecar = lib.data_dir / "history" / "rx-0001.json";
  const std::string before = read(sidecar);
  const records::PassLink iss{"ISS", 25544, 47812, 12.4, 38.6, "iss.wav"};

  // A picture the gallery did not keep: success, nothing written.
  EXPECT_TRUE(link_entry_to_pass(lib, "rx-9999", iss, target));
  EXPECT_EQ(read(sidecar), before);
  EXPECT_FALSE(lib.entries[0].pass);

  // Linking refreshes the variables for the OM's picture, so rx-0001 is chosen first. It has no
  // pass yet, hence the empty elevation.
  ASSERT_TRUE(choose_correspondent_picture(lib, *gui.gui, "rx-0001", target));
  EXPECT_EQ(contact.elev, "");
  preview_stamp = "rendu";
  ASSERT_TRUE(link_entry_to_pass(lib, "rx-0001", iss, target));
  EXPECT_EQ(lib.entries[0].pass, iss);
  EXPECT_EQ(records::read_entry_map(read(sidecar))->pass, iss);
  EXPECT_EQ(contact.sat, "ISS");
  EXPECT_EQ(contact.orbit, "47812");
  EXPECT_EQ(contact.elev, "39°");
  EXPECT_EQ(preview_stamp, "");

  // Elevations that are no numbers: the sidecar still reads back, {ELEV} is empty.
  ASSERT_TRUE(link_entry_to_pass(lib, "rx-0001", records::PassLink{"SO-50", 27607, 9, nan, nan, ""}, target));
  const auto stored = records::read_entry_map(read(sidecar));
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_TRUE(stored->pass);
  EXPECT_EQ(stored->pass->satellite, "SO-50");
  EXPECT_EQ(contact.sat, "SO-50");
  EXPECT_EQ(contact.elev, "");

  // A sidecar that cannot be written: its text comes back, the link stays in memory.
  fs::create_directory(lib.data_dir / "history" / "rx-0001.json.new");
  contact.sat = "avant";
  const auto failed = link_entry_to_pass(lib, "rx-0001", iss, target);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_EQ(lib.entries[0].pass, iss);
  EXPECT_EQ(records::read_entry_map(read(sidecar))->pass->satellite, "SO-50");
  EXPECT_EQ(contact.sat, "avant");
}

// A plain window with one button whose context menu is the workshop's.
class WorkshopMenu : public GridGallery {
 protected:
  // Draws one whole frame. The context popup attaches to the last item submitted, so nothing may
  // come between the button and BeginPopupContextItem.
  void draw() {
    gui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(600, 600));
      ImGui::Begin("##atelier", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      ui::button("image reçue");
      if (ImGui::BeginPopupContextItem("menu")) {
        workshop_picture_menu("Reçue le 14", action, picture, true);
        ImGui::EndPopup();
      }
      ImGui::End();
    });
  }
  // The first frame makes the button known to the probe, which gives its centre; the next ones
  // move the pointer there, press and release. The popup opens on the release, and the last frame
  // lets the new window settle before its items are looked up.
  void open_menu() {
    draw();
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ui::probe::find("image reçue")->center();
    draw();
    io.MouseDown[1] = true;
    draw();
    io.MouseDown[1] = false;
    draw();
    draw();
  }
  // The callable captures this fixture, so it must not be kept beyond the test.
  std::function<void()> draw_frame() {
    return [this] { draw(); };
  }
  // Where the menu leaves the choice made; it stays empty as long as no item has recorded one.
  std::optional<WorkshopPictureAction> action;
  fs::path picture;
};

TEST_F(WorkshopMenu, ItemsRecordTheirCodeWithThePathAndFlag) {
  picture = dir_ / "DRM" / "recues" / "image.png";
  const struct {
    const char* item;
    std::uint8_t code;
  } cases[] = {
      {"🔍 Afficher", 0}, {"Prendre comme image à envoyer", 2}, {"📋 Copier l’image", 3}, {"📧 Envoyer par mail…", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    // Filled beforehand with another code, path and flag, so the comparison fails unless the item
    // replaces all three.
    action = WorkshopPictureAction{9, "ancien", false};
    open_menu();
    EXPECT_TRUE(shown("Reçue le 14"));
    ASSERT_TRUE(frames::click(c.item, draw_frame()));
    EXPECT_EQ(action, (WorkshopPictureAction{c.code, picture, true}));
    draw();
    EXPECT_FALSE(shown(c.item));  // closed
  }
  // Deletion has code 1 and sits behind a submenu, so it is reached by a hover and then a click,
  // apart from the table.
  action.reset();
  open_menu();
  ASSERT_TRUE(frames::hover("🗑 Supprimer cette image", draw_frame()));
  draw();
  ASSERT_TRUE(frames::click("Confirmer la suppression", draw_frame()));
  EXPECT_EQ(action, (WorkshopPictureAction{1, picture, true}));
}

TEST_F(WorkshopMenu, TheFolderButtonOpensTheFolderAndRecordsNothing) {
  if (!test_support::on_path("xdg-open")) GTEST_SKIP() << "xdg-open missing";
  RealOpener opener;
  fs::create_directories(dir_ / "DRM" / "recues");
  picture = dir_ / "DRM" / "recues" / "image.png";
  // The content is no real image: opening the folder needs the file to exist, not to be readable
  // as a picture.
  write(picture, "x");
  open_menu();
  ASSERT_TRUE(frames::click("📂 Ouvrir le dossier", draw_frame()));
  // The folder button acts at once instead of leaving a code for the caller.
  EXPECT_FALSE(action);
  EXPECT_TRUE(opener.opened(1).contains(fs::absolute(dir_ / "DRM" / "recues").string()));
  // A file that is gone: nothing opened, nothing said.
  picture = dir_ / "ailleurs" / "absente.png";
  open_menu();
  ASSERT_TRUE(frames::click("📂 Ouvrir le dossier", draw_frame()));
  EXPECT_FALSE(action);
}

}  // namespace
