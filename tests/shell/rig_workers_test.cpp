// The rig and device workers, the automatic poll and the report handling through the application,
// with a fake clock and scripted rig operations: jobs run when the test says, reports are handled by
// the next frame.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "radio/rig_poll.hpp"
#include "radio/rig_state.hpp"
#include "shell/radio_steps.hpp"
#include "shell/station_app.hpp"

using namespace ui;

using namespace quelmar;
using namespace quelmar::main;
using namespace rig_state;
using namespace std::chrono_literals;

namespace {

// One recorded call of the scripted set_frequency. The defaulted comparison lets a test compare
// the whole list of calls, mode included, with an expected vector in a single EXPECT_EQ.
struct SetCall {
  std::uint64_t hz = 0;
  std::optional<rig::RigMode> mode;
  bool operator==(const SetCall&) const = default;
};

// Replaces the rig's threads and clock with members the tests control. A started worker only lands
// in jobs_; finish_jobs() runs it, and the next frame() handles the report it sent. A test can
// therefore stop between start, run and report and look at the flags at each stage.
class RigWorkers : public ::testing::Test {
 protected:
  RigWorkers() {
    RigOperations ops;
    ops.now = [this] { return now_; };
    // A refused spawn returns before the job is stored, so that job can never run later. An
    // accepted one waits in jobs_ and does nothing until finish_jobs().
    ops.spawn = [this](std::function<void()> job) -> core::Status {
      if (spawn_error_) return core::fail(*spawn_error_);
      jobs_.push_back(std::move(job));
      return {};
    };
    // Notes the fake time of each poll, failed ones included, then answers from the script. An
    // empty script stands for a silent rig. The last answer is never removed, so it repeats for as
    // long as the polls go on: a script of one reading describes a rig that always answers the
    // same.
    ops.connect_and_test = [this](const rig::RigLinkConfig&) -> core::Result<rig::RigReading> {
      polls_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_));
      if (poll_script_.empty()) return core::fail("Hamlib rigctld : pas de réponse");
      auto answer = poll_script_.front();
      if (poll_script_.size() > 1) poll_script_.pop_front();
      return answer;
    };
    ops.set_frequency = [this](const rig::RigLinkConfig&, std::uint64_t hz, std::optional<rig::RigMode> mode) {
      sets_.push_back({hz, mode});
      return set_answer_;
    };
    // An empty hz means the rig is only read; a value is a frequency to apply. Recording the
    // optional itself lets a test tell the two kinds of query apart.
    ops.query_frequency = [this](const rig::RigLinkConfig&, std::optional<std::uint64_t> hz) {
      queries_.push_back(hz);
      return query_answer_;
    };
    ops.detect_devices = [this] {
      ++detections_;
      return lists_;
    };
    app_.rig.results = make_rig_channel(std::move(ops));
    app_.station.backend = "Hamlib / rigctld";
    // Following is off unless a test turns it on, so no automatic poll mixes with the workers the
    // other tests count.
    app_.station.rig_follow = false;
    // A marker text: finding it again later proves that a step left the status line alone.
    app_.status.set("avant");
  }

  // One frame's rig steps: the poll (step 28), then the reports (step 32).
  void frame() {
    // The poll comes first, so a report handled in this frame can only influence the polling of
    // the next one. Tests that clear command_busy through a report need a second frame before they
    // see a poll start.
    poll_rig(app_, repaint_);
    take_rig_reports(app_, repaint_);
  }
  // The workers started so far finish (in the order they were started).
  void finish_jobs() {
    // The list is moved out before the loop so that a job started meanwhile goes into jobs_ and
    // waits for the next call, instead of growing the vector being walked. The clear() is needed
    // because a moved-from vector has no guaranteed content.
    auto jobs = std::move(jobs_);
    jobs_.clear();
    for (auto& job : jobs) job();
  }
  // Frames every 100 ms up to `until` (from the start), each followed by its workers' end.
  void run_until(std::chrono::milliseconds until) {
    // The bound is included and the clock steps once more after the last frame: run_until(2s)
    // leaves now_ at 2.1 s. The workers of that last frame have finished, but their reports still
    // wait for another frame().
    while (now_ - start_ <= until) {
      frame();
      finish_jobs();
      now_ += 100ms;
    }
  }
  static core::Result<rig::RigReading> reading(std::uint64_t hz, float db) { return rig::RigReading{hz, db}; }
  // A reading whose frequency succeeded while its S-meter part holds an error, unlike a failed
  // poll, where the whole result is an error.
  static core::Result<rig::RigReading> unread_smeter(std::uint64_t hz, const char* error) {
    rig::RigReading r;
    r.hz = hz;
    r.smeter = core::fail(error);
    return r;
  }
  // Poll times in tenths of a second: 2000 ms gives 20. The division loses nothing because
  // run_until moves the clock in steps of 100 ms.
  std::vector<long> poll_seconds_x10() const {
    std::vector<long> out;
    for (auto p : polls_) out.push_back(p.count() / 100);
    return out;
  }

  StationApp app_;
  RepaintHandle repaint_;
  SteadyClock::time_point start_ = SteadyClock::time_point() + 1000s;
  // Initialised from start_, so it must stay declared after it: members are initialised in
  // declaration order.
  SteadyClock::time_point now_ = start_;
  std::optional<std::string> spawn_error_;
  std::vector<std::function<void()>> jobs_;
  std::deque<core::Result<rig::RigReading>> poll_script_;
  std::vector<std::chrono::milliseconds> polls_;
  std::vector<SetCall> sets_;
  std::vector<std::optional<std::uint64_t>> queries_;
  // This answer and the next are fixed at 145.8 MHz whatever frequency is asked for; a test that
  // needs another result must assign it first.
  core::Result<rig::FrequencySet> set_answer_ = rig::FrequencySet{145800000, std::nullopt};
  core::Result<std::uint64_t> query_answer_ = std::uint64_t{145800000};
  DeviceLists lists_;
  int detections_ = 0;
};

