// Gallery files on real temporary folders: ids, folders, the safe write and its failures,
// storing, rewriting, paths from ids, retirement and deletion.
#include "library/gallery_storage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <regex>

#include <fmt/format.h>

#include "image/image_load.hpp"
#include "library_fixture.hpp"

namespace {

using namespace library_test;
using namespace sstv_library;
using namespace image;
using records::Entry;

// Runs the gallery's file layer on a temporary data folder and compares the files left on disk
// with the list in memory. Storing an entry writes a PNG, then a JSON sidecar, into the folder its
// mode selects, and puts the entry first in the list. Rewriting a sidecar goes through a ".new"
// file and keeps the former version as ".bak". Retirement adds a ".removed" marker beside files
// that stay, while deletion removes the files and reloads the list. The failure cases put a file
// or a folder in the way of a step, or replace the step, and check what is left.
std::uint64_t counter_of(const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); }

// Equal arguments must give equal entries: the rewrite test rebuilds the first version with this
// to compare it with the backup.
Entry entry(std::string id, std::string mode = "Martin 1") { return sidecar(std::move(id), std::move(mode)); }

class Storage : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    // Only the path is set; the first stored() call relies on store_entry() to make the folders.
    lib_.data_dir = dir_ / "donnees";
  }
  // Stores a 4 × 3 picture under `id` and returns the folder it went to.
  fs::path stored(const std::string& id, const std::string& mode = "Martin 1") {
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a path.
    EXPECT_TRUE(store_entry(lib_, entry(id, mode), pattern(4, 3)));
    // The folder is worked out here without picture_folder(), so the tests do not rely on the rule
    // they check.
    return lib_.data_dir / (mode == "Import" ? "rero" : "history");
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& e : lib_.entries) out.push_back(e.id);
    return out;
  }
  LibraryState lib_;
};

}  // namespace

TEST(PictureId, FormatCounterAndClock) {
  // 2025-03-14 07:15:02.123456789 UTC
  const core::TimePoint t = core::from_unix_seconds(1741936502) + std::chrono::nanoseconds(123456789);
  // Both ids get the same instant, so only the counter can tell them apart. The two declarations
  // run in order, which makes b the later one.
  const std::string a = new_picture_id(t), b = new_picture_id(t);
  EXPECT_EQ(a.substr(0, 26), "20250314-071502-123456789-");
  EXPECT_NE(a, b) << "même nanoseconde, compteurs différents";
  EXPECT_EQ(counter_of(b), counter_of(a) + 1);
  EXPECT_TRUE(is_valid_id(a));
  const core::TimePoint whole = core::from_unix_seconds(1741936502);
  // The date, the time and their two hyphens take 16 characters, so this cuts out the nanoseconds
  // and the hyphen after them. Zero must be padded to nine digits, or ids would vary in length and
  // no longer sort by time.
  EXPECT_EQ(new_picture_id(whole).substr(16, 10), "000000000-") << "nanosecondes sur neuf chiffres";

  const std::string now = new_picture_id();
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{8}-\d{6}-\d{9}-\d{4,})"))) << now;
  // Run the counter up to 10000: four digits until 9999, then five.
  std::string id = now;
  while (counter_of(id) < 9999) id = new_picture_id(t);
  // The part before the counter is 26 characters long, so four digits give 30 and five give 31.
  // The counter goes on from one call to the next, and the loop relies on it being below 10000
  // when the test starts.
  EXPECT_EQ(id.size(), 30u);
  EXPECT_TRUE(id.ends_with("-9999")) << id;
  id = new_picture_id(t);
  EXPECT_TRUE(id.ends_with("-10000")) << id;
  EXPECT_EQ(id.size(), 31u);
}

