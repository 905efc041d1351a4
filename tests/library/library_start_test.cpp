// Start-up and reload of the library on real temporary folders: folders, the one-time migration,
// built-in template files, the photo import choice, the galleries and the correspondents.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>

#include <fmt/format.h>

#include "composer/sstv_composer.hpp"
#include "image/image_export.hpp"
#include "library/builtin_templates.hpp"
#include "library/contacts_file.hpp"
#include "library/gallery_storage.hpp"
#include "library/gallery_view.hpp"
#include "library/library.hpp"
#include "library_fixture.hpp"
#include "workbench/sstv_qso.hpp"

namespace {

using namespace library_test;
using namespace sstv_library;

// The start-up as the application does it: the library, the composer, then the correspondents.
struct Started {
  // Declaration order matters: start_up fills these members with a braced list, which runs left to
  // right, so the library is opened before the composer.
  LibraryState lib;
  sstv_composer::ComposerState composer;
  sstv_qso::QsoContext qso;
};
// Returns the three parts by value. Tests that call it twice on one folder get the effect of
// closing and reopening the application, with the files on disk as the link between the two runs.
Started start_up(const fs::path& data) {
  Started started{open_library(data), sstv_composer::open_composer(), {}};
  // Needs the opened library: when reading fails, the text goes into lib.status and replaces what
  // the reload left there.
  sstv_qso::read_contacts(started.qso, started.lib);
  return started;
}

// A test first puts files into the empty data folder, then opens the library on it and compares
// both the loaded state and the files left on disk. The data folder sits one level below dir_, so
// a test can also place things outside it.
class Start : public TempDir {
 protected:
  void SetUp() override {
    // The base goes first because data_ is derived from dir_ on the next line.
    TempDir::SetUp();
    data_ = dir_ / "donnees";
    fs::create_directories(data_);
  }
  // A picture and its sidecar in `folder`.
  void put_picture(const std::string& folder, const records::Entry& e, bool with_png = true) {
    // The sidecar and the picture share the id as their stem, which is how the library pairs them.
    // With with_png false the sidecar stands alone, a case the reload counts as unreadable.
    fs::create_directories(data_ / folder);
    write(data_ / folder / (e.id + ".json"), records::write_entry_json(e));
    if (with_png) write(data_ / folder / (e.id + ".png"), *encode_png(4, 3, pattern(4, 3).rgb));
  }
  // Without a file name the template goes to its id plus ".json". A failed ASSERT in here leaves
  // just this helper, so the test itself would carry on.
  void put_template(const records::Template& t, const std::string& file = "") {
    fs::create_directories(data_ / "template");
    ASSERT_TRUE(write_template_json(data_ / "template" / (file.empty() ? t.id + ".json" : file), t));
  }
  // Keeps the library's own order, so comparing the result checks the sorting as well as the
  // content.
  static std::vector<std::string> ids(const Library& lib) {
    std::vector<std::string> out;
    for (const auto& e : lib.entries) out.push_back(e.id);
    return out;
  }
  // Unsorted on purpose, like ids above: the tests check that the library sorted its templates.
  static std::vector<std::string> template_ids(const Library& lib) {
    std::vector<std::string> out;
    for (const auto& t : lib.templates) out.push_back(t.id);
    return out;
  }
  // The status text expected for n unusable files. Sidecars and templates are reported with the
  // same sentence.
  static std::string unreadable(int n) {
    return fmt::format("{} fichier(s) de bibliothèque illisible(s), fichiers conservés.", n);
  }
  fs::path data_;
};

// Two starts on one folder: the first on an empty folder, the second after a template file was
// damaged. The first must create everything without reporting anything.
TEST_F(Start, FirstStartWritesFoldersAndTheNineTemplateFilesAsExpected) {
  const Started started = start_up(data_);
  const Library& lib = started.lib;
  EXPECT_EQ(lib.status, "");
  for (const char* folder : {"history", "template", "rero", "backgrounds"})
    EXPECT_TRUE(fs::is_directory(data_ / folder)) << folder;
  // The marker is written even though there was nothing to migrate. Its presence is what keeps
  // later starts from migrating.
  EXPECT_EQ(read(data_ / "gallery-migration-v1.done"), "Legacy originals retained.");

  // The expected files were written by hand from the table of built-in templates.
  std::vector<std::string> written;
  // A directory iterator gives no fixed order, hence the sort before comparing. In file names
  // "73-final.json" precedes "73.json" because '-' sorts before '.'.
  for (const auto& item : fs::directory_iterator(data_ / "template")) written.push_back(item.path().filename());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written,
            (std::vector<std::string>{"73-final.json", "73.json", "cq-photo.json", "cq.json", "infos-station.json",
                                      "qso-report.json", "qso.json", "reply-picture.json", "sat.json"}));
  // Compares whole file contents, so a change in the JSON layout or in a built-in template shows
  // up here and needs a new fixture.
  for (const std::string& name : written)
    EXPECT_EQ(read(data_ / "template" / name), fixture("library/template/" + name)) << name;

