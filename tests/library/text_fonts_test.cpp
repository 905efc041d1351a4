// The text fonts: Sans and Mono embedded, the Windows fonts searched in the fonts folder once per
// run. The table itself is checked in a child run of this program, whose WINDIR points at a
// temporary fonts folder holding a copy of DejaVu Sans named "IMPACT.TTF".
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "assets/assets.hpp"
#include "image/text_draw.hpp"
#include "library/styled_text.hpp"
#include "library/text_fonts.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using records::TextFont;

// The temporary stream is destroyed at the end of the statement, which closes the file before the
// caller goes on. Parent folders are made first, since ofstream does not create them.
void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An empty text still leaves a file, of zero bytes, which the empty-file case relies on.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Text, place, size and style are fixed, so two results differ only if the fonts draw differently.
// Comparing whole pictures then tells whether two fonts give the same drawing.
image::RgbPicture render(const image::Font& font) {
  image::RgbPicture p = image::RgbPicture::filled(200, 40, 10, 20, 30);
  sstv_text_style::draw_styled_text(p, font, "Comic • éà", 4, 3, 26, {255, 255, 0}, records::TextStyle{});
  return p;
}

// Only its presence counts. It lets TableChild run and makes TableBuiltOncePerRun skip, so a child
// cannot start a child of its own.
constexpr const char* kChildVariable = "QUELMAR_FONT_TABLE_CHILD";

}  // namespace

// The labels are indexed by the value of TextFont, so the array has to keep the order of the enum.
// An empty file name marks the two embedded fonts, for which there is nothing to search.
TEST(TextFonts, LabelsAndFiles) {
  EXPECT_EQ(sstv_composer::kTextFontLabels[static_cast<std::size_t>(TextFont::ComicBold)], "Comic Sans gras");
  EXPECT_EQ(sstv_composer::kTextFontLabels[static_cast<std::size_t>(TextFont::Sans)], "Sans sérif");
  EXPECT_EQ(sstv_composer::windows_font_file(TextFont::Impact), "impact.ttf");
  EXPECT_EQ(sstv_composer::windows_font_file(TextFont::ArialBlack), "ariblk.ttf");
  EXPECT_EQ(sstv_composer::windows_font_file(TextFont::SegoeBlack), "seguibl.ttf");
  EXPECT_EQ(sstv_composer::windows_font_file(TextFont::ComicBold), "comicbd.ttf");
  EXPECT_EQ(sstv_composer::windows_font_file(TextFont::Sans), "");
  EXPECT_EQ(sstv_composer::windows_font_file(TextFont::Mono), "");
}

TEST(TextFonts, EmbeddedSansAndMono) {
  const image::FontFace sans = image::default_font();
  EXPECT_EQ(sans.family_name(), "DejaVu Sans");
  // The scale runs over ascent − descent, not over the 2048 units of the em.
  EXPECT_EQ(sans.ascent() - sans.descent(), 2384.0f);
  // Kerning comes from the legacy 'kern' table, in font units.
  EXPECT_EQ(sans.kerning(sans.glyph_index(U'A'), sans.glyph_index(U'V')), -131.0f);
  // Kerning is looked up for an ordered pair; A and V have the same value both ways round, and a
  // pair without kerning gives 0.
  EXPECT_EQ(sans.kerning(sans.glyph_index(U'V'), sans.glyph_index(U'A')), -131.0f);
  EXPECT_EQ(sans.kerning(sans.glyph_index(U'o'), sans.glyph_index(U'o')), 0.0f);
  const image::FontFace& mono = sstv_cliparts::monospace_font();
  EXPECT_EQ(mono.family_name(), "DejaVu Sans Mono");
  EXPECT_EQ(&mono, &sstv_cliparts::monospace_font());
  // Addresses are compared: font_for returns the caller's own Sans and the shared Mono, not
  // copies, so the font passed in must outlive the reference.
  EXPECT_EQ(&sstv_cliparts::font_for(TextFont::Sans, sans), &sans);
  EXPECT_EQ(&sstv_cliparts::font_for(TextFont::Mono, sans), &mono);
  EXPECT_TRUE(sstv_composer::font_available(TextFont::Sans));
  EXPECT_TRUE(sstv_composer::font_available(TextFont::Mono));
  // Every glyph of the monospace font advances alike.
  EXPECT_EQ(image::measure_text_width(mono, "iiii", 20), image::measure_text_width(mono, "WWWW", 20));
}

