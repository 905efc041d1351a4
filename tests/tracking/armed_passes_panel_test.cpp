// The armed passes panel in headless frames: the satellites added from the catalogue with their
// frequency, the list's own rules, the lead time kept in its range, arming the next pass once,
// disarming, stopping a running pass, and the table of coming passes with their state.
#include "tracking/armed_passes_panel.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tracking/catalogue.hpp"
#include "tracking/element_answers.hpp"
#include "tracking/panel_frames.hpp"

namespace {

using namespace std::chrono_literals;
using namespace element_answers;
using panel_frames::PanelFrames;

// Passes are placed relative to this time, while SetUp sets the clock 30 minutes earlier, so a
// pass at kNoon is still to come.
const core::TimePoint kNoon = core::from_unix_seconds(1'714'651'200);  // 2024-05-02 12:00:00 UTC

// A null los stands for a pass without a known end. The frequency is the same for all satellites,
// as the tests here check it on the satellite list and not on the passes.
arming::ArmedPass row(std::string name, std::uint64_t norad, core::TimePoint aos, std::optional<core::TimePoint> los,
                      double max = 42.5) {
  return {.name = std::move(name),
          .pass = {.max_elevation = max, .aos = aos, .los = los, .started_above = false},
          .norad = norad,
          .frequency = 437'550'000};
}

// Draws the panel in headless frames over plain state and a clock that the test sets. Tests change
// profile_, tracking_ and arming_ directly, then settle() the frames before looking at what is
// shown or clicking. states() asks armed_rows instead, so it needs no new frame after a change.
class ArmedPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both clocks made below share times_, so writing utc in a test moves the time for tracking
    // and arming together.
    times_->utc = kNoon - 30min;
    tracking_ = tracking::new_tracking_state(profile_, panel_frames::clock_of(times_));
    arming_ = arming::new_arming_state(panel_frames::clock_of(times_));
    // Stands in for the pass calculation: it reports its default Status and computes nothing, so
    // the rows are those that a test puts in armed_passes.
    arming_.start_worker = [](arming::ArmedPassJob) { return core::Status{}; };
  }
  void load(std::initializer_list<std::string_view> records) {
    // A failed ASSERT leaves this helper but not the test that called it; the same goes for add().
    auto parsed = tracking::parse_catalogue(compact(records));
    ASSERT_TRUE(parsed) << parsed.error();
    tracking_.catalogue = std::move(*parsed);
  }
  // The panel call stands left of the ||, so it draws in each frame even after a stop. stop_ keeps
  // the request, since a click is reported in one frame and more frames may follow before the test
  // looks.
  void draw() { stop_ = arming::show_armed_passes_panel(arming_, frames_.context(), tracking_, profile_) || stop_; }
  // Picks `entry` in the catalogue drop-down, then clicks "Ajouter à la liste".
  void add(std::string_view entry) {
    ASSERT_TRUE(frames_.click("##arm-add"));
    ASSERT_TRUE(frames_.click(entry)) << entry;
    ASSERT_TRUE(frames_.click(arming::kAddButton));
  }
  // The state cell of every row shown.
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& r : arming::armed_rows(arming_, profile_, times_->utc)) out.push_back(r[4]);
    return out;
  }

  std::shared_ptr<panel_frames::Times> times_ = std::make_shared<panel_frames::Times>();
  station::Station profile_;
  tracking::TrackingState tracking_;
  arming::ArmingState arming_;
  bool stop_ = false;
  // Declared last because its callback uses the members above: they are built before it and
  // destroyed after it.
  PanelFrames frames_{[this] { draw(); }};
};

