// Copying the data folder to a new place, on real temporary trees.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/data_dir.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

// Copies and moves whole data folders between temporary trees, then checks what arrives, what is
// left out and which error text comes back. A copy returns the number of files it wrote or an
// error, and a move makes that copy first and writes the pointer file to the new place only when
// it succeeded. Each test works under its own root, with src as the old folder in most cases and
// the destinations elsewhere below root.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Gives an empty text for a file that cannot be opened, so a missing copy shows up as a failed
// comparison.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Tree : ::testing::Test {
  fs::path root = test_support::make_temp_dir("quelmar-copy");
  // Built from root, so it must stay declared after it: members are initialised in order of
  // declaration.
  fs::path src = root / "Quelmar";
  void TearDown() override { fs::remove_all(root); }
};

}  // namespace

TEST_F(Tree, CopiesEverythingFollowingLinksSkippingPresentFilesAndThePointer) {
  write(src / "SSTV" / "history" / "a.png", "a");
  write(src / "SSTV" / "template" / "t.json", "t");
  write(src / "Passages" / "p.wav", "p");
  write(src / "dossier-donnees.txt", "/ailleurs");
  write(src / "SSTV" / "dossier-donnees.txt", "/ailleurs");
  write(root / "outside" / "o.txt", "o");
  // This link leads out of the source. Its contents must arrive as ordinary files in a real
  // folder, so that the copy does not depend on the old place.
  fs::create_directory_symlink(root / "outside", src / "SSTV" / "lien");
  // The link points to a folder above itself, so following it would never end; it is left out
  // without an error.
  fs::create_directory_symlink(src / "SSTV", src / "SSTV" / "history" / "boucle");  // a loop

  const fs::path dst = root / "HAM" / "Quelmar";
  // The different text would reveal a replacement. The file also stays out of the count: apart
  // from the pointer files, the copy reaches four files and writes three.
  write(dst / "SSTV" / "history" / "a.png", "déjà là");
  auto n = data_dir::copy_dir_recursive(src, dst);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 3u);                                               // t.json, p.wav, lien/o.txt
  EXPECT_EQ(read(dst / "SSTV" / "history" / "a.png"), "déjà là");  // never replaced
  EXPECT_EQ(read(dst / "SSTV" / "template" / "t.json"), "t");
  EXPECT_EQ(read(dst / "Passages" / "p.wav"), "p");
  EXPECT_EQ(read(dst / "SSTV" / "lien" / "o.txt"), "o");
  EXPECT_FALSE(fs::is_symlink(dst / "SSTV" / "lien"));
  EXPECT_FALSE(fs::exists(dst / "dossier-donnees.txt"));
  // The pointer file is skipped at this depth as well, not just at the top of the source.
  EXPECT_FALSE(fs::exists(dst / "SSTV" / "dossier-donnees.txt"));
  EXPECT_FALSE(fs::exists(dst / "SSTV" / "history" / "boucle"));

  // Again: everything is there, nothing is counted.
  auto again = data_dir::copy_dir_recursive(src, dst);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 0u);
}

TEST_F(Tree, RefusesADestinationInsideTheSource) {
  write(src / "SSTV" / "a.png", "a");
  fs::create_directory_symlink(src / "SSTV", root / "vers-sstv");
  // The same folder, a trailing slash, a sub-folder, a "." and a path through a link. The last
  // does not begin with the text of src, so links must be resolved before comparing, even though
  // its final folder does not exist yet.
  for (const fs::path& dst :
       {src, src / "", src / "SSTV" / "Quelmar", src / "." / "x", root / "vers-sstv" / "Quelmar"}) {
    auto n = data_dir::copy_dir_recursive(src, dst);
    ASSERT_FALSE(n) << dst;
    EXPECT_EQ(n.error(), "Le nouveau dossier ne peut pas être à l’intérieur de l’ancien.");
  }
  // A neighbour whose name starts like the source is not inside it.
  auto n = data_dir::copy_dir_recursive(src, root / "Quelmar2");
  ASSERT_TRUE(n) << n.error();
  // One file also shows that the refused copies wrote none into the source; a stray copy of a.png
  // would make it two.
  EXPECT_EQ(*n, 1u);
}

TEST_F(Tree, ErrorsNameThePathAndStopTheCopy) {
  write(src / "SSTV" / "a.png", "a");
  write(src / "SSTV" / "b.png", "b");
  // A file stands where the destination must be made.
  write(root / "plein", "x");
  auto n = data_dir::copy_dir_recursive(src, root / "plein" / "Quelmar");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(),
            data_dir::format_io_error(root / "plein" / "Quelmar", std::make_error_code(std::errc::not_a_directory)));
  // ... or where a sub-folder must be made.
  write(root / "D" / "SSTV", "x");
  n = data_dir::copy_dir_recursive(src, root / "D");
  ASSERT_FALSE(n);
  // rfind with position 0 tests only whether the text starts with the path; the system's wording
  // after it is left open.
  EXPECT_EQ(n.error().rfind((root / "D" / "SSTV").string() + " : ", 0), 0u) << n.error();
  // A source that is not there.
  n = data_dir::copy_dir_recursive(root / "absent", root / "E");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(),
            data_dir::format_io_error(root / "absent", std::make_error_code(std::errc::no_such_file_or_directory)));
  // A file that cannot be copied (a named pipe) names the source file.
  ASSERT_EQ(::mkfifo((src / "SSTV" / "tube").c_str(), 0600), 0);
  n = data_dir::copy_dir_recursive(src, root / "F");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().rfind((src / "SSTV" / "tube").string() + " : ", 0), 0u) << n.error();
  // The prefix is already known to match, so a different length means that some error text follows
  // it.
  EXPECT_NE(n.error().size(), ((src / "SSTV" / "tube").string() + " : ").size());
}

