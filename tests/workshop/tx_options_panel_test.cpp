// The options panel in headless frames: each choice stores its value, out-of-range values
// highlight nothing and the note clamps them as the modem does, the note follows every change in
// the same frame, the coding row of each workshop, the waterfall texts' limit and lock, the whole
// panel locked while busy.
#include "workshop/tx_options.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/text.hpp"
#include "modem/drm_tx.hpp"
#include "ui/frame_harness.hpp"

namespace {

struct Panel {
  frames::Harness gui;
  station::Choice choice;
  bool enabled = true;

  void frame() {
    gui.window_frame([&] { drm_workshop::tx_options_section(enabled, choice); });
  }
  bool click(std::string_view label) {
    return gui.click_label(label, [&] { frame(); });
  }
  // Whether the label is drawn highlighted (the toolkit's selected background under it).
  bool highlighted(std::string_view label) {
    frames::away();  // a hovered label has a colour of its own
    frame();
    const auto r = ui::probe::find(label);
    EXPECT_TRUE(r) << label;
    return r && frames::Harness::drew_colour_in(ImGui::GetColorU32(ImGuiCol_Header), *r, 0.5f);
  }
  void type(std::string_view text) {
    ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
    frame();
  }
};

// An oracle of its own for the note's figure: the modem's estimate on the modem's own parameters.
std::string expected_note_figure(const station::Choice& c) {
  return fmt::format("environ {:.0f} s.",
                     drm_tx::estimate_airtime(drm_tx::params_from_choice(c, ""), 20000, c.repeat ? 2 : 1));
}

TEST(TxOptions, EachChoiceStoresItsValue) {
  using C = station::Choice;
  struct Case {
    const char* label;
    bool (*holds)(const C&);
  };
  const Case cases[] = {
      {"A", [](const C& c) { return c.mode == 0; }},
      {"E", [](const C& c) { return c.mode == 2; }},
      {"4", [](const C& c) { return c.qam == 4; }},
      {"64", [](const C& c) { return c.qam == 64; }},
      {"2,2 kHz", [](const C& c) { return !c.wide; }},
      {"haute", [](const C& c) { return c.protection == 0; }},
      {"long", [](const C& c) { return c.long_interleave; }},
      {"léger", [](const C& c) { return c.clip == 1; }},
      {"moyen", [](const C& c) { return c.clip == 2; }},
      {"Envoyer chaque segment 2 fois (plus long, mais un évanouissement coûte rarement un segment)",
       [](const C& c) { return c.repeat; }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    Panel p;
    p.frame();
    const station::Choice before = p.choice;
    ASSERT_FALSE(k.holds(before));
    ASSERT_TRUE(p.click(k.label));
    EXPECT_TRUE(k.holds(p.choice));
    EXPECT_TRUE(p.highlighted(k.label) || std::string_view(k.label).starts_with("Envoyer"));
    // Nothing else changed.
    station::Choice rest = p.choice;
    rest.mode = before.mode, rest.qam = before.qam, rest.wide = before.wide, rest.protection = before.protection;
    rest.long_interleave = before.long_interleave, rest.clip = before.clip, rest.repeat = before.repeat;
    EXPECT_EQ(rest, before);
  }
}

TEST(TxOptions, ReedSolomonCombo) {
  Panel p;
  p.choice.rs = 0;
  p.frame();
  ASSERT_TRUE(p.click("##drm-rs"));
  p.frame();  // a list is placed in the frame after it opens
  ASSERT_TRUE(ui::probe::find("RS4"));
  ASSERT_TRUE(p.click("RS4"));
  EXPECT_EQ(p.choice.rs, 4);
  for (int i = 0; i < 30; ++i) p.frame();  // past the toolkit's double-click time
  ASSERT_TRUE(p.click("##drm-rs"));
  p.frame();
  ASSERT_TRUE(p.gui.click_label("aucun", [&] { p.frame(); }, {}, 0));  // the list is drawn before the clipping row
  EXPECT_EQ(p.choice.rs, 0);
  EXPECT_EQ(drm_workshop::rs_combo_entries(), (std::vector<std::string>{"aucun", "RS1", "RS2", "RS3", "RS4"}));
}

// A profile with values out of range: nothing highlighted in their rows, the note computed with
// mode E and QAM index 1.
TEST(TxOptions, OutOfRangeValuesHighlightNothing) {
  Panel p;
  p.frame();
  EXPECT_TRUE(p.highlighted("B"));
  EXPECT_TRUE(p.highlighted("16"));
  p.choice.mode = 7;
  p.choice.qam = 8;
  p.frame();
  for (const char* label : {"A", "B", "E", "4", "16", "64"}) EXPECT_FALSE(p.highlighted(label)) << label;
  EXPECT_TRUE(p.highlighted("2,5 kHz"));

  station::Choice clamped = p.choice;
  clamped.mode = 2;
  clamped.qam = 16;
  EXPECT_EQ(drm_workshop::note_seconds(p.choice), drm_workshop::note_seconds(clamped));
  EXPECT_NE(drm_workshop::note_seconds(p.choice), drm_workshop::note_seconds(station::Choice{}));
  const std::string note = drm_workshop::options_note(p.choice);
  EXPECT_TRUE(ui::probe::find(note));
  EXPECT_TRUE(note.ends_with(expected_note_figure(clamped))) << note;
  EXPECT_EQ(p.choice.mode, 7) << "drawing stores nothing";
  EXPECT_EQ(p.choice.qam, 8);
}

// Each change shows in the note of the frame that made it, each segment twice with `repeat`.
TEST(TxOptions, NoteFollowsEveryChangeInTheSameFrame) {
  Panel p;
  p.frame();
  EXPECT_TRUE(drm_workshop::options_note(p.choice).ends_with(expected_note_figure(p.choice)));
  const char* steps[] = {
      "E",    "64", "2,2 kHz",
      "long", "A",  "Envoyer chaque segment 2 fois (plus long, mais un évanouissement coûte rarement un segment)"};
  double last = drm_workshop::note_seconds(p.choice);
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    // The click's effect is read right after the frame of the release, before any later frame.
    ASSERT_TRUE(p.gui.click_label(
        step, [&] { p.frame(); }, [&] { EXPECT_TRUE(ui::probe::find(drm_workshop::options_note(p.choice))); }));
    const double now = drm_workshop::note_seconds(p.choice);
    EXPECT_NE(now, last);
    last = now;
  }
  ASSERT_TRUE(p.choice.repeat);
  station::Choice once = p.choice;
  once.repeat = false;
  EXPECT_EQ(drm_workshop::note_seconds(p.choice),
            drm_tx::estimate_airtime(drm_tx::params_from_choice(once, ""), 20000, 2));
  EXPECT_GT(drm_workshop::note_seconds(p.choice), drm_workshop::note_seconds(once));
}

TEST(TxOptions, CodingRowOfEachWorkshop) {
  {
    SCOPED_TRACE("Turbo");
    Panel p;
    p.choice = station::default_turbo_choice();
    p.frame();
    EXPECT_TRUE(ui::probe::find("Code"));
    EXPECT_FALSE(ui::probe::find("Protection"));
    for (const char* rate : {"1/2", "2/3", "3/4", "5/6"}) EXPECT_TRUE(ui::probe::find(rate)) << rate;
    EXPECT_TRUE(p.highlighted("3/4"));
    ASSERT_TRUE(p.click("5/6"));
    EXPECT_EQ(p.choice.rate, 3);
    EXPECT_EQ(p.choice.protection, 1) << "the hidden field keeps its value";
    ASSERT_TRUE(frames::hover("1/2", [&] { p.frame(); }));
    EXPECT_TRUE(ui::probe::find("le plus robuste"));
    ASSERT_TRUE(frames::hover("Code", [&] { p.frame(); }));
    EXPECT_TRUE(ui::probe::find(
        "Part du signal qui porte les données : 1/2 très robuste, 5/6 le plus rapide (il faut un bon signal)."));
  }
  {
    SCOPED_TRACE("DRM");
    Panel p;
    p.frame();
    EXPECT_TRUE(ui::probe::find("Protection"));
    EXPECT_FALSE(ui::probe::find("Code"));
    EXPECT_FALSE(ui::probe::find("5/6"));
    EXPECT_TRUE(p.highlighted("normale"));
    ASSERT_TRUE(p.click("haute"));
    EXPECT_EQ(p.choice.protection, 0);
    EXPECT_EQ(p.choice.rate, 2) << "the hidden field keeps its value";
    // A stored value out of range highlights neither; a click stores the label's value.
    p.choice.protection = 5;
    p.frame();
    EXPECT_FALSE(p.highlighted("haute"));
    EXPECT_FALSE(p.highlighted("normale"));
    ASSERT_TRUE(p.click("normale"));
    EXPECT_EQ(p.choice.protection, 1);
    EXPECT_TRUE(p.highlighted("normale"));
  }
}

TEST(TxOptions, WaterfallTexts) {
  Panel p;
  p.choice.wf_start = true;
  p.frame();
  ASSERT_TRUE(p.click("##drm-wf-start"));
  p.type("CQ de F4ABC en été, à l’écoute");  // 30 characters, several of two bytes
  EXPECT_EQ(p.choice.wf_start_text, "CQ de F4ABC en été, à l’");
  EXPECT_EQ(core::char_count(p.choice.wf_start_text), drm_workshop::kWaterfallTextChars);
  p.type("x");
  EXPECT_EQ(p.choice.wf_start_text, "CQ de F4ABC en été, à l’");

  // Switched off: the field keeps its text and takes no typing.
  frames::away();
  ASSERT_TRUE(p.click("au début"));
  EXPECT_FALSE(p.choice.wf_start);
  ASSERT_TRUE(p.click("##drm-wf-start"));
  p.type("zz");
  EXPECT_EQ(p.choice.wf_start_text, "CQ de F4ABC en été, à l’");
  ASSERT_TRUE(p.click("##drm-wf-end"));
  p.type("73");
  EXPECT_EQ(p.choice.wf_end_text, "") << "the end text's switch is off too";
}

TEST(TxOptions, WholePanelLockedWhileBusy) {
  Panel p;
  p.enabled = false;
  p.frame();
  const station::Choice before = p.choice;
  for (const char* label : {"E", "64", "2,2 kHz", "haute", "long", "moyen", "##drm-rs", "au début"}) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(p.click(label));
  }
  EXPECT_FALSE(ui::probe::find("RS4")) << "the combo did not open";
  EXPECT_EQ(p.choice, before);
  // The clipping row's hover shows over the disabled row too.
  ASSERT_TRUE(frames::hover("Écrêtage des crêtes", [&] { p.frame(); }));
  EXPECT_TRUE(ui::probe::find(
      "Le DRM a des crêtes très hautes : à 50 W de crête, un wattmètre moyen lit 12 à 18 W. L’écrêtage rabote les "
      "crêtes les plus rares : environ 1,8 fois plus de puissance moyenne en léger (15 W → 27 W), 2,4 fois en moyen "
      "(15 W → 36 W), pour un signal un peu moins propre (léger conseillé, surtout en QAM 64). Régler toujours le "
      "niveau pour que l’ALC bouge à peine."));
}

}  // namespace
