// The key-value store and its file: text form, background writes, unreadable files kept aside.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "core/file.hpp"
#include "support/process.hpp"
#include "ui/storage.hpp"

using namespace ui;

namespace fs = std::filesystem;
using ui::Storage;

namespace {
// Counts the direct children of `dir`, files and folders alike, without descending; the `{}` is
// the default-constructed end iterator. A temporary file left beside the stored one would raise
// the count.
std::size_t count_entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}
}  // namespace

TEST(StorageText, RoundTripKeepsEveryCharacter) {
  // The entries cover what a quoted form can lose: nested quotes and backslashes, line ends and
  // tabs, raw control bytes (0x01 and 0x1F, with the length given as 4), multi-byte UTF-8, and an
  // empty key with an empty value.
  std::map<std::string, std::string, std::less<>> m = {
      {"station-v1", R"({"callsign":"F4ABC","locator":"JN18","note":"a \"b\" \\ c"})"},
      {"lignes", "un\ndeux\r\n\ttrois"},
      {"contrôle", std::string("a\x01z\x1f", 4)},
      {"unicode", "é ’ • « » 📡"},
      {"", ""},
  };
  const std::string text = Storage::serialize(m);
  auto back = Storage::parse(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
  EXPECT_EQ(text.find('\x01'), std::string::npos) << "contrôles échappés";
}

TEST(StorageText, ParsesLenientFormsAndRejectsBrokenOnes) {
  auto ok = Storage::parse("  {\n// commentaire\n\"a\":\"1\",\"b\" : \"\\u{e9}\"}\n");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->at("b"), "é");
  EXPECT_TRUE(Storage::parse("{}"));
  // Each text breaks one rule: no object at all, an array, no closing brace, a key without a
  // value, a value that is not a string, a missing comma, an unclosed string, an unknown escape,
  // text after the object, digits that are not hexadecimal.
  for (const char* bad : {"", "[]", "{", "{\"a\"}", "{\"a\":1}", "{\"a\":\"1\" \"b\":\"2\"}", "{\"a\":\"x}",
                          "{\"a\":\"\\q\"}", "{} reste", "{\"a\":\"\\u{zz}\"}"}) {
    EXPECT_FALSE(Storage::parse(bad)) << bad;
  }
}

TEST(StorageFile, FlushWritesInTheBackgroundAndReloads) {
  const fs::path dir = test_support::make_temp_dir("quelmar-storage");
  const fs::path file = dir / "pas-encore" / "ui-state.ron";  // the folder is made on first write
  {
    // The block ends this store's life before a second one reads the file, so the values checked
    // below can only come from disk.
    Storage s(file);
    EXPECT_FALSE(s.get_string("station-v1"));
    s.set_string("station-v1", "{\"callsign\":\"F4ABC\"}");
    s.set_string("autre", "x");
    s.remove("autre");
    const auto t1 = s.flush();
    s.set_string("station-v1", "{\"callsign\":\"F4XYZ\"}");
    const auto t2 = s.flush();
    s.wait_idle();
    // `result_of` answers in two levels: the outer one tells whether that flush has an outcome
    // yet, the inner one whether the write succeeded. Hence the wait before asking, and the
    // dereference for success.
    ASSERT_TRUE(s.result_of(t1));
    ASSERT_TRUE(s.result_of(t2));
    EXPECT_TRUE(*s.result_of(t2));
    EXPECT_TRUE(s.load_note().empty());
  }
  Storage again(file);
  EXPECT_EQ(again.get_string("station-v1"), "{\"callsign\":\"F4XYZ\"}");
  EXPECT_FALSE(again.get_string("autre"));
  EXPECT_EQ(count_entries(file.parent_path()), 1u) << "aucun fichier temporaire";
  fs::remove_all(dir);
}

TEST(StorageFile, UnreadableFileIsKeptAside) {
  const fs::path dir = test_support::make_temp_dir("quelmar-storage");
  const fs::path file = dir / "ui-state.ron";
  // The stream is a temporary, closed at the end of this statement, so the cut text is on disk
  // before the store opens it.
  std::ofstream(file) << "{\"station-v1\": \"coupé";
  {
    Storage s(file);
    EXPECT_FALSE(s.get_string("station-v1"));
    EXPECT_NE(s.load_note().find("copie gardée"), std::string::npos) << s.load_note();
    s.set_string("k", "v");
    s.wait_idle();
    s.flush();
    s.wait_idle();
  }
  bool found = false;
  for (const auto& e : fs::directory_iterator(dir)) {
    // Only the prefix is matched; what follows it is left free.
    if (e.path().filename().string().starts_with("ui-state.ron.illisible-")) {
      found = true;
      EXPECT_EQ(*core::read_file(e.path()), "{\"station-v1\": \"coupé");
    }
  }
  EXPECT_TRUE(found);
  fs::remove_all(dir);
}