  // Sorted by id without the extension, so "73" now precedes "73-final": a prefix sorts before the
  // longer text, the reverse of the file list above.
  EXPECT_EQ(template_ids(lib), (std::vector<std::string>{"73", "73-final", "cq", "cq-photo", "infos-station", "qso",
                                                         "qso-report", "reply-picture", "sat"}));
  // The editor starts on the front of the built-in table, whose order is not the sorted one: its
  // second entry is "qso", while the sorted list has "73-final" there.
  EXPECT_EQ(started.composer.editor_template, sstv_composer::builtin_templates().front());
  EXPECT_FALSE(started.composer.editor_changed);
  EXPECT_TRUE(lib.entries.empty());
  EXPECT_EQ(started.qso.current_contact.report, "595");
  EXPECT_EQ(started.qso.current_contact.other, "");
  EXPECT_TRUE(started.qso.recent_contacts.empty());
  // There is no format-import.txt yet, so this is the default choice.
  EXPECT_EQ(lib.import_format, ImportFormat::Crop);
  // The view's defaults come from its member initialisers and depend on nothing in the data
  // folder.
  const GalleryView view;
  EXPECT_EQ(view.viewer_zoom, 1.0f);
  EXPECT_EQ(view.template_category, 255);
  EXPECT_EQ(view.replay.speed, 40.0f);
  EXPECT_FALSE(view.replay.playing);
  EXPECT_FALSE(view.viewer_open || view.rx_gallery_open || view.template_editor_open);
  EXPECT_EQ(view.gallery_scope, GalleryScope::Received);
  EXPECT_FALSE(started.composer.composition);
  EXPECT_TRUE(lib.default_font.loaded());
  EXPECT_EQ(lib.default_font.family_name(), "DejaVu Sans");
  EXPECT_FALSE(fs::exists(data_ / "correspondants.json")) << "nothing to write at a first start";

  // A template file the user changed is not written again at the next start.
  write(data_ / "template" / "cq.json", "modifié");
  // Opening the library is enough here, since the composer and the correspondents play no part in
  // template files.
  const Library again = open_library(data_);
  EXPECT_EQ(read(data_ / "template" / "cq.json"), "modifié");
  // The text is not JSON, so it counts as one unreadable file, yet the list below still has nine
  // templates.
  EXPECT_EQ(again.status, unreadable(1));
  EXPECT_EQ(template_ids(again).size(), 9u) << "the built-in cq stays when its file is unreadable";
}

// The folders are made in the order history, template, rero, backgrounds. A plain file named
// "template" fails the second step, so history exists and the last two are never made.
TEST_F(Start, FolderBlockedByAFileStopsTheFoldersAfterIt) {
  put_picture("history", sidecar("rx-1"));
  write(data_ / "template", "un fichier");
  const Library lib = open_library(data_);
  // The message names the folder that failed and adds the system's text for the error.
  EXPECT_EQ(lib.status, fmt::format("Création de template : {}", core::errno_text(ENOTDIR)));
  EXPECT_FALSE(fs::exists(data_ / "rero"));
  EXPECT_FALSE(fs::exists(data_ / "backgrounds"));
  // Without the marker a later start can still migrate, once the folder problem is gone.
  EXPECT_FALSE(fs::exists(data_ / "gallery-migration-v1.done"));
  EXPECT_EQ(read(data_ / "template"), "un fichier");
  EXPECT_EQ(ids(lib), std::vector<std::string>{"rx-1"}) << "history still loads";
  // The built-in templates are available in memory although none of their files could be written.
  EXPECT_EQ(lib.templates.size(), 9u);
}

