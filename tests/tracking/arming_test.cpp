// Armed passes on the test's clocks: prepared pass lists answered in place of the worker, the events
// read as lists, the profile's four fields taken over and put back; then the real worker over a real
// tracking state fed an element set made here.
#include "tracking/arming.hpp"

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/thread.hpp"
#include "support/elements.hpp"
#include "tracking/catalogue.hpp"
#include "tracking/locator_frequency.hpp"

// Readable events in failure messages.
namespace arming {
// GoogleTest finds these printers by argument-dependent lookup, so they must stay in the namespace
// of the event types. Inside the anonymous namespace below they would not be picked up.
void PrintTo(const Retune& e, std::ostream* os) { *os << "Retune(" << e.hz << ")"; }
void PrintTo(const StartReceiver&, std::ostream* os) { *os << "StartReceiver"; }
void PrintTo(const PassEnded& e, std::ostream* os) {
  *os << "PassEnded(" << e.frequency << ", " << e.receiver_started << ")";
}
// An event without a picture prints "-", so a failure message tells a missing picture from one
// with an empty name.
void PrintTo(const Notify& e, std::ostream* os) {
  *os << "Notify(" << e.title << " | " << e.body << " | " << e.picture.value_or("-") << ")";
}
void PrintTo(const Journal& e, std::ostream* os) { *os << "Journal(" << e.text << ")"; }
}  // namespace arming

namespace {

using namespace std::chrono_literals;
using arming::ArmingEvent;
using Events = std::vector<ArmingEvent>;

constexpr std::uint64_t kIss = 25544;
constexpr std::uint64_t kIssHz = 437'550'000;
constexpr std::uint64_t kAo91 = 43017;
constexpr std::uint64_t kAo91Hz = 145'960'000;
// The user's own values of the four fields a pass takes over.
constexpr std::uint64_t kUserSatellite = 40069;
// The satellite and the nominal frequency both differ from those of the ISS and AO-91, so a field
// that is not put back after a pass shows up as a mismatch.
constexpr std::uint64_t kUserNominal = 137'100'000;

// 7 March 2026 at hh:mm:ss UTC.
core::TimePoint utc(int h, int m, int s) { return *core::from_date_time({2026, 3, 7, h, m, s}); }

// An empty `los` stands for a pass whose end was not predicted. The default elevation 43.6 appears
// as 44° in the expected texts, so they depend on rounding and would differ under truncation.
arming::ArmedPass row(std::string name, std::uint64_t norad, std::uint64_t hz, core::TimePoint aos,
                      std::optional<core::TimePoint> los, double max_elevation = 43.6) {
  return {std::move(name), orbit::PredictedPass{max_elevation, aos, los, false}, norad, hz};
}
arming::ArmedPass iss_row(core::TimePoint aos, std::optional<core::TimePoint> los) {
  return row("ISS (ZARYA)", kIss, kIssHz, aos, los);
}

// Named so that EXPECT_EQ can compare it: a bare `{}` cannot be passed as a macro argument there.
const Events kNone;

Events start_events(std::uint64_t hz, const std::string& name = "ISS (ZARYA)", const std::string& aos = "12:00:00",
                    int max_elevation = 44) {
  return {arming::Retune{hz}, arming::StartReceiver{},
          arming::Journal{
              fmt::format("Passage armé {} : AOS {} UTC, élévation max {}°, poste réglé à {:.6f} MHz, réception seule.",
                          name, aos, max_elevation, static_cast<double>(hz) / 1e6)}};
}

// Two independent clocks. `mono` paces the checks and the recomputations, `utc` places the frame
// relative to AOS and LOS. The 1000 h offset leaves room to set an instant an hour back without
// going below the clock's origin.
struct Times {
  tracking::MonoInstant mono = tracking::MonoInstant{} + 1000h;
  core::TimePoint utc{};
};

// Plays the shell around `update_armed_passes`: each frame sets the clocks, passes `listening` and
// `transmitting` in and returns the events asked for. Nothing acts on those events, so a test sets
// the flags itself and calls `summarise_last_armed_pass` where the shell would end the pass.
class Arming : public ::testing::Test {
 protected:
  // GoogleTest calls this once per test, and the table-driven tests call it again for each row.
  // Everything a row may have changed therefore has to be reset here, except the monotonic clock,
  // which just runs on.
  void SetUp() override {
    profile = station::Station{};
    // An empty tracking state has no look angles and no catalogue, so the prepared passes start on
    // their nominal frequency with no Doppler shift.
    tracking = tracking::TrackingState{};
    jobs.clear();
    listening = transmitting = false;
    profile.locator = "JN18DU";
    profile.input = "Entrée RX";
    profile.satellite_id = kUserSatellite;
    profile.doppler_nominal = kUserNominal;
    profile.arm_satellites = {{kIss, "ISS (ZARYA)", kIssHz, true}};
    times->utc = utc(11, 50, 0);
    // The clock functions hold their own shared pointer, so copies of the clock kept in a state
    // read the same two instants that `frame` changes, and do not depend on the fixture's address.
    auto t = times;
    clock = {[t] { return t->mono; }, [t] { return t->utc; }};
    state = arming::new_arming_state(clock);
    // Replaces the real worker: the job is only stored, and the computation counts as running for
    // as long as its sender lives in `jobs`. Answering is up to `answer`, and clearing `jobs`
    // looks like a worker that vanished.
    state.start_worker = [this](arming::ArmedPassJob job) {
      jobs.push_back(std::move(job));
      return core::Status{};
    };
  }

