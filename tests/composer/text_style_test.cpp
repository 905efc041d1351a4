// The style controls in headless frames: the fill name and its buttons, the preset list, the font
// list with absent fonts disabled, the bounded text field, and the poster style against a fonts
// folder in a child run (the font table is built once a run).
#include "composer/sstv_text_style.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/assets.hpp"
#include "core/text.hpp"
#include "library/text_fonts.hpp"
#include "support/process.hpp"
#include "ui/frame_harness.hpp"

namespace {

namespace fs = std::filesystem;
using records::Color;
using records::TextFont;
using sstv_text_style::kFillPresets;

// An unknown name gives an empty list, the same value as the plain fill, so a misspelt preset
// shows up as "Uni" in the comparisons below rather than as an error.
std::vector<Color> preset(std::string_view name) {
  for (const auto& p : kFillPresets)
    if (p.name == name) return {p.colors.begin(), p.colors.end()};
  return {};
}

// A click by label after two frames, so that the label's place is the settled one (a popup
// measures itself in its first frame; a row that grew moves its later items).
bool settled_click(std::string_view label, const frames::OneFrame& one) {
  one();
  one();
  return frames::click(label, one);
}

// GoogleTest builds a new fixture for each test, so the style and the harness carry over from
// frame to frame within a test but not from one test to the next.
class StyleControls : public ::testing::Test {
 protected:
  void frame(const std::function<void()>& body) { h_.window_frame(body); }
  // Returns a callable that draws one frame when called, so style_frame()() draws at once, while
  // settled_click takes the callable itself and runs it as often as it needs. It captures this and
  // must not outlive the fixture.
  frames::OneFrame style_frame() {
    return [this] { frame([&] { changed_ |= sstv_text_style::show_text_style(style_); }); };
  }
  frames::Harness h_;
  records::TextStyle style_;
  // Only ever OR-ed, so it stays true once a frame has reported a change, even if later frames
  // report none.
  bool changed_ = false;
};

}  // namespace

// Fewer than two colours is not a gradient, so an empty list and a single colour both read "Uni".
// The custom rows are near neighbours of one another: a last channel of 254, a two-colour list,
// and a four-colour list with its last colour repeated. A match must therefore cover the whole
// list, neither a prefix nor a rough likeness.
TEST(FillName, PresetsUniAndCustom) {
  struct Case {
    std::vector<Color> colors;
    std::string_view name;
  } cases[] = {
      {{}, "Uni"},
      {{{1, 2, 3}}, "Uni"},
      {preset("Néon"), "Néon"},
      {preset("Tricolore"), "Tricolore"},
      {preset("Arc-en-ciel"), "Arc-en-ciel"},
      {{{255, 0, 200}, {130, 0, 255}, {0, 220, 254}}, "Personnalisé"},
      {{{255, 0, 200}, {130, 0, 255}}, "Personnalisé"},
      {{{255, 0, 200}, {130, 0, 255}, {0, 220, 255}, {0, 220, 255}}, "Personnalisé"},
  };
  for (const Case& c : cases) EXPECT_EQ(sstv_text_style::fill_name(c.colors), c.name) << c.name;
  EXPECT_EQ(kFillPresets.size(), 8u);
  EXPECT_EQ(preset("Tricolore"), (std::vector<Color>{{0, 85, 164}, {255, 255, 255}, {239, 65, 53}}));
  EXPECT_EQ(preset("Arc-en-ciel").size(), 6u);
}

TEST_F(StyleControls, NeonNamedThenCustomAfterOneColourChanges) {
  style_.fill = preset("Néon");
  style_frame()();
  // The label of the fill control carries the current fill name after "##fill:", so finding the
  // label also checks the name.
  EXPECT_TRUE(ui::probe::find("##fill:Néon"));
  style_.fill[1] = {130, 0, 254};
  style_frame()();
  EXPECT_TRUE(ui::probe::find("##fill:Personnalisé"));
}

TEST_F(StyleControls, GradientButtonStartsFromPosterYellowWhateverTheTextColour) {
  style_frame()();
  ASSERT_TRUE(settled_click("Dégradé", style_frame()));
  EXPECT_EQ(style_.fill, (std::vector<Color>{{255, 230, 0}, {255, 255, 255}}));
  EXPECT_TRUE(changed_);
}