TEST_F(ArmedPanel, AddedSatellitesTakeTheirFrequencyInTheOrderOfTheRules) {
  load({kAo7, kIss, kSakha, kSo50});
  profile_.arm_satellites.clear();
  profile_.satellite_id = 25544;
  // The ISS is still expected at 437.55 MHz below, so this nominal must not win for it, nor pass
  // to SAKHACUBE-CHOLBON, which is added while the ISS is tracked.
  profile_.doppler_nominal = 145'990'000;  // the ISS tracked with another nominal frequency
  frames_.settle();
  EXPECT_EQ(arming_.pick, 25544u) << "the picker starts on the tracked satellite";
  EXPECT_TRUE(frames_.shows("##arm-add-face:ISS (ZARYA)"));
  ASSERT_TRUE(frames_.click(arming::kAddButton));

  add("SAKHACUBE-CHOLBON");
  // AO-7 becomes the tracked satellite before it is added and is expected at the 145.95 MHz set
  // here. SAUDISAT 1C, added while AO-7 is still tracked, must get its own 145.8 MHz.
  profile_.satellite_id = 7530;
  profile_.doppler_nominal = 145'950'000;
  add("AO-7");
  add("SAUDISAT 1C");

  struct Expected {
    std::uint64_t norad;
    const char* name;
    std::uint64_t hz;
  };
  // In the order of adding, as the list keeps it; frequencies are in Hz.
  const std::vector<Expected> expected = {{25544, "ISS (ZARYA)", 437'550'000},
                                          {67290, "SAKHACUBE-CHOLBON", 437'350'000},
                                          {7530, "AO-7", 145'950'000},
                                          {27607, "SAUDISAT 1C", 145'800'000}};
  // Stops the test on a wrong size, before the loop indexes the list.
  ASSERT_EQ(profile_.arm_satellites.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& s = profile_.arm_satellites[i];
    EXPECT_EQ(s.norad, expected[i].norad);
    EXPECT_EQ(s.name, expected[i].name);
    EXPECT_EQ(s.frequency, expected[i].hz) << s.name;
    EXPECT_FALSE(s.auto_arm);
  }
}

TEST_F(ArmedPanel, AddingIsRefusedForAListedSatelliteAndWithoutACatalogue) {
  profile_.arm_satellites.clear();
  profile_.satellite_id = 25544;
  frames_.settle();
  EXPECT_TRUE(frames_.shows("##arm-add-face:Charger un catalogue"));
  // The click itself succeeds although nothing can be added, so the empty list on the next line is
  // what proves the refusal.
  ASSERT_TRUE(frames_.click(arming::kAddButton));
  EXPECT_TRUE(profile_.arm_satellites.empty());
  EXPECT_TRUE(frames_.shows("Ajouter un ou plusieurs satellites du catalogue pour armer leurs passages."));

  load({kIss, kAo7});
  frames_.settle();
  ASSERT_TRUE(frames_.click(arming::kAddButton));
  // The same satellite is still picked, so this second click must change nothing.
  ASSERT_TRUE(frames_.click(arming::kAddButton));
  EXPECT_EQ(profile_.arm_satellites.size(), 1u) << "a listed satellite is not added twice";
  EXPECT_FALSE(arming::can_add(tracking_, profile_, 25544));
  EXPECT_TRUE(arming::can_add(tracking_, profile_, 7530));
  EXPECT_FALSE(arming::can_add(tracking_, profile_, 99999)) << "not in the catalogue";
}

TEST_F(ArmedPanel, TheListEditsItsEntriesAndRemovesOnePerFrame) {
  // AO-7 is listed below without a record in the catalogue; its row must be drawn and stay
  // editable all the same, hence the count of two frequency fields.
  load({kIss});
  profile_.arm_satellites = {{.norad = 25544, .name = "ISS (ZARYA)", .frequency = 437'550'000, .auto_arm = false},
                             {.norad = 7530, .name = "AO-7", .frequency = 145'950'000, .auto_arm = false}};
  frames_.settle();
  for (const char* h : {"Satellite", "Fréquence de réception", "Armer tous les passages"})
    EXPECT_TRUE(frames_.shows(h)) << h;
  EXPECT_EQ(frames_.count("##armed-frequency"), 2u);
  // The index picks the second of the equal labels, that is the AO-7 row; checking both entries
  // shows that the click reached the right one.
  ASSERT_TRUE(frames_.click("au-dessus du seuil", 1));
  EXPECT_FALSE(profile_.arm_satellites[0].auto_arm);
  EXPECT_TRUE(profile_.arm_satellites[1].auto_arm);
  // Removes the first row while a second follows, so the entry left over tells whether the right
  // one went.
  ASSERT_TRUE(frames_.click("Retirer", 0));
  ASSERT_EQ(profile_.arm_satellites.size(), 1u);
  EXPECT_EQ(profile_.arm_satellites[0].name, "AO-7");
}

TEST_F(ArmedPanel, TheLeadTimeStaysWithinTenAndSixHundredSeconds) {
  frames_.settle();
  EXPECT_TRUE(frames_.shows("Démarrer"));
  EXPECT_TRUE(frames_.shows("avant l’AOS"));
  struct Case {
    const char* typed;
    std::uint32_t lead;
  };
  for (const auto& c : {Case{"5", 10}, Case{"9999", 600}, Case{"120", 120}, Case{"10", 10}}) {
    // Set back to 60, which no case expects, so a case cannot pass on the value left by the one
    // before: 10 is expected twice.
    profile_.arm_lead_s = 60;
    frames_.settle();
    ASSERT_TRUE(frames_.type_into("##arm-lead", c.typed));
    EXPECT_EQ(profile_.arm_lead_s, c.lead) << c.typed;
  }
}

