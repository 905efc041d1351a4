// The QSO log without its windows: the form opened from the correspondent and the reception, the
// date and callsign checks, the record, the targets in their fixed order, the send with its
// tracker line, and the outcomes of running sends, those of closed or replaced forms included.
#include "logging/qso_log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/file.hpp"
#include "support/udp_listener.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qso_log::QsoLogState;
using qso_log::TargetResult;
using station::LogTarget;

namespace {

// The call carries blanks and lower case, so a form opened from it shows the clean-up: " q1abc "
// must come out as "Q1ABC". The locator "in78" must reach the form unchanged and turns upper case
// in the record. The report "57" fills the report sent; a test that needs the default clears it
// first.
records::Contact correspondent() {
  records::Contact c;
  c.other = " q1abc ";
  c.name = "Zoé";
  c.qth = "Brest";
  c.dx_locator = "in78";
  c.country = "France";
  c.report = "57";
  return c;
}

// The result is dereferenced without a test, so the arguments must make a date and time that
// core::from_date_time accepts.
core::TimePoint at(int y, int mo, int d, int h, int mi) {
  return *core::from_date_time(core::DateTime{.year = y, .month = mo, .day = d, .hour = h, .minute = mi});
}

// An unused UDP port of 127.0.0.1: nothing listens there.
std::uint16_t free_udp_port() {
  // The probe holds the port just for the length of this call. Its destructor gives the port back,
  // so a datagram sent there later meets no reader.
  test_support::UdpListener probe;
  return probe.port();
}

// Online arm that answers each target only once the test opens its gate, and records the order.
class GatedOnline {
 public:
  // The returned function keeps a pointer to this object and a copy of succeed. The object must
  // therefore outlive the worker thread that calls the function.
  logbook::OnlineSender sender(bool succeed = true) {
    return [this, succeed](LogTarget target, std::string_view, const station::LogSettings&,
                           const logbook::QsoRecord&) -> logbook::Outcome {
      // A unique_lock is needed because the wait below releases the mutex while the worker sleeps.
      // With the mutex held throughout, open() could not get in and the send would hang.
      std::unique_lock lock(mutex_);
      // The target is recorded before the wait, so order() also counts a target that is still held
      // at the gate.
      order_.push_back(target);
      // The predicate covers a gate opened before the worker gets here, when the notification is
      // already past. As open_ stays true, later targets pass without waiting.
      changed_.wait(lock, [&] { return open_; });
      if (succeed) return logbook::Outcome("QSO ajouté");
      return core::fail("HTTP 500 panne");
    };
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Hands out a copy made under the lock, since a worker may still be appending to the list.
  std::vector<LogTarget> order() {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<LogTarget> order_;
};

// Polls until the form's send is over (a wait for a worker, not a measure of its speed).
std::vector<std::string> poll_until_done(QsoLogState& form) {
  std::vector<std::string> lines;
  // The deadline turns a stuck worker into failed expectations instead of an endless test. After a
  // timeout the lines gathered so far are returned and form.job is still set, which is why callers
  // compare the lines or check the job afterwards.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Nothing in this loop resets form.job: poll_results does so once the send is over, and it has
  // to be called repeatedly for that to happen.
  while (form.job && std::chrono::steady_clock::now() < deadline) {
    for (auto& l : qso_log::poll_results(form)) lines.push_back(l);
    std::this_thread::sleep_for(5ms);
  }
  return lines;
}
// The same wait for sends whose form is gone. Here the end shows as an empty list, because
// poll_detached removes a finished job from the vector it is given.
std::vector<std::string> poll_until_done(std::vector<qso_log::SendJob>& detached) {
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!detached.empty() && std::chrono::steady_clock::now() < deadline) {
    for (auto& l : qso_log::poll_detached(detached)) lines.push_back(l);
    std::this_thread::sleep_for(5ms);
  }
  return lines;
}

// Gives each test a station with no log ticked, a private folder for the ADIF file and a form
// ready to send. A test then ticks targets, swaps in listeners or spoils a field before calling
// send_to_logs.
class QsoLogSend : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run in parallel out of each
    // other's folder.
    dir_ = fs::temp_directory_path() / ("qso-log-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so a folder left by an aborted run is emptied first. An
    // old log.adi would break the tests that expect no file.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    station_.callsign = " q2xyz ";
    station_.locator = "jn18eu";
    // The path is set but the file is not created, so its existence after a test shows that the
    // ADIF target ran.
    station_.logbooks.adif_path = (dir_ / "log.adi").string();
    station_.logbooks.selected = {};
    // An unheld port keeps the tracker datagrams away from a tracker program that may be running
    // on this machine. Tests that want to read them put a listener's port here.
    station_.tracker_port = free_udp_port();
    // The form comes out with the call "Q1ABC" and the tracker ticked, so a test about logs alone
    // must clear send_to_tracker.
    form_ = qso_log::open_dialog(correspondent(), std::nullopt, "", 145'800'000, at(2024, 5, 1, 12, 34));
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  station::Station station_;
  tracker_link::TrackerLink tracker_;
  QsoLogState form_;
};

}  // namespace

// A reception lends its date and frequency when its call matches the correspondent's, ignoring
// case and outer blanks. "Q1Abc" therefore gives 2024-05-01 12:34 and 437550000 Hz, while "Q9ZZZ"
// leaves now and the 145800000 Hz passed in. A matching reception that lacks these values falls
// back to the same two.
TEST(QsoLogOpen, PrefillFromTheCorrespondentTheReferenceAndThePass) {
  const auto now = at(2024, 6, 2, 8, 5);
  const auto received = at(2024, 5, 1, 12, 34);
  struct Case {
    const char* name;
    std::optional<qso_log::ReceptionRef> reference;
    const char* date_time;
    std::uint64_t hz;
  } cases[] = {
      {"no reference", std::nullopt, "2024-06-02 08:05", 145'800'000},
      {"same call, other case", qso_log::ReceptionRef{"Q1Abc", received, 437'550'000}, "2024-05-01 12:34", 437'550'000},
      {"same call, nothing known", qso_log::ReceptionRef{"q1abc", std::nullopt, std::nullopt}, "2024-06-02 08:05",
       145'800'000},
      {"other call", qso_log::ReceptionRef{"Q9ZZZ", received, 437'550'000}, "2024-06-02 08:05", 145'800'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QsoLogState form = qso_log::open_dialog(correspondent(), c.reference, "ISS", 145'800'000, now);
    EXPECT_EQ(form.date_time, c.date_time);
    EXPECT_EQ(form.frequency_hz, c.hz);
    EXPECT_EQ(form.call, "Q1ABC");
    EXPECT_EQ(form.name, "Zoé");
    EXPECT_EQ(form.qth, "Brest");
    EXPECT_EQ(form.grid, "in78");  // as it is
    EXPECT_EQ(form.country, "France");
    EXPECT_EQ(form.rst_sent, "57");
    // The contact's report goes to the sent side alone; the received report starts at its default
    // even though the contact holds "57".
    EXPECT_EQ(form.rst_rcvd, "595");
    EXPECT_EQ(form.mode, "SSTV");
    EXPECT_EQ(form.satellite, "ISS");
    EXPECT_TRUE(form.open);
    EXPECT_TRUE(form.send_to_tracker);
    EXPECT_FALSE(form.job);
    EXPECT_TRUE(form.results.empty());
  }
  // Without a report in the contact, the sent side takes the same default as the received one.
  records::Contact empty_report = correspondent();
  empty_report.report.clear();
  EXPECT_EQ(qso_log::open_dialog(empty_report, std::nullopt, "", 0, now).rst_sent, "595");
  EXPECT_EQ(qso_log::open_dialog(empty_report, std::nullopt, "", 0, now).satellite, "");
}

// Blanks at the ends are dropped and one-digit months, days and hours pass, but the separator must
// be a single blank and seconds are refused. The values must also exist: 30 February, hour 24 and
// minute 60 fail although their shape is right.
TEST(QsoLogDate, OnlyTheDialogPattern) {
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {
      {"2024-05-01 12:34", true},  {"  2024-05-01 12:34 \t", true},
      {"2024-5-1 9:05", true},     {"2024-05-01 12:34:56", false},
      {"2024-05-01T12:34", false}, {"01/05/2024 12:34", false},
      {"2024-02-30 12:00", false}, {"2024-05-01 24:00", false},
      {"2024-05-01 12:60", false}, {"", false},
      {"2024-05-01", false},       {"2024-05-01  12:34", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = qso_log::parse_date_time(c.text);
    EXPECT_EQ(parsed.has_value(), c.accepted);
  }
  EXPECT_EQ(*qso_log::parse_date_time(" 2024-05-01 12:34 "),
            (core::DateTime{.year = 2024, .month = 5, .day = 1, .hour = 12, .minute = 34}));
}

// build_record trims the text fields and puts the call, grid and mode in upper case, for the
// station's own call and grid as well. The name keeps its case. " q1abc/p " becomes "Q1ABC/P" and
// " jn18eu" becomes "JN18EU".
TEST(QsoLogRecord, RefusalsAndTheRecordBuilt) {
  station::Station station;
  station.callsign = " q2xyz ";
  station.locator = " jn18eu";
  QsoLogState form = qso_log::open_dialog(correspondent(), std::nullopt, " ISS ", 145'800'000, at(2024, 5, 1, 12, 34));

  // A refusal comes back as a TargetResult labelled "QSO", the same type as the outcome of a log,
  // so send_to_logs can show it in the form's result list. A call made of a lone slash counts as
  // missing, like a blank one.
  struct Refusal {
    const char* call;
    const char* date;
    const char* text;
  } refusals[] = {
      {"Q1ABC", "2024-05-01T12:34", "Date / heure UTC : AAAA-MM-JJ HH:MM"},
      {"/", "2024-05-01 12:34", "Indicatif du correspondant à renseigner"},
      {"   ", "2024-05-01 12:34", "Indicatif du correspondant à renseigner"},
      {"", "bad", "Date / heure UTC : AAAA-MM-JJ HH:MM"},  // the date is checked first
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.call);
    // A new form per row keeps one row's bad call or date from spilling into the next.
    QsoLogState f = qso_log::open_dialog(correspondent(), std::nullopt, "", 0, at(2024, 5, 1, 12, 34));
    f.call = r.call;
    f.date_time = r.date;
    const auto built = qso_log::build_record(f, station);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), (TargetResult{"QSO", false, r.text}));
  }