// The list holds 2 to 6 colours while it is a gradient: at 2 there is no "−" and at 6 there is no
// "+". The button is absent from the probe at its bound, not merely inactive. The "−" label is the
// typographic minus sign, so an ASCII hyphen would not match it.
TEST_F(StyleControls, PlusAndMinusAtTheBoundsOfTheList) {
  struct Case {
    std::size_t count;
    bool plus, minus;
  } cases[] = {{2, true, false}, {3, true, true}, {5, true, true}, {6, false, true}};
  for (const Case& c : cases) {
    style_.fill.assign(c.count, Color{10, 20, 30});
    style_frame()();
    EXPECT_EQ(ui::probe::find("+").has_value(), c.plus) << c.count;
    EXPECT_EQ(ui::probe::find("−").has_value(), c.minus) << c.count;
    EXPECT_EQ(ui::probe::find("Dégradé").has_value(), false) << c.count;
  }
  // "+" copies the last colour; "−" drops it.
  style_.fill = {{1, 1, 1}, {2, 2, 2}};
  style_frame()();
  ASSERT_TRUE(settled_click("+", style_frame()));
  EXPECT_EQ(style_.fill, (std::vector<Color>{{1, 1, 1}, {2, 2, 2}, {2, 2, 2}}));
  ASSERT_TRUE(settled_click("−", style_frame()));
  EXPECT_EQ(style_.fill.size(), 2u);
}

TEST_F(StyleControls, UniEmptiesTheListAndPresetsReplaceIt) {
  style_.fill = preset("Or");
  style_frame()();
  ASSERT_TRUE(settled_click("##fill:Or", style_frame()));
  ASSERT_TRUE(settled_click("Océan", style_frame()));
  EXPECT_EQ(style_.fill, preset("Océan"));
  // The control's label follows the fill, so the second opening has to look for the name just
  // chosen, not "##fill:Or".
  ASSERT_TRUE(settled_click("##fill:Océan", style_frame()));
  ASSERT_TRUE(settled_click("Uni", style_frame()));
  EXPECT_TRUE(style_.fill.empty());
  EXPECT_TRUE(changed_);
}

TEST_F(StyleControls, ShadowAndOutlineShowTheirControls) {
  style_.shadow = false;
  style_.outline = false;
  style_frame()();
  EXPECT_FALSE(ui::probe::find("Épaisseur##outline"));
  ASSERT_TRUE(settled_click("Contour", style_frame()));
  EXPECT_TRUE(style_.outline);
  EXPECT_TRUE(ui::probe::find("Épaisseur##outline"));
  ASSERT_TRUE(settled_click("Gras", style_frame()));
  EXPECT_TRUE(style_.bold);
}

TEST_F(StyleControls, AlignChoice) {
  records::TextAlign align = records::TextAlign::Center;
  bool changed = false;
  const frames::OneFrame one = [&] { frame([&] { changed |= sstv_text_style::show_align_choice(align); }); };
  one();
  ASSERT_TRUE(settled_click("Centré", one));
  // This check must come before the click on "Droite", because changed is never reset and would
  // stay true afterwards.
  EXPECT_FALSE(changed) << "the current value chosen again";
  ASSERT_TRUE(settled_click("Droite", one));
  EXPECT_EQ(align, records::TextAlign::Right);
  EXPECT_TRUE(changed);
}

// In this run no Windows font folder exists unless WINDIR names one; the child below checks one.
TEST_F(StyleControls, AbsentFontDisabledWithItsHoverText) {
  if (sstv_composer::font_available(TextFont::ComicBold)) GTEST_SKIP() << "comicbd.ttf is present here";
  TextFont font = TextFont::Sans;
  bool changed = false;
  const frames::OneFrame one = [&] { frame([&] { changed |= sstv_text_style::show_font_combo(font); }); };
  one();
  ASSERT_TRUE(settled_click("##font:Sans sérif", one));
  // The hover below does not go through settled_click, so the two frames that let the opened popup
  // settle are run here.
  one();
  one();
  ASSERT_TRUE(frames::hover("Comic Sans gras", one));
  EXPECT_TRUE(ui::probe::find(sstv_text_style::kFontAbsent));
  // The click itself succeeds because the entry is drawn, but a disabled entry must leave both the
  // font and the flag as they were.
  ASSERT_TRUE(settled_click("Comic Sans gras", one));
  EXPECT_EQ(font, TextFont::Sans);
  EXPECT_FALSE(changed);
  // A present font is chosen.
  if (!ui::probe::find("Monospace")) {
    ASSERT_TRUE(settled_click("##font:Sans sérif", one));
  }
  ASSERT_TRUE(settled_click("Monospace", one));
  EXPECT_EQ(font, TextFont::Mono);
  EXPECT_TRUE(changed);
}

// Typing "é" past the limit keeps 240 scalar values of valid UTF-8.
TEST_F(StyleControls, TextFieldHolds240Characters) {
  std::string text;
  const frames::OneFrame one = [&] { frame([&] { sstv_text_style::text_field("##t", text, 220); }); };
  one();
  ASSERT_TRUE(settled_click("##t", one));
  // 30 frames of 10 characters make 300, which is 60 past the limit. Each "é" takes two bytes, so
  // 240 kept characters are 480 bytes: the limit counts characters, not bytes.
  for (int i = 0; i < 30; ++i) {
    for (int k = 0; k < 10; ++k) ImGui::GetIO().AddInputCharacter(U'é');
    one();
  }
  EXPECT_EQ(core::char_count(text), 240u);
  EXPECT_EQ(text.size(), 480u);
  EXPECT_TRUE(core::is_valid_utf8(text));
}