TEST(PictureId, ValidIdsAndFolderRule) {
  // An id becomes a file name, so it may hold only ASCII letters, digits and hyphens. Dots and
  // slashes are refused because they could lead out of the gallery folder.
  struct Case {
    const char* id;
    bool valid;
  } ids[] = {{"20250314-071502-123456789-0007", true},
             {"cq", true},
             {"A-z-0", true},
             {"", false},
             {"a_b", false},
             {"../../x", false},
             {"a/b", false},
             {"a.b", false},
             {"é", false},
             {"a b", false}};
  for (const auto& c : ids) EXPECT_EQ(is_valid_id(c.id), c.valid) << c.id;

  struct Mode {
    const char* mode;
    const char* folder;
  } modes[] = {{"Import", "rero"},    {"import", "history"},   {"IMPORT", "history"}, {"Import ", "history"},
               {"Collée", "history"}, {"Martin 1", "history"}, {"", "history"}};
  // Only the exact text "Import" selects "rero"; another case or a trailing space sends the
  // picture to "history".
  for (const auto& m : modes) EXPECT_EQ(picture_folder(entry("x", m.mode)), m.folder) << m.mode;
}

TEST_F(Storage, SafeWriteKeepsThePreviousVersionAsBackup) {
  fs::create_directories(dir_ / "a");
  const fs::path target = dir_ / "a" / "x.json";
  ASSERT_TRUE(write_json_safely(target, "{\"v\": 1}"));
  EXPECT_EQ(read(target), "{\"v\": 1}");
  EXPECT_FALSE(fs::exists(dir_ / "a" / "x.json.bak")) << "première écriture : pas de copie";
  EXPECT_FALSE(fs::exists(dir_ / "a" / "x.json.new"));
  ASSERT_TRUE(write_json_safely(target, "{\"v\": 2}"));
  EXPECT_EQ(read(target), "{\"v\": 2}");
  EXPECT_EQ(read(dir_ / "a" / "x.json.bak"), "{\"v\": 1}");
  ASSERT_TRUE(write_json_safely(target, "{\"v\": 3}"));
  // One earlier version is kept: the third write replaces the copy of version 1 with version 2.
  EXPECT_EQ(read(dir_ / "a" / "x.json.bak"), "{\"v\": 2}");
  // Exactly the target and its backup remain, so no temporary file is left under any name.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "a"), {}), 2);
}

TEST_F(Storage, SafeWriteFailuresLeaveTheTargetAsItWas) {
  const auto failing = [](int err) {
    // The replacement step fails without touching a file, so what remains on disk was made by the
    // steps before it.
    return [err](const fs::path&, const fs::path&) -> core::Status { return core::fail(core::errno_text(err)); };
  };
  // The order is: write ".new", copy the target to ".bak", rename ".new" onto the target. A
  // refused copy therefore leaves "nouveau" in ".new" and no backup, while a refused rename leaves
  // the backup "ancien" as well.
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> prepare;  // the folder holds x.json = "ancien"
    SafeWriteSteps steps;
    std::string error;
    const char* new_file;  // content of x.json.new afterwards, or "<absent>"
    const char* backup;    // content of x.json.bak afterwards, or "<absent>"
  } cases[] = {
      {"dossier .bak", [](const fs::path& f) { fs::create_directories(f / "x.json.bak" / "d"); },
       system_safe_write_steps(), core::errno_text(EISDIR), "nouveau", "<absent>"},
      {"copie refusée",
       [](const fs::path&) {},
       {failing(EIO), system_safe_write_steps().rename},
       core::errno_text(EIO),
       "nouveau",
       "<absent>"},
      {"renommage refusé",
       [](const fs::path&) {},
       {system_safe_write_steps().copy, failing(EXDEV)},
       core::errno_text(EXDEV),
       "nouveau",
       "ancien"},
      {"dossier .new", [](const fs::path& f) { fs::create_directories(f / "x.json.new"); }, system_safe_write_steps(),
       core::errno_text(EISDIR), "<absent>", "<absent>"},
  };
  // Each case gets its own numbered folder, so the files one failure leaves behind cannot affect
  // the next.
  int n = 0;
  for (const auto& c : cases) {
    const fs::path folder = dir_ / std::to_string(n++);
    fs::create_directories(folder);
    write(folder / "x.json", "ancien");
    c.prepare(folder);
    auto r = write_json_safely(folder / "x.json", "nouveau", c.steps);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(read(folder / "x.json"), "ancien") << c.name;
    // read() gives "<absent>" for a folder as well as for a missing file, which is why the cases
    // that put a folder at ".new" or ".bak" expect that text.
    EXPECT_EQ(read(folder / "x.json.new"), c.new_file) << c.name;
    EXPECT_EQ(read(folder / "x.json.bak"), c.backup) << c.name;
  }

  // A missing folder, or a file where the folder should be: the first step fails, nothing appears.
  auto missing = write_json_safely(dir_ / "absent" / "x.json", "t");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), core::errno_text(ENOENT));
  // The write does not make the parent folder; callers such as store_entry() have to do it first.
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
  write(dir_ / "fichier", "pas un dossier");
  auto blocked = write_json_safely(dir_ / "fichier" / "x.json", "t");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), core::errno_text(ENOTDIR));
  EXPECT_EQ(read(dir_ / "fichier"), "pas un dossier");
}

