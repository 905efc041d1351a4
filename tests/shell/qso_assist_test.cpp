// QSO assistance from receptions: the callsign of a digital reception handed to the correspondent,
// the report proposed from the S-meter, the QSO log's form opened on request and the callbook
// lookups, one at a time, in the application's frames.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <thread>

#include <imgui_internal.h>

#include "app_harness.hpp"
#include "core/time.hpp"
#include "shell/frame.hpp"
#include "shell/qso_assist.hpp"
#include "shell/station_app.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using namespace quelmar;
using namespace std::chrono_literals;
using rig_state::Clock;
using rig_state::SmeterSample;

namespace {

core::TimePoint at(int hour, int minute) { return *core::from_date_time({2024, 5, 1, hour, minute}); }

sstv_qso::QsoContext known_correspondent(std::string other) {
  sstv_qso::QsoContext qso;
  auto& c = qso.current_contact;
  c.other = std::move(other);
  c.name = "Zoé";
  c.qth = "Lyon";
  c.dx_locator = "JN25";
  c.country = "France";
  c.report = "577";
  return qso;
}

}  // namespace

// ---- The callsign of a digital reception ---------------------------------------------------------

TEST(EqIgnoreCase, SameCorrespondentKeepsItsTextsAndRecordsTheReception) {
  auto qso = known_correspondent("  q1abc ");
  main::eq_ignore_case(qso, " Q1ABC\t", at(12, 34), 437'550'000);
  const auto& c = qso.current_contact;
  EXPECT_EQ(c.other, "  q1abc ");
  EXPECT_EQ(c.name, "Zoé");
  EXPECT_EQ(c.qth, "Lyon");
  EXPECT_EQ(c.dx_locator, "JN25");
  EXPECT_EQ(c.country, "France");
  EXPECT_EQ(c.report, "577");
  EXPECT_FALSE(qso.pending_lookup);
  ASSERT_TRUE(qso.last_reception);
  EXPECT_EQ(qso.last_reception->callsign, "Q1ABC");
  EXPECT_EQ(qso.last_reception->time, at(12, 34));
  EXPECT_EQ(qso.last_reception->frequency, 437'550'000u);
}

TEST(EqIgnoreCase, NewCorrespondentEmptiesItsTextsAndAsksForAnAutomaticLookup) {
  auto qso = known_correspondent("Q9ZZZ");
  main::eq_ignore_case(qso, "QA8/Q1ABC/P", at(8, 5), std::nullopt);
  const auto& c = qso.current_contact;
  EXPECT_EQ(c.other, "QA8/Q1ABC/P");
  EXPECT_EQ(c.name, "");
  EXPECT_EQ(c.qth, "");
  EXPECT_EQ(c.dx_locator, "");
  EXPECT_EQ(c.country, "");
  EXPECT_EQ(c.report, "577");  // the report is not one of the emptied texts
  EXPECT_EQ(qso.pending_lookup, "QA8/Q1ABC/P");
  EXPECT_TRUE(qso.pending_lookup_auto);
  ASSERT_TRUE(qso.last_reception);
  EXPECT_EQ(qso.last_reception->callsign, "QA8/Q1ABC/P");
  EXPECT_FALSE(qso.last_reception->frequency);
}

// A sender may identify in lower or mixed case: the call is taken upper-cased.
TEST(EqIgnoreCase, LowerOrMixedCaseCallsFromTheAirAreTakenUpperCased) {
  const struct {
    const char* text;
    const char* call;
  } cases[] = {{"q1abc", "Q1ABC"}, {" Q1aBC ", "Q1ABC"}, {"qa8/q1abc/p", "QA8/Q1ABC/P"}};
  for (const auto& [text, call] : cases) {
    SCOPED_TRACE(text);
    auto qso = known_correspondent("Q9ZZZ");
    main::eq_ignore_case(qso, text, at(8, 5), 14'230'000);
    const std::string expected = call;
    EXPECT_EQ(qso.current_contact.other, expected);
    EXPECT_EQ(qso.current_contact.name, "");
    EXPECT_EQ(qso.pending_lookup, expected);
    ASSERT_TRUE(qso.last_reception);
    EXPECT_EQ(qso.last_reception->callsign, expected);
  }
}