TEST_F(Tree, MoveWritesThePointerOnlyAfterACompleteCopy) {
  write(src / "SSTV" / "a.png", "a");
  write(src / "Meteo" / "m.png", "m");
  const fs::path pointer = root / "local" / "Quelmar" / "dossier-donnees.txt";
  // With nothing forced, current is the folder copied as a whole and data_root is its SSTV child;
  // Meteo therefore travels too and the count is 2.
  const data_dir::MovePlan plan{.forced = data_dir::MovePlan::Forced::No, .current = src, .data_root = src / "SSTV"};

  write(root / "plein", "x");
  auto failed = data_dir::move_data_folder(plan, root / "plein" / "Quelmar", pointer);
  ASSERT_FALSE(failed);
  // A pointer written after a failed copy would send the next start to an incomplete folder.
  EXPECT_FALSE(fs::exists(pointer));

  const fs::path target = root / "HAM" / "Quelmar";
  auto done = data_dir::move_data_folder(plan, target, pointer);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "2 fichier(s) copié(s) dans " + target.string() +
                       ". Fermer puis relancer Quelmar pour l’utiliser. L’ancien dossier " + src.string() +
                       " est conservé : le supprimer après vérification.");
  // The pointer names the Quelmar folder, not its SSTV child, because the lookup adds SSTV itself.
  EXPECT_EQ(read(pointer), target.string());
  EXPECT_EQ(read(target / "SSTV" / "a.png"), "a");
}

TEST_F(Tree, AForcedDataFolderBecomesSstvWithOnlyItsProgramNeighbours) {
  // QUELMAR_DATA_DIR=<root>/forced/donnees, or a portable sstv-data beside the executable: their
  // parent folder is no data folder (it may be the user's home or the program's folder).
  for (const auto forced : {data_dir::MovePlan::Forced::Variable, data_dir::MovePlan::Forced::Portable}) {
    const fs::path parent = root / (forced == data_dir::MovePlan::Forced::Variable ? "forced" : "bin");
    // The data folder has another name than SSTV here, yet its contents must land in target/SSTV,
    // where a lookup through the pointer expects them.
    const fs::path data = parent / (forced == data_dir::MovePlan::Forced::Variable ? "donnees" : "sstv-data");
    write(data / "history" / "a.png", "a");
    write(parent / "Passages" / "p.wav", "p");
    write(parent / "Meteo" / "m.png", "m");
    write(parent / "quelmar", "le programme");
    write(parent / "autre" / "x.txt", "x");
    const fs::path pointer = parent / "local" / "dossier-donnees.txt";
    // The name differs in each round ("donnees-cible", then "sstv-data-cible"), so the second
    // starts with an empty destination and counts its three files again.
    const fs::path target = root / (data.filename().string() + "-cible") / "Quelmar";
    auto done = data_dir::move_data_folder({.forced = forced, .current = parent, .data_root = data}, target, pointer);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read(target / "SSTV" / "history" / "a.png"), "a");
    EXPECT_EQ(read(target / "Passages" / "p.wav"), "p");
    EXPECT_EQ(read(target / "Meteo" / "m.png"), "m");
    EXPECT_FALSE(fs::exists(target / "quelmar"));
    EXPECT_FALSE(fs::exists(target / "autre"));
    EXPECT_FALSE(fs::exists(target / "local"));
    EXPECT_EQ(read(pointer), target.string());
    EXPECT_EQ(done->rfind("3 fichier(s) copié(s) dans " + target.string() + ".", 0), 0u) << *done;
    // The old folder named to the user is the data folder itself. Naming its parent would invite
    // them to delete the program's folder or their home.
    EXPECT_NE(done->find("L’ancien dossier " + data.string() + " est conservé"), std::string::npos) << *done;
    // The variable and the portable folder both win over a pointer file, so the move has no effect
    // until the one in force is removed, and the message has to say which.
    if (forced == data_dir::MovePlan::Forced::Variable)
      EXPECT_NE(done->find("QUELMAR_DATA_DIR impose encore l’ancien dossier : la retirer pour utiliser " +
                           target.string() + "."),
                std::string::npos)
          << *done;
    else
      EXPECT_NE(done->find("Le dossier portable " + data.string() + " impose encore l’ancien dossier : le retirer"),
                std::string::npos)
          << *done;
  }
}

TEST_F(Tree, ALinkInsideTheSourceToTheDestinationIsRefused) {
  // The data folder holds a link to the destination or to a folder above it: following it would
  // copy the destination into itself, one level deeper each time.
  write(src / "SSTV" / "a.png", "a");
  const fs::path dst = root / "HAM" / "Quelmar";
  write(dst / "d.txt", "d");
  for (const fs::path& link_target : {dst, root / "HAM"}) {
    // remove_all deletes a link itself and not what it points to, so the destination survives
    // between rounds. In the first round there is nothing to remove.
    fs::remove_all(src / "lien");
    fs::create_directory_symlink(link_target, src / "lien");
    auto n = data_dir::copy_dir_recursive(src, dst);
    ASSERT_FALSE(n) << link_target;
    EXPECT_EQ(n.error(), "Le nouveau dossier ne peut pas être à l’intérieur de l’ancien.");
    // The traces a followed link would leave: with a link to dst, its own copy appears at
    // lien/lien; with a link to HAM, one level lower at lien/Quelmar/lien.
    EXPECT_FALSE(fs::exists(dst / "lien" / "lien"));
    EXPECT_FALSE(fs::exists(dst / "lien" / "Quelmar" / "lien"));
    EXPECT_EQ(read(dst / "d.txt"), "d");
  }
}