  // One frame at `at`, `mono` after the previous one on the monotonic clock.
  Events frame(core::TimePoint at, std::chrono::milliseconds mono = 1000ms) {
    // The clocks move separately on purpose. A test may jump from 11:55 to 12:10 in UTC while
    // `mono` advances one second, which makes a check due without reaching the 600 s that bring a
    // recomputation.
    times->mono += mono;
    times->utc = at;
    return arming::update_armed_passes(state, tracking, profile, listening, transmitting);
  }
  // The oldest waiting computation answered with `rows` (for its own inputs unless told otherwise).
  void answer(std::vector<arming::ArmedPass> rows, std::optional<std::string> inputs = {}) {
    ASSERT_FALSE(jobs.empty()) << "aucun calcul en cours";
    // Moved into a local before the erase, which would destroy the stored job. The local dies at
    // the end of this function and its sender with it, so the next frame finds a message in a
    // channel already closed on the other side.
    auto job = std::move(jobs.front());
    jobs.erase(jobs.begin());
    job.sender.send({inputs.value_or(job.inputs), std::move(rows)});
  }
  // The first frame starts the computation, which is answered with `rows` and taken in the next frame.
  void computed(std::vector<arming::ArmedPass> rows) {
    // Both frames fall at 11:50, ten minutes before the usual AOS at 12:00:00, so neither the
    // alert (five minutes ahead) nor the start can fire yet.
    EXPECT_EQ(frame(utc(11, 50, 0)), kNone);
    answer(std::move(rows));
    EXPECT_EQ(frame(utc(11, 50, 1)), kNone);
    ASSERT_FALSE(state.receiver);
  }
  // The profile holds the user's own four values again.
  void expect_user_values() {
    // Valid only for tests that leave `doppler_auto` and `pass_record` off, as SetUp does. A test
    // that switches one on has to check the fields itself.
    EXPECT_EQ(profile.satellite_id, kUserSatellite);
    EXPECT_EQ(profile.doppler_nominal, kUserNominal);
    EXPECT_FALSE(profile.doppler_auto);
    EXPECT_FALSE(profile.pass_record);
  }

  station::Station profile;
  std::shared_ptr<Times> times = std::make_shared<Times>();
  tracking::TrackingClock clock;
  tracking::TrackingState tracking;
  arming::ArmingState state;
  std::vector<arming::ArmedPassJob> jobs;
  bool listening = false;
  bool transmitting = false;
};

TEST(PassIdentity, SamePassWhenNoradMatchesAndAosWithin120s) {
  // Two seconds before noon, so a shift of 5 s changes the minute from 11:59 to 12:00 while it
  // must still be the same pass.
  const auto aos = utc(11, 59, 58);
  struct Case {
    std::uint64_t norad;
    std::chrono::milliseconds shift;
    bool same;
  } cases[] = {
      {kIss, 0ms, true},        {kIss, 5000ms, true},      {kIss, -5000ms, true}, {kIss, 119'999ms, true},
      {kIss, 120'000ms, false}, {kIss, -120'000ms, false}, {kAo91, 0ms, false},
  };
  // The limit is strict: 119.999 s apart is the same pass, 120 s is not, in either direction. A
  // different NORAD number makes another pass even at the same AOS.
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} ms", c.norad, c.shift.count()));
    EXPECT_EQ(arming::same_pass({kIss, aos}, {c.norad, aos + c.shift}), c.same);
  }
  // The minute is still there for display, and moves across the boundary.
  EXPECT_EQ(arming::PassIdentity({kIss, aos}).aos_minute() + 1, arming::PassIdentity({kIss, aos + 5s}).aos_minute());
}