// What a workshop decodes is outside input: anything that fails the callsign check leaves the
// correspondent, the pending lookup and the reception to log as they were.
TEST(EqIgnoreCase, TextsThatAreNotCallsignsChangeNothing) {
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"", "empty"},
      {"   ", "blanks"},
      {"Q1A-BC", "a hyphen"},
      {"Q1 ABC", "a blank inside"},
      {"Q1ÉBC", "a non-ASCII letter"},
      {"QA8/Q1ABC/MM/QR", "15 bytes"},
      {"AB/CD", "no piece passes the shape test"},
      {"Q1ABC\";rm -rf /", "shell text"},
      {"Q1ABC\n<EOR>", "ADIF text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto qso = known_correspondent("Q9ZZZ");
    qso.last_reception = sstv_qso::LastReception{"Q9ZZZ", at(1, 2), 14'230'000};
    main::eq_ignore_case(qso, c.text, at(12, 34), 437'550'000);
    EXPECT_EQ(qso.current_contact.other, "Q9ZZZ");
    EXPECT_EQ(qso.current_contact.name, "Zoé");
    EXPECT_FALSE(qso.pending_lookup);
    ASSERT_TRUE(qso.last_reception);
    EXPECT_EQ(qso.last_reception->callsign, "Q9ZZZ");
    EXPECT_EQ(qso.last_reception->time, at(1, 2));
  }
}

// ---- The report proposal -------------------------------------------------------------------------

