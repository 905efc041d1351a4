// The library's windows drawn by headless frames over a gallery in a temporary folder: which windows
// open and close, the gallery panel's selected block and its actions, and the picture viewer.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "grid_fixture.hpp"
#include "image/image_load.hpp"
#include "library/gallery_panel.hpp"
#include "library/gallery_storage.hpp"
#include "library/gallery_windows.hpp"
#include "library/picture_viewer.hpp"

namespace {

using namespace library_test;
using namespace sstv_library;
using sstv_galleries::kWindows;

// Builds the pass of a stored entry or of a direct pass_caption call. The elevations are kept as
// given, in degrees, because rounding is left to the caption: 12.6 goes in here and is expected as
// "13°".
records::PassLink pass_link(std::string satellite, std::uint64_t orbit, double start, double end) {
  records::PassLink link;
  link.satellite = std::move(satellite);
  link.orbit = orbit;
  link.elevation_start = start;
  link.elevation_end = end;
  return link;
}

// Tests change `lib`, `view` or the composer's fields, draw a frame with windows() or panel(),
// then read back the state and the labels that frame drew. Nothing reacts to a changed flag until
// a frame runs.
class Windows : public GridGallery {
 protected:
  void SetUp() override {
    GridGallery::SetUp();
    ImGui::GetIO().DisplaySize = ImVec2(1360, 1600);  // the whole panel without scrolling
  }
  // One frame of every window over an empty main area.
  void windows() {
    // The result is or-ed in, so a change reported in an early frame of a click is still seen
    // after the later ones. A test about a single step resets `changed_` first.
    gui.frame([&] { changed_ |= sstv_galleries::show_gallery_windows(lib, view, *gui.gui, target, links_, bodies); });
  }
  // The click helpers draw several frames themselves, so they take the frame as a function instead
  // of one that is already drawn.
  std::function<void()> one_windows() {
    return [this] { windows(); };
  }
  // One frame of the gallery panel alone in a window covering the display.
  void panel(GalleryScope scope) {
    // The scope is written again in each frame before the panel reads it, so the frames of a click
    // keep the gallery the test asked for. "##panneau" holds no "###", which keeps this window out
    // of drawn_windows().
    gui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("##panneau", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      view.gallery_scope = scope;
      changed_ |= gallery_window(lib, view, *gui.gui, target, {});
      ImGui::End();
    });
  }
  // The first frame gives the label a current position to click. The last one is needed because
  // what the panel draws before the clicked item shows the effect one frame later.
  bool click_in(const std::string& label, const std::function<void()>& one) {
    one();
    if (!frames::click(label, one)) return false;
    frames::away();
    one();
    return true;
  }
  // A failed ASSERT leaves this helper but not the calling test, which goes on with the previous
  // selection and a failure recorded.
  void select(const std::string& id) { ASSERT_TRUE(select_picture(lib, id, *gui.gui)); }
  // The title bar's close button of the window drawn under `key`.
  ImVec2 close_button(std::string_view key) {
    // The search goes by the key after "###", the part ImGui uses as the identity, because the
    // title before it can change: the reply window adds a frame number to its own. The window must
    // have been drawn once to be in this list.
    for (ImGuiWindow* w : GImGui->Windows) {
      const std::string name = w->Name;
      if (name.ends_with("###" + std::string(key))) {
        // The button is a square of one font size, set in from the top right corner by the frame
        // padding, and its centre is returned. With a window at x 100, 400 wide, padding 4 and
        // font size 14: 100 + 400 - 4 - 7 = 489.
        const ImGuiStyle& style = ImGui::GetStyle();
        const float size = ImGui::GetFontSize();
        return ImVec2(w->Pos.x + w->Size.x - style.FramePadding.x - size / 2,
                      w->Pos.y + style.FramePadding.y + size / 2);
      }
    }
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded and a
    // position is still returned.
    ADD_FAILURE() << "fenêtre absente : " << key;
    return frames::kAway;
  }
  // Titles of the windows the last frame drew (docked windows carry their key after "###").
  static std::vector<std::string> drawn_windows() {
    std::vector<std::string> out;
    // ImGui copies Active into WasActive when the next frame starts, so a window opened by a test
    // needs two frames before it is listed. Child windows are skipped because their names contain
    // the parent's, "###" included.
    for (ImGuiWindow* w : GImGui->Windows)
      if (w->WasActive && !(w->Flags & ImGuiWindowFlags_ChildWindow) &&
          std::string_view(w->Name).find("###") != std::string_view::npos)
        out.push_back(w->Name);
    return out;
  }