// ---- The automatic poll ------------------------------------------------------------------------------

TEST_F(RigWorkers, SilentRigIsPolledAtZeroTwoFourThenEveryTenSeconds) {
  app_.station.rig_follow = true;
  run_until(40s);
  // The first three polls are 2 s apart; after the third failure the gap becomes 10 s, hence 4 s,
  // 14 s, 24 s and 34 s. The next would fall at 44 s, past the end of the run. Gaps count from the
  // start of a poll, not from its report, which is handled one frame later.
  EXPECT_EQ(poll_seconds_x10(), (std::vector<long>{0, 20, 40, 140, 240, 340}));
  EXPECT_EQ(app_.rig.poll.failures, 6u);
  EXPECT_EQ(app_.status.text(), "avant");  // a failed poll says nothing
  EXPECT_TRUE(app_.journal.empty());
}

TEST_F(RigWorkers, SuccessAfterFailuresGoesBackToTwoSeconds) {
  app_.station.rig_follow = true;
  poll_script_ = {core::fail("x"), core::fail("x"), core::fail("x"), reading(145800000, -12.0f)};
  run_until(19s);
  // The fourth poll, at 14 s, is the first to succeed. Its report resets the failure count, so the
  // following ones come at 16 s and 18 s instead of 24 s.
  EXPECT_EQ(poll_seconds_x10(), (std::vector<long>{0, 20, 40, 140, 160, 180}));
  EXPECT_EQ(app_.rig.poll.failures, 0u);
  EXPECT_EQ(app_.rig.poll.last_frequency, 145800000u);
  EXPECT_EQ(app_.rig.poll.last_smeter, -12.0f);
}

TEST_F(RigWorkers, NoPollWithoutFollowOrWithoutLinkAndThenAtOnce) {
  run_until(5s);
  EXPECT_TRUE(polls_.empty());
  app_.station.rig_follow = true;
  app_.station.host = "localhost";  // not an address: the poll stays silent and keeps trying
  run_until(8s);
  EXPECT_TRUE(polls_.empty());
  // An attempt refused for its address leaves no poll time behind. That is why the first frame
  // with a valid address starts a poll without waiting out an interval.
  EXPECT_FALSE(app_.rig.poll.last_poll);
  EXPECT_EQ(app_.status.text(), "avant");
  app_.station.host = "127.0.0.1";
  frame();
  EXPECT_EQ(polls_.size(), 0u);  // started, not yet run
  EXPECT_TRUE(app_.rig.poll.poll_in_flight);
  EXPECT_EQ(jobs_.size(), 1u);
}