  form.call = " q1abc/p ";
  form.name = " Zoé ";
  form.grid = " in78 ";
  form.mode = " sstv ";
  form.rst_sent = " 57 ";
  const auto built = qso_log::build_record(form, station);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->call, "Q1ABC/P");
  EXPECT_EQ(built->name, "Zoé");
  EXPECT_EQ(built->grid, "IN78");
  EXPECT_EQ(built->mode, "SSTV");
  EXPECT_EQ(built->rst_sent, "57");
  EXPECT_EQ(built->rst_rcvd, "595");
  EXPECT_EQ(built->station_callsign, "Q2XYZ");
  EXPECT_EQ(built->my_grid, "JN18EU");
  EXPECT_EQ(built->satellite, "ISS");
  EXPECT_EQ(built->frequency_hz, 145'800'000u);
  EXPECT_EQ(built->time, (core::DateTime{.year = 2024, .month = 5, .day = 1, .hour = 12, .minute = 34}));
}

// checked_targets ignores the order of the ticks and drops repeats: Lotw, Adif, Lotw, Hrd gives
// Adif, Hrd, Lotw.
TEST(QsoLogTargets, FixedOrderEachOnceAndTicksMoveToTheEnd) {
  EXPECT_EQ(qso_log::checked_targets({LogTarget::Lotw, LogTarget::Adif, LogTarget::Lotw, LogTarget::Hrd}),
            (std::vector<LogTarget>{LogTarget::Adif, LogTarget::Hrd, LogTarget::Lotw}));
  EXPECT_TRUE(qso_log::checked_targets({}).empty());

  station::LogSettings s;
  s.selected = {LogTarget::Adif, LogTarget::Qrz, LogTarget::Adif};
  // Ticking first removes the copies already in the list, then appends one. Adif, Qrz, Adif
  // therefore becomes Qrz, Adif, and a second tick cannot leave a duplicate behind.
  qso_log::set_target(s, LogTarget::Adif, true);
  EXPECT_EQ(s.selected, (std::vector<LogTarget>{LogTarget::Qrz, LogTarget::Adif}));
  qso_log::set_target(s, LogTarget::Qrz, false);
  EXPECT_EQ(s.selected, (std::vector<LogTarget>{LogTarget::Adif}));
}