TEST_F(ArmedPanel, ArmingTheNextPassMovesTheSingleArmedPass) {
  load({kIss, kAo7});
  profile_.arm_satellites = {{.norad = 25544, .name = "ISS", .frequency = 437'550'000, .auto_arm = false},
                             {.norad = 7530, .name = "AO-7", .frequency = 145'950'000, .auto_arm = false}};
  // The clock stands at 11:30 and this pass ended at 11:20, so it gets no row: armed_passes[1] is
  // the first entry of states(), armed_passes[2] the second.
  arming_.armed_passes = {row("ISS", 25544, kNoon - 50min, kNoon - 40min),  // over: skipped
                          row("ISS", 25544, kNoon, kNoon + 10min), row("AO-7", 7530, kNoon + 1h, kNoon + 1h + 15min),
                          row("ISS", 25544, kNoon + 2h, kNoon + 2h + 8min)};
  frames_.settle();
  EXPECT_FALSE(frames_.shows(arming::kDisarm));
  EXPECT_EQ(states(), (std::vector<std::string>{"—", "—", "—"}));

  ASSERT_TRUE(frames_.click(arming::kArmNext));
  // Must hold before armed_once is dereferenced below.
  ASSERT_TRUE(arming_.armed_once);
  EXPECT_TRUE(arming::same_pass(*arming_.armed_once, arming_.armed_passes[1].identity()));
  EXPECT_EQ(states(), (std::vector<std::string>{"armé", "—", "—"}));
  // With the 12:00 pass armed, the candidate moves on to AO-7 at 13:00, which is what the next
  // click arms.
  EXPECT_TRUE(
      arming::same_pass(*arming::arm_candidate(arming_, profile_, times_->utc), arming_.armed_passes[2].identity()));

  ASSERT_TRUE(frames_.click(arming::kArmNext));
  EXPECT_TRUE(arming::same_pass(*arming_.armed_once, arming_.armed_passes[2].identity()));
  // The first pass is back to a dash: arming replaces the single armed pass and does not add a
  // second.
  EXPECT_EQ(states(), (std::vector<std::string>{"—", "armé", "—"}));

  // The disarm button is shown while a pass is armed, so it is looked for after settling, and
  // again after the click to see it gone.
  frames_.settle();
  ASSERT_TRUE(frames_.click(arming::kDisarm));
  EXPECT_FALSE(arming_.armed_once);
  frames_.settle();
  EXPECT_FALSE(frames_.shows(arming::kDisarm));
}

TEST_F(ArmedPanel, NoCandidateWhenEverySatelliteIsArmedAboveTheThreshold) {
  load({kIss, kAo7});
  // auto_arm is on for both satellites, so their passes are armed already and nothing is left to
  // arm once, although two passes are to come.
  profile_.arm_satellites = {{.norad = 25544, .name = "ISS", .frequency = 437'550'000, .auto_arm = true},
                             {.norad = 7530, .name = "AO-7", .frequency = 145'950'000, .auto_arm = true}};
  arming_.armed_passes = {row("ISS", 25544, kNoon, kNoon + 10min), row("AO-7", 7530, kNoon + 1h, kNoon + 1h + 9min)};
  frames_.settle();
  EXPECT_FALSE(arming::arm_candidate(arming_, profile_, times_->utc));
  // The click still finds the disabled button; that armed_once stays empty is the real check.
  ASSERT_TRUE(frames_.click(arming::kArmNext));
  EXPECT_FALSE(arming_.armed_once) << "the button is disabled";
  EXPECT_EQ(states(), (std::vector<std::string>{"armé", "armé"}));
}

