// The overview page: its tiles with and without data, the next-pass choice, and the links of the
// bottom row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <imgui_internal.h>

#include "shell/overview_page.hpp"
#include "shell/window_layout.hpp"
#include "ui/card.hpp"
#include "ui/frame_harness.hpp"

using namespace ui;

using namespace quelmar;
using namespace quelmar::main;

namespace {

// Dereferences the conversion's result unchecked, so every argument set must form a real calendar
// date and time.
core::TimePoint utc(int y, int mo, int d, int h, int mi, int s = 0) {
  return *core::from_date_time(core::DateTime{.year = y, .month = mo, .day = d, .hour = h, .minute = mi, .second = s});
}

// Owns the state a window view is built from. A test fills the fields, draws frames, then looks up
// the drawn text through probe. The panel callback holds this object's address, so an instance
// must stay where it was constructed.
struct Overview {
  Page page = Page::Overview;
  ::station::Station profile;
  StatusLine status;
  EventJournal journal;
  bool save_request = false;
  std::optional<std::uint64_t> last_frequency;
  std::vector<orbit::PredictedPass> passes;
  // Fixed clock handed to each view, so what the page shows does not depend on when the test runs.
  core::TimePoint now = utc(2026, 12, 21, 12, 0);
  std::vector<float> position_sizes;
  frames::Harness h;
  // The position card as the tracking subsystem registers it, with the size of its place.
  ui::PanelRegistry panels = [this] {
    ui::PanelRegistry r;
    r.add({.page = Page::Overview, .slot = std::string(ui::slots::kPositionView), .draw = [this](GuiContext&) {
             // Adds the slot's size constant once per draw. A non-empty vector therefore proves
             // that the page drew the panel, and the last entry gives the constant's value.
             position_sizes.push_back(ui::slots::kOverviewPositionSize);
           }});
    return r;
  }();