// Old pictures go to "rero" when their sidecar's mode is "Import" and to "history" otherwise. The
// one-letter file contents tell which source each copy came from.
TEST_F(Start, MigrationRunsOnceAndSortsByTheSidecarsMode) {
  const fs::path old = data_ / "received";
  // A folder among the old files, to show that subfolders are not carried over.
  fs::create_directories(old / "un-dossier");
  write(old / "a.png", "A");
  write(old / "a.json", records::write_entry_json(sidecar("a", "Import")));
  write(old / "b.png", "B");
  write(old / "b.json", records::write_entry_json(sidecar("b", "Martin 1")));
  write(old / "c.png", "C");  // no sidecar
  fs::create_directories(data_ / "history");
  // Same name as an old picture but different content, so an overwrite would be visible.
  write(data_ / "history" / "c.png", "déjà là");
  fs::create_directories(data_ / "templates");
  // Old templates lived in "templates", new ones in "template". The copy is made whatever the
  // content, which is not valid JSON here.
  write(data_ / "templates" / "u.json", "modèle");

  Library lib = open_library(data_);
  EXPECT_EQ(read(data_ / "rero" / "a.png"), "A");
  EXPECT_EQ(read(data_ / "rero" / "a.json"), read(old / "a.json"));
  EXPECT_EQ(read(data_ / "history" / "b.png"), "B");
  EXPECT_EQ(read(data_ / "history" / "b.json"), read(old / "b.json"));
  EXPECT_EQ(read(data_ / "history" / "c.png"), "déjà là") << "never overwritten";
  EXPECT_FALSE(fs::exists(data_ / "history" / "un-dossier"));
  EXPECT_EQ(read(data_ / "template" / "u.json"), "modèle");
  EXPECT_EQ(read(data_ / "gallery-migration-v1.done"), "Legacy originals retained.");
  // The migration copies and does not move, so the old folder stays complete.
  for (const char* name : {"a.png", "a.json", "b.png", "b.json", "c.png"}) EXPECT_TRUE(fs::exists(old / name)) << name;
  // Entries of both folders form one list in descending id order. The picture c has no sidecar and
  // therefore gives no entry.
  EXPECT_EQ(ids(lib), (std::vector<std::string>{"b", "a"}));

  // Not again, even with new old files.
  write(old / "d.png", "D");
  // The marker from the first opening is there, so d.png stays where it is.
  lib = open_library(data_);
  EXPECT_FALSE(fs::exists(data_ / "history" / "d.png"));
}

// A failed copy must leave the state as if that file had not been tried: no partial file under its
// final name, no temporary file and no marker, so that the next start tries again.
TEST_F(Start, MigrationCutShortLeavesNoFileUnderTheFinalNameAndRunsAgain) {
  const fs::path old = data_ / "received";
  fs::create_directories(old);
  write(old / "b.png", "B");
  // Stat says a regular file, reading fails: the copy stops half way.
  ASSERT_EQ(::symlink("/proc/self/mem", (old / "a.png").c_str()), 0);

  Library lib = open_library(data_);
  // The exact text is left open here; the test just needs some report of the failure.
  EXPECT_FALSE(lib.status.empty());
  EXPECT_FALSE(fs::exists(data_ / "gallery-migration-v1.done"));
  EXPECT_FALSE(fs::exists(data_ / "history" / "a.png"));
  EXPECT_FALSE(fs::exists(data_ / "template" / "cq.json")) << "built-in files wait for the migration";
  // The listing order decides whether b.png was copied before the failure, so the loop accepts its
  // presence or absence and rejects other names.
  for (const auto& item : fs::directory_iterator(data_ / "history"))
    EXPECT_TRUE(item.path().filename() == "b.png") << item.path().filename() << " : no temporary file left";

  // Removes the link itself. Writing without this step would go through the link to its target.
  fs::remove(old / "a.png");
  write(old / "a.png", "A");
  // The second run finds b.png possibly copied already and must still finish, then write the
  // marker and the built-in files.
  lib = open_library(data_);
  EXPECT_EQ(read(data_ / "history" / "a.png"), "A");
  EXPECT_EQ(read(data_ / "history" / "b.png"), "B");
  EXPECT_TRUE(fs::exists(data_ / "gallery-migration-v1.done"));
  EXPECT_TRUE(fs::exists(data_ / "template" / "cq.json"));
}