  // Counted from 0 while the titles count from 1: a value of 2 gives "cadre 3". Empty means that
  // no frame waits for a picture, so 0 must not be read as none.
  std::optional<std::size_t> frame_awaiting_picture;
  int clipart_swaps_dropped = 0;
  // Declared after the two members it uses, since members are initialised in declaration order.
  // The windows clear `frame_awaiting_picture` through this link, and the tests see it in the
  // fixture's own member.
  sstv_galleries::ComposerLinks links_{frame_awaiting_picture, [this] { ++clipart_swaps_dropped; }};
  sstv_galleries::WindowBodies bodies;
  bool changed_ = false;
};

TEST_F(Windows, EachWindowWithItsKeyTitleAndSize) {
  add("a", "Reçue");
  select("a");
  // The expected list comes from kWindows, so a window added to that table needs its flag set here
  // too. The selection above is required, as the viewer closes itself without one.
  view.viewer_open = view.rx_gallery_open = view.photos_gallery_open = view.template_gallery_open =
      view.cliparts_gallery_open = view.mosaic_open = view.reply_pick_open = view.template_editor_open = true;
  windows();
  windows();
  std::vector<std::string> expected;
  // No frame is waiting here, so the reply window carries its title without a number, and that is
  // the form the table must hold.
  for (const auto& w : kWindows) expected.push_back(fmt::format("{}###{}", w.title, w.key));
  auto drawn = drawn_windows();
  // ImGui's window list has its own order, unrelated to the table's, so both sides are sorted
  // before comparing.
  std::sort(drawn.begin(), drawn.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(drawn, expected);
  for (const auto& w : kWindows) {
    SCOPED_TRACE(w.key);
    ImGuiWindow* window = ImGui::FindWindowByName(fmt::format("{}###{}", w.title, w.key).c_str());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Size.x, w.width);
    EXPECT_EQ(window->Size.y, w.height);
  }
  // The bodies not built yet say so.
  EXPECT_TRUE(shown("L’éditeur de templates n’est pas encore disponible dans cette version."));
}

TEST_F(Windows, ViewerClosesItselfWithoutASelection) {
  add("a", "Reçue");
  // Two ways of having nothing to show: first no selection at all, then an id with no texture
  // behind it. In both the viewer must close within the single frame drawn, without its buttons
  // appearing.
  for (const bool with_texture : {false, true}) {
    SCOPED_TRACE(with_texture);
    if (with_texture) {
      // A selected id whose picture was never uploaded.
      lib.selected_id = "a";
      lib.selected_texture.reset();
    }
    view.viewer_open = true;
    windows();
    EXPECT_FALSE(view.viewer_open);
    EXPECT_FALSE(shown("◀ Plus récente"));
  }
  select("a");
  view.viewer_open = true;
  windows();
  EXPECT_TRUE(view.viewer_open);
  EXPECT_TRUE(shown("◀ Plus récente"));
}