TEST(QsoLogWarning, Log4omOnTheTrackerPort) {
  struct Case {
    const char* host;
    std::uint16_t log4om;
    std::uint16_t tracker;
    bool warned;
  } cases[] = {
      {"127.0.0.1", 2237, 2237, true},  {" 127.0.0.1 ", 2237, 2237, true}, {"127.0.0.1", 2238, 2237, false},
      {"127.0.0.1", 2237, 2240, false}, {"localhost", 2237, 2237, false},  {"127.0.0.2", 2237, 2237, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    station::LogSettings s;
    s.log4om = {c.host, c.log4om};
    EXPECT_EQ(qso_log::log4om_meets_tracker(s, c.tracker), c.warned);
  }
}

TEST_F(QsoLogSend, NothingTickedIsOneRedLineAndNoThread) {
  // SetUp ticked no log, so clearing the tracker leaves the send without a destination.
  form_.send_to_tracker = false;
  qso_log::send_to_logs(form_, station_, tracker_);
  EXPECT_EQ(form_.results, (std::vector<TargetResult>{{"Logs", false, "aucun log coché"}}));
  EXPECT_FALSE(form_.job);
}

TEST_F(QsoLogSend, RefusedFormsSendNothing) {
  test_support::UdpListener tracker;
  // The tracker is still ticked and ADIF is too, so both would show a trace if the send went on
  // after the refused call.
  station_.tracker_port = tracker.port();
  station_.logbooks.selected = {LogTarget::Adif};
  form_.call = "/";
  qso_log::send_to_logs(form_, station_, tracker_);
  EXPECT_EQ(form_.results, (std::vector<TargetResult>{{"QSO", false, "Indicatif du correspondant à renseigner"}}));
  EXPECT_FALSE(form_.job);
  // Silence can be shown just by waiting; 200 ms is ample for a datagram that stays on the
  // loopback interface.
  EXPECT_FALSE(tracker.receive(200ms));
  EXPECT_FALSE(fs::exists(dir_ / "log.adi"));
}

TEST_F(QsoLogSend, TrackerAloneStartsAThreadThatEndsAtOnce) {
  test_support::UdpListener tracker;
  station_.tracker_port = tracker.port();
  qso_log::send_to_logs(form_, station_, tracker_);
  // The tracker line is written inside send_to_logs itself, so it is there before the first poll.
  ASSERT_EQ(form_.results.size(), 1u);
  EXPECT_EQ(form_.results[0], (TargetResult{"Tracker Morvo", true, "Tracker : QSO Q1ABC envoyé"}));
  // A job exists even with no log ticked. It has no target to report, so polling yields no line
  // and merely clears the job, after which the form can send again.
  ASSERT_TRUE(form_.job);
  EXPECT_TRUE(poll_until_done(form_).empty());
  EXPECT_FALSE(form_.job);
  EXPECT_TRUE(tracker.receive());
}

// The tracker line is a success only when the datagram went out.
TEST_F(QsoLogSend, TrackerLineFailsWhenTheDatagramCouldNotBeSent) {
  station_.tracker_port = 0;  // no datagram can go to port 0
  qso_log::send_to_logs(form_, station_, tracker_);
  ASSERT_EQ(form_.results.size(), 1u);
  EXPECT_EQ(form_.results[0].label, "Tracker Morvo");
  EXPECT_FALSE(form_.results[0].success);
  EXPECT_TRUE(form_.results[0].text.starts_with("Tracker : envoi impossible (")) << form_.results[0].text;
  // The first job has to be cleared here, because a form refuses a second send while one is
  // running.
  poll_until_done(form_);

  station_.tracker_port = free_udp_port();  // sent, but nobody listens: still a success
  qso_log::send_to_logs(form_, station_, tracker_);
  // Still one line: a new send replaces the earlier results instead of adding to them.
  ASSERT_EQ(form_.results.size(), 1u);
  EXPECT_EQ(form_.results[0],
            (TargetResult{"Tracker Morvo", true,
                          "Tracker : QSO envoyé, mais aucun Tracker n’est ouvert (bouton Tracker Morvo)"}));
}

TEST_F(QsoLogSend, TargetsInTableOrderWithTheirJournalLines) {
  test_support::UdpListener hrd;
  station_.logbooks.hrd = {"127.0.0.1", hrd.port()};
  // The ticks are in the reverse of the expected order, so the lines below can come out right just
  // by following the fixed order.
  station_.logbooks.selected = {LogTarget::Lotw, LogTarget::Hrd, LogTarget::Adif};  // LoTW: no station
  form_.send_to_tracker = false;
  form_.call = "q1abc";
  qso_log::send_to_logs(form_, station_, tracker_);
  ASSERT_TRUE(form_.job);
  form_.call = "Q9OTHER";  // edited during the send: the lines name the call that was sent
  const auto lines = poll_until_done(form_);
  const std::string sent_to = "envoyé à 127.0.0.1:" + std::to_string(hrd.port());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("Log Fichier ADIF : Q1ABC ")) << lines[0];
  EXPECT_EQ(lines[1], "Log HRD Logbook : Q1ABC " + sent_to);
  // The failure is the last of three lines, each in target order, and takes the "impossible"
  // wording without the call.
  EXPECT_TRUE(lines[2].starts_with("Log LoTW impossible : à renseigner")) << lines[2];
  ASSERT_EQ(form_.results.size(), 3u);
  EXPECT_EQ(form_.results[0].label, "Fichier ADIF");
  EXPECT_TRUE(form_.results[0].success);
  EXPECT_EQ(form_.results[1], (TargetResult{"HRD Logbook", true, sent_to}));
  EXPECT_EQ(form_.results[2].label, "LoTW");
  EXPECT_FALSE(form_.results[2].success);
  const auto adif = core::read_file(dir_ / "log.adi");
  ASSERT_TRUE(adif);
  // The number in an ADIF tag is the length of the value. Five for Q2XYZ also shows that the
  // blanks of " q2xyz " were trimmed, since they would make it seven.
  EXPECT_NE(adif->find("<CALL:5>Q1ABC"), std::string::npos);
  EXPECT_NE(adif->find("<STATION_CALLSIGN:5>Q2XYZ"), std::string::npos);
  const auto datagram = hrd.receive();
  ASSERT_TRUE(datagram);
  EXPECT_NE(datagram->find("<CALL:5>Q1ABC"), std::string::npos);
}