// Typing inside a full field drops the typed letters, not the end of the text.
TEST_F(StyleControls, FullTextFieldKeepsItsEndWhenTypedInto) {
  std::string full;
  // 239 "é" and a final "Z" make exactly 240 characters. The "Z" marks the end: a field that
  // inserted the typed letter and then cut the tail would lose it.
  for (int i = 0; i < 239; ++i) full += "é";
  full += "Z";
  std::string text = full;
  const frames::OneFrame one = [&] { frame([&] { sstv_text_style::text_field("##t", text, 220); }); };
  one();
  ASSERT_TRUE(settled_click("##t", one));  // the cursor lands inside the text, not at its end
  // Characters of one, three and four UTF-8 bytes, each checked after its own frame.
  for (char32_t typed : {U'a', U'€', U'😀'}) {
    ImGui::GetIO().AddInputCharacter(typed);
    one();
    EXPECT_EQ(text, full);
  }
}

// The maximum counts characters: "a€b" cut to 2 keeps "a€", which is four bytes. A maximum equal
// to the length changes nothing, and 0 gives an empty string.
TEST(ClipChars, NeverCutsASequence) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string kept;
  } cases[] = {
      {"abc", 2, "ab"},  {"éé", 1, "é"}, {"a€b", 2, "a€"}, {"😀😀", 1, "😀"},
      {"abc", 3, "abc"}, {"", 0, ""},    {"é", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sstv_text_style::clip_chars(c.text, c.max), c.kept) << c.text;
}

namespace {
// Its presence marks the child process and its value is the font name expected there. The parent
// test skips when it is set, so a child cannot start children of its own.
constexpr const char* kPosterChild = "QUELMAR_POSTER_CHILD";

void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // child process reads it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
}  // namespace

// Runs in a child only: the expected font of the poster style in the variable's value.
TEST(PosterStyle, Child) {
  const char* expected = std::getenv(kPosterChild);
  if (!expected) GTEST_SKIP() << "run by PosterStyle.AgainstTheFontsPresent";
  records::TextStyle style;
  // The starting values differ from the expected ones, so that the checks show what the call
  // changed: a filled gradient, italic and underline on, shadow and outline off, and colours that
  // are neither black nor the poster yellow.
  style.fill = preset("Feu");
  style.italic = style.underline = true;
  style.shadow = style.outline = false;
  style.shadow_color = style.outline_color = {9, 9, 9};
  Color color{1, 2, 3};
  // ComicBold is not one of the fonts the poster style looks for, so it is still there at the end
  // when none of them is present.
  TextFont font = TextFont::ComicBold;
  sstv_text_style::apply_poster_style(style, color, font);
  EXPECT_TRUE(style.fill.empty());
  EXPECT_TRUE(style.bold && style.shadow && style.outline);
  EXPECT_FALSE(style.italic || style.underline);
  EXPECT_EQ(style.shadow_color, (Color{0, 0, 0}));
  EXPECT_EQ(style.outline_color, (Color{0, 0, 0}));
  EXPECT_FLOAT_EQ(style.outline_width, 0.09f);
  EXPECT_EQ(color, (Color{255, 230, 0}));
  EXPECT_EQ(records::text_font_name(font), expected);
}

// Impact wins in the last case although it is second in the file list, so the order in which the
// files are written does not decide.
TEST(PosterStyle, AgainstTheFontsPresent) {
  if (std::getenv(kPosterChild)) GTEST_SKIP() << "the child run";
  struct Case {
    const char* what;
    std::vector<const char*> files;
    const char* font;
  } cases[] = {
      {"Arial Black alone", {"ariblk.ttf"}, "ArialBlack"},
      {"none of the three: the font stays", {"comicbd.ttf"}, "ComicBold"},
      {"Impact first", {"seguibl.ttf", "impact.ttf", "ariblk.ttf"}, "Impact"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path windir = test_support::make_temp_dir("quelmar-windir");
    fs::create_directories(windir / "Fonts");
    // Every file gets the bytes of the same embedded font, so the file name alone tells the fonts
    // apart.
    for (const char* f : c.files) write_bytes(windir / "Fonts" / f, assets::font_sans());
    // Runs this same test binary again, limited to the child test, with WINDIR pointing at the
    // temporary folder.
    const auto run = test_support::run({"/proc/self/exe", "--gtest_filter=PosterStyle.Child"},
                                       {{"WINDIR", windir.string()}, {kPosterChild, c.font}});
    EXPECT_EQ(run.status, 0) << run.out;
    // A skipped test also exits with status 0, so the OK line is needed to show that the child's
    // checks really ran.
    EXPECT_NE(run.out.find("[       OK ] PosterStyle.Child"), std::string::npos) << run.out;
    // The checks above are EXPECT, not ASSERT, so a failing case still reaches this removal and
    // the next case still runs.
    fs::remove_all(windir);
  }
}