// The link's target does not exist, so following it gives ENOENT. The migration reports that and
// stops, where skipping the entry would lose a picture without a word.
TEST_F(Start, UnreadableEntryOfAnOldFolderEndsTheMigration) {
  const fs::path old = data_ / "received";
  fs::create_directories(old);
  ASSERT_EQ(::symlink((dir_ / "nulle-part").c_str(), (old / "perdu.png").c_str()), 0);
  const Library lib = open_library(data_);
  // The system's text stands alone here, without a prefix.
  EXPECT_EQ(lib.status, core::errno_text(ENOENT));
  EXPECT_FALSE(fs::exists(data_ / "gallery-migration-v1.done"));
}

TEST_F(Start, PipesInPlaceOfFilesDoNotHoldUpTheStart) {
  // Opening a pipe for reading waits for a writer: start-up must not open one.
  fs::create_directories(data_ / "received");
  // Made beforehand because the pipes below need their folders to exist.
  fs::create_directories(data_ / "history");
  fs::create_directories(data_ / "template");
  write(data_ / "received" / "a.png", "A");
  // One pipe for each kind of file the start-up reads: an old sidecar during the migration, a
  // current sidecar, a template, the import choice and the correspondents.
  const std::vector<fs::path> pipes = {data_ / "received" / "a.json", data_ / "history" / "x.json",
                                       data_ / "template" / "y.json", data_ / "format-import.txt",
                                       data_ / "correspondants.json"};
  for (const auto& p : pipes) ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;

  // Runs in a thread of its own so that a blocked open can be timed from here.
  auto start = std::async(std::launch::async, [&] { return start_up(data_); });
  // The result is kept and asserted later. Leaving the test now would destroy the future, whose
  // destructor waits for the task, and a blocked start-up would then hang the whole test program.
  const bool returned = start.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // When start-up has returned, the loop is not entered. Otherwise it frees one blocked read after
  // another, since the start may stop at several pipes in turn.
  while (start.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    for (const auto& p : pipes) {  // a writer that closes at once lets a blocked reader go on
      // With O_NONBLOCK, opening for writing fails at once when nobody is reading, so this loop
      // cannot block itself. When a reader waits, the open succeeds and the close gives it an end
      // of file.
      const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  const Started started = start.get();
  const Library& lib = started.lib;
  ASSERT_TRUE(returned) << "start-up waited on a pipe";
  // Its sidecar is a pipe and yields no "Import" mode, so the picture goes to history.
  EXPECT_EQ(read(data_ / "history" / "a.png"), "A");
  EXPECT_EQ(lib.import_format, ImportFormat::Crop);
  // The correspondents are read last, so their message is the one that remains.
  EXPECT_TRUE(lib.status.starts_with("Lecture des correspondants : ")) << lib.status;
}

// Mixes usable sidecars with damaged, hidden and foreign files, to fix which ones are listed,
// which are counted as unreadable and which are passed over in silence.
TEST_F(Start, ReloadCountsWhatItCannotUseAndKeepsIt) {
  // These ids begin with a date, so descending text order puts the newest picture first.
  put_picture("history", sidecar("20250101-000000-000000000-0001"));
  put_picture("history", sidecar("20250301-000000-000000000-0002"));
  put_picture("rero", sidecar("20250201-000000-000000000-0003", "Import"));
  put_picture("history", sidecar("sans-png"), false);
  write(data_ / "history" / "casse.json", "{");
  write(data_ / "history" / "vide.json", "");
  write(data_ / "history" / "MAJUSCULES.JSON", "{");  // not a sidecar: ignored, not counted
  write(data_ / "history" / "x.json.bak", "{");
  write(data_ / "history" / "x.json.new", "{");
  put_picture("history", sidecar("cache"));
  // The marker hides the entry "cache": it is neither listed nor counted, although its sidecar and
  // picture are good.
  write(data_ / "history" / "cache.removed", "x");
  // The underscore makes the id invalid, so this one is counted even though its JSON parses and
  // its picture exists.
  put_picture("history", sidecar("mauvais_id"));

  Library lib = open_library(data_);
  EXPECT_EQ(ids(lib), (std::vector<std::string>{"20250301-000000-000000000-0002", "20250201-000000-000000000-0003",
                                                "20250101-000000-000000000-0001"}));
  // Four: casse.json, vide.json, sans-png.json and mauvais_id.json.
  EXPECT_EQ(lib.status, unreadable(4));
  for (const char* name : {"casse.json", "vide.json", "sans-png.json", "mauvais_id.json"})
    EXPECT_TRUE(fs::exists(data_ / "history" / name)) << name;

  // Three as in the edge list: two unparsable sidecars and one without its picture.
  fs::remove(data_ / "history" / "mauvais_id.json");
  // A known text, to tell a status the reload wrote from one it left alone.
  lib.status = "avant";
  reload_library(lib);
  EXPECT_EQ(lib.status, unreadable(3));
  for (const char* name : {"casse.json", "vide.json", "sans-png.json"}) fs::remove(data_ / "history" / name);
  lib.status = "avant";
  reload_library(lib);
  EXPECT_EQ(lib.status, "avant") << "nothing unreadable leaves the text as it was";
}

TEST_F(Start, UserTemplatesReplaceBuiltInsAndBadSizesAreRefused) {
  // Keeps the built-in id and changes the name, so the surviving "qso" shows which source won.
  records::Template mine = sstv_composer::builtin_templates()[1];  // "qso"
  mine.name = "Ma réponse";
  put_template(mine);
  struct Size {
    const char* id;
    std::uint32_t w, h;
    bool kept;
  } sizes[] = {{"w159", 159, 256, false}, {"w160", 160, 256, true},  {"w800", 800, 256, true},
               {"w801", 801, 256, false}, {"h119", 320, 119, false}, {"h120", 320, 120, true},
               {"h616", 320, 616, true},  {"h617", 320, 617, false}};
  // Tests both sides of each limit: widths from 160 to 800 and heights from 120 to 616 are kept,
  // and one pixel beyond is refused.
  for (const Size& s : sizes) {
    records::Template t;
    t.id = s.id;
    t.name = s.id;
    t.width = s.w;
    t.height = s.h;
    put_template(t);
  }
  records::Template bad_id;
  // The space makes the id invalid. The size is within the limits and the file name is plain, so
  // the id is the reason for the refusal.
  bad_id.id = "a b";
  bad_id.width = 320;
  bad_id.height = 256;
  put_template(bad_id, "espace.json");
  // The last file read among duplicates wins; which one is read last depends on the listing.
  write(data_ / "template" / "x.json.bak", "{");
  write(data_ / "template" / "sat.removed", "x");

  const Library lib = open_library(data_);
  // Four sizes out of range plus the bad id. The ".bak" file and the ".removed" marker do not
  // count.
  EXPECT_EQ(lib.status, unreadable(5));
  const auto ids = template_ids(lib);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // The user's template takes the place of the built-in one and is not listed beside it.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "qso"), 1);
  EXPECT_EQ(std::find(ids.begin(), ids.end(), "sat"), ids.end()) << "a built-in template is hidden by its marker";
  for (const Size& s : sizes) EXPECT_EQ(std::count(ids.begin(), ids.end(), s.id), s.kept ? 1 : 0) << s.id;
  const auto qso =
      std::find_if(lib.templates.begin(), lib.templates.end(), [](const auto& t) { return t.id == "qso"; });
  EXPECT_EQ(qso->name, "Ma réponse");
}

TEST_F(Start, ReloadDropsEveryCachedTexture) {
  // Declared before the library so that it is destroyed after it: textures still held by the
  // library are released into this context.
  Gui gui;
  LibraryState lib = open_library(data_);
  lib.textures.emplace("rx-1", upload_texture(gui.context, "rx-1", pattern(4, 3)));
  lib.textures.emplace("template-cq", upload_texture(gui.context, "template-cq", pattern(4, 3)));
  EXPECT_EQ(gui.textures.live(), 2u);
  // Emptying the map destroys the texture handles, and each handle releases its texture.
  reload_library(lib);
  EXPECT_TRUE(lib.textures.empty());
  EXPECT_EQ(gui.textures.live(), 0u);
  // Exactly one release per texture, so nothing was released twice.
  EXPECT_EQ(gui.textures.releases, 2);
}

// White space around the word is ignored, but the rest must match exactly: "Entiere" with a
// capital or two words on one line fall back to Crop.
TEST_F(Start, ImportFormatWord) {
  struct Case {
    const char* text;
    ImportFormat format;
  } cases[] = {{" entiere\n", ImportFormat::Entire}, {"Entiere", ImportFormat::Crop},
               {"aucun", ImportFormat::Unchanged},   {"\taucun \r\n", ImportFormat::Unchanged},
               {"recadrer", ImportFormat::Crop},     {"", ImportFormat::Crop},
               {"entiere aucun", ImportFormat::Crop}};
  for (const Case& c : cases) {
    write(data_ / "format-import.txt", c.text);
    EXPECT_EQ(open_library(data_).import_format, c.format) << c.text;
  }
  fs::remove(data_ / "format-import.txt");
  // A folder under the file's name makes the read fail, which gives the default as well.
  fs::create_directories(data_ / "format-import.txt");  // unreadable
  EXPECT_EQ(open_library(data_).import_format, ImportFormat::Crop);
}

// ---------------------------------------------------------------------------------------------
// Correspondents

class Contacts : public Start {
 protected:
  fs::path file() const { return data_ / "correspondants.json"; }
  // Uses the program's own writer, so a file that was not rewritten or was rewritten unchanged can
  // be compared byte for byte.
  void put_store(const records::Contact& current, const std::vector<records::Contact>& recent) {
    write(file(), records::write_contact_store_json({current, recent}));
  }
  // The end of a kept file's name varies, so these files are found by their prefix.
  std::vector<fs::path> kept_aside() const {
    std::vector<fs::path> out;
    for (const auto& item : fs::directory_iterator(data_))
      if (item.path().filename().string().starts_with("correspondants.json.illisible-")) out.push_back(item.path());
    return out;
  }
};

TEST_F(Contacts, HundredAndTwentyAreCutToAHundredAndTheFileRewritten) {
  std::vector<records::Contact> recent;
  // Makes 120 different callsigns: the number runs from 1 to 10 and the last letter changes every
  // ten, from Q1ABCA at 0 to Q10ABCL at 119.
  for (int i = 0; i < 120; ++i)
    recent.push_back(contact(fmt::format("Q{}ABC", i % 10 + 1) + std::string(1, 'A' + i / 10)));
  records::Contact current = contact("Q1XYZ", "Paul");
  current.callsign = "Q9OWN";
  put_store(current, recent);
  Started s = start_up(data_);
  const Library& lib = s.lib;
  const sstv_qso::QsoContext& qso = s.qso;
  EXPECT_EQ(lib.status, "");
  // The first hundred stay in their order, so the entries cut off are those from index 100 on.
  ASSERT_EQ(qso.recent_contacts.size(), 100u);
  EXPECT_EQ(qso.recent_contacts.front().other, recent.front().other);
  EXPECT_EQ(qso.recent_contacts.back().other, recent[99].other);
  EXPECT_EQ(qso.current_contact.name, "Paul");
  recent.resize(100);
  EXPECT_EQ(read(file()), records::write_contact_store_json({current, recent}));
  // The rewrite goes through the safe write, which leaves a backup of the previous file.
  EXPECT_TRUE(fs::exists(data_ / "correspondants.json.bak"));
}

TEST_F(Contacts, InvalidCallsignsAreDroppedOrResetAndOnlyAShorterListRewrites) {
  std::vector<records::Contact> recent = {contact("Q1AAA"), contact("Q2BBB"), contact("Q3CCC"), contact("Q4DDD"),
                                          contact("Q5EEE")};
  // The spaces make this callsign invalid. The fields filled in below show which ones the reset
  // clears and which it keeps.
  records::Contact current = contact("pas valide", "Jean");
  current.callsign = "Q9OWN";
  current.locator = "JN18";
  current.qth = "Paris";
  current.dx_locator = "IO91";
  current.country = "France";
  put_store(current, recent);
  const std::string before = read(file());
  Started s = start_up(data_);
  // Refers to a member of s, so after s is assigned again below it shows the newly read contacts.
  sstv_qso::QsoContext& qso = s.qso;
  EXPECT_EQ(read(file()), before) << "a reset current contact alone does not rewrite";
  EXPECT_FALSE(fs::exists(data_ / "correspondants.json.bak"));
  EXPECT_EQ(qso.recent_contacts.size(), 5u);
  const records::Contact& c = qso.current_contact;
  EXPECT_EQ(c.other, "");
  EXPECT_EQ(c.name, "");
  EXPECT_EQ(c.qth, "");
  EXPECT_EQ(c.dx_locator, "");
  EXPECT_EQ(c.country, "");
  // The fixture's contact had "59", so this value comes from the reset. The station's own callsign
  // and locator survive it.
  EXPECT_EQ(c.report, "595");
  EXPECT_EQ(c.callsign, "Q9OWN");
  EXPECT_EQ(c.locator, "JN18");

  // Invalid recent ones leave, in order, and the file is written again.
  recent = {contact("Q1AAA"), contact("q2bbb"), contact(""), contact("Q3CCC")};
  // An empty callsign is accepted for the current contact, which keeps its report "59", but an
  // empty recent one is dropped. Lower case is refused too, so two of the four remain.
  put_store(contact(""), recent);
  s = start_up(data_);
  ASSERT_EQ(qso.recent_contacts.size(), 2u);
  EXPECT_EQ(qso.recent_contacts[1].other, "Q3CCC");
  EXPECT_EQ(read(file()), records::write_contact_store_json({contact(""), {contact("Q1AAA"), contact("Q3CCC")}}));
}

TEST_F(Contacts, BrokenFileIsKeptAsideAndNeverOverwritten) {
  // JSON cut off in the middle, as after an interrupted write.
  write(file(), "{\"current\": ");
  Started s = start_up(data_);
  LibraryState& lib = s.lib;
  sstv_qso::QsoContext& qso = s.qso;
  auto aside = kept_aside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read(aside[0]), "{\"current\": ");
  EXPECT_TRUE(lib.status.starts_with("Lecture des correspondants : ")) << lib.status;
  // The message names the kept file, so the user can find it.
  EXPECT_TRUE(lib.status.ends_with(" • copie gardée : " + aside[0].filename().string())) << lib.status;
  EXPECT_EQ(qso.current_contact.report, "595");
  EXPECT_TRUE(qso.recent_contacts.empty());

  // Two saves (a keystroke, then an FSK-ID) leave the kept copy alone.
  qso.current_contact.other = "Q1ABC";
  sstv_qso::save_contacts(qso, lib, s.composer);
  qso.current_contact.other = "Q2ABC";
  sstv_qso::save_contacts(qso, lib, s.composer);
  EXPECT_EQ(read(aside[0]), "{\"current\": ");
  EXPECT_EQ(kept_aside().size(), 1u);

  // The same file broken again at a later start gets a name of its own.
  write(file(), "[]");
  s = start_up(data_);
  EXPECT_EQ(kept_aside().size(), 2u);
  // The first kept copy still has its old content, so the second did not replace it.
  EXPECT_EQ(read(aside[0]), "{\"current\": ");
}

TEST_F(Contacts, UnreadableFileIsKeptAsideAndAMissingOneIsSilent) {
  // A missing file is the normal first start and must not be reported.
  EXPECT_EQ(start_up(data_).lib.status, "");
  fs::create_directories(file());  // exists, cannot be read as a file
  Started s = start_up(data_);
  const Library& lib = s.lib;
  EXPECT_TRUE(lib.status.starts_with("Lecture des correspondants : ")) << lib.status;
  EXPECT_NE(lib.status.find(core::errno_text(EISDIR)), std::string::npos) << lib.status;
  EXPECT_EQ(kept_aside().size(), 1u);
  // The entry was moved away, not copied, which frees the name for the next save.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Contacts, TheirTextReplacesTheReloadsText) {
  fs::create_directories(data_ / "history");
  write(data_ / "history" / "x.json", "{");
  put_store(contact("Q1AAA"), {});
  // The correspondents are readable, so the reload's count stays visible.
  EXPECT_EQ(start_up(data_).lib.status, unreadable(1));
  // Now both have something to report, and the count of unreadable files gives way to the later
  // message.
  write(file(), "pas du json");
  EXPECT_TRUE(start_up(data_).lib.status.starts_with("Lecture des correspondants : "));
}

}  // namespace