TEST(ProposeReport, FromTheMeanOfTheRecentReadings) {
  const auto now = Clock::now();
  const main::ReceptionEvent complete{};
  const main::ReceptionEvent partial{.complete = false};
  const auto digital = [](float mer) { return main::ReceptionEvent{.digital = true, .mer_db = mer}; };
  const struct {
    float mean;
    main::ReceptionEvent event;
    const char* report;
    const char* note;
  } cases[] = {
      {-12, complete, "575", "Report proposé 575 : S7 au S-mètre"},
      {8, complete, "595", "Report proposé 595 : S9+10 au S-mètre"},
      {0, digital(12.4f), "594", "Report proposé 594 : S9 au S-mètre, MER 12 dB"},
      {0, digital(15), "595", "Report proposé 595 : S9 au S-mètre, MER 15 dB"},
      {0, digital(14.9f), "594", "Report proposé 594 : S9 au S-mètre, MER 15 dB"},
      {0, partial, "493", "Report proposé 493 : S9 au S-mètre"},
      {-3, complete, "595", "Report proposé 595 : S9 au S-mètre"},    // 8.5: half away from zero
      {-9, complete, "585", "Report proposé 585 : S8 au S-mètre"},    // 7.5
      {-60, complete, "505", "Report proposé 505 : S0 au S-mètre"},   // below S0
      {4.9f, complete, "595", "Report proposé 595 : S9 au S-mètre"},  // under 5 dB: no "+"
      {5, complete, "595", "Report proposé 595 : S9+10 au S-mètre"},
      {26, complete, "595", "Report proposé 595 : S9+30 au S-mètre"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Two readings around the mean: the average is taken, not the last one.
    const std::vector<SmeterSample> history{{now - 30s, c.mean - 2}, {now - 10s, c.mean + 2}};
    const auto proposal = main::propose_report(history, now, c.event);
    ASSERT_TRUE(proposal);
    EXPECT_EQ(proposal->report, c.report);
    EXPECT_EQ(proposal->note, c.note);
  }
}

TEST(ProposeReport, OnlyReadingsOfTheLast119WholeSecondsCount) {
  const auto now = Clock::now();
  const main::ReceptionEvent complete{};
  // 119.9 s counts (119 whole seconds), 120 s does not.
  const std::vector<SmeterSample> history{{now - 120s, 30}, {now - 119'900ms, -12}, {now - 5s, -12}};
  const auto proposal = main::propose_report(history, now, complete);
  ASSERT_TRUE(proposal);
  EXPECT_EQ(proposal->report, "575");

  const std::vector<SmeterSample> old{{now - 120s, 0}, {now - 300s, 0}};
  EXPECT_FALSE(main::propose_report(old, now, complete));
  EXPECT_FALSE(main::propose_report({}, now, complete));
}

// The levels come from the rig's replies, which may read "nan", "inf" or any huge number.
TEST(ProposeReport, ReadingsFromTheRigOutsideTheUsualRange) {
  const auto now = Clock::now();
  const main::ReceptionEvent complete{};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    std::vector<float> readings;
    const char* note;  // nullptr: no proposal; else the exact note, or its start when it ends with "…"
  } cases[] = {
      {{nan, -12}, "Report proposé 575 : S7 au S-mètre"},
      {{inf, -inf, -12}, "Report proposé 575 : S7 au S-mètre"},
      {{nan}, nullptr},
      {{inf, -inf}, nullptr},
      {{1e20f}, "Report proposé 595 : S9+1…"},
      {{1.2e30f}, "Report proposé 595 : S9+12…"},
      {{-1.2e30f}, "Report proposé 505 : S0 au S-mètre"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note ? c.note : "no proposal");
    std::vector<SmeterSample> history;
    for (float db : c.readings) history.push_back({now - 10s, db});
    const auto proposal = main::propose_report(history, now, complete);
    if (!c.note) {
      EXPECT_FALSE(proposal);
      continue;
    }
    ASSERT_TRUE(proposal);
    EXPECT_EQ(proposal->report.size(), 3u) << proposal->report;
    const std::string_view note = c.note;
    if (note.ends_with("…")) {
      const std::string_view start = note.substr(0, note.size() - std::string_view("…").size());
      EXPECT_TRUE(proposal->note.starts_with(start)) << proposal->note;
      EXPECT_TRUE(proposal->note.ends_with(" au S-mètre")) << proposal->note;
    } else {
      EXPECT_EQ(proposal->note, note);
    }
  }
}

// ---- In the application's frames -----------------------------------------------------------------

namespace {

class QsoAssistFrames : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    http::set_loopback_only(true);
    start_app(dir_ / "ui-state.ron");
    ui::probe::enable(true);
    frames(2);
    // The correspondents of this case alone (the data folder is the test program's).
    app_->library.data_dir = dir_ / "donnees";
    app_->qso = sstv_qso::QsoContext{};
    app_->library.status.clear();
    app_->station.callsign = "Q2OWN";
    app_->station.frequency = 14'230'000;
    setup_.endpoints.timeout = 5s;
    for (std::string* host : {&setup_.endpoints.qrz_xml, &setup_.endpoints.hamqth, &setup_.endpoints.hamdb,
                              &setup_.endpoints.callook, &setup_.endpoints.qrz_pages, &setup_.endpoints.qrzcq})
      *host = server_.url();
    app_->lookup_setup = setup_;  // no tracker program: the web sources only
    server_.answer("/v1/Q1ABC/json/QuelmarMorvo",
                   {.body = R"({"hamdb":{"callsign":{"call":"Q1ABC","status":"A","fname":"ANN","addr2":"Boston",
                                "grid":"fn42","country":"United States"},"messages":{"status":"OK"}}})"});
  }
  void TearDown() override {
    ui::probe::enable(false);
    stop_app();
    fs::remove_all(dir_);
  }

  // Frames until `done`; a wait for the workers, not a measure of their speed.
  bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      frame();
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  // A running job whose answers the test sends.
  core::Sender<callbook::LookupOutcome> fake_job(std::string call, bool automatic) {
    auto [tx, rx] = core::make_channel<callbook::LookupOutcome>();
    app_->lookup_job = main::LookupJob{std::move(rx), std::move(call), automatic};
    return std::move(tx);
  }
  static callsign::CallbookResult answer(std::string name) {
    return {.name = std::move(name), .qth = "Boston", .grid = "FN42", .country = "", .source = "Test"};
  }
  // The S-meter read `db` `ago` before the rig clock's now.
  void smeter(float db, std::chrono::seconds ago = 10s) {
    app_->rig.poll.smeter_history.push_back({app_->rig.results.ops->now() - ago, db});
  }

  fs::path dir_ = test_support::make_temp_dir("quelmar-qso-assist");
  test_support::HttpServer server_;
  callbook::LookupSetup setup_;
};

}  // namespace