TEST_F(RigWorkers, SmeterFailureKeepsTheFrequencyAndTheHistory) {
  app_.station.rig_follow = true;
  poll_script_ = {reading(145800000, -30.0f), unread_smeter(145810000, "STRENGTH refusé"), core::fail("coupé")};
  // Exactly one frame at time zero, which starts and runs the first poll; the separate frame()
  // after it handles the report. The same pair follows at 2 s and 4 s, one scripted answer each
  // time.
  run_until(0s);
  frame();
  ASSERT_EQ(app_.rig.poll.smeter_history.size(), 1u);
  EXPECT_EQ(app_.rig.poll.last_smeter, -30.0f);
  run_until(2s);
  frame();
  EXPECT_EQ(app_.rig.poll.last_frequency, 145810000u);
  EXPECT_EQ(app_.rig.poll.last_smeter_error, "STRENGTH refusé");
  EXPECT_FALSE(app_.rig.poll.last_smeter);
  // The unread S-meter adds no point to the history, so it still holds only the -30 dB of the
  // first poll.
  EXPECT_EQ(app_.rig.poll.smeter_history.size(), 1u);
  // A failed poll clears the value; the error of the last read frequency stays.
  run_until(4s);
  frame();
  EXPECT_EQ(app_.rig.poll.failures, 1u);
  EXPECT_EQ(app_.rig.poll.last_frequency, 145810000u);
  EXPECT_EQ(app_.rig.poll.last_smeter_error, "STRENGTH refusé");
}

TEST_F(RigWorkers, TheTwoHundredFirstReadingDropsTheOldest) {
  // Readings 0 to 200 make 201 for 200 places, so number 0 is dropped and the front is number 1,
  // taken at 1 s with 1 dB. The back is number 200, with 200 % 60 = 20 dB. The reports go straight
  // to the handler, without worker or channel.
  for (int i = 0; i < 201; ++i) {
    now_ = start_ + std::chrono::seconds(i);
    handle_rig_report(app_, repaint_, RigReport{RigReport::Poll{reading(14230000, static_cast<float>(i % 60))}});
  }
  const auto& history = app_.rig.poll.smeter_history;
  ASSERT_EQ(history.size(), 200u);
  EXPECT_EQ(history.front().at, start_ + 1s);
  EXPECT_EQ(history.front().db, 1.0f);
  EXPECT_EQ(history.back().at, start_ + 200s);
  EXPECT_EQ(history.back().db, 200 % 60);
}

// ---- Requests during a poll --------------------------------------------------------------------------

TEST_F(RigWorkers, FrequencyChangeWaitsForThePollAndGoesBeforeTheWantedQuery) {
  app_.station.rig_follow = true;
  poll_script_ = {reading(14230000, 0.0f)};
  frame();  // the poll starts
  ASSERT_TRUE(app_.rig.poll.poll_in_flight);

  start_rig_query(app_, repaint_, false, 0, false);  // a user query: remembered, no worker
  EXPECT_TRUE(app_.rig.poll.user_query_wanted);
  start_set_frequency(app_, repaint_, 14074000, rig::RigMode::Lsb);
  start_set_frequency(app_, repaint_, 145800000, rig::RigMode::Usb);  // replaces the first
  EXPECT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(app_.status.text(), "avant");
  // Waiting changes nothing in the station: its frequency moves only when the change really
  // starts, as checked after the poll's report.
  EXPECT_EQ(app_.station.frequency, 14230000u);

  finish_jobs();
  frame();  // the poll's report starts the change, not the query
  EXPECT_EQ(app_.status.text(), "Passage sur 145,800000 MHz USB…");
  EXPECT_EQ(app_.station.frequency, 145800000u);
  EXPECT_TRUE(app_.rig.poll.command_busy);
  EXPECT_TRUE(app_.rig.poll.user_query_wanted);
  // The waiting change is emptied as it starts; left in place, it could be sent again after a
  // later poll.
  EXPECT_FALSE(app_.rig.poll.pending_frequency);
  finish_jobs();
  EXPECT_EQ(sets_, (std::vector<SetCall>{{145800000, rig::RigMode::Usb}}));
  frame();
  EXPECT_EQ(app_.status.text(), "Poste sur 145,800000 MHz");
  EXPECT_EQ(app_.journal.lines().back(), "Poste sur 145,800000 MHz");

  // The wanted query starts after the next poll's report.
  now_ += 2s;
  frame();
  finish_jobs();
  frame();
  EXPECT_FALSE(app_.rig.poll.user_query_wanted);
  EXPECT_EQ(app_.status.text(), "Interrogation du poste…");
  finish_jobs();
  EXPECT_EQ(queries_, (std::vector<std::optional<std::uint64_t>>{std::nullopt}));
  frame();
  EXPECT_EQ(app_.status.text(), "Lecture OK : 145.800000 MHz");
}