// A file the process may not open holds a profile all the same: the next write must not replace it.
TEST(StorageFile, FileThatCannotBeOpenedIsKeptAside) {
  const fs::path dir = test_support::make_temp_dir("quelmar-storage");
  // Renaming or creating a file needs rights on its folder, not on the file. The folder is opened
  // to everybody because the store may run below as a user who does not own it.
  fs::permissions(dir, fs::perms::all);
  const fs::path file = dir / "ui-state.ron";
  const std::string original = "{\n    \"station-v1\": \"{\\\"callsign\\\":\\\"F4ABC\\\"}\",\n}\n";
  std::ofstream(file) << original;
  fs::permissions(file, fs::perms::none);
  // Permissions do not bind root: act as an ordinary user for the store's life.
  const bool root = ::geteuid() == 0;
  // Only the effective user changes, which lets the process return to 0 afterwards.
  if (root) {
    ASSERT_EQ(::seteuid(65534), 0);
  }
  // Declared outside the block so that the note outlives the store and is checked once the user is
  // restored.
  std::string note;
  {
    Storage s(file);
    note = s.load_note();
    EXPECT_FALSE(s.get_string("station-v1"));
    s.set_string("station-v1", "{}");
    s.flush();
    s.wait_idle();
  }
  if (root) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  EXPECT_NE(note.find("copie gardée"), std::string::npos) << note;
  int kept = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.path().filename().string().starts_with("ui-state.ron.illisible-")) continue;
    // A renamed file keeps its mode, here none, so its owner must regain the read right before the
    // contents can be compared.
    fs::permissions(e.path(), fs::perms::owner_read);
    EXPECT_EQ(*core::read_file(e.path()), original);
    ++kept;
  }
  EXPECT_EQ(kept, 1);
  // The new value is stored under the usual name: keeping the old file aside did not stop the
  // write.
  EXPECT_EQ(Storage(file).get_string("station-v1"), "{}");
  fs::remove_all(dir);
}

TEST(StorageFile, FailedWriteIsReportedAndKeepsTheOldFile) {
  const fs::path dir = test_support::make_temp_dir("quelmar-storage");
  std::ofstream(dir / "fichier") << "x";
  {
    Storage s(dir / "fichier" / "ui-state.ron");  // a folder cannot be made under a file
    s.set_string("a", "b");
    const auto t = s.flush();
    s.wait_idle();
    ASSERT_TRUE(s.result_of(t));
    EXPECT_FALSE(*s.result_of(t));
  }
  {
    fs::create_directories(dir / "ui-state.ron" / "occupé");  // a folder in the way of the rename
    Storage s(dir / "ui-state.ron");
    s.set_string("a", "b");
    const auto t = s.flush();
    s.wait_idle();
    ASSERT_TRUE(s.result_of(t));
    EXPECT_FALSE(*s.result_of(t));
    // The inner folder shows that the obstacle was not emptied or removed to let the write
    // through.
    EXPECT_TRUE(fs::is_directory(dir / "ui-state.ron" / "occupé"));
  }
  fs::remove_all(dir);
}

TEST(StorageFile, PlaceOfTheFile) {
  EXPECT_EQ(ui::default_storage_file(fs::path("relatif/données")), fs::path("relatif/données/ui-state.ron"));
  const char* old = std::getenv("APPDATA");
  // Copied because `setenv` may invalidate the pointer from `getenv`; afterwards `old` serves only
  // to tell an unset variable from an empty one.
  const std::string saved = old ? old : "";
  ::setenv("APPDATA", "/w/roam", 1);
  EXPECT_EQ(ui::default_storage_file(std::nullopt), fs::path("/w/roam/quelmar/ui-state.ron"));
  // The environment belongs to the whole process, so it is put back for the tests that follow.
  if (old)
    ::setenv("APPDATA", saved.c_str(), 1);
  else
    ::unsetenv("APPDATA");
}