TEST_F(QsoAssistFrames, ReportProposalOfTheFrameEachSourceOverwritingTheEarlier) {
  auto& c = app_->qso.current_contact;
  c.report = "577";

  // No reading in the last 120 s: the report stays.
  smeter(0, 200s);
  main::FrameValues frame;
  frame.sstv_reception = true;
  gui_->frame([&] { main::frame_steps::report_proposal(*app_, *gui_->gui, frame); });
  EXPECT_EQ(c.report, "577");
  EXPECT_EQ(app_->qso.report_note, "");

  smeter(0);
  gui_->frame([&] { main::frame_steps::report_proposal(*app_, *gui_->gui, frame); });
  EXPECT_EQ(c.report, "595");
  EXPECT_EQ(app_->qso.report_note, "Report proposé 595 : S9 au S-mètre");

  // An SSTV picture, then a DRM and a Turbo reception in the same frame: the Turbo one is last.
  app_->drm_workshop.picture_mer = 20.0f;
  app_->turbo_workshop.picture_mer = 12.4f;
  frame.sstv_reception = false;
  gui_->frame([&] { main::frame_steps::report_proposal(*app_, *gui_->gui, frame); });
  EXPECT_EQ(c.report, "594");
  EXPECT_EQ(app_->qso.report_note, "Report proposé 594 : S9 au S-mètre, MER 12 dB");
  EXPECT_FALSE(app_->drm_workshop.picture_mer);
  EXPECT_FALSE(app_->turbo_workshop.picture_mer);

  // The workshops' events live for one frame: a frame without receptions proposes nothing.
  c.report = "599";
  frames(2);
  EXPECT_EQ(c.report, "599");
}

TEST_F(QsoAssistFrames, QsoLogRequestOpensTheFormFromAMatchingReception) {
  auto& c = app_->qso.current_contact;
  c.other = " q1abc ";
  c.name = "Zoé";
  c.qth = "Lyon";
  c.dx_locator = "JN25";
  c.country = "France";
  c.report = "";
  app_->qso.last_reception = sstv_qso::LastReception{"Q1ABC", at(12, 34), 437'550'000};
  app_->qso.qso_log_requested = true;
  frame();
  EXPECT_FALSE(app_->qso.qso_log_requested);
  ASSERT_TRUE(app_->log_job);
  const auto& form = *app_->log_job;
  EXPECT_EQ(form.call, "Q1ABC");
  EXPECT_EQ(form.name, "Zoé");
  EXPECT_EQ(form.qth, "Lyon");
  EXPECT_EQ(form.grid, "JN25");
  EXPECT_EQ(form.country, "France");
  EXPECT_EQ(form.rst_sent, "595");  // the correspondent's report was empty
  EXPECT_EQ(form.rst_rcvd, "595");
  EXPECT_EQ(form.mode, "SSTV");
  EXPECT_EQ(form.date_time, "2024-05-01 12:34");
  EXPECT_EQ(form.frequency_hz, 437'550'000u);
  EXPECT_EQ(form.satellite, "");
  EXPECT_TRUE(form.results.empty());
  EXPECT_TRUE(form.open);
  frame();
  EXPECT_NE(ImGui::FindWindowByName("Logger le QSO SSTV"), nullptr);
}

TEST_F(QsoAssistFrames, QsoLogRequestForAnotherCallsignTakesNowAndTheWorkingFrequency) {
  auto& c = app_->qso.current_contact;
  c.other = "Q1ABC";
  c.report = "577";
  app_->qso.last_reception = sstv_qso::LastReception{"Q9ZZZ", at(12, 34), 437'550'000};
  const auto before = core::now();
  app_->qso.qso_log_requested = true;
  frame();
  const auto after = core::now();
  ASSERT_TRUE(app_->log_job);
  const auto& form = *app_->log_job;
  EXPECT_EQ(form.rst_sent, "577");
  EXPECT_EQ(form.frequency_hz, 14'230'000u);
  const std::string first = core::format_time(core::to_utc(before), "%Y-%m-%d %H:%M");
  const std::string last = core::format_time(core::to_utc(after), "%Y-%m-%d %H:%M");
  EXPECT_TRUE(form.date_time == first || form.date_time == last) << form.date_time;

  // A second request replaces the form.
  app_->log_job->results.push_back({"ADIF", true, "ok"});
  c.other = "Q9ZZZ";
  app_->qso.qso_log_requested = true;
  frame();
  ASSERT_TRUE(app_->log_job);
  EXPECT_EQ(app_->log_job->call, "Q9ZZZ");
  EXPECT_EQ(app_->log_job->date_time, "2024-05-01 12:34");
  EXPECT_EQ(app_->log_job->frequency_hz, 437'550'000u);
  EXPECT_TRUE(app_->log_job->results.empty());
}