TEST_F(RigWorkers, FrequencyToApplyDuringAPollIsRefusedAloud) {
  app_.station.rig_follow = true;
  frame();
  // The first flag asks for the frequency to be applied, the last marks a Doppler retune. Unlike a
  // plain read, a query that applies a frequency is not remembered during a poll.
  start_rig_query(app_, repaint_, true, 145800000, false);
  EXPECT_EQ(app_.status.text(), "Poste occupé : recommencer dans un instant");
  EXPECT_FALSE(app_.rig.poll.user_query_wanted);
  EXPECT_EQ(jobs_.size(), 1u);  // the poll only
  // A Doppler retune during a poll waits for the tracking's next check, silently.
  app_.status.set("avant");
  start_rig_query(app_, repaint_, true, 145800000, true);
  EXPECT_EQ(app_.status.text(), "avant");
  EXPECT_EQ(jobs_.size(), 1u);
}

TEST_F(RigWorkers, NoPollWhileACommandRunsAndNoCommandOverACommand) {
  app_.station.rig_follow = true;
  start_rig_query(app_, repaint_, false, 0, false);
  ASSERT_TRUE(app_.rig.poll.command_busy);
  frame();
  EXPECT_FALSE(app_.rig.poll.poll_in_flight);
  // Over a running command the change is refused with a message, whereas during a poll it would
  // wait its turn.
  start_set_frequency(app_, repaint_, 145800000, std::nullopt);
  EXPECT_EQ(app_.status.text(), "Poste occupé : recommencer dans un instant");
  EXPECT_EQ(app_.station.frequency, 14230000u);
  start_rig_query(app_, repaint_, false, 0, false);
  EXPECT_EQ(jobs_.size(), 1u);
  finish_jobs();
  frame();  // the query's report clears the flag; the poll waits for the next frame
  EXPECT_EQ(app_.status.text(), "Lecture OK : 145.800000 MHz");
  frame();
  EXPECT_TRUE(app_.rig.poll.poll_in_flight);
}

// ---- Texts of the starters and of the reports --------------------------------------------------------