TEST_F(Windows, ReplyPickTitleAndPick) {
  EXPECT_EQ(sstv_galleries::reply_pick_title(2), "Image reçue à mettre dans le cadre 3");
  EXPECT_EQ(sstv_galleries::reply_pick_title(std::nullopt), "Image reçue à mettre dans le cadre");

  bool pick_now = false;
  // The body reports a pick through its reference argument. `pick_now` is captured by reference,
  // so the same body first leaves the window open and then closes it.
  bodies.reply_pick = [&](bool& picked) { picked = pick_now; };
  frame_awaiting_picture = 2;
  view.reply_pick_open = true;
  windows();
  EXPECT_NE(ImGui::FindWindowByName("Image reçue à mettre dans le cadre 3###reply-pick-window"), nullptr);
  EXPECT_TRUE(view.reply_pick_open);
  EXPECT_EQ(frame_awaiting_picture, 2u);

  pick_now = true;
  // One frame with a pick is enough to close the window and empty the waiting index together.
  windows();
  EXPECT_FALSE(view.reply_pick_open);
  EXPECT_FALSE(frame_awaiting_picture);
}

TEST_F(Windows, ClosingTheReplyPickDropsTheWaitingFrame) {
  // Index 0 is a real frame, the first one. Starting from it shows that closing empties the
  // optional instead of setting it to zero.
  frame_awaiting_picture = 0;
  view.reply_pick_open = true;
  windows();
  windows();
  frames::click(close_button("reply-pick-window"), one_windows());
  EXPECT_FALSE(view.reply_pick_open);
  EXPECT_FALSE(frame_awaiting_picture);
}

TEST_F(Windows, ClosingTheClipartGalleryDropsThePlacement) {
  view.cliparts_gallery_open = true;
  windows();
  windows();
  // Drawing the open gallery must not drop the placement by itself, otherwise the count after
  // closing would prove nothing.
  EXPECT_EQ(clipart_swaps_dropped, 0);
  frames::click(close_button("cliparts-gallery-window"), one_windows());
  EXPECT_FALSE(view.cliparts_gallery_open);
  // A click spans several frames, so the callback may run more than once; at least one call is
  // what matters.
  EXPECT_GE(clipart_swaps_dropped, 1);
}

TEST_F(Windows, TemplateEditorOpensOncePerRequest) {
  view.template_editor_request = true;
  windows();
  EXPECT_TRUE(view.template_editor_open);
  // The request is consumed by the frame that opens the editor. If it stayed set, the frame drawn
  // after the close button would open the window again, which the last windows() below checks.
  EXPECT_FALSE(view.template_editor_request);
  windows();
  frames::click(close_button("template-editor-window"), one_windows());
  EXPECT_FALSE(view.template_editor_open);
  windows();
  EXPECT_FALSE(view.template_editor_open);
}

TEST_F(Windows, SearchTypedOnPageThreeGoesBackToPageOne) {
  add_many(60);
  view.rx_gallery_open = true;
  // Pages are counted from 0, so index 2 is the one shown as "Page 3 / 3".
  view.rx_gallery_page = 2;
  windows();
  EXPECT_TRUE(shown("Page 3 / 3 · 60 images"));
  // The click gives the field the keyboard focus; characters queued without it would reach no
  // field.
  ASSERT_TRUE(frames::click("##recherche", one_windows()));
  ImGui::GetIO().AddInputCharactersUTF8("Image 1");
  windows();
  windows();
  EXPECT_EQ(view.search_text, "Image 1");
  EXPECT_EQ(view.rx_gallery_page, 0u);
  EXPECT_TRUE(shown("Page 1 / 1 · 11 images"));  // "Image 1" and "Image 10" to "Image 19"
  // The received gallery's window and the panel keep separate page indexes.
  EXPECT_EQ(view.gallery_page, 0u);
}

TEST_F(Windows, FavouritesFilterTickGoesBackToPageOne) {
  add_many(30);
  view.gallery_page = 1;
  panel(GalleryScope::Received);
  ASSERT_TRUE(click_in("Favoris seulement", [&] { panel(GalleryScope::Received); }));
  EXPECT_TRUE(view.favorites_only);
  EXPECT_EQ(view.gallery_page, 0u);
}