// While one lookup runs, a newer pending one waits and replaces an older pending one; the answer is
// applied once, in a frame that starts nothing else; the next frame starts the one waiting.
TEST_F(QsoAssistFrames, OneLookupAtATimeTheNewestPendingWaits) {
  app_->station.callbook.auto_lookup = true;
  auto& c = app_->qso.current_contact;
  c.other = "Q1ABC";
  auto worker = fake_job("Q1ABC", false);
  main::eq_ignore_case(app_->qso, "Q3CCC", at(1, 0), std::nullopt);
  main::eq_ignore_case(app_->qso, "Q1ABC", at(1, 1), std::nullopt);
  EXPECT_EQ(app_->qso.pending_lookup, "Q1ABC");
  frames(3);
  ASSERT_TRUE(app_->lookup_job);
  EXPECT_EQ(app_->lookup_job->callsign, "Q1ABC");
  EXPECT_EQ(app_->qso.pending_lookup, "Q1ABC");

  ASSERT_TRUE(worker.send(answer("Ann")));
  ASSERT_TRUE(worker.send(answer("Bob")));  // a second answer on the same channel is never taken
  frame();
  EXPECT_EQ(c.name, "Ann");
  EXPECT_EQ(c.qth, "Boston");
  EXPECT_FALSE(app_->lookup_job);
  EXPECT_EQ(app_->qso.pending_lookup, "Q1ABC") << "nothing else in the frame the job ended";

  c.name = "";
  frame();  // the pending lookup starts: against the loopback callbook
  ASSERT_TRUE(app_->lookup_job);
  EXPECT_FALSE(app_->qso.pending_lookup);
  EXPECT_TRUE(app_->lookup_job->automatic);
  ASSERT_TRUE(frames_until([&] { return !app_->lookup_job; }));
  EXPECT_EQ(c.name, "Ann");
  EXPECT_EQ(c.country, "United States");
  EXPECT_EQ(app_->library.status, "Q1ABC trouvé (HamDB) : Ann FN42");
}

TEST_F(QsoAssistFrames, AClosedChannelEndsTheJobWithoutAnAnswer) {
  auto& c = app_->qso.current_contact;
  c.other = "Q1ABC";
  app_->library.status = "";
  {
    auto worker = fake_job("Q1ABC", true);
  }  // the worker ended without a word
  app_->qso.pending_lookup = "Q1ABC";
  app_->qso.pending_lookup_auto = false;
  frame();
  EXPECT_FALSE(app_->lookup_job);
  EXPECT_EQ(c.name, "");
  EXPECT_EQ(app_->library.status, "");
  EXPECT_EQ(app_->qso.pending_lookup, "Q1ABC");
  frame();
  ASSERT_TRUE(app_->lookup_job);  // the next one can start
  EXPECT_FALSE(app_->lookup_job->automatic);
  ASSERT_TRUE(frames_until([&] { return !app_->lookup_job; }));
  EXPECT_EQ(c.name, "Ann");
}

TEST_F(QsoAssistFrames, AnAutomaticLookupStartsOnlyWithAutomaticLookupsOn) {
  const struct {
    bool automatic;
    bool setting;
    bool starts;
  } cases[] = {{true, false, false}, {true, true, true}, {false, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "automatic " << c.automatic << ", setting " << c.setting);
    app_->station.callbook.auto_lookup = c.setting;
    app_->qso.current_contact.other = "Q1ABC";
    app_->qso.pending_lookup = "Q1ABC";
    app_->qso.pending_lookup_auto = c.automatic;
    frame();
    EXPECT_FALSE(app_->qso.pending_lookup) << "taken in every case";
    EXPECT_EQ(app_->lookup_job.has_value(), c.starts);
    if (app_->lookup_job) {
      EXPECT_EQ(app_->lookup_job->automatic, c.automatic);
      ASSERT_TRUE(frames_until([&] { return !app_->lookup_job; }));
    }
  }
}

// The QSO panel's buttons lead to the lookup and to the form.
TEST_F(QsoAssistFrames, QsoPanelButtonsLookUpAndOpenTheForm) {
  app_->page = ui::Page::SstvWorkshop;
  app_->qso.current_contact.other = "q1abc";
  frames(2);
  ASSERT_TRUE(click("Chercher l’OM"));
  ASSERT_TRUE(frames_until([&] { return app_->qso.current_contact.name == "Ann"; }));
  EXPECT_EQ(app_->library.status, "Q1ABC trouvé (HamDB) : Ann FN42");

  ASSERT_TRUE(click("Logger le QSO…"));
  frame();
  ASSERT_TRUE(app_->log_job);
  EXPECT_EQ(app_->log_job->call, "Q1ABC");
  EXPECT_EQ(app_->log_job->name, "Ann");
}