// The search through a list of folders, each case in fresh temporary folders.
TEST(TextFonts, LoadWindowsFont) {
  // The same DejaVu Sans bytes are written under different Windows names: the search goes by file
  // name, and what the font calls itself plays no part.
  const std::span<const std::uint8_t> sans = assets::font_sans();
  struct Case {
    const char* what;
    TextFont font;
    std::function<void(const fs::path& first, const fs::path& second)> setup;
    bool loaded;
  } cases[] = {
      {"capitals", TextFont::Impact, [&](const fs::path& a, const fs::path&) { write_bytes(a / "IMPACT.TTF", sans); },
       true},
      {"two folders down", TextFont::Impact,
       [&](const fs::path& a, const fs::path&) { write_bytes(a / "x" / "y" / "impact.ttf", sans); }, true},
      {"four folders down", TextFont::Impact,
       [&](const fs::path& a, const fs::path&) { write_bytes(a / "w" / "x" / "y" / "z" / "impact.ttf", sans); }, false},
      {"a folder of that name is passed over", TextFont::Impact,
       [&](const fs::path& a, const fs::path&) { fs::create_directories(a / "impact.ttf"); }, false},
      {"and searched like any folder", TextFont::Impact,
       [&](const fs::path& a, const fs::path&) { write_bytes(a / "impact.ttf" / "Impact.ttf", sans); }, true},
      {"the second folder", TextFont::SegoeBlack,
       [&](const fs::path&, const fs::path& b) { write_bytes(b / "seguibl.ttf", sans); }, true},
      {"the first folder that has the file decides", TextFont::ArialBlack,
       [&](const fs::path& a, const fs::path& b) {
         // The broken file in the first folder ends the search: the good copy in the second is not
         // used, and the result is no font.
         write_text(a / "ariblk.ttf", "not a font");
         write_bytes(b / "ariblk.ttf", sans);
       },
       false},
      {"an empty file", TextFont::ComicBold,
       [&](const fs::path& a, const fs::path&) { write_text(a / "comicbd.ttf", ""); }, false},
      {"a cut file", TextFont::ComicBold,
       [&](const fs::path& a, const fs::path&) { write_bytes(a / "comicbd.ttf", sans.first(4096)); }, false},
      {"another font's file", TextFont::ComicBold,
       [&](const fs::path& a, const fs::path&) { write_bytes(a / "impact.ttf", sans); }, false},
      {"Sans is never searched", TextFont::Sans,
       [&](const fs::path& a, const fs::path&) { write_bytes(a / ".ttf", sans); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = test_support::make_temp_dir("quelmar-fonts");
    const std::vector<fs::path> folders{root / "first", root / "second"};
    fs::create_directories(folders[0]);
    fs::create_directories(folders[1]);
    c.setup(folders[0], folders[1]);
    const auto font = sstv_composer::load_windows_font(c.font, folders);
    EXPECT_EQ(font.has_value(), c.loaded);
    if (font) {
      EXPECT_EQ(font->family_name(), "DejaVu Sans");
    }
    // The checks above are EXPECTs, so a failed one still gets here and the folder is removed.
    fs::remove_all(root);
  }
  EXPECT_FALSE(sstv_composer::load_windows_font(TextFont::Impact, std::vector<fs::path>{}));
}

// Runs in the child only: WINDIR holds "Fonts/IMPACT.TTF" and nothing else.
TEST(TextFonts, TableChild) {
  const char* windir = std::getenv("WINDIR");
  // In an ordinary run the table would depend on the machine, so both variables are required;
  // windir is also needed further down to build a path.
  if (!std::getenv(kChildVariable) || !windir) GTEST_SKIP() << "run by TextFonts.TableBuiltOncePerRun";
  // Several threads asking at once all get the one table.
  std::vector<std::future<const sstv_composer::TextFontTable*>> askers;
  // launch::async gives each asker its own thread; under the default policy a call could be put
  // off until get() and run on this one. The main thread asks too, so five calls may meet while
  // the table is being built.
  for (int i = 0; i < 4; ++i)
    askers.push_back(std::async(std::launch::async, [] { return &sstv_composer::text_font_table(); }));
  const sstv_composer::TextFontTable* table = &sstv_composer::text_font_table();
  for (auto& a : askers) EXPECT_EQ(a.get(), table);

  // Fatal, since the slot is dereferenced further down.
  ASSERT_TRUE((*table)[static_cast<std::size_t>(TextFont::Impact)]);
  // Sans and Mono have empty slots although font_available is true for them: the table holds only
  // fonts loaded from the Windows folder.
  for (TextFont f : {TextFont::Sans, TextFont::Mono, TextFont::ArialBlack, TextFont::SegoeBlack, TextFont::ComicBold})
    EXPECT_FALSE((*table)[static_cast<std::size_t>(f)]) << static_cast<int>(f);
  EXPECT_TRUE(sstv_composer::font_available(TextFont::Impact));
  EXPECT_FALSE(sstv_composer::font_available(TextFont::ComicBold));

  const image::FontFace sans = image::default_font();
  EXPECT_EQ(&sstv_cliparts::font_for(TextFont::Impact, sans), &*(*table)[static_cast<std::size_t>(TextFont::Impact)]);
  // ComicBold is missing: drawn exactly as Sans.
  EXPECT_EQ(&sstv_cliparts::font_for(TextFont::ComicBold, sans), &sans);
  EXPECT_EQ(render(sstv_cliparts::font_for(TextFont::ComicBold, sans)), render(sans));

  // A font installed after the first use is seen at the next start only.
  write_bytes(fs::path(windir) / "Fonts" / "seguibl.ttf", assets::font_sans());
  // The new file has the right name and complete font bytes, so it is the table built earlier that
  // keeps SegoeBlack drawn as Sans.
  EXPECT_EQ(&sstv_composer::text_font_table(), table);
  EXPECT_FALSE(sstv_composer::font_available(TextFont::SegoeBlack));
  EXPECT_EQ(&sstv_cliparts::font_for(TextFont::SegoeBlack, sans), &sans);
}

// A fresh process is needed because the table is built once per process and may already exist
// here, made under another WINDIR. /proc/self/exe names the running program, which ties the test
// to Linux.
TEST(TextFonts, TableBuiltOncePerRun) {
  if (std::getenv(kChildVariable)) GTEST_SKIP() << "the child run";
  const fs::path windir = test_support::make_temp_dir("quelmar-windir");
  write_bytes(windir / "Fonts" / "IMPACT.TTF", assets::font_sans());
  const auto run = test_support::run({"/proc/self/exe", "--gtest_filter=TextFonts.TableChild"},
                                     {{"WINDIR", windir.string()}, {kChildVariable, "1"}});
  EXPECT_EQ(run.status, 0) << run.out;
  // A status of 0 is not enough, as a skipped test ends with 0 too. The OK line proves that
  // TableChild really ran its checks.
  EXPECT_NE(run.out.find("[       OK ] TextFonts.TableChild"), std::string::npos) << run.out;
  fs::remove_all(windir);
}
