// The tracking panel in headless frames: what an empty catalogue shows, the paste box parsed on the
// click only and refused while a download runs, the drop-down after a catalogue without the tracked
// satellite, the pass grid (passes begun before the search, running past the window, ended since),
// the age of the elements and the Doppler settings.
#include "tracking/tracking_panel.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tracking/catalogue_sources.hpp"
#include "tracking/element_answers.hpp"
#include "tracking/element_download.hpp"
#include "tracking/panel_frames.hpp"

namespace {

using namespace std::chrono_literals;
using namespace element_answers;
using panel_frames::PanelFrames;

// 2024-05-02T11:52:57.123456, the epoch of every element set of element_answers.
const core::TimePoint kEpoch = core::from_unix_seconds(1'714'650'777.123456);

// An empty `los` stands for a pass still running when the search window closes, and `above` for
// one already begun when the search started. Designated initializers must follow the declaration
// order of the struct.
orbit::PredictedPass pass_at(core::TimePoint aos, std::optional<core::TimePoint> los, double max, bool above = false) {
  return {.max_elevation = max, .aos = aos, .los = los, .started_above = above};
}

// Each test draws the panel over a hand-set state: tests write to `state_`, `profile_` and
// `times_` directly, run frames, then look for the texts and widget ids drawn. Nothing in the
// fixture calls `update_tracking`, so values such as look angles and passes are put in by the
// tests.
class TrackingPanel : public ::testing::Test {
 protected:
  void SetUp() override { restart(""); }

  // Rebuilds the state as at start-up, from the catalogue text stored in the profile, which must
  // therefore be set first. The whole state is replaced, so look angles or passes set earlier are
  // lost, while the other profile fields and the clocks stay as they were.
  void restart(const std::string& catalogue) {
    profile_.orbital_data = catalogue;
    state_ = tracking::new_tracking_state(profile_, panel_frames::clock_of(times_));
    // Reports a started worker but drops the job, so no computed answer can alter the passes a
    // test has put in the list.
    state_.start_pass_worker = [](tracking::PassJob) { return core::Status{}; };
  }
  void draw() { tracking::show_tracking_panel(frames_.context(), state_, profile_, endpoints_); }
  // The tracked satellite above the station, the look angles as the refresh would leave them.
  void above(double elevation, double range_rate) {
    // The values carry more digits than the panel prints, so the position test also checks
    // rounding: 417.4 km reads 417 and an azimuth of 123.45 reads 123.5.
    state_.look_angles = orbit::LookAngles{.latitude = 48.1234,
                                           .longitude = -2.5,
                                           .altitude = 417.4,
                                           .azimuth = 123.45,
                                           .elevation = elevation,
                                           .range = 1234.4,
                                           .range_rate = range_rate};
  }

  // Shared with the clock functions inside `state_`, so moving `times_->utc` takes effect without
  // rebuilding the state.
  std::shared_ptr<panel_frames::Times> times_ = std::make_shared<panel_frames::Times>();
  station::Station profile_;
  tracking::TrackingState state_;
  http::ServiceEndpoints endpoints_;
  // Declared last: the members that `draw` reads are constructed before it and destroyed after it.
  PanelFrames frames_{[this] { draw(); }};
};

TEST_F(TrackingPanel, AnEmptyCatalogueShowsTheHeadingTheSourcesTheStatusAndThePasteSectionOnly) {
  frames_.settle();
  EXPECT_TRUE(frames_.shows("Catalogue orbital"));
  EXPECT_TRUE(frames_.shows(tracking::kCatalogueSources[0]));
  EXPECT_TRUE(frames_.shows(tracking::kCatalogueSources[1]));
  EXPECT_TRUE(frames_.shows("Charger un catalogue pour commencer"));
  EXPECT_TRUE(frames_.shows(tracking::kPasteTitle));
  EXPECT_FALSE(frames_.shows(tracking::kPasteButton)) << "the section is closed at first";
  // These labels belong to the sections that need a tracked satellite.
  for (const char* absent : {"Satellite suivi", "Correction Doppler (réception)", "Entrée au-dessus du seuil",
                             "Pas de recalage", "Aucun passage calculé au-dessus du seuil."})
    EXPECT_FALSE(frames_.shows(absent)) << absent;
  ASSERT_TRUE(frames_.click(tracking::kPasteTitle));
  EXPECT_TRUE(frames_.shows(tracking::kPasteButton));
  EXPECT_TRUE(frames_.shows("##orbital-paste"));
}

TEST_F(TrackingPanel, PastedTextIsAppliedOnTheClickOnlyAndNeverWhileDownloading) {
  frames_.settle();
  ASSERT_TRUE(frames_.click(tracking::kPasteTitle));
  state_.paste_text = compact({kAo7, kIss});
  state_.downloading = true;
  // The click itself succeeds although the import is refused: its result tells that the button was
  // reached, not that the text was applied.
  ASSERT_TRUE(frames_.click(tracking::kPasteButton));
  EXPECT_TRUE(state_.catalogue.empty());
  EXPECT_TRUE(profile_.orbital_data.empty());

  state_.downloading = false;
  // The text is still waiting and the download is over, so these frames also show that the refused
  // click was not kept for later.
  for (int i = 0; i < 5; ++i) frames_.frame();
  EXPECT_TRUE(state_.catalogue.empty()) << "a frame alone parses nothing";
  ASSERT_TRUE(frames_.click(tracking::kPasteButton));
  EXPECT_EQ(state_.catalogue.size(), 2u);
  EXPECT_EQ(state_.status, "2 satellites chargés");
  EXPECT_EQ(profile_.orbital_data, compact({kAo7, kIss}));
  EXPECT_EQ(state_.paste_text, compact({kAo7, kIss})) << "the box keeps its text";

  // A refused text changes nothing but the status.
  state_.paste_text = "pas un catalogue";
  ASSERT_TRUE(frames_.click(tracking::kPasteButton));
  EXPECT_EQ(state_.catalogue.size(), 2u);
  // Only the prefix is compared, because the rest is the parser's own reason.
  EXPECT_TRUE(state_.status.starts_with("Import refusé : ")) << state_.status;
}

TEST_F(TrackingPanel, TheDropDownFollowsACatalogueWithoutTheTrackedSatellite) {
  // The ISS, which the pasted catalogue lacks, so the import must move the choice to the first
  // entry, AO-7 (7530).
  profile_.satellite_id = 25544;
  frames_.settle();
  ASSERT_TRUE(frames_.click(tracking::kPasteTitle));
  state_.paste_text = compact({kAo7, kSo50});
  ASSERT_TRUE(frames_.click(tracking::kPasteButton));
  frames_.settle();
  EXPECT_EQ(profile_.satellite_id, 7530u);
  EXPECT_TRUE(frames_.shows("##tracked-face:AO-7"));

  ASSERT_TRUE(frames_.click("Satellite suivi"));
  ASSERT_TRUE(frames_.shows("SAUDISAT 1C")) << "the list holds every entry";
  ASSERT_TRUE(frames_.click("SAUDISAT 1C"));
  frames_.settle();
  EXPECT_EQ(profile_.satellite_id, 27607u);
  EXPECT_TRUE(frames_.shows("##tracked-face:SAUDISAT 1C"));
  EXPECT_TRUE(frames_.shows("NORAD 27607 • époque 02/05/2024 11:52 UTC • âge 0.0 jours"));

  // A satellite number the catalogue lacks: an empty face and nothing below it.
  profile_.satellite_id = 1;
  // Unlike an import, drawing does not replace an unknown number with the first entry.
  frames_.settle();
  EXPECT_TRUE(frames_.shows("##tracked-face:"));
  EXPECT_FALSE(frames_.shows("Correction Doppler (réception)"));
}

TEST_F(TrackingPanel, TheAgeOfTheElementsAndTheWarning) {
  restart(compact({kIss}));
  profile_.satellite_id = 25544;
  struct Case {
    double days;
    const char* age;
    bool warning;
  };
  // The warning goes by the unrounded age: 13.96 days prints as 14.0 yet gives none. It depends on
  // the distance from the epoch in either direction, so -14.5 warns just as 14.5 does.
  for (const auto& c : {Case{-0.4, "-0.4", false}, Case{0.04, "0.0", false}, Case{13.96, "14.0", false},
                        Case{14.5, "14.5", true}, Case{-14.5, "-14.5", true}}) {
    times_->utc =
        kEpoch + std::chrono::duration_cast<core::TimePoint::duration>(std::chrono::duration<double>(c.days * 86400.0));
    frames_.settle();
    EXPECT_TRUE(frames_.shows(fmt::format("NORAD 25544 • époque 02/05/2024 11:52 UTC • âge {} jours", c.age)))
        << c.days;
    // Comparing with the flag checks both the presence and the absence of the warning.
    EXPECT_EQ(frames_.shows("Données trop anciennes ou futures : positions indicatives, passages et alertes "
                            "désactivés. Actualiser le catalogue."),
              c.warning)
        << c.days;
  }
}

TEST_F(TrackingPanel, PositionAndVisibilityFromTheStation) {
  restart(compact({kIss}));
  profile_.satellite_id = 25544;
  profile_.locator = "JN18du";
  profile_.min_elevation = 10;
  profile_.doppler_nominal = 437'550'000;
  above(12.34, -5000);
  frames_.settle();
  EXPECT_TRUE(frames_.shows("Latitude +48.12° • longitude -2.50° • altitude 417 km"));
  EXPECT_TRUE(frames_.shows("VISIBLE AU-DESSUS DU SEUIL"));
  EXPECT_TRUE(frames_.shows("Azimut 123.5° • élévation 12.3° • distance 1234 km"));
  // A negative range rate means the satellite is approaching, so the received frequency is higher:
  // 5000 / 299792458 × 437550000 gives 7297.55, shown as +7298 Hz.
  EXPECT_TRUE(frames_.shows("Vitesse radiale -5000 m/s • Doppler RX +7298 Hz à 437.550000 MHz"));

  // Above the horizon but under the station's 10° threshold, which is what decides visibility
  // here.
  above(9.9, 0);
  frames_.settle();
  EXPECT_TRUE(frames_.shows("SOUS LE SEUIL DU QTH"));
  EXPECT_FALSE(frames_.shows("VISIBLE AU-DESSUS DU SEUIL"));

  profile_.locator = "XX";
  frames_.settle();
  EXPECT_TRUE(frames_.shows("Renseigner un locator valide dans Ma station pour la visibilité et les passages."));
  EXPECT_FALSE(frames_.shows("SOUS LE SEUIL DU QTH"));
  EXPECT_TRUE(frames_.shows("Latitude +48.12° • longitude -2.50° • altitude 0 km") ||
              frames_.shows("Latitude +48.12° • longitude -2.50° • altitude 417 km"));
}

TEST_F(TrackingPanel, DopplerSettings) {
  restart(compact({kIss}));
  profile_.satellite_id = 25544;
  profile_.locator = "JN18du";
  profile_.doppler_nominal = 145'800'000;
  profile_.doppler_step = 333;  // a stored value none of the choices has
  times_->utc = kEpoch + 1h;
  frames_.settle();
  EXPECT_EQ(frames_.count("250 Hz"), 1u);
  // No look angles have been set since `restart`, so not even the uncorrected frequency is
  // offered.
  EXPECT_FALSE(frames_.shows("Fréquence de réception à cet instant : 145.800000 MHz"));

  ASSERT_TRUE(frames_.click("ISS SSTV 437,550 MHz"));
  EXPECT_EQ(profile_.doppler_nominal, 437'550'000u);
  // Each choice differs from the value before it (333, 250, 1000, 50), so a click that did nothing
  // would fail the check.
  for (const auto& [text, hz] :
       std::vector<std::pair<const char*, std::uint32_t>>{{"250 Hz", 250}, {"1000 Hz", 1000}, {"50 Hz", 50}}) {
    ASSERT_TRUE(frames_.click(text));
    EXPECT_EQ(profile_.doppler_step, hz) << text;
  }

  // Above the geometric horizon (not the threshold): the corrected frequency.
  above(0.5, -5000);
  state_.doppler_status = "En attente du prochain passage";
  frames_.settle();
  // 437550000 + 7297.55 Hz is 437557297.55, which rounds to 437557300 in steps of 10 Hz.
  EXPECT_TRUE(frames_.shows("Fréquence de réception à cet instant : 437.557300 MHz"));
  EXPECT_FALSE(frames_.shows("En attente du prochain passage")) << "the status shows with the correction only";
  ASSERT_TRUE(frames_.click("Corriger automatiquement le poste pendant les passages"));
  EXPECT_TRUE(profile_.doppler_auto);
  frames_.settle();
  EXPECT_TRUE(frames_.shows("En attente du prochain passage"));
}

TEST(TrackingPassCells, EveryKindOfPass) {
  const core::TimePoint aos = core::from_unix_seconds(1'741'372'925);  // 2025-03-07 18:42:05 UTC
  struct Case {
    orbit::PredictedPass pass;
    std::array<std::string, 3> cells;
  };
  for (const auto& c : {
           // 45.25 is exact in binary and lies halfway, so it rounds to the even digit, 45.2,
           // while 45.26 goes up to 45.3.
           Case{pass_at(aos, aos + 10min, 45.25), {"07/03 18:42:05", "07/03 18:52:05", "45.2°"}},
           Case{pass_at(aos, aos + 10min, 45.26, true), {"Déjà en cours au calcul", "07/03 18:52:05", "45.3°"}},
           Case{pass_at(aos, std::nullopt, 80.0), {"07/03 18:42:05", "Au-delà des 48 h", "80.0°"}},
       })
    EXPECT_EQ(tracking::pass_cells(c.pass), c.cells);
}

TEST_F(TrackingPanel, ThePassGridDropsEndedPassesAtTheNextFrameAndShowsTwelveAtMost) {
  restart(compact({kIss}));
  profile_.satellite_id = 25544;
  profile_.min_elevation = 14.6f;
  // `now` is a fixed copy; the clock is later moved relative to it.
  const core::TimePoint now = times_->utc = kEpoch + 1h;
  state_.predicting = true;
  frames_.settle();
  EXPECT_TRUE(frames_.shows("Passages sur 48 h • seuil 15° • heures UTC"));
  EXPECT_TRUE(frames_.shows("Calcul en cours…"));
  EXPECT_TRUE(frames_.shows("Entrée au-dessus du seuil")) << "the header row shows even when empty";
  // The widget id carries the number of rows drawn, which lets the test count them.
  EXPECT_TRUE(frames_.shows("##tracking-pass-rows:0"));

  state_.predicting = false;
  frames_.settle();
  EXPECT_TRUE(frames_.shows("Aucun passage calculé au-dessus du seuil."));

  // Ten-minute passes, 90 minutes apart; the last begins 21 h 2 min after `now`.
  for (int i = 0; i < 15; ++i) state_.passes.push_back(pass_at(now + 2min + i * 90min, now + 12min + i * 90min, 30));
  state_.passes.front() = pass_at(now - 5min, now + 1s, 20, true);
  frames_.settle();
  EXPECT_TRUE(frames_.shows("##tracking-pass-rows:12"));
  EXPECT_TRUE(frames_.shows("Déjà en cours au calcul"));
  EXPECT_FALSE(frames_.shows("Aucun passage calculé au-dessus du seuil."));

  // The clock stands exactly on the first pass's `los`, which already counts as ended. Fourteen
  // passes remain, so the grid still fills its twelve rows.
  times_->utc = now + 1s;  // the first pass is over; the list itself is unchanged
  frames_.frame();
  EXPECT_TRUE(frames_.shows("##tracking-pass-rows:12"));
  EXPECT_FALSE(frames_.shows("Déjà en cours au calcul"));
  // The panel only skips ended passes when drawing; it does not erase them from the state.
  EXPECT_EQ(state_.passes.size(), 15u);

  state_.passes.resize(3);
  // The second pass runs from 92 to 102 minutes after `now`, so at 102 only the third, starting at
  // 182, is left.
  times_->utc = now + 2min + 90min + 10min;  // the second pass is over too
  frames_.frame();
  EXPECT_TRUE(frames_.shows("##tracking-pass-rows:1"));
}

}  // namespace