TEST_F(Storage, WrittenSidecarsAndTemplatesEqualTheGoldenFiles) {
  fs::create_directories(dir_);
  for (const char* name : {"entry_sidecar.json", "entry_with_pass.json"}) {
    const std::string golden = fixture(std::string("records/") + name);
    auto e = records::read_entry_map(golden);
    ASSERT_TRUE(e) << e.error();
    ASSERT_TRUE(write_entry_json(dir_ / name, *e));
    // The comparison is byte for byte, so key order, spacing and number format must all survive
    // reading and writing again.
    EXPECT_EQ(read(dir_ / name), golden) << name;
  }
  const std::string golden = fixture("records/template_pretty.json");
  auto t = records::read_template_map(golden);
  ASSERT_TRUE(t) << t.error();
  ASSERT_TRUE(write_template_json(dir_ / "t.json", *t));
  EXPECT_EQ(read(dir_ / "t.json"), golden);
}

TEST_F(Storage, StoreEntryWritesBothFilesAndPutsTheEntryFirst) {
  const fs::path history = stored("20250314-101500-123456789-0001");
  const fs::path rero = stored("20250314-101500-123456789-0002", "Import");
  EXPECT_EQ(ids(), (std::vector<std::string>{"20250314-101500-123456789-0002", "20250314-101500-123456789-0001"}));
  for (const auto& [folder, id] :
       {std::pair{history, "20250314-101500-123456789-0001"}, std::pair{rero, "20250314-101500-123456789-0002"}}) {
    auto picture = load_image_rgb(folder / (std::string(id) + ".png"));
    ASSERT_TRUE(picture) << picture.error();
    // PNG loses nothing, so the pixels read back must equal the stored ones exactly.
    EXPECT_EQ(*picture, pattern(4, 3));
    auto back = records::read_entry_map(read(folder / (std::string(id) + ".json")));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->id, id);
    EXPECT_FALSE(fs::exists(folder / (std::string(id) + ".json.bak")));
  }
  EXPECT_FALSE(fs::exists(history / "20250314-101500-123456789-0002.png"));

  // Rewriting keeps the first version as the backup.
  Entry changed = lib_.entries[1];
  changed.favorite = true;
  changed.note = "belle image";
  ASSERT_TRUE(save_entry(lib_, changed));
  EXPECT_EQ(*records::read_entry_map(read(history / "20250314-101500-123456789-0001.json")), changed);
  // save_entry() keeps the sidecar as it was first stored, without the favourite mark and the
  // note.
  EXPECT_EQ(read(history / "20250314-101500-123456789-0001.json.bak"),
            records::write_entry_json(entry("20250314-101500-123456789-0001")));
}