TEST_F(RigWorkers, StartRefusals) {
  struct Case {
    std::string backend, model, com;
    std::uint64_t hz;
    std::string status;
  } cases[] = {
      {"Icom / Win4Icom", "IC-7300", "/dev/ttyUSB0", 145800000,
       "Échec : 145,800000 MHz est hors de la couverture de l’IC-7300 (0,030–74,800 MHz) : le poste refuserait la "
       "commande."},
      {"Icom / Win4Icom", "IC-7300", "", 14074000, "Échec : Choisir le port COM du poste dans Radio & audio"},
      {"Hamlib / rigctld", "IC-7300", "", 145800000, "Échec : Adresse IP attendue (ex. 127.0.0.1)"},
  };
  for (const auto& c : cases) {
    app_.station.backend = c.backend;
    app_.station.radio_model = c.model;
    app_.station.com = c.com;
    // Only the Hamlib case gets a host that is not an address, so the Icom cases can fail on
    // coverage or port alone. The Hamlib case keeps the model and frequency of the first one, yet
    // the address is what gets reported.
    app_.station.host = c.backend == "Hamlib / rigctld" ? "rig.local" : "127.0.0.1";
    app_.status.set("avant");
    start_set_frequency(app_, repaint_, c.hz, rig::RigMode::Fm);
    EXPECT_EQ(app_.status.text(), c.status) << c.backend << " " << c.hz;
    EXPECT_EQ(app_.station.frequency, 14230000u);
    app_.status.set("avant");
    start_rig_query(app_, repaint_, true, c.hz, false);
    EXPECT_EQ(app_.status.text(), c.status) << c.backend << " " << c.hz;
    // A Doppler retune's refusal changes no status and holds nothing; the tracking state shows it.
    app_.status.set("avant");
    app_.tracking.doppler_status.clear();
    start_rig_query(app_, repaint_, true, c.hz, true);
    EXPECT_EQ(app_.status.text(), "avant");
    // Both size() and substr count bytes, so the two-byte "É" does not shift the cut.
    const std::string refusal = c.status.substr(std::string("Échec : ").size());
    EXPECT_EQ(app_.tracking.doppler_status, "Correction impossible : " + refusal);
    EXPECT_FALSE(app_.rig.poll.command_busy);
  }
  EXPECT_TRUE(jobs_.empty());
  EXPECT_TRUE(app_.journal.empty());
}

TEST_F(RigWorkers, ReportTexts) {
  struct Case {
    std::string backend;
    RigReport report;
    std::string status;  // empty: unchanged
    std::string journal;
    std::optional<std::uint64_t> last_frequency;
    std::string doppler = "";  // the tracking state's Doppler status
  } cases[] = {
      {"Hamlib / rigctld", RigReport{RigReport::Query{std::uint64_t{145800000}}}, "Lecture OK : 145.800000 MHz",
       "Lecture OK : 145.800000 MHz", 145800000},
      {"Simulation", RigReport{RigReport::Query{std::uint64_t{437550000}}}, "Simulation : 437.550000 MHz",
       "Simulation : 437.550000 MHz", 437550000},
      {"Hamlib / rigctld", RigReport{RigReport::Query{core::fail("Hamlib rigctld : connexion refusée")}},
       "Échec : Hamlib rigctld : connexion refusée", "Échec : Hamlib rigctld : connexion refusée", std::nullopt},
      {"Hamlib / rigctld", RigReport{RigReport::SetFrequency{rig::FrequencySet{14230000, std::nullopt}}},
       "Poste sur 14,230000 MHz", "Poste sur 14,230000 MHz", 14230000},
      {"Hamlib / rigctld",
       RigReport{RigReport::SetFrequency{rig::FrequencySet{145800000, "le poste a relu 145,799000 MHz"}}},
       "Poste sur 145,800000 MHz (le poste a relu 145,799000 MHz)",
       "Poste sur 145,800000 MHz (le poste a relu 145,799000 MHz)", 145800000},
      {"Hamlib / rigctld", RigReport{RigReport::SetFrequency{core::fail("RPRT -1")}}, "Échec : RPRT -1",
       "Échec : RPRT -1", 7000000},
      {"Hamlib / rigctld", RigReport{RigReport::DopplerRetune{std::uint64_t{437551200}}}, "", "", 437551200,
       "Poste réglé à 437.551200 MHz (Doppler +1200 Hz)"},
      {"Hamlib / rigctld", RigReport{RigReport::DopplerRetune{core::fail("RPRT -9")}}, "", "Doppler : RPRT -9", 7000000,
       "Correction impossible : RPRT -9"},
  };
  // Not const, because each report is moved into the handler; the texts read afterwards are
  // separate fields.
  for (auto& c : cases) {
    StationApp app;
    app.station.backend = c.backend;
    app.status.set("avant");
    // A seeded value shows what each report does to it: a success replaces it, a failed query
    // clears it, and a failed change or retune leaves 7 MHz in place.
    app.rig.poll.last_frequency = 7000000;
    app.rig.poll.command_busy = true;
    app.tracking.doppler_active = true;
    // The shift shown is the tuned frequency less this one: 437551200 - 437550000 = +1200 Hz.
    app.tracking.nominal_hz = 437550000;
    handle_rig_report(app, repaint_, std::move(c.report));
    EXPECT_EQ(app.tracking.doppler_status, c.doppler) << c.status;
    EXPECT_EQ(app.status.text(), c.status.empty() ? "avant" : c.status) << c.status;
    EXPECT_EQ(app.journal.lines(), c.journal.empty() ? std::vector<std::string>{} : std::vector{c.journal});
    EXPECT_EQ(app.rig.poll.last_frequency, c.last_frequency) << c.status;
    EXPECT_FALSE(app.rig.poll.command_busy);
  }
}

