// The clipboard against a real X server: what other programs put there (xclip as the other
// program) and what we put there ourselves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "image/image_export.hpp"
#include "image/image_load.hpp"
#include "library/clipboard_image.hpp"
#include "library/paste.hpp"
#include "library/share.hpp"
#include "platform/clipboard.hpp"
#include "platform/process.hpp"
#include "support/x11.hpp"

namespace fs = std::filesystem;

namespace {

// Red follows x alone and green y alone, so a flipped, shifted or transposed picture cannot
// compare equal. At the sizes used here, up to 40 × 30, neither wraps: 39 × 6 = 234 and 29 × 8 =
// 232.
sstv::RgbPicture gradient(std::size_t w, std::size_t h) {
  sstv::RgbPicture p = sstv::RgbPicture::filled(w, h, 0, 0, 0);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      auto* q = p.pixel(x, y);
      q[0] = static_cast<std::uint8_t>(x * 6);
      q[1] = static_cast<std::uint8_t>(y * 8);
      q[2] = static_cast<std::uint8_t>((x + y) % 256);
    }
  return p;
}

// The temporary stream closes at the end of the statement, so the bytes are on file before another
// program opens it.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string png_of(const sstv::RgbPicture& p) {
  return *image::encode_png(static_cast<int>(p.width), static_cast<int>(p.height), p.rgb);
}

// A private X server named by DISPLAY for the test, and a folder for its files.
class X11Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::on_path("xclip") || !test_support::on_path("Xvfb")) GTEST_SKIP() << "xclip or Xvfb missing";
    // Started only once both programs are found. As a member it outlives TearDown and stops with
    // the fixture.
    xvfb_.emplace(320, 200);
    if (xvfb_->display().empty()) GTEST_SKIP() << "Xvfb did not start";
    const char* old = std::getenv("DISPLAY");
    // Copied, because setenv may invalidate the pointer getenv returned.
    old_display_ = old ? std::optional<std::string>(old) : std::nullopt;
    // Must come before any clipboard call: xclip finds its server through this variable.
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    dir_ = test_support::make_temp_dir("quelmar-clip");
  }
  void TearDown() override {
    if (old_display_)
      setenv("DISPLAY", old_display_->c_str(), 1);
    else
      unsetenv("DISPLAY");
    std::error_code ec;
    // `dir_` is still empty when SetUp skipped before creating it. The error code keeps a failed
    // removal from throwing.
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // Another program takes the clipboard with these bytes as `type`.
  void offer(const std::string& type, const std::string& bytes) {
    const auto file = dir_ / "offer.bin";
    write_file(file, bytes);
    process::RunOptions options;
    // xclip leaves a process in the background to serve the selection. Captured output would stay
    // open in that process, and a reader could wait for an end that does not come.
    options.capture = false;
    auto r = process::run({"xclip", "-selection", "clipboard", "-t", type, "-i", file.string()}, options);
    // A fatal assertion leaves only this helper; the calling test is marked failed but goes on.
    ASSERT_TRUE(r && r->status == 0);
  }
  // A failed read and an empty selection both give an empty string.
  std::string read_with_xclip(const std::string& type) {
    auto r = process::run({"xclip", "-selection", "clipboard", "-o", "-t", type});
    return r && r->status == 0 ? r->out : std::string();
  }

  std::optional<test_support::Xvfb> xvfb_;
  std::optional<std::string> old_display_;
  fs::path dir_;
};

}  // namespace

TEST_F(X11Clipboard, PngFromAnotherProgramPastesToTheSamePixels) {
  const auto picture = gradient(40, 30);
  // PNG is lossless, so the pasted picture can be compared for equality.
  offer("image/png", png_of(picture));
  auto pasted = sstv_library::paste_picture_from_clipboard();
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_EQ(*pasted, picture);

  // A damaged picture is the answer too: its text, and no later source is tried.
  offer("image/png", png_of(picture).substr(0, 60));
  pasted = sstv_library::paste_picture_from_clipboard();
  ASSERT_FALSE(pasted);
  // Any text but the hint shows that the paste stopped at the damaged picture.
  EXPECT_NE(pasted.error(), sstv_library::kPasteHint);
}

TEST_F(X11Clipboard, OurCopyIsOfferedAsPngAndReadsBackEqual) {
  const auto picture = gradient(33, 17);
  ASSERT_TRUE(share::copy_rgb_to_clipboard(picture));
  // TARGETS is the X11 request for the list of types the owner offers. Reading through xclip
  // checks the copy from outside, without our own paste code.
  const auto targets = read_with_xclip("TARGETS");
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
  const auto png = read_with_xclip("image/png");
  auto back = image::decode_image_rgb(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, picture);

  // Text replaces the picture as the clipboard's content; the é checks that UTF-8 survives both
  // ways.
  ASSERT_TRUE(clipboard::set_text("texte é"));
  EXPECT_EQ(clipboard::text().value_or(""), "texte é");
}