TEST_F(Windows, SelectedBlockBelongsToItsGallery) {
  add("photo", "Photo", "Import");
  add("recue", "Reçue", "Martin 1");
  // Both pictures against the three scopes. The mode decides the gallery: "Import" belongs to the
  // photos, "Martin 1" to the received pictures, and All takes both. The selection itself is kept
  // even where its block is hidden.
  const struct {
    const char* id;
    GalleryScope scope;
    bool block;
  } cases[] = {
      {"recue", GalleryScope::Photos, false},  {"recue", GalleryScope::All, true},
      {"recue", GalleryScope::Received, true}, {"photo", GalleryScope::Received, false},
      {"photo", GalleryScope::Photos, true},   {"photo", GalleryScope::All, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} / {}", c.id, static_cast<int>(c.scope)));
    select(c.id);
    panel(c.scope);
    panel(c.scope);
    EXPECT_EQ(shown("Retirer cette image"), c.block);
    EXPECT_EQ(shown("Exporter la sélection"), c.block);
  }
  // The loop ended on the photo in All, so the move offered is the one towards the received
  // pictures; the received picture below gets the opposite one.
  EXPECT_TRUE(shown("Déplacer vers la galerie RX (image reçue)"));
  select("recue");
  panel(GalleryScope::All);
  EXPECT_TRUE(shown("Déplacer vers la galerie photos"));
}

TEST_F(Windows, CaptionPassAndNoteLines) {
  records::Entry e = sidecar("passe");
  e.pass = pass_link("ISS", 4567, 12.6, 40.4);
  e.note = "F4XYZ 145.800";
  ASSERT_TRUE(store_entry(lib, e, pattern(4, 3)));
  select("passe");
  panel(GalleryScope::Received);
  EXPECT_TRUE(shown("2025-03-14 11:15:00 • Martin 1 • 4 × 3 • 3 lignes"));
  EXPECT_TRUE(shown("\nPassage : ISS · orbite 4567 · él. 13° → 40°"));
  // Whole degrees, never "-0".
  EXPECT_EQ(pass_caption(pass_link("NOAA 19", 1, -0.4, 89.5)), "Passage : NOAA 19 · orbite 1 · él. 0° → 90°");
}

