/*
 * Checks how a picture leaves the program: as clipboard pixels, as a mail text and link, and as a
 * JPEG in a folder for mail. The text functions are compared with fixed strings, then the mail
 * tests run the whole path from entry to parts, link, file and opener. Launches go through the
 * real xdg-open under RealOpener, whose handler logs what it was given; tests that need a launch
 * skip where xdg-open is missing. RealOpener and the file size limit act on the whole process, so
 * both are undone within their test.
 */
#include "library/share.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "core/file.hpp"
#include "image/image_load.hpp"
#include "library/mail_text.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

#include "real_opener.hpp"

namespace {

using library_test::RealOpener;

records::Entry entry() {
  records::Entry e;
  e.id = "rx-1";
  e.date = "2025-03-14 18:02:05";
  e.mode = "Martin 1";
  e.width = 320;
  e.height = 256;
  return e;
}

sstv::RgbPicture gradient(std::size_t w, std::size_t h) {
  sstv::RgbPicture p = sstv::RgbPicture::filled(w, h, 0, 0, 0);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      auto* q = p.pixel(x, y);
      // Dividing by w, not w - 1, stops short of 255 (x = 63 of 64 gives 251) and lets a picture
      // one pixel wide through without a division by zero.
      q[0] = static_cast<std::uint8_t>(x * 255 / w);
      q[1] = static_cast<std::uint8_t>(y * 255 / h);
      q[2] = 128;
    }
  return p;
}

bool have(const char* program) { return test_support::on_path(program); }

}  // namespace

TEST(Share, MailFileStem) {
  // Twenty characters and 60 x make 80; the expected stem keeps 60, counted in characters, as each
  // é takes two bytes in UTF-8.
  const std::string eighty = "Réception été 2025 ." + std::string(60, 'x');
  const struct {
    std::string in, out;
  } cases[] = {
      {"", "image-sstv"},
      {"!?.,;: ", "image-sstv"},
      {"SSTV-2025-03-14-18-02-05", "SSTV-2025-03-14-18-02-05"},
      {eighty, "Réception_été_2025__" + std::string(40, 'x')},
      {"a/../b\\c", "a____b_c"},
      {"Ωμέγα٣", "Ωμέγα٣"},
      {"\xff"
       "a",
       "_a"},
  };
  // Characters are replaced one for one, so the four in /../ give four underscores. Letters and
  // digits of other scripts stay, a byte that is not UTF-8 becomes one underscore, and a name with
  // nothing usable falls back to image-sstv.
  for (const auto& c : cases) EXPECT_EQ(share::mail_file_stem(c.in), c.out) << c.in;
}

TEST(Share, RgbToRgba) {
  sstv::RgbPicture p = sstv::RgbPicture::filled(2, 1, 1, 2, 3);
  p.pixel(1, 0)[0] = 9;
  EXPECT_EQ(share::rgb_to_rgba(p), (std::vector<std::uint8_t>{1, 2, 3, 255, 9, 2, 3, 255}));
  // 2 × 2 pixels of four bytes take 16, so 15 must be refused.
  EXPECT_FALSE(share::set_clipboard_image(2, 2, std::vector<std::uint8_t>(15)));
}

TEST(Share, MailParts) {
  // A call sign of blanks counts as none, in the subject and in the closing 73.
  auto plain = sstv_library::mail_parts("  ", entry());
  EXPECT_EQ(plain.subject, "Image SSTV reçue");
  EXPECT_EQ(plain.body, "Bonjour,\n\nVoici l’image SSTV reçue le 2025-03-14 18:02:05 (Martin 1, 320 × 256).\n\n73");
  EXPECT_EQ(plain.file_name, "SSTV-2025-03-14-18-02-05");

  auto e = entry();
  e.note = "   ";
  EXPECT_EQ(sstv_library::mail_parts("", e).body, plain.body);

  e.note = "  Belle réception  ";
  e.pass = records::PassLink{.satellite = "ISS",
                             .norad = 25544,
                             .orbit = 48211,
                             .elevation_start = 34.6,
                             .elevation_end = 0.4,
                             .recording = ""};
  // Call sign and note are trimmed, and elevations go to the nearest degree: 34.6 gives 35°, 0.4
  // gives 0°.
  auto full = sstv_library::mail_parts(" Q1ABC ", e);
  EXPECT_EQ(full.subject, "Image SSTV reçue par Q1ABC");
  EXPECT_EQ(full.body,
            "Bonjour,\n\nVoici l’image SSTV reçue le 2025-03-14 18:02:05 (Martin 1, 320 × 256).\n"
            "Passage : ISS · orbite 48211 · él. 35° → 0°\nBelle réception\n\n73 de Q1ABC");
}