TEST_F(X11Clipboard, FileListLoadsItsFirstFile) {
  const auto folder = dir_ / "un dossier é";
  fs::create_directory(folder);
  // Different sizes, so loading the wrong file cannot pass.
  const auto first = gradient(20, 10), second = gradient(5, 5);
  write_file(folder / "a b é.png", png_of(first));
  write_file(folder / "second.png", png_of(second));
  // %20 is the space and %C3%A9 the two UTF-8 bytes of é. `dir_` goes in unescaped, so its path
  // must hold nothing that needs escaping.
  const std::string base = "file://" + dir_.string() + "/un%20dossier%20%C3%A9/";
  offer("text/uri-list", "# copied\r\n" + base + "a%20b%20%C3%A9.png\r\n" + base + "second.png\r\n");
  auto files = clipboard::file_list();
  ASSERT_TRUE(files) << files.error();
  // Two, not three: the comment line is no entry.
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ(files->front(), folder / "a b é.png");
  auto pasted = sstv_library::paste_picture_from_clipboard();
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_EQ(*pasted, first);
}

TEST_F(X11Clipboard, TextNamingAFile) {
  const auto picture = gradient(12, 9);
  const auto path = dir_ / "photo copiée.png";
  write_file(path, png_of(picture));
  // Blanks and quotes around a path are stripped. A web address, a folder and a pair of quotes
  // with nothing inside name no file to load, and each ends in the hint.
  const struct {
    std::string text;
    bool loads;
  } cases[] = {
      {" \t\"" + path.string() + "\"\n", true},
      {path.string(), true},
      {"https://example.org/photo.png", false},
      {dir_.string(), false},
      {"\"\"", false},
  };
  for (const auto& c : cases) {
    // Each offer takes the clipboard over from the previous one, so the cases do not mix.
    offer("UTF8_STRING", c.text);
    auto pasted = sstv_library::paste_picture_from_clipboard();
    if (c.loads) {
      ASSERT_TRUE(pasted) << c.text << ": " << pasted.error();
      EXPECT_EQ(*pasted, picture) << c.text;
    } else {
      ASSERT_FALSE(pasted) << c.text;
      EXPECT_EQ(pasted.error(), sstv_library::kPasteHint) << c.text;
    }
  }
}

TEST_F(X11Clipboard, RawBitmap) {
  const auto picture = gradient(7, 5);
  // Seven pixels make 21 bytes a row, padded to 24, so the padding is exercised as well.
  offer("image/bmp", *image::encode_bmp(7, 5, picture.rgb));
  auto pasted = sstv_library::paste_picture_from_clipboard();
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_EQ(*pasted, picture);

  // A bitmap with a lying header falls through without a word: the hint.
  std::string broken = *image::encode_bmp(7, 5, picture.rgb);
  // A BMP file starts with a 14-byte file header, so byte 14 is the low byte of the size of the
  // header after it.
  broken[14] = 12;  // core header size
  offer("image/bmp", broken);
  EXPECT_FALSE(clipboard_image::decode_dib());
  auto fell = sstv_library::paste_picture_from_clipboard();
  ASSERT_FALSE(fell);
  // Unlike a damaged PNG, whose own error is reported, a bad bitmap counts as nothing to paste.
  EXPECT_EQ(fell.error(), sstv_library::kPasteHint);
}

// Needs no X server: with PATH naming an empty folder, xclip is not found, for reading or for
// writing.
TEST(Clipboard, WithoutXclipSaysSo) {
  const std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
  const auto empty = test_support::make_temp_dir("quelmar-nopath");
  setenv("PATH", empty.c_str(), 1);
  const auto text = clipboard::text();
  const auto set = clipboard::write("image/png", "x");
  // Restored before the assertions, since a failing one returns at once and would leave later
  // tests without their programs.
  setenv("PATH", old.c_str(), 1);
  fs::remove_all(empty);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), clipboard::kNoXclip);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), clipboard::kNoXclip);
}

TEST(Clipboard, UriList) {
  // An entry that cannot be used is dropped without ending the list: a comment, another scheme,
  // another host, a cut-off escape (%2) and an escaped NUL. `localhost` counts as this machine,
  // lines may end in CRLF or LF, and the last needs no ending.
  const auto files = clipboard::parse_uri_list(
      "file:///a%20b/%C3%A9.png\r\n# comment\r\nhttps://example.org/x\nfile://otherhost/c\nfile://localhost/d\n"
      "file:///bad%2\nfile:///nul%00x\nfile:///e");
  EXPECT_EQ(files, (std::vector<fs::path>{"/a b/é.png", "/d", "/e"}));
}