TEST_F(RigWorkers, ThreadRefusedByTheSystemIsReportedAndClearsItsFlag) {
  spawn_error_ = "Tâche impossible à lancer : Resource temporarily unavailable";
  start_rig_query(app_, repaint_, false, 0, false);
  // The refusal travels as a report like any other result, so the flag stays set until the next
  // frame handles it.
  EXPECT_TRUE(app_.rig.poll.command_busy);
  frame();
  EXPECT_FALSE(app_.rig.poll.command_busy);
  EXPECT_EQ(app_.status.text(), "Échec : Tâche impossible à lancer : Resource temporarily unavailable");
  start_device_detection(app_, repaint_);
  frame();
  EXPECT_FALSE(app_.rig.detected_devices.in_progress);
  EXPECT_EQ(app_.journal.lines().back(), "Tâche impossible à lancer : Resource temporarily unavailable");
  // A Doppler retune that cannot start: a failed retune for the tracking state, tried again later.
  start_rig_query(app_, repaint_, true, 437550000, true);
  frame();
  EXPECT_FALSE(app_.rig.poll.command_busy);
  EXPECT_EQ(app_.journal.lines().back(), "Doppler : Tâche impossible à lancer : Resource temporarily unavailable");
  EXPECT_EQ(app_.tracking.doppler_status,
            "Correction impossible : Tâche impossible à lancer : Resource temporarily unavailable");
}

// ---- Detection ----------------------------------------------------------------------------------------

TEST_F(RigWorkers, TwoClicksMakeOneDetection) {
  lists_ = {{"Micro", "Line"}, {"Casque"}, {}, {"Ports série illisibles : x"}};
  start_device_detection(app_, repaint_);
  start_device_detection(app_, repaint_);
  EXPECT_EQ(jobs_.size(), 1u);
  finish_jobs();
  EXPECT_EQ(detections_, 1);
  // The worker has ended, but in_progress is cleared by the frame that takes the report, so this
  // click still starts nothing.
  start_device_detection(app_, repaint_);  // the result is not in yet
  EXPECT_TRUE(jobs_.empty());
  frame();
  EXPECT_FALSE(app_.rig.detected_devices.in_progress);
  EXPECT_EQ(app_.rig.detected_devices.lists, lists_);
  // The counts come first, then the detection's error on its own line. Zero ports takes the
  // singular.
  EXPECT_EQ(app_.journal.lines(),
            (std::vector<std::string>{"Détection : 2 entrées, 1 sortie, 0 port série", "Ports série illisibles : x"}));
  start_device_detection(app_, repaint_);
  EXPECT_EQ(jobs_.size(), 1u);
}

}  // namespace

// Each count of the detection line takes the French singular below 2 and the plural from 2 on.
TEST(DetectionLine, EachCountTakesItsOwnNumber) {
  const struct {
    std::size_t n;
    rig_poll::Noun noun;
    const char* text;
  } cases[] = {
      {0, rig_poll::kInputs, "0 entrée"},          {1, rig_poll::kOutputs, "1 sortie"},
      {1, rig_poll::kSerialPorts, "1 port série"}, {2, rig_poll::kSerialPorts, "2 ports série"},
      {12, rig_poll::kInputs, "12 entrées"},       {2, rig_poll::kOutputs, "2 sorties"},
      {0, rig_poll::kSerialPorts, "0 port série"},
  };
  for (const auto& c : cases) EXPECT_EQ(rig_poll::counted(c.n, c.noun), c.text);
}