TEST_F(QsoLogSend, OneSendAtATimeAndTheSettingsCopiedAtTheStart) {
  GatedOnline online;
  station_.logbooks.selected = {LogTarget::Qrz};
  station_.logbooks.qrz_key = "k";
  form_.send_to_tracker = false;
  qso_log::send_to_logs(form_, station_, tracker_, online.sender());
  ASSERT_TRUE(form_.job);
  // Changing the ticks now checks two things: the running send must keep QRZ, and the refused
  // second send would leave a log.adi if it ran.
  station_.logbooks.selected = {LogTarget::Adif};
  qso_log::send_to_logs(form_, station_, tracker_, online.sender());  // refused while one runs
  // The gate is still closed, so no outcome can have arrived and the poll must return at once with
  // nothing.
  EXPECT_TRUE(qso_log::poll_results(form_).empty());
  online.open();
  const auto lines = poll_until_done(form_);
  EXPECT_EQ(lines, (std::vector<std::string>{"Log QRZ.com : Q1ABC QSO ajouté"}));
  // One entry means the online arm was called once, so the second call to send_to_logs started no
  // upload.
  EXPECT_EQ(online.order(), (std::vector<LogTarget>{LogTarget::Qrz}));
  EXPECT_FALSE(fs::exists(dir_ / "log.adi"));
}