TEST_F(Storage, StoreEntryFailuresLeaveTheListAlone) {
  stored("a-1");
  // A file where "history" goes: the folder step fails.
  Library blocked;
  blocked.data_dir = dir_ / "bloque";
  fs::create_directories(blocked.data_dir);
  write(blocked.data_dir / "history", "fichier");
  auto r = store_entry(blocked, entry("a-2"), pattern(4, 3));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), core::errno_text(ENOTDIR));
  EXPECT_TRUE(blocked.entries.empty());

  // A folder where the sidecar goes: the PNG stays, the list does not change.
  fs::create_directories(lib_.data_dir / "history" / "a-3.json.new");
  r = store_entry(lib_, entry("a-3"), pattern(4, 3));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), core::errno_text(EISDIR));
  // The PNG is written before the sidecar, so a failure of the second leaves the first on disk;
  // the entry joins the list only when both have succeeded.
  EXPECT_TRUE(fs::exists(lib_.data_dir / "history" / "a-3.png"));
  EXPECT_EQ(ids(), std::vector<std::string>{"a-1"});

  // An empty picture is refused by the encoder before any file is written.
  EXPECT_FALSE(store_entry(lib_, entry("a-4"), sstv::RgbPicture{}));
  EXPECT_FALSE(fs::exists(lib_.data_dir / "history" / "a-4.png"));
  // Ids that could leave the folder are refused.
  r = store_entry(lib_, entry("../a-5"), pattern(4, 3));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Identifiant invalide");
  EXPECT_EQ(ids(), std::vector<std::string>{"a-1"});
}

TEST_F(Storage, PathsAreBuiltOnlyFromValidIds) {
  // The entries exist only in memory and no file is written, so the paths come from the ids and
  // modes alone.
  lib_.entries = {entry("photo-1", "Import"), entry("rx-1")};
  struct Case {
    const char* id;
    const char* path;  // relative to the data folder; "" for none
    const char* error;
  } cases[] = {
      {"photo-1", "rero/photo-1.png", ""},          {"rx-1", "history/rx-1.png", ""},
      {"inconnu", "history/inconnu.png", ""},       {"../../x", "", "Identifiant invalide"},
      {"a_b", "", "Identifiant invalide"},          {"", "", "Identifiant invalide"},
      {"rx-1/../../x", "", "Identifiant invalide"},
  };
  for (const auto& c : cases) {
    auto p = picture_path(lib_, c.id);
    // Both functions refuse an invalid id. For a valid id that is not in the list, picture_path()
    // falls back to "history", while this one returns nothing.
    auto found = find_picture_path(lib_, c.id);
    if (*c.error) {
      ASSERT_FALSE(p) << c.id;
      EXPECT_EQ(p.error(), c.error);
      EXPECT_FALSE(found) << c.id;
      continue;
    }
    ASSERT_TRUE(p) << c.id;
    EXPECT_EQ(*p, lib_.data_dir / c.path) << c.id;
    if (std::string(c.id) == "inconnu")
      EXPECT_FALSE(found);
    else
      EXPECT_EQ(found, *p) << c.id;
  }
  auto missing = load_image_rgb(lib_.data_dir / "history" / "rx-1.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), core::errno_text(ENOENT));
}

TEST_F(Storage, RetirementWritesTheMarkerAndHidesTheItem) {
  const fs::path history = stored("rx-1");
  stored("rx-2");
  records::Template user;
  user.id = "t-1";
  user.width = 320;
  user.height = 256;
  fs::create_directories(lib_.data_dir / "template");
  ASSERT_TRUE(write_template_json(lib_.data_dir / "template" / "t-1.json", user));
  // The texture belongs to rx-2, although rx-1 is the one retired: the check below shows that the
  // whole thumbnail cache is emptied.
  lib_.textures["rx-2"] = ui::GuiTexture();

  auto bad = retire_with_marker(lib_, "history", "rx_1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Identifiant invalide");
  EXPECT_EQ(ids().size(), 2u);
  // Two pictures with a PNG and a sidecar each make four files; a fifth would be a marker written
  // for the refused id.
  EXPECT_EQ(std::distance(fs::directory_iterator(history), {}), 4) << "rien d’écrit";

  ASSERT_TRUE(retire_with_marker(lib_, "history", "rx-1"));
  const std::string marker = read(history / "rx-1.removed");
  EXPECT_EQ(marker, "Retired; remove this marker to restore.");
  EXPECT_EQ(marker.size(), 39u);
  EXPECT_EQ(ids(), std::vector<std::string>{"rx-2"});
  EXPECT_TRUE(fs::exists(history / "rx-1.png")) << "les fichiers restent";
  EXPECT_TRUE(lib_.textures.empty());

  // A built-in template's id is hidden too; the folder is made when missing.
  ASSERT_TRUE(retire_with_marker(lib_, "template", "cq"));
  EXPECT_EQ(read(lib_.data_dir / "template" / "cq.removed"), marker);
  // The test never puts t-1 in the list itself, so finding it shows that retirement reads the
  // templates from disk again, beside the built-in ones.
  const auto has_template = [&](const char* id) {
    return std::ranges::any_of(lib_.templates, [&](const records::Template& t) { return t.id == id; });
  };
  EXPECT_FALSE(has_template("cq"));
  EXPECT_TRUE(has_template("t-1"));
  EXPECT_TRUE(has_template("qso"));

  // A file in place of the folder.
  write(lib_.data_dir / "rero", "fichier");
  auto blocked = retire_with_marker(lib_, "rero", "p-1");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), core::errno_text(ENOTDIR));

  // The filters keep the order of what they keep.
  std::vector<Entry> list = {entry("rx-3"), entry("rx-1"), entry("rx-2"), entry("bad_id")};
  // rx-1 goes because of its marker and bad_id because its id is invalid. rx-3 stays although it
  // has no files, so the filter does not ask for them.
  retain_unretired_entries(list, lib_.data_dir);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "rx-3");
  EXPECT_EQ(list[1].id, "rx-2");
}