TEST_F(Windows, TitleFavouriteAndNoteRewriteTheSidecarAtOnce) {
  add("a", "Reçue");
  select("a");
  panel(GalleryScope::Received);
  ASSERT_TRUE(click_in("Favori", [&] { panel(GalleryScope::Received); }));
  // Read back from the disk and not from `lib.entries`, which would show the tick even if nothing
  // had been written.
  auto stored = records::read_entry_map(read(lib.data_dir / "history" / "a.json"));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->favorite);

  ASSERT_TRUE(frames::click("##note", [&] { panel(GalleryScope::Received); }));
  ImGui::GetIO().AddInputCharactersUTF8("F4ABC");
  panel(GalleryScope::Received);
  stored = records::read_entry_map(read(lib.data_dir / "history" / "a.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->note, "F4ABC");
  EXPECT_EQ(lib.status, "") << "une réécriture réussie laisse le statut";

  // A sidecar that cannot be rewritten: its text in the status, the field keeps what was typed.
  fs::create_directories(lib.data_dir / "history" / "a.json.new");
  // The note field still has the focus from the earlier click, so "!" is added after "F4ABC". The
  // folder just created occupies the ".new" name and makes the rewrite fail.
  ImGui::GetIO().AddInputCharactersUTF8("!");
  panel(GalleryScope::Received);
  EXPECT_FALSE(lib.status.empty());
  EXPECT_EQ(lib.entries.front().note, "F4ABC!");
}

TEST_F(Windows, ImportMovedToRxBecomesAPastedPicture) {
  add("photo", "Photo", "Import");
  ASSERT_TRUE(save_entry(lib, lib.entries.front()));  // leaves "photo.json.bak" in "rero"
  select("photo");
  panel(GalleryScope::Photos);
  ASSERT_TRUE(click_in("Déplacer vers la galerie RX (image reçue)", [&] { panel(GalleryScope::Photos); }));
  EXPECT_EQ(lib.status, kMovedToRx);
  auto stored = records::read_entry_map(read(lib.data_dir / "history" / "photo.json"));
  ASSERT_TRUE(stored);
  // The mode has to change along with the folder: left at "Import", the picture would still count
  // as a photo.
  EXPECT_EQ(stored->mode, "Collée");
  EXPECT_TRUE(fs::exists(lib.data_dir / "history" / "photo.png"));
  for (const char* name : {"photo.png", "photo.json", "photo.json.bak"})
    EXPECT_FALSE(fs::exists(lib.data_dir / "rero" / name)) << name;
  EXPECT_EQ(lib.selected_id, "photo") << "la sélection reste";
  EXPECT_FALSE(shown("Retirer cette image")) << "l’image a quitté la galerie photos";
  // The texture kept under this id must go, since the id now stands for a file in "history"
  // instead of "rero".
  EXPECT_FALSE(lib.textures.contains("photo"));
}

TEST_F(Windows, FailedMoveShowsTheErrorAndKeepsThePicture) {
  add("photo", "Photo", "Import");
  select("photo");
  // A folder with something in it holds the destination name, so the picture cannot be moved over
  // it. The entry must then keep its mode and stay in the photo gallery.
  fs::create_directories(lib.data_dir / "history" / "photo.png" / "plein");
  panel(GalleryScope::Photos);
  ASSERT_TRUE(click_in("Déplacer vers la galerie RX (image reçue)", [&] { panel(GalleryScope::Photos); }));
  EXPECT_NE(lib.status, kMovedToRx);
  EXPECT_FALSE(lib.status.empty());
  EXPECT_EQ(lib.entries.front().mode, "Import");
  EXPECT_TRUE(shown("Retirer cette image"));
}

TEST_F(Windows, ExportPathWithSpacesAndQuotesWritesAJpeg) {
  add("a", "Reçue", "Martin 1", 32, 24);
  select("a");
  const fs::path out = dir_ / "mes exports" / "image reçue.jpg";
  fs::create_directories(out.parent_path());
  // The blanks and quotes around the path are not part of the file name: the picture is expected
  // at `out`, while the status repeats the text exactly as typed.
  lib.export_path = fmt::format("  \"{}\"  ", out.string());
  const std::string typed = lib.export_path;
  panel(GalleryScope::Received);
  ASSERT_TRUE(click_in("Exporter la sélection", [&] { panel(GalleryScope::Received); }));
  EXPECT_EQ(lib.status, "Export : " + typed);
  const std::string bytes = read(out);
  ASSERT_GE(bytes.size(), 3u);
  // The leading bytes of a JPEG, which show that the extension chose the encoder and not just the
  // file name.
  EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");

  lib.export_path = (dir_ / "image.gif").string();
  ASSERT_TRUE(click_in("Exporter la sélection", [&] { panel(GalleryScope::Received); }));
  EXPECT_EQ(lib.status, "Utiliser une extension .png, .bmp ou .jpg");
}

TEST_F(Windows, RetiringClearsTheSelection) {
  add("a", "Reçue");
  select("a");
  panel(GalleryScope::Received);
  ASSERT_TRUE(click_in("Retirer cette image", [&] { panel(GalleryScope::Received); }));
  EXPECT_EQ(lib.status, kRetired);
  // Id, pixels and texture go together; the condition is false only when all three are empty.
  EXPECT_FALSE(lib.selected_id || lib.selected_picture || lib.selected_texture);
  EXPECT_FALSE(shown("Retirer cette image"));
  // Retiring adds a marker beside the files and deletes nothing.
  EXPECT_TRUE(fs::exists(lib.data_dir / "history" / "a.removed"));
  EXPECT_TRUE(fs::exists(lib.data_dir / "history" / "a.png")) << "fichiers conservés";
}

TEST_F(Windows, PlaceSetsTheBackgroundAndTheResult) {
  add("a", "Reçue", "Martin 1", 8, 6);
  select("a");
  panel(GalleryScope::Received);
  ASSERT_TRUE(click_in("Placer dans Image à envoyer", [&] { panel(GalleryScope::Received); }));
  EXPECT_TRUE(changed_);
  ASSERT_TRUE(background_photo);
  EXPECT_EQ(background_photo->width, 8u);
  // The fixture starts this at "rendu", so an empty value proves that placing the picture reset
  // it.
  EXPECT_TRUE(preview_stamp.empty());
}

// ---- The viewer -----------------------------------------------------------------------------------

TEST(PassCaption, WholeDegreesAndNumbersOnly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Halves round away from zero (12.5 gives 13, 89.5 gives 90), -0.4 loses its sign and gives 0,
  // -2.6 gives -3. NaN and infinities of either sign are shown as 0, each end on its own.
  const struct {
    double start, end;
    const char* degrees;
  } cases[] = {
      {12.6, 40.4, "13° → 40°"}, {12.5, -0.4, "13° → 0°"}, {-2.6, 89.5, "-3° → 90°"},
      {nan, 40.4, "0° → 40°"},   {12.6, -nan, "13° → 0°"}, {inf, -inf, "0° → 0°"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    EXPECT_EQ(pass_caption(pass_link("ISS", 4567, c.start, c.end)),
              fmt::format("Passage : ISS · orbite 4567 · él. {}", c.degrees));
  }
}

class Viewer : public Windows {
 protected:
  void open(const std::string& id) {
    select(id);
    view.viewer_open = true;
    windows();
    windows();
  }
  // A click on a viewer button, then the frame that shows its effect.
  void press(const std::string& label) {
    ASSERT_TRUE(frames::click(label, one_windows())) << label;
    frames::away();
    windows();
  }
};

TEST_F(Viewer, BrowseButtonsAtNewestOldestAndSingle) {
  add("c", "Ancienne");
  add("b", "Milieu");
  add("a", "Récente");  // entries: a, b, c
  // Entries are newest first, so "Plus récente" moves towards the front. At either end the
  // selection stays where it is and does not wrap round.
  const struct {
    const char* at;
    const char* button;
    const char* after;
  } cases[] = {
      {"a", "◀ Plus récente", "a"},  {"a", "Plus ancienne ▶", "b"}, {"b", "◀ Plus récente", "a"},
      {"b", "Plus ancienne ▶", "c"}, {"c", "Plus ancienne ▶", "c"}, {"c", "◀ Plus récente", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.at, c.button));
    open(c.at);
    press(c.button);
    EXPECT_EQ(lib.selected_id, c.after);
  }

  // Trims the list in memory; the entry left is newest and oldest at once, so neither button may
  // move.
  lib.entries.erase(lib.entries.begin() + 1, lib.entries.end());  // a alone
  for (const char* button : {"◀ Plus récente", "Plus ancienne ▶"}) {
    open("a");
    press(button);
    EXPECT_EQ(lib.selected_id, "a");
  }
}

TEST_F(Viewer, PictureRetiredMeanwhile) {
  add("b", "Autre");
  add("a", "Retirée", "Martin 1", 8, 6);
  open("a");
  // The entry leaves the list while the selection and its pixels stay, so the viewer has a picture
  // but no entry to take a header from.
  ASSERT_TRUE(retire_with_marker(lib, "history", "a"));
  // A known text, so that a later change of the status can be noticed.
  lib.status = "avant";
  windows();
  EXPECT_FALSE(shown("Retirée")) << "sans en-tête";
  EXPECT_TRUE(view.viewer_open);
  // Both presses must do nothing. Had either moved to "b", the only entry left, the selection
  // could not be "a" afterwards.
  press("Plus ancienne ▶");
  press("◀ Plus récente");
  EXPECT_EQ(lib.selected_id, "a");

  press("📧 Envoyer par mail…");
  EXPECT_EQ(lib.status, "avant") << "le mail ne fait rien";
  EXPECT_FALSE(fs::exists(lib.data_dir / "A envoyer par mail"));

  press("Placer dans l’image à envoyer");
  ASSERT_TRUE(background_photo);
  EXPECT_EQ(background_photo->width, 8u);
  EXPECT_TRUE(changed_);

  press("Répondre avec cette image");
  EXPECT_EQ(replies, 1);
  ASSERT_TRUE(correspondent_picture);
  EXPECT_EQ(correspondent_picture->first, "a");

  press("📋 Copier");
  // Whether a clipboard can be used depends on the machine running the tests, so success and a
  // reported failure are both accepted.
  EXPECT_TRUE(lib.status == "Image copiée : la coller avec Ctrl+V." || lib.status.starts_with("Copie impossible : "))
      << lib.status;
}

TEST_F(Viewer, ReplyNeedsThePictureToLoad) {
  add("a", "Reçue");
  open("a");
  // Removed once the viewer already shows the picture: the reply reads the file again and does not
  // fall back on what is on screen.
  fs::remove(file("a"));
  // Opening the viewer may already have set this, and the value accumulates over frames.
  changed_ = false;
  press("Répondre avec cette image");
  EXPECT_EQ(replies, 0);
  EXPECT_FALSE(correspondent_picture);
  EXPECT_FALSE(changed_);
  EXPECT_FALSE(lib.status.empty()) << "le texte du lecteur";
}

TEST_F(Viewer, HeaderLines) {
  records::Entry e = sidecar("passe");
  e.title = "Passage ISS";
  e.pass = pass_link("ISS", 4567, 12.6, 40.4);
  e.note = "F4XYZ 145.800";
  ASSERT_TRUE(store_entry(lib, e, pattern(4, 3)));
  add("nue", "Sans rien", "Martin 1", 4, 3);
  // The bare picture comes second, in the same viewer, so a pass or note line left over from the
  // first would be caught.
  for (const bool with_lines : {true, false}) {
    SCOPED_TRACE(with_lines);
    open(with_lines ? "passe" : "nue");
    EXPECT_TRUE(shown(with_lines ? "Passage ISS" : "Sans rien"));
    EXPECT_TRUE(shown("2025-03-14 11:15:00 • 4 × 3 • 3 lignes"));
    EXPECT_EQ(shown("Passage : ISS · orbite 4567 · él. 13° → 40°"), with_lines);
    EXPECT_EQ(shown("F4XYZ 145.800"), with_lines);
    // Counts pass lines and empty texts together: one for the picture with a pass, none for the
    // other. An absent line must not be drawn as a blank one.
    std::size_t lines = 0;
    for (const auto& [text, rect] : ui::probe::all_last_frame())
      if (text.starts_with("Passage :") || text.empty()) ++lines;
    EXPECT_EQ(lines, with_lines ? 1u : 0u) << "ni ligne vide ni passage absent";
  }
}

TEST_F(Viewer, ZoomDrawsInAScrollAreaAndStaysWhileBrowsing) {
  add("b", "Plus ancienne", "Martin 1", 320, 256);
  add("a", "Récente", "Martin 1", 320, 256);
  open("a");
  auto image = ui::probe::find("##image-agrandie");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 320);
  press("×2");
  EXPECT_EQ(view.viewer_zoom, 2.0f);
  // ImGui works out the scroll range from the content size of the frame before, so the enlarged
  // picture needs one more frame.
  windows();
  image = ui::probe::find("##image-agrandie");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 640);
  EXPECT_EQ(image->height(), 512);
  // A child window's name is built from its parent's name and an id suffix, so it is found by the
  // part in the middle.
  ImGuiWindow* area = nullptr;
  for (ImGuiWindow* w : GImGui->Windows)
    if (std::string_view(w->Name).find("##image-vue") != std::string_view::npos) area = w;
  ASSERT_NE(area, nullptr);
  EXPECT_GT(area->ScrollMax.y, 0) << "la zone défile";

  press("Plus ancienne ▶");
  windows();
  EXPECT_EQ(lib.selected_id, "b");
  // The zoom belongs to the view and not to the picture: "b", also 320 wide, is drawn at 640
  // straight away.
  EXPECT_EQ(view.viewer_zoom, 2.0f);
  image = ui::probe::find("##image-agrandie");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 640);
}

}  // namespace