// A closed or replaced form's send still reports, success or failure, until its channel closes.
TEST_F(QsoLogSend, ClosedOrReplacedFormsKeepReporting) {
  for (const bool succeed : {true, false}) {
    for (const bool replaced : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "succeed " << succeed << " replaced " << replaced);
      // Declared before the form and the detached list, and so destroyed after them, because the
      // worker reaches it through the pointer held by sender().
      GatedOnline online;
      station_.logbooks.selected = {LogTarget::Eqsl, LogTarget::Qrz};
      station_.logbooks.eqsl_user = "u";
      station_.logbooks.eqsl_password = "p";
      station_.logbooks.qrz_key = "k";
      // The form sits in an optional because closing empties the slot, while replacing leaves a
      // new form in it.
      std::optional<QsoLogState> slot = qso_log::open_dialog(correspondent(), std::nullopt, "", 0, core::now());
      slot->send_to_tracker = false;
      std::vector<qso_log::SendJob> detached;
      qso_log::send_to_logs(*slot, station_, tracker_, online.sender(succeed));
      ASSERT_TRUE(slot->job);
      if (replaced) {
        qso_log::replace_dialog(slot, detached, qso_log::open_dialog(correspondent(), std::nullopt, "", 0));
        ASSERT_TRUE(slot);
        // The running job moves to the detached list; the new form must not inherit it, or it
        // could not send until the old upload ended.
        EXPECT_FALSE(slot->job);
      } else {
        qso_log::close_dialog(slot, detached);
        EXPECT_FALSE(slot);
      }
      ASSERT_EQ(detached.size(), 1u);
      // A poll without news must leave the job in the list, otherwise the lines expected after the
      // gate opens would be lost.
      EXPECT_TRUE(qso_log::poll_detached(detached).empty());
      online.open();
      const auto lines = poll_until_done(detached);
      // In the failing case both targets still report, so an error from eQSL does not stop the QRZ
      // upload that follows.
      if (succeed)
        EXPECT_EQ(lines, (std::vector<std::string>{"Log eQSL : Q1ABC QSO ajouté", "Log QRZ.com : Q1ABC QSO ajouté"}));
      else
        EXPECT_EQ(lines, (std::vector<std::string>{"Log eQSL impossible : HTTP 500 panne",
                                                   "Log QRZ.com impossible : HTTP 500 panne"}));
      EXPECT_TRUE(detached.empty());
    }
  }
}

TEST(QsoLogThread, AGoneReceiverDoesNotStopTheLoop) {
  auto [tx, rx] = core::make_channel<qso_log::UploadResult>();
  // Assigning an empty receiver destroys the real one, so the results of both uploads are sent
  // into a channel nobody reads.
  rx = {};  // the form is gone
  int calls = 0;
  station::LogSettings settings;
  settings.eqsl_user = "u";
  settings.eqsl_password = "p";
  settings.qrz_key = "k";
  // The loop runs here on the test's own thread. The plain counter therefore needs no lock, and
  // its value is final when the call returns.
  qso_log::upload_thread({LogTarget::Eqsl, LogTarget::Qrz}, settings, {}, std::move(tx),
                         [&](LogTarget, std::string_view, const station::LogSettings&, const logbook::QsoRecord&) {
                           ++calls;
                           return logbook::Outcome("ok");
                         });
  EXPECT_EQ(calls, 2);
}