  // Builds a new view from the fields for each frame, so a change made to a field between two
  // frames shows in the next one.
  void frame() {
    h.frame([&] {
      WindowView view{
          .page = page, .station = profile, .status = status, .journal = journal, .save_request = save_request};
      // Taken from the page before drawing. If a click changes the page during draw_window, the
      // accent follows only in the next frame.
      view.accent = page_accent_of(page);
      view.last_frequency = last_frequency;
      view.passes = passes;
      view.now = now;
      view.ctx = &h.context();
      view.panels = &panels;
      draw_window(view);
    });
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
};

}  // namespace

TEST(NextPass, FirstPassNotYetEndedDecides) {
  // Noon is the reference for all the passes below: ended lies wholly before it, running spans it,
  // later starts after it.
  const core::TimePoint now = utc(2026, 12, 21, 12, 0);
  const orbit::PredictedPass ended{
      .max_elevation = 80, .aos = utc(2026, 12, 21, 10, 0), .los = utc(2026, 12, 21, 10, 10)};
  const orbit::PredictedPass running{
      .max_elevation = 41.6, .aos = utc(2026, 12, 21, 11, 55), .los = utc(2026, 12, 21, 12, 5)};
  const orbit::PredictedPass later{
      .max_elevation = 12.4, .aos = utc(2026, 12, 21, 14, 7), .los = utc(2026, 12, 21, 14, 19)};
  const orbit::PredictedPass above_at_the_end{
      .max_elevation = 30, .aos = utc(2026, 12, 21, 11, 58), .los = std::nullopt};
  // Boundary case: the loss of signal equals now. It is expected to count as ended, so a pass must
  // end strictly after now to be chosen.
  const orbit::PredictedPass ends_now{.max_elevation = 30, .aos = utc(2026, 12, 21, 11, 50), .los = now};
  struct Case {
    std::vector<orbit::PredictedPass> passes;
    const char* heading;
    const char* detail;
  };
  // The maxima also check rounding to whole degrees: 41.6 gives 42 and 12.4 gives 12. An empty
  // list and a list holding only ended passes must give the same two lines.
  const Case cases[] = {
      {{}, "Aucun passage calculé", "Charger les orbites et renseigner le QTH"},
      {{ended}, "Aucun passage calculé", "Charger les orbites et renseigner le QTH"},
      {{ends_now}, "Aucun passage calculé", "Charger les orbites et renseigner le QTH"},
      {{ended, running, later}, "En cours", "Maximum ≈ 42°"},
      {{ended, later, running}, "14:07 UTC", "Maximum ≈ 12°"},  // list order, not time order
      {{later}, "14:07 UTC", "Maximum ≈ 12°"},
      {{ended, above_at_the_end}, "En cours", "Maximum ≈ 30°"},  // no LOS: still above at the window's end
  };
  for (const auto& c : cases) {
    const auto lines = next_pass_lines(c.passes, now);
    EXPECT_EQ(lines.heading, c.heading) << c.passes.size();
    EXPECT_EQ(lines.detail, c.detail) << c.passes.size();
  }
}

TEST(NextPass, StartShownInUtcWhateverTheTimeZone) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, because changing the environment may invalidate the pointer getenv
  // returned. From here on, old only tells whether the variable was set.
  const std::string saved = old ? old : "";
  // A local-time conversion would be plain to see: 23:59 UTC plus 13:45 is 13:44 on the next day.
  setenv("TZ", "Pacific/Chatham", 1);  // +13:45 in December
  // Makes the C library read the changed TZ.
  tzset();
  const auto lines = next_pass_lines(
      std::vector<orbit::PredictedPass>{
          {.max_elevation = 5, .aos = utc(2026, 12, 21, 23, 59), .los = utc(2026, 12, 22, 0, 9)}},
      utc(2026, 12, 21, 12, 0));
  EXPECT_EQ(lines.heading, "23:59 UTC");
  // Restores the exact former state: an unset variable is removed again, not left set to an empty
  // value. The checks above are non-fatal, so this runs even when they fail.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(OverviewTiles, TextsOfTheRigAndFrequencyTiles) {
  EXPECT_EQ(rig_tile_state(std::nullopt), "À connecter");
  EXPECT_EQ(rig_tile_state(437'800'000), "Lecture réussie");
  EXPECT_EQ(frequency_tile_text(std::nullopt), "— MHz");
  EXPECT_EQ(frequency_tile_text(437'800'000), "437.800000 MHz");
  EXPECT_EQ(frequency_tile_text(145'800'000), "145.800000 MHz");
  // 10,368,100,001 Hz does not fit in 32 bits, and its last hertz shows only with all six
  // decimals: 10368.100001.
  EXPECT_EQ(frequency_tile_text(10'368'100'001), "10368.100001 MHz");
}

TEST(OverviewPage, WithoutDataShowsTheEmptyStates) {
  Overview o;
  o.frames(2);
  for (const char* text : {"RADIO / CAT",
                           "À connecter",
                           "Icom / Win4Icom",
                           "FRÉQUENCE LUE",
                           "— MHz",
                           "Dernière interrogation manuelle",
                           "PROCHAIN PASSAGE",
                           "Aucun passage calculé",
                           "Charger les orbites et renseigner le QTH",
                           "Couverture & position de la station",
                           "VUE MONDE",
                           "Préparer une écoute",
                           "1. Renseigner votre QTH",
                           "2. Choisir la liaison radio et les cartes son",
                           "3. Vérifier la fréquence retournée par le poste",
                           "Configurer ma station >",
                           "Réception SSTV multimode et réglage de l’horloge audio.",
                           "15 modes RX • spectre audio • réception automatique ou forcée",
                           "Voir l’espace SSTV >",
                           "Images des satellites météo Meteor-M (LRPT 137 MHz).",
                           "Prochains passages • décodage d’enregistrements SDR • couleurs et infrarouge",
                           "Voir l’atelier météo >"})
    EXPECT_TRUE(probe::find(text)) << text;
  // The coverage card asks for the position view at 380.
  ASSERT_FALSE(o.position_sizes.empty());
  EXPECT_FLOAT_EQ(o.position_sizes.back(), 380);

  // Top row above the coverage card above the bottom row; three columns left to right.
  const auto rig = probe::find("RADIO / CAT"), freq = probe::find("FRÉQUENCE LUE"),
             pass = probe::find("PROCHAIN PASSAGE");
  const auto cover = probe::find("Couverture & position de la station"), prep = probe::find("Préparer une écoute");
  // Equal top edges put the three titles on one row; the x comparisons below give their order
  // without overlap.
  EXPECT_FLOAT_EQ(rig->min.y, freq->min.y);
  EXPECT_FLOAT_EQ(freq->min.y, pass->min.y);
  EXPECT_LT(rig->max.x, freq->min.x);
  EXPECT_LT(freq->max.x, pass->min.x);
  EXPECT_LT(pass->max.y, cover->min.y);
  EXPECT_LT(cover->max.y, prep->min.y);
  // "VUE MONDE" at the right end of the header row, right of the heading.
  const auto tag = probe::find("VUE MONDE");
  EXPECT_GT(tag->min.x, cover->max.x);
  // The right edge of the third tile's title serves as the reference: the tag may end at most 40
  // points to its left.
  EXPECT_GT(tag->max.x, pass->max.x - 40);
}

TEST(OverviewPage, AReadingAndARunningPass) {
  Overview o;
  o.last_frequency = 437'800'000;
  o.profile.backend = "";
  // Runs from 11:57 to 12:07 around the fixture's noon, so the tile must show it as in progress.
  o.passes = {{.max_elevation = 41.6, .aos = o.now - std::chrono::minutes(3), .los = o.now + std::chrono::minutes(7)}};
  o.frames(2);
  EXPECT_TRUE(probe::find("Lecture réussie"));
  EXPECT_TRUE(probe::find("437.800000 MHz"));
  EXPECT_TRUE(probe::find("437,800000 MHz"));  // the title block's comma
  EXPECT_TRUE(probe::find("En cours"));
  EXPECT_TRUE(probe::find("Maximum ≈ 42°"));
  // An empty rig link name is still a line of the rig tile.
  const auto state = probe::find("Lecture réussie");
  bool empty_line_in_tile = false;
  // The same text can be drawn in several places, so each occurrence is examined by its index.
  for (std::size_t i = 0; i < probe::count(""); ++i) {
    const auto r = probe::find("", i);
    // Belongs to the tile when it lies below the state line and starts within half a point of the
    // same left edge.
    if (r->min.y > state->max.y && std::abs(r->min.x - state->min.x) < 0.5f) empty_line_in_tile = true;
  }
  EXPECT_TRUE(empty_line_in_tile);
}

TEST(OverviewPage, LinksSwitchThePageInTheFrameOfTheClick) {
  struct Case {
    const char* button;
    Page page;
    // Null when no heading is checked for that page.
    const char* kicker;
  };
  for (const auto& c : {Case{"Configurer ma station >", Page::MyStation, "PROFIL OPÉRATEUR"},
                        Case{"Voir l’espace SSTV >", Page::SstvWorkshop, nullptr},
                        Case{"Voir l’atelier météo >", Page::WeatherWorkshop, "SATELLITES MÉTÉO"}}) {
    // A new fixture for each link, since the click before has left the overview page.
    Overview o;
    o.frames(2);
    // The click reaches o.page because the view refers to the fixture's field.
    ASSERT_TRUE(o.h.click_label(
        c.button, [&] { o.frame(); }, [&] { EXPECT_EQ(o.page, c.page) << c.button; }))
        << c.button;
    // The first frame that starts on the new page, so its heading can be looked for and the
    // overview's must be gone.
    o.frame();
    if (c.kicker) {
      EXPECT_TRUE(probe::find(c.kicker)) << c.button;
    }
    EXPECT_FALSE(probe::find("CENTRE DE CONTRÔLE")) << c.button;
  }
}

TEST(CoverageCard, TagKeepsToTheRightEndOfANarrowCard) {
  for (const float column : {320.0f, 900.0f}) {
    frames::Harness h;
    Page page = Page::Overview;
    ::station::Station profile;
    StatusLine status;
    EventJournal journal;
    bool save = false;
    WindowView view{.page = page, .station = profile, .status = status, .journal = journal, .save_request = save};
    float inner_right = 0;
    h.window_frame([&] {
      const ImVec2 p = ImGui::GetCursorScreenPos();
      within(p.x, p.x + column, [&] {
        card(kDefaultAccent, [&] {
          // Must be read inside the card, where the content region is the card's own; it is in
          // screen coordinates like the probe's rectangles.
          inner_right = ImGui::GetContentRegionMaxAbs().x;
          coverage_card(view);
        });
      });
    });
    const auto tag = probe::find("VUE MONDE");
    ASSERT_TRUE(tag) << column;
    EXPECT_NEAR(tag->max.x, inner_right, 1.0) << column;
  }
}

// With a content width of 200 a column takes 242. Three need 3 × 242 + 2 × 12 = 750, so 749 drops
// to two; two need 496, so 495 drops to one. At 100 not even one fits, yet the result stays at
// one.
TEST(TileColumns, ThreeThenTwoThenOne) {
  // A card's frame takes 42 points of its column (borders and margins); columns are 12 apart.
  struct Case {
    float available, content;
    int columns;
  } cases[] = {
      {1000, 200, 3},         {3 * 242 + 24, 200, 3}, {3 * 242 + 23, 200, 2},
      {2 * 242 + 12, 200, 2}, {2 * 242 + 11, 200, 1}, {100, 200, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(tile_columns(c.available, c.content, 12), c.columns) << c.available;
}