TEST(Share, MailLinkEncoding) {
  // A space becomes %20 and a line break CR LF (%0D%0A). Accented letters are encoded byte by byte
  // from UTF-8; a bare & in the text would end the field it stands in.
  EXPECT_EQ(share::mail_link("Image reçue", "a b\nc"), "mailto:?subject=Image%20re%C3%A7ue&body=a%20b%0D%0Ac");
  EXPECT_EQ(share::mail_link("", "é&=?"), "mailto:?subject=&body=%C3%A9%26%3D%3F");
}

TEST(Share, MailOpensLinkThenFolderAndReplacesItsFile) {
  if (!have("xdg-open") || !have("identify")) GTEST_SKIP() << "xdg-open or identify missing";
  RealOpener opener;
  sstv_library::Library lib;
  lib.data_dir = opener.dir / "données";
  const auto e = entry();
  const auto status = sstv_library::mail_text(lib, "Q1ABC", gradient(64, 48), e);
  const auto jpeg = lib.data_dir / "A envoyer par mail" / "SSTV-2025-03-14-18-02-05.jpg";
  EXPECT_EQ(status, "Mail ouvert : coller l’image avec Ctrl+V, ou joindre le fichier " + jpeg.string() +
                        " (dossier ouvert dans le gestionnaire de fichiers).");
  const auto parts = sstv_library::mail_parts("Q1ABC", e);
  // opened(2) waits for both launches; a multiset is compared, so the order in which they log does
  // not matter.
  EXPECT_EQ(opener.opened(2),
            (std::multiset<std::string>{share::mail_link(parts.subject, parts.body), jpeg.parent_path().string()}));

  auto q = test_support::run({"identify", "-format", "%Q %w %h", jpeg.string()});
  EXPECT_EQ(q.out, "90 64 48");

  // The same entry again: the same file, replaced.
  sstv_library::mail_text(lib, "Q1ABC", gradient(32, 16), e);
  EXPECT_EQ(std::distance(fs::directory_iterator(jpeg.parent_path()), fs::directory_iterator{}), 1);
  EXPECT_EQ(test_support::run({"identify", "-format", "%w %h", jpeg.string()}).out, "32 16");
}

TEST(Share, OpensOnlyAddressesAndExistingPaths) {
  if (!have("xdg-open")) GTEST_SKIP() << "xdg-open missing";
  RealOpener opener;
  EXPECT_TRUE(share::open_with_explorer("https://example.org/page"));
  EXPECT_TRUE(share::open_folder(opener.dir / "config"));
  EXPECT_EQ(opener.opened(2),
            (std::multiset<std::string>{"https://example.org/page", (opener.dir / "config").string()}));
  // Clearing the log makes its absence at the end mean that none of the refused calls reached the
  // handler.
  fs::remove(opener.log);

  EXPECT_FALSE(share::open_with_explorer("javascript:alert(1)"));
  EXPECT_FALSE(share::open_with_explorer((opener.dir / "absent").string()));
  EXPECT_FALSE(share::open_folder(opener.dir / "absent"));
  EXPECT_FALSE(share::open_mail_link("https://example.org/"));
  // A launch logs from another process, some time after the call returns, so the check has to wait
  // a little.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(opener.log));
}

TEST(Share, MailProgramThatCannotStart) {
  RealOpener opener;
  const auto empty = opener.dir / "empty-path";
  fs::create_directory(empty);
  // Set through opener, so that its destructor puts the real PATH back.
  opener.set("PATH", empty.string());
  auto path = share::mail_picture(opener.dir / "data-root", gradient(8, 8), "x", "s", "b");
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().starts_with("Logiciel de mail introuvable : ")) << path.error();
  EXPECT_GT(path.error().size(), std::string("Logiciel de mail introuvable : ").size());
  EXPECT_TRUE(fs::exists(opener.dir / "data-root" / "A envoyer par mail" / "x.jpg"));  // the JPEG stays

  // A data folder that is a file: the system's text, nothing written.
  std::ofstream(opener.dir / "plain-file") << "x";
  // PATH still leads nowhere, so getting ENOTDIR instead of the mail program's message shows that
  // the file is written before anything is launched.
  auto blocked = share::mail_picture(opener.dir / "plain-file", gradient(8, 8), "x", "s", "b");
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().starts_with("Logiciel"));
  EXPECT_EQ(blocked.error(), core::errno_text(ENOTDIR));
}

// A write the system cuts short (here a file size limit) gives that write's own reason.
TEST(Share, AMailPictureWriteThatFailsGivesTheSystemsReason) {
  const fs::path root = test_support::make_temp_dir("quelmar-mail-limit");
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);  // the failed write returns EFBIG instead
  // Only the soft limit drops; the hard one stays, so an ordinary user may raise it again.
  rlimit small = old;
  small.rlim_cur = 100;  // below any JPEG of the picture
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto path = share::mail_picture(root, gradient(64, 64), "limite", "s", "b");
  ::setrlimit(RLIMIT_FSIZE, &old);
  // Limit and signal are restored before the assertions, since a failing ASSERT returns at once
  // and would leave them in force for later tests.
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), core::errno_text(EFBIG));
  fs::remove_all(root);
}