TEST_F(ArmedPanel, WhileAPassRunsOnlyTheStopIsOffered) {
  load({kIss});
  profile_.arm_satellites = {{.norad = 25544, .name = "ISS", .frequency = 437'550'000, .auto_arm = false}};
  arming_.armed_passes = {row("ISS", 25544, kNoon, kNoon + 10min), row("ISS", 25544, kNoon + 2h, kNoon + 2h + 8min)};
  arming_.armed_once = arming_.armed_passes[0].identity();
  // The running pass is put in place by hand, the same one as armed_once, and the clock moves to
  // 12:02, inside its 12:00 to 12:10.
  arming_.running = arming::RunningPass{.pass = arming_.armed_passes[0], .pictures = {}, .max_elevation = 42.5};
  times_->utc = kNoon + 2min;
  frames_.settle();
  EXPECT_FALSE(frames_.shows(arming::kDisarm));
  EXPECT_TRUE(frames_.shows(arming::kStopPass));
  EXPECT_EQ(states(), (std::vector<std::string>{"en cours", "—"}));
  // The 14:00 pass would be free to arm, so an enabled button would replace armed_once here.
  ASSERT_TRUE(frames_.click(arming::kArmNext));
  EXPECT_TRUE(arming::same_pass(*arming_.armed_once, arming_.armed_passes[0].identity())) << "arming is disabled";
  // Still false after the earlier frames and clicks, so the request seen below comes from the stop
  // button.
  EXPECT_FALSE(stop_);
  ASSERT_TRUE(frames_.click(arming::kStopPass));
  EXPECT_TRUE(stop_);
}

TEST_F(ArmedPanel, TheTableOfComingPasses) {
  load({kIss});
  profile_.arm_satellites = {{.norad = 25544, .name = "ISS", .frequency = 437'550'000, .auto_arm = false}};
  times_->utc = kNoon - 1min;
  // At 11:59 this pass, begun at 11:35, counts as over since 11:55 and must not take a row.
  arming_.armed_passes = {row("ISS", 25544, kNoon - 25min, std::nullopt),  // ended at AOS + 20 min
                          row("ISS (ZARYA)", 25544, kNoon, std::nullopt, 41.5)};
  // Ten more passes, 90 minutes apart, make eleven to come, more than the eight rows that the
  // table shows.
  for (int i = 1; i <= 10; ++i)
    arming_.armed_passes.push_back(row("ISS", 25544, kNoon + i * 90min, kNoon + i * 90min + 9min));
  frames_.settle();
  for (const char* h : {"AOS (UTC)", "LOS", "Élév. max", "État"}) EXPECT_TRUE(frames_.shows(h)) << h;
  EXPECT_TRUE(frames_.shows("##armed-pass-rows:8"));
  const auto rows = arming::armed_rows(arming_, profile_, times_->utc);
  ASSERT_EQ(rows.size(), 8u);
  // Without a known end the LOS column shows AOS plus 20 minutes, 12:20, and the elevation of 41.5
  // is rounded to 42°.
  EXPECT_EQ(rows[0], (arming::ArmedRow{"02/05 12:00:00", "12:20:00", "ISS (ZARYA)", "42°", "—"}));
  // The first pass of the loop: 12:00 plus 90 minutes is 13:30, and it lasts 9 minutes.
  EXPECT_EQ(rows[1][1], "13:39:00");
  EXPECT_TRUE(frames_.shows("02/05 12:00:00"));
  EXPECT_TRUE(frames_.shows("12:20:00"));
}

TEST_F(ArmedPanel, MessagesAndTheComputationSpinner) {
  load({kIss});
  profile_.arm_satellites.clear();
  frames_.settle();
  EXPECT_TRUE(frames_.shows("Passages armés (réception automatique)"));
  EXPECT_TRUE(frames_.shows("Ajouter un ou plusieurs satellites du catalogue pour armer leurs passages."));

  // With a satellite listed but no passes, the hint to add one gives way to the message that none
  // is coming, and the status text appears beside it.
  profile_.arm_satellites = {{.norad = 25544, .name = "ISS", .frequency = 437'550'000, .auto_arm = false}};
  arming_.status = "Calcul des passages armés : éléments refusés";
  frames_.settle();
  EXPECT_TRUE(frames_.shows("Aucun passage prévu au-dessus du seuil (locator, catalogue de moins de 14 jours)."));
  EXPECT_TRUE(frames_.shows("Calcul des passages armés : éléments refusés"));
  EXPECT_FALSE(frames_.shows("##arm-busy"));

  // A receiver in arming_ is what marks a calculation as running. The sender lives until the end
  // of the test and sends nothing, so the spinner stays and the message about no passes is held
  // back.
  auto [sender, receiver] = core::make_channel<arming::ArmedPassMessage>(1);
  arming_.receiver = std::move(receiver);
  frames_.settle();
  EXPECT_TRUE(frames_.shows("##arm-busy"));
  EXPECT_FALSE(frames_.shows("Aucun passage prévu au-dessus du seuil (locator, catalogue de moins de 14 jours)."));
}

}  // namespace