TEST_F(Storage, DeletionCountsAndReportsTheLastError) {
  const fs::path history = stored("rx-1");
  stored("rx-2");
  const fs::path rero = stored("p-1", "Import");
  // The order is p-1, rx-2, rx-1 at this point, so index 1 is rx-2.
  ASSERT_TRUE(save_entry(lib_, lib_.entries[1]));  // rx-2.json.bak
  write(history / "rx-2.removed", "x");
  lib_.textures["rx-2"] = ui::GuiTexture();
  lib_.textures["rx-1"] = ui::GuiTexture();
  lib_.selected_id = "rx-2";
  lib_.selected_picture = pattern(4, 3);
  lib_.selected_texture.emplace();

  // The unknown id and the invalid one are passed over: they neither count as deleted nor turn the
  // message into an error.
  EXPECT_EQ(delete_selected_from_disk(lib_, {"inconnu", "../rx-1", "rx-2"}), "1 image(s) supprimée(s) du disque.");
  for (const char* name : {"rx-2.png", "rx-2.json", "rx-2.json.bak", "rx-2.removed"})
    EXPECT_FALSE(fs::exists(history / name)) << name;
  EXPECT_TRUE(fs::exists(history / "rx-1.png"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"rx-1", "p-1"}));  // the reload sorts by id, highest first
  EXPECT_FALSE(lib_.selected_id);
  EXPECT_FALSE(lib_.selected_picture);
  EXPECT_FALSE(lib_.selected_texture);
  EXPECT_FALSE(lib_.textures.contains("rx-2"));

  // A PNG that cannot be removed (a folder stands in its place): counted out, sidecar kept.
  fs::remove(rero / "p-1.png");
  // The folder is not empty, so it cannot be removed as if it were a file or an empty folder.
  fs::create_directories(rero / "p-1.png" / "dedans");
  EXPECT_EQ(delete_selected_from_disk(lib_, {"p-1"}),
            fmt::format("0 image(s) supprimée(s) ; erreur : {}", core::errno_text(EISDIR)));
  // The PNG is removed first, and its failure stops the rest for that picture, so the sidecar that
  // describes it is kept.
  EXPECT_TRUE(fs::exists(rero / "p-1.json"));

  EXPECT_EQ(delete_selected_from_disk(lib_, {"rx-1"}), "1 image(s) supprimée(s) du disque.");
  // Nothing of rx-1 or rx-2 may remain, be it a backup or a marker.
  EXPECT_TRUE(fs::is_empty(history));
}