TEST_F(Arming, WholePassAsLists) {
  struct Case {
    const char* name;
    std::optional<core::TimePoint> los;
    // With a LOS the pass ends there. Without one it ends 20 minutes after AOS: 12:00:00 gives
    // 12:20:00.
    core::TimePoint end;
  } cases[] = {
      {"LOS", utc(12, 10, 0), utc(12, 10, 0)},
      {"sans LOS", std::nullopt, utc(12, 20, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a fresh state the second row would meet a pass already announced and already run,
    // which is neither alerted nor started again.
    SetUp();
    computed({iss_row(utc(12, 0, 0), c.los)});
    EXPECT_EQ(state.armed_passes.size(), 1u);

    // 301 s before AOS is one second too early. The alert comes at 300 s.
    EXPECT_EQ(frame(utc(11, 54, 59)), kNone);
    const Events alert = {arming::Notify{
        "ISS (ZARYA) dans 5 min",
        "AOS 12:00:00 UTC, élévation max 44°, 437.550 MHz. Passage armé : réception automatique.", std::nullopt}};
    const Events announced = frame(utc(11, 55, 0));
    EXPECT_EQ(announced, alert);
    // One millisecond before the start window, which opens 60 s ahead of AOS. The alert alone must
    // not have touched the profile.
    EXPECT_EQ(frame(utc(11, 58, 59) + 999ms), kNone);
    expect_user_values();

    // The first check inside the window starts the pass.
    const Events started = frame(utc(11, 59, 0));
    EXPECT_EQ(started, start_events(kIssHz));
    EXPECT_EQ(state.status, "En cours : ISS (ZARYA)");
    EXPECT_EQ(profile.satellite_id, kIss);
    EXPECT_EQ(profile.doppler_nominal, kIssHz);
    EXPECT_TRUE(profile.doppler_auto);
    EXPECT_TRUE(profile.pass_record);
    // While a pass runs, the four profile fields carry its values and the user's own are kept in
    // the state, to be put back at the end.
    const auto held = arming::held_values(state);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->satellite_id, kUserSatellite);
    EXPECT_EQ(held->doppler_nominal, kUserNominal);
    EXPECT_FALSE(held->doppler_auto);
    EXPECT_FALSE(held->pass_record);
    EXPECT_EQ(arming::running_name(state), "ISS (ZARYA)");

    listening = true;  // the shell started reception
    EXPECT_EQ(frame(utc(11, 59, 1)), kNone);
    EXPECT_EQ(frame(c.end - 1s), kNone);
    // The event carries the nominal frequency and whether the receiver was asked to start for this
    // pass. It comes in the first check at or after the end, not one second before.
    const Events ended = {arming::PassEnded{kIssHz, true}};
    EXPECT_EQ(frame(c.end), ended);

    // The shell ends the pass in the same frame.
    const auto summary = arming::summarise_last_armed_pass(state, profile);
    // PassEnded by itself restores nothing. The pass stays in `running` until this call, which
    // builds the summary, gives the user's values back and clears the running pass.
    ASSERT_TRUE(summary);
    EXPECT_EQ(*summary,
              (arming::PassSummary{
                  "Fin de passage ISS (ZARYA)", "0 image(s) reçue(s) dont 0 complète(s), élévation max 44°.", {}}));
    EXPECT_EQ(state.status, "Dernier passage armé : ISS (ZARYA)");
    expect_user_values();
    EXPECT_FALSE(arming::held_values(state));
    EXPECT_FALSE(arming::running_name(state));
    // Ending twice is harmless to the profile: with no pass running there is no summary. The
    // following frame shows that the finished pass is not taken up again.
    EXPECT_FALSE(arming::summarise_last_armed_pass(state, profile)) << "plus rien ne tourne";
    EXPECT_EQ(frame(c.end + 1s), kNone);
  }
}

TEST_F(Arming, TicksOncePerSecond) {
  computed({iss_row(utc(12, 0, 0), utc(12, 10, 0))});
  // Otherwise the frame at 11:58:59, 61 s before AOS, would bring the alert.
  profile.alerts = false;
  // Frames 400 ms apart: the window opens at 11:59:00 but only a whole second after the last check
  // looks at it.
  EXPECT_EQ(frame(utc(11, 58, 59), 1000ms), kNone);
  EXPECT_EQ(frame(utc(11, 59, 0), 400ms), kNone);
  EXPECT_EQ(frame(utc(11, 59, 0) + 400ms, 400ms), kNone);
  // The last check was at 11:58:59. The frames after it are 400, 800 and 1200 ms later on the
  // monotonic clock, so only the third reaches a whole second and sees the open window.
  EXPECT_EQ(frame(utc(11, 59, 0) + 800ms, 400ms), start_events(kIssHz));
}

TEST_F(Arming, ReceiverAndAudioInputAtTheStart) {
  struct Case {
    const char* name;
    bool listening, transmitting;
    std::string input;
    // If something was listening or transmitting at the start, the request is put off to a later
    // check. With no input chosen it is not made, and the journal line is not repeated.
    Events later;  // what the next check asks once nothing listens nor transmits
  } cases[] = {
      {"rien n’écoute", false, false, "Entrée RX", {}},
      {"déjà à l’écoute", true, false, "Entrée RX", {arming::StartReceiver{}}},
      {"émission en cours", false, true, "Entrée RX", {arming::StartReceiver{}}},
      {"aucune entrée", false, false, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    profile.alerts = false;
    profile.input = c.input;
    computed({iss_row(utc(12, 0, 0), utc(12, 10, 0))});
    listening = c.listening;
    transmitting = c.transmitting;
    Events expected = start_events(kIssHz);
    const bool starts = !c.listening && !c.transmitting && !c.input.empty();
    // Index 1 is StartReceiver. Retune and the journal line are expected in all four rows.
    if (!starts) expected.erase(expected.begin() + 1);
    if (c.input.empty())
      expected.emplace_back(std::in_place_type<arming::Journal>,
                            "Passage armé : aucune entrée audio RX choisie dans Radio & audio.");
    const Events first = frame(utc(11, 59, 0));
    EXPECT_EQ(first, expected);
    EXPECT_EQ(state.running->receiver_started, starts);

    // In the first row this means the receiver is silent although it was asked for. The request is
    // still not repeated, because `receiver_started` is already set.
    listening = transmitting = false;
    EXPECT_EQ(frame(utc(11, 59, 1)), c.later);
    // True when the receiver was asked for at the start or at the later check, so the shell can
    // tell a reception the pass opened from one it did not.
    const Events ended = {arming::PassEnded{kIssHz, starts || !c.later.empty()}};
    EXPECT_EQ(frame(utc(12, 10, 0)), ended);
  }
}

TEST_F(Arming, PendingRetuneIsAskedAgainWhileThePassRuns) {
  profile.alerts = false;
  computed({iss_row(utc(12, 0, 0), utc(12, 10, 0))});
  EXPECT_EQ(frame(utc(11, 59, 0)), start_events(kIssHz));
  listening = true;
  // Written by the test in the shell's place. The next check turns it into one Retune and forgets
  // it, hence the silence in the frame after.
  state.pending_retune_hz = 437'559'870;  // the shell could not send it yet
  const Events again = {arming::Retune{437'559'870}};
  EXPECT_EQ(frame(utc(11, 59, 1)), again);
  EXPECT_EQ(frame(utc(11, 59, 2)), kNone);
  // Set again so that the end of the pass has a waiting frequency to drop.
  state.pending_retune_hz = 437'550'000;
  (void)arming::summarise_last_armed_pass(state, profile);
  EXPECT_FALSE(state.pending_retune_hz) << "une fin de passage l’oublie";
}

TEST_F(Arming, StoppedPassIsNotStartedAgainAndTheUsersValuesComeBack) {
  profile.alerts = false;
  profile.doppler_auto = true;  // the user's own switch is on: it stays on afterwards
  computed({iss_row(utc(12, 0, 0), utc(12, 10, 0))});
  EXPECT_EQ(frame(utc(11, 59, 0)), start_events(kIssHz));
  listening = true;
  // One second before the stop, well inside the pass, nothing more is asked.
  EXPECT_EQ(frame(utc(12, 4, 59)), kNone);

  // "Arrêter le passage armé" at 12:05: the shell ends it as at its end.
  ASSERT_TRUE(arming::summarise_last_armed_pass(state, profile));
  EXPECT_EQ(profile.satellite_id, kUserSatellite);
  EXPECT_EQ(profile.doppler_nominal, kUserNominal);
  EXPECT_TRUE(profile.doppler_auto);
  EXPECT_FALSE(profile.pass_record);
  listening = false;
  // The pass is still in the list, its satellite still on automatic and its window open until
  // 12:10:00. Only the memory of having run it keeps these checks from starting it again.
  for (auto t = utc(12, 5, 1); t < utc(12, 10, 0); t += 30s) EXPECT_EQ(frame(t), kNone);
  EXPECT_FALSE(state.running);
  EXPECT_EQ(profile.satellite_id, kUserSatellite);
}

TEST_F(Arming, AutoSwitchedOffMidPassKeepsItRunning) {
  profile.alerts = false;
  computed({iss_row(utc(12, 0, 0), utc(12, 10, 0))});
  EXPECT_EQ(frame(utc(11, 59, 0)), start_events(kIssHz));
  listening = true;
  profile.arm_satellites[0].auto_arm = false;  // the list is computed again; the pass goes on
  EXPECT_EQ(frame(utc(12, 1, 0)), kNone);
  // Changing the list changes the inputs, so a new job starts at once and the old list is emptied.
  // It stays unanswered here, which leaves the running pass to live on its own copy: it still ends
  // at its LOS of 12:10:00.
  EXPECT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(state.armed_passes.empty());
  EXPECT_EQ(frame(utc(12, 9, 59)), kNone);
  const Events ended = {arming::PassEnded{kIssHz, true}};
  EXPECT_EQ(frame(utc(12, 10, 0)), ended);
}

TEST_F(Arming, TwoSatellitesAtTheSameMinute) {
  struct Case {
    const char* name;
    // The first pass occupies the receiver until 12:10:00. At 12:10:01 a second pass lasting until
    // 12:12:00 can still start late, while one that ended at 12:09:30 is given up.
    core::TimePoint second_los;
    bool second_starts;
  } cases[] = {
      {"fenêtre encore ouverte", utc(12, 12, 0), true},
      {"fenêtre déjà fermée", utc(12, 9, 30), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    profile.alerts = false;
    profile.arm_satellites.push_back({kAo91, "AO-91", kAo91Hz, true});
    // Equal AOS: the list's order decides.
    computed({iss_row(utc(12, 0, 0), utc(12, 10, 0)), row("AO-91", kAo91, kAo91Hz, utc(12, 0, 0), c.second_los)});
    EXPECT_EQ(frame(utc(11, 59, 0)), start_events(kIssHz));
    listening = true;
    EXPECT_EQ(frame(utc(11, 59, 30)), kNone) << "la seconde attend";
    const Events ended = {arming::PassEnded{kIssHz, true}};
    EXPECT_EQ(frame(utc(12, 10, 0)), ended);
    // The second pass can only start once the first has been ended here, since one armed pass runs
    // at a time.
    ASSERT_TRUE(arming::summarise_last_armed_pass(state, profile));
    listening = false;
    const Events next = frame(utc(12, 10, 1));
    // A late start still announces the predicted AOS of 12:00:00, not the moment it really began.
    EXPECT_EQ(next, c.second_starts ? start_events(kAo91Hz, "AO-91", "12:00:00", 44) : kNone);
    EXPECT_EQ(arming::running_name(state).value_or("-"), c.second_starts ? "AO-91" : "-");
  }
}

TEST_F(Arming, AlertOnceWithTheMinutesRoundedUp) {
  profile.arm_lead_s = 10;  // no start in the way of the alert
  struct Case {
    std::chrono::seconds before_aos;
    // Minutes are rounded up: 241 s gives 5, 240 s gives 4, 61 s gives 2, and 11 s still gives 1.
    // At 301 s it is too early for an alert.
    const char* title;  // empty: no alert
  } cases[] = {
      {301s, ""},
      {300s, "ISS (ZARYA) dans 5 min"},
      {241s, "ISS (ZARYA) dans 5 min"},
      {240s, "ISS (ZARYA) dans 4 min"},
      {61s, "ISS (ZARYA) dans 2 min"},
      {60s, "ISS (ZARYA) dans 1 min"},
      {11s, "ISS (ZARYA) dans 1 min"},
  };
  const auto aos = utc(12, 0, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before_aos.count());
    SetUp();
    // SetUp has just replaced the profile, so the short lead has to be set again. With the usual
    // 60 s, the rows at 60 s and 11 s would also contain the start events.
    profile.arm_lead_s = 10;
    computed({iss_row(aos, utc(12, 10, 0))});
    const Events first = frame(aos - c.before_aos);
    if (*c.title == 0) {
      EXPECT_EQ(first, kNone);
      continue;
    }
    // The loop below stops short of AOS - 10 s, where the start would add events of its own. For
    // the row at 11 s it therefore makes no pass at all.
    ASSERT_EQ(first.size(), 1u) << ::testing::PrintToString(first);
    EXPECT_EQ(std::get<arming::Notify>(first[0]).title, c.title);
    // Announced once.
    for (auto t = aos - c.before_aos + 1s; t < aos - 10s; t += 1s) ASSERT_EQ(frame(t), kNone);
  }
}

TEST_F(Arming, WhatIsAlertedAndStarted) {
  // Rows in AOS order: an automatic one, one of a listed satellite that is not automatic.
  profile.arm_satellites.push_back({kAo91, "AO-91", kAo91Hz, false});
  const auto ao91 = row("AO-91", kAo91, kAo91Hz, utc(12, 0, 0), utc(12, 8, 0), 21.4);
  const auto iss = iss_row(utc(12, 30, 0), utc(12, 40, 0));
  // AO-91 is listed but not automatic. Its row is in the computed list all the same, which is what
  // lets it be armed for a single pass.
  computed({ao91, iss});
  EXPECT_EQ(frame(utc(11, 56, 0)), kNone) << "AO-91 n’est pas armé";
  // 60 s before AOS an armed pass would start here. Being in the list is not enough.
  EXPECT_EQ(frame(utc(11, 59, 0)), kNone);

  // "Armer le prochain passage" on AO-91: alerted at the next check, then started.
  state.armed_once = ao91.identity();
  const Events alert = {arming::Notify{
      "AO-91 dans 1 min", "AOS 12:00:00 UTC, élévation max 21°, 145.960 MHz. Passage armé : réception automatique.",
      std::nullopt}};
  // Armed only 59 s ahead, the pass is inside both the alert and the start window. One check gives
  // both, alert first: 59 s rounds up to 1 minute and 21.4° is shown as 21°.
  const Events both = [&] {
    Events e = alert;
    for (auto& s : start_events(kAo91Hz, "AO-91", "12:00:00", 21)) e.push_back(s);
    return e;
  }();
  const Events first = frame(utc(11, 59, 1));
  EXPECT_EQ(first, both);
  EXPECT_TRUE(arming::summarise_last_armed_pass(state, profile));
  EXPECT_FALSE(state.armed_once) << "la fin du passage le désarme";

  // Alerts off: nothing announced, the pass still starts.
  profile.alerts = false;
  // 300 s before the ISS rises, the moment its alert would be due.
  EXPECT_EQ(frame(utc(12, 25, 0)), kNone);
  EXPECT_EQ(frame(utc(12, 29, 0)), start_events(kIssHz, "ISS (ZARYA)", "12:30:00"));
}

TEST_F(Arming, PicturesAndTheBestOne) {
  struct Case {
    const char* name;
    // A complete picture beats an incomplete one even with fewer lines: "a" and "c" at 256 win
    // over "b" at 300. Between equals the later one wins, so "c". With none complete, more lines
    // win: 200 over 180. Pictures of another satellite are neither counted nor chosen.
    std::vector<std::pair<std::uint64_t, arming::PassPicture>> pictures;
    std::string body;
    std::optional<std::string> best;
  } cases[] = {
      {"aucune", {}, "0 image(s) reçue(s) dont 0 complète(s), élévation max 44°.", std::nullopt},
      {"trois",
       {{kIss, {"a", 256, true}}, {kIss, {"b", 300, false}}, {kIss, {"c", 256, true}}},
       "3 image(s) reçue(s) dont 2 complète(s), élévation max 44°.",
       "c"},
      {"une d’un autre satellite",
       {{kIss, {"a", 120, false}}, {kAo91, {"autre", 256, true}}},
       "1 image(s) reçue(s) dont 0 complète(s), élévation max 44°.",
       "a"},
      {"plus de lignes",
       {{kIss, {"a", 200, false}}, {kIss, {"b", 180, false}}},
       "2 image(s) reçue(s) dont 0 complète(s), élévation max 44°.",
       "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    profile.alerts = false;
    computed({iss_row(utc(12, 0, 0), utc(12, 10, 0))});
    arming::record_pass_image(state, kIss, {"avant", 256, true});  // nothing runs yet: dropped
    EXPECT_EQ(frame(utc(11, 59, 0)), start_events(kIssHz));
    for (const auto& [norad, picture] : c.pictures) arming::record_pass_image(state, norad, picture);
    const auto summary = arming::summarise_last_armed_pass(state, profile);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->body, c.body);
    EXPECT_EQ(summary->picture, c.best);
  }
}

TEST_F(Arming, ObservedElevationRaisesTheMaximum) {
  profile.alerts = false;
  computed({iss_row(utc(12, 0, 0), utc(12, 10, 0))});
  EXPECT_EQ(frame(utc(11, 59, 0)), start_events(kIssHz));
  listening = true;
  struct Step {
    double elevation;
    // From the predicted 43.6, the first step raises the maximum to 61.7. NaN is ignored, 12.0
    // does not lower it, and 80.0 does not count because the profile then follows a satellite
    // other than the pass's. The summary rounds 61.7 to 62.
    std::uint64_t satellite;
  } steps[] = {{61.7, kIss}, {std::numeric_limits<double>::quiet_NaN(), kIss}, {12.0, kIss}, {80.0, kUserSatellite}};
  auto t = utc(12, 0, 0);
  for (const auto& s : steps) {
    tracking.look_angles = orbit::LookAngles{};
    tracking.look_angles->elevation = s.elevation;
    profile.satellite_id = s.satellite;  // the last one: the user followed another satellite
    EXPECT_EQ(frame(t += 1s), kNone);
  }
  EXPECT_DOUBLE_EQ(state.running->max_elevation, 61.7);
  EXPECT_EQ(arming::summarise_last_armed_pass(state, profile)->body,
            "0 image(s) reçue(s) dont 0 complète(s), élévation max 62°.");
}

TEST_F(Arming, RecomputesEvery600sOrWhenAnInputChanges) {
  computed({iss_row(utc(12, 0, 0), utc(12, 10, 0))});
  // The computation began in the first frame of `computed` and its answer was taken 1 s later. 1 +
  // 598 = 599 s is too early and the next frame makes 600 s, so the delay runs from the start of
  // the computation, on the monotonic clock: UTC has moved only 3 s.
  EXPECT_EQ(frame(utc(11, 50, 2), 598'000ms), kNone);
  EXPECT_TRUE(jobs.empty());
  EXPECT_EQ(frame(utc(11, 50, 3), 1000ms), kNone);
  ASSERT_EQ(jobs.size(), 1u) << "600 s après le dernier calcul";
  answer({});
  frame(utc(11, 50, 4));

  // The text that identifies what a list was computed from. A job carries it and the answer brings
  // it back.
  const std::string before = state.inputs;
  struct Change {
    const char* name;
    // The changes pile up on the same profile, one after the other. Each must by itself cause a
    // recomputation after only a second or so, down to a single newline added to the orbital data.
    std::function<void(station::Station&)> apply;
  } changes[] = {
      {"fréquence", [](station::Station& p) { p.arm_satellites[0].frequency += 10'000; }},
      {"nom", [](station::Station& p) { p.arm_satellites[0].name = "ISS"; }},
      {"auto", [](station::Station& p) { p.arm_satellites[0].auto_arm = false; }},
      {"satellite ajouté", [](station::Station& p) { p.arm_satellites.push_back({kAo91, "AO-91", kAo91Hz, true}); }},
      {"locator", [](station::Station& p) { p.locator = "JN19"; }},
      {"seuil", [](station::Station& p) { p.set_min_elevation(15.0f); }},
      {"taille du catalogue", [](station::Station& p) { p.orbital_data += "\n"; }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    // Filled by hand, because the empty answers leave nothing behind to see being emptied.
    state.armed_passes = {iss_row(utc(12, 0, 0), utc(12, 10, 0))};
    c.apply(profile);
    frame(utc(11, 51, 0));
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(state.armed_passes.empty());
    EXPECT_EQ(jobs[0].inputs, state.inputs);
    answer({});
    frame(utc(11, 51, 1));
  }
  EXPECT_EQ(jobs.size(), 0u);
  EXPECT_NE(state.inputs, before);

  // Without a valid locator the list is emptied and nothing is computed.
  state.armed_passes = {iss_row(utc(12, 0, 0), utc(12, 10, 0))};
  // Letters of a locator's first pair go from A to R, so "ZZ" is not valid. The hour added below
  // makes a computation due, which shows that it is the locator that prevents it.
  profile.locator = "ZZ99";
  frame(utc(11, 52, 0), 3600'000ms);
  EXPECT_TRUE(state.armed_passes.empty());
  EXPECT_TRUE(jobs.empty());
}

TEST_F(Arming, ThresholdChangeDuringAComputation) {
  frame(utc(11, 50, 0));
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].threshold, 10.0);
  profile.set_min_elevation(15.0f);
  // The inputs no longer match those of the running job, but no second one starts beside it.
  frame(utc(11, 50, 1));
  EXPECT_EQ(jobs.size(), 1u) << "un seul calcul à la fois";

  // The older answer arrives: ignored, and the new computation starts in the frame that takes it.
  answer({iss_row(utc(12, 0, 0), utc(12, 10, 0))});
  // Only 10 ms later: the channel is looked at in each of these frames, not just at the
  // once-a-second check. The answer still carries the inputs of the 10° threshold and is dropped
  // for that reason.
  frame(utc(11, 50, 2), 10ms);
  EXPECT_TRUE(state.armed_passes.empty());
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].threshold, 15.0);
  answer({iss_row(utc(12, 0, 5), utc(12, 9, 0))});
  frame(utc(11, 50, 3), 10ms);
  ASSERT_EQ(state.armed_passes.size(), 1u);
  // The AOS five seconds later tells the new list from the ignored one.
  EXPECT_EQ(state.armed_passes[0].pass.aos, utc(12, 0, 5));
}

TEST_F(Arming, FailedOrLostComputation) {
  computed({iss_row(utc(12, 0, 0), utc(12, 10, 0))});
  frame(utc(11, 51, 0), 600'000ms);
  ASSERT_EQ(jobs.size(), 1u);
  // The failure carries the current inputs, so it is taken as the answer: it sets the status but
  // does not replace the list.
  jobs[0].sender.send({jobs[0].inputs, core::fail("Propagation impossible")});
  jobs.clear();
  frame(utc(11, 51, 1), 10ms);
  EXPECT_EQ(state.status, "Calcul des passages armés : Propagation impossible");
  EXPECT_EQ(state.armed_passes.size(), 1u) << "la liste précédente reste";
  EXPECT_FALSE(state.receiver);

  // A worker gone without a word: the computation is over, the next one 600 s later.
  frame(utc(11, 52, 0), 600'000ms);
  ASSERT_EQ(jobs.size(), 1u);
  // Destroys the job and its sender with no message sent, so the frame finds a closed and empty
  // channel.
  jobs.clear();
  frame(utc(11, 52, 1), 10ms);
  EXPECT_FALSE(state.receiver);
  EXPECT_EQ(state.armed_passes.size(), 1u);

  // A worker that cannot start.
  state.start_worker = [](arming::ArmedPassJob) -> core::Status { return core::fail("Tâche impossible à lancer : x"); };
  frame(utc(11, 53, 0), 600'000ms);
  EXPECT_EQ(state.status, "Calcul des passages armés : Tâche impossible à lancer : x");
  // A receiver left behind here would pass for a running computation and block the following ones.
  EXPECT_FALSE(state.receiver);
}

// F4: a recomputation moves the AOS from 11:59:58 to 12:00:03, across a minute boundary.
TEST_F(Arming, SamePassAfterARecomputationMovesItsAos) {
  // Leaves `armed_once` as the only thing arming this pass.
  profile.arm_satellites[0].auto_arm = false;
  const auto first = iss_row(utc(11, 59, 58), utc(12, 10, 0));
  const auto moved = iss_row(utc(12, 0, 3), utc(12, 10, 4));
  computed({first});
  state.armed_once = first.identity();  // "Armer le prochain passage"

  const Events alerted = frame(utc(11, 54, 59));
  ASSERT_EQ(alerted.size(), 1u) << ::testing::PrintToString(alerted);
  EXPECT_EQ(std::get<arming::Notify>(alerted[0]).title, "ISS (ZARYA) dans 5 min");

  // 600 s on the monotonic clock bring the recomputation. In UTC it is still 58 s before the start
  // window of the old AOS opens.
  frame(utc(11, 58, 0), 600'000ms);
  answer({moved});
  EXPECT_EQ(frame(utc(11, 58, 1)), kNone) << "déjà annoncé";
  ASSERT_EQ(state.armed_passes.size(), 1u);
  EXPECT_TRUE(arming::is_armed(state, state.armed_passes[0], profile)) << "toujours armé";
  // The new AOS counts: the old window opened at 11:58:58, but 11:59:02 is still 61 s before
  // 12:00:03. The start comes one second later.
  EXPECT_EQ(frame(utc(11, 59, 2)), kNone);
  EXPECT_EQ(frame(utc(11, 59, 3)), start_events(kIssHz, "ISS (ZARYA)", "12:00:03"));
  listening = true;

  // Stopped by the user; then every pass of the satellite is armed and the AOS moves back: this one
  // is not started again.
  EXPECT_TRUE(arming::summarise_last_armed_pass(state, profile));
  EXPECT_FALSE(state.armed_once);
  listening = false;
  profile.arm_satellites[0].auto_arm = true;
  // Switching the satellite to automatic changes the inputs, so a job is waiting for the answer
  // below.
  EXPECT_EQ(frame(utc(12, 1, 0)), kNone);
  answer({first});
  // The first of these frames takes the list with AOS 11:59:58. It is 5 s from the pass that ran
  // at 12:00:03, so it counts as the same one and stays stopped.
  for (auto t = utc(12, 1, 1); t < utc(12, 10, 0); t += 20s) EXPECT_EQ(frame(t), kNone);
}

TEST_F(Arming, JobsFromTheCatalogue) {
  auto catalogue = tracking::parse_catalogue(test_support::iss_catalogue(utc(0, 0, 0)));
  ASSERT_TRUE(catalogue);
  tracking.catalogue = std::move(*catalogue);
  // A satellite without elements is left out of the job. It does not make the computation fail.
  profile.arm_satellites.push_back({kAo91, "AO-91", kAo91Hz, true});  // not in the catalogue
  struct Case {
    const char* name;
    core::TimePoint now;
    // Elements may be up to 14 days from now, limit included, in either direction. One second more
    // drops the satellite, even when the elements lie in the future.
    std::size_t satellites;
  } cases[] = {
      {"éléments frais", utc(12, 0, 0), 1},
      {"14 jours", utc(0, 0, 0) + 14 * 24h, 1},
      {"14 jours et 1 s", utc(0, 0, 0) + 14 * 24h + 1s, 0},
      {"14 jours avant", utc(0, 0, 0) - 14 * 24h - 1s, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jobs.clear();
    // The inputs do not change between rows. The hour on the monotonic clock is what makes a
    // computation due each time.
    frame(c.now, 3600'000ms);
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(jobs[0].satellites.size(), c.satellites);
    EXPECT_EQ(jobs[0].start, c.now);
    EXPECT_FLOAT_EQ(static_cast<float>(jobs[0].latitude), tracking::locator_to_lat_lon("JN18DU")->first);
    if (c.satellites) {
      EXPECT_EQ(jobs[0].satellites[0].name, "ISS (ZARYA)");
      EXPECT_EQ(jobs[0].satellites[0].frequency, kIssHz);
      EXPECT_EQ(jobs[0].satellites[0].elements, tracking.catalogue[0].elements);
    }
    // An empty job list still runs, and answers an empty list.
    auto job = std::move(jobs[0]);
    jobs.clear();
    // The real worker, run here on the test's thread, so its answer is already waiting when the
    // next frame looks.
    arming::predict_armed_passes_worker(std::move(job));
    frame(c.now + 1s, 10ms);
    EXPECT_EQ(state.armed_passes.empty(), c.satellites == 0);
  }
}

TEST(ArmedPassWorker, RowsInAosOrderOrTheFirstFailure) {
  const auto epoch = utc(0, 0, 0);
  auto iss = tracking::parse_catalogue(test_support::iss_catalogue(epoch));
  ASSERT_TRUE(iss);
  const auto paris = *tracking::locator_to_lat_lon("JN18DU");
  // Runs the worker to its end and hands back its single message. The sender was moved into the
  // job, so once the worker has returned the channel must be disconnected, which is checked along
  // with the returned inputs.
  auto run = [&](std::vector<arming::ArmedSatelliteJob> satellites) {
    auto [sender, receiver] = core::make_channel<arming::ArmedPassMessage>(1);
    arming::predict_armed_passes_worker(
        {std::move(sender), std::move(satellites), "entrées", 10.0, epoch, paris.first, paris.second});
    auto message = receiver.try_recv();
    EXPECT_TRUE(receiver.is_disconnected());
    if (!message) return core::Result<std::vector<arming::ArmedPass>>(core::fail("aucun message"));
    EXPECT_EQ(message->inputs, "entrées");
    return std::move(message->passes);
  };
  const auto& elements = iss->front().elements;
  // The same satellite twice under two names: equal AOS keep the job order.
  auto rows = run({{"premier", kIss, kIssHz, true, elements}, {"second", 99999, kAo91Hz, false, elements}});
  ASSERT_TRUE(rows);
  // Four rows mean at least two passes per satellite. With one each, the order by AOS would not be
  // tested.
  ASSERT_GE(rows->size(), 4u);
  const auto alone = orbit::predict_passes(iss->front(), epoch, paris.first, paris.second, 10.0);
  ASSERT_TRUE(alone);
  ASSERT_EQ(rows->size(), 2 * alone->size());
  // Each pass gives two neighbouring rows: 0 and 1 are the first pass for "premier" then "second",
  // 2 and 3 the next pass. Hence `i / 2` for the pass and `i % 2` for the satellite.
  for (std::size_t i = 0; i < rows->size(); ++i) {
    SCOPED_TRACE(i);
    const auto& r = (*rows)[i];
    EXPECT_EQ(r.pass.aos, (*alone)[i / 2].aos);
    EXPECT_EQ(r.name, i % 2 ? "second" : "premier");
    EXPECT_EQ(r.norad, i % 2 ? 99999u : kIss);
    EXPECT_EQ(r.frequency, i % 2 ? kAo91Hz : kIssHz);
  }

  auto broken = elements;
  // An eccentricity of 1 or more is not a closed orbit. One satellite that cannot be propagated
  // makes the whole answer a failure, with no rows from the good one.
  broken.eccentricity = 1.5;
  auto failed = run({{"premier", kIss, kIssHz, true, elements}, {"cassé", 1, 1, true, broken}});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("eccentricity"), std::string::npos) << failed.error();
}

// The real tracking state fed a catalogue made here, the real worker, the test's clocks: the pass
// is computed, armed, started and ended with the same events as the prepared lists.
TEST_F(Arming, RealTrackingStateAndWorker) {
  const auto epoch = utc(0, 0, 0);
  profile.orbital_data = test_support::iss_catalogue(epoch);
  const auto paris = *tracking::locator_to_lat_lon("JN18DU");
  const auto satellite = tracking::parse_catalogue(profile.orbital_data)->front();
  const auto passes = orbit::predict_passes(satellite, epoch, paris.first, paris.second, 10.0);
  ASSERT_TRUE(passes);
  std::optional<orbit::PredictedPass> pass;
  // Takes a pass with a real rise and a predicted LOS, since the steps below are counted from
  // both.
  for (const auto& p : *passes)
    if (!p.started_above && p.los && p.max_elevation > 20) {
      pass = p;
      break;
    }
  ASSERT_TRUE(pass);

  // The satellite rises 70 s after the test's "now"; the real pass worker is not wanted here.
  times->utc = pass->aos - 70s;
  tracking = tracking::new_tracking_state(profile, clock);
  // Accepts the tracking's own pass job and drops it, so that no second thread runs beside the
  // arming worker.
  tracking.start_pass_worker = [](tracking::PassJob) { return core::Status{}; };
  state = arming::new_arming_state(clock);
  profile.alerts = false;

  auto step = [&](core::TimePoint at, std::chrono::milliseconds mono = 1000ms) {
    times->mono += mono;
    times->utc = at;
    // Tracking goes first, so that the armed pass sees the look angles of this same instant.
    tracking::update_tracking(tracking, profile);
    return arming::update_armed_passes(state, tracking, profile, listening, transmitting);
  };
  EXPECT_EQ(step(pass->aos - 70s), kNone);
  ASSERT_TRUE(state.receiver) << "le calcul tourne sur son fil";
  // Waits up to 2000 × 5 ms = 10 s of real time. Both test clocks stand still meanwhile, so only
  // the arrival of the answer can change anything.
  for (int i = 0; i < 2000 && state.receiver; ++i) {
    EXPECT_EQ(step(pass->aos - 70s, 0ms), kNone);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(state.receiver) << state.status;
  ASSERT_FALSE(state.armed_passes.empty()) << state.status;
  const auto& first = state.armed_passes.front();
  EXPECT_EQ(first.identity(), (arming::PassIdentity{kIss, pass->aos}));

  EXPECT_EQ(step(pass->aos - 61s), kNone);
  // Doppler at AOS, as the satellite is still below the horizon.
  const auto at_aos = *orbit::look_angles(satellite, pass->aos, paris.first, paris.second);
  const double f0 = static_cast<double>(kIssHz);
  // The Doppler shift is -range_rate × f0 / c, rounded to 10 Hz. An approach at 6000 m/s has a
  // negative rate: 437'550'000 + 8757 = 437'558'757 Hz, which becomes 437'558'760.
  const auto f = static_cast<std::uint64_t>(std::round((f0 - at_aos.range_rate * f0 / 299'792'458.0) / 10.0) * 10.0);
  EXPECT_GT(f, kIssHz) << "il approche";
  const auto aos_text = core::format_time(core::to_utc(pass->aos), "%H:%M:%S");
  const Events started = step(pass->aos - 60s);
  EXPECT_EQ(started, start_events(f, "ISS (ZARYA)", aos_text, static_cast<int>(std::llround(pass->max_elevation))));
  EXPECT_EQ(profile.satellite_id, kIss);
  listening = true;

  // Tracking follows the armed satellite; the observed maximum joins the predicted one.
  double observed = pass->max_elevation;
  auto t = pass->aos - 60s;
  Events ended;
  // Any event ends the loop, so an unexpected one in mid-pass fails the comparison below. The 5 s
  // margin after LOS keeps a missing end from looping forever.
  while (ended.empty() && t < *pass->los + 5s) {
    ended = step(t += 1s);
    ASSERT_TRUE(tracking.look_angles);
    observed = std::max(observed, tracking.look_angles->elevation);
    // `t` starts at AOS - 60 s and moves by whole seconds, so it meets this instant exactly once.
    if (t == pass->aos + 60s) arming::record_pass_image(state, kIss, {"20260307-120000-1", 256, true});
  }
  // The end reports the nominal frequency, not the shifted one the start tuned to.
  EXPECT_EQ(ended, (Events{arming::PassEnded{kIssHz, true}}));
  EXPECT_GE(t, *pass->los);
  EXPECT_LT(t, *pass->los + 1s);
  const auto summary = arming::summarise_last_armed_pass(state, profile);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->body,
            fmt::format("1 image(s) reçue(s) dont 1 complète(s), élévation max {}°.", std::llround(observed)));
  EXPECT_EQ(summary->picture, "20260307-120000-1");
  expect_user_values();
}

// A worker that answers and ends while the frames look at its channel: the answer is always taken.
TEST_F(Arming, AnswerJustBeforeTheWorkerEndsIsTaken) {
  state.start_worker = [](arming::ArmedPassJob job) {
    // The sender lives in the closure and goes away right after the send. A frame may thus see an
    // empty channel, then find it disconnected, with the answer sent in between; giving up on the
    // disconnection alone would lose it.
    return core::spawn_detached([job = std::move(job)]() mutable {
      (void)job.sender.send({job.inputs, std::vector<arming::ArmedPass>{iss_row(utc(12, 0, 0), utc(12, 10, 0))}});
    });
  };
  int lost = 0;
  // The outcome depends on thread timing, so one round proves little.
  for (int i = 0; i < 3000; ++i) {
    state.armed_passes.clear();
    // Moves the last computation an hour back, which makes a new one due at once without touching
    // the clocks. The loop below then polls without sleeping, to hit the moment when the worker
    // ends.
    state.last_compute = times->mono - 3600s;
    (void)arming::update_armed_passes(state, tracking, profile, listening, transmitting);
    while (state.receiver) (void)arming::update_armed_passes(state, tracking, profile, listening, transmitting);
    if (state.armed_passes.empty()) ++lost;
  }
  EXPECT_EQ(lost, 0);
}

}  // namespace
