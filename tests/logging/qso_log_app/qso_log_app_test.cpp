// The QSO log in the application's own frames, headless: the settings window opened by the QSO
// panel's request and closed by its control, the dialog's window, and a contact sent to the ADIF
// file, a loopback UDP logger and a slow loopback Wavelog server while the frames go on, with the
// outcomes journaled even when the window was closed or replaced during the upload.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <imgui_internal.h>
#include "core/file.hpp"
#include "logging/qso_log_panel.hpp"
#include "shell/app_harness.hpp"
#include "shell/qso_log_open.hpp"
#include "shell/station_app.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/udp_listener.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quelmar;
using station::LogTarget;
using test_support::HttpAnswer;
using test_support::HttpServer;

namespace {

std::uint16_t free_udp_port() {
  test_support::UdpListener probe;
  return probe.port();
}

class QsoLogFrames : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-qso-log");
    start_app(dir_ / "ui-state.ron");
    frames(2);
    auto& s = app_->station;
    s.callsign = "Q2XYZ";
    s.tracker_port = free_udp_port();
    s.logbooks.adif_path = (dir_ / "log.adi").string();
    app_->qso.current_contact.other = "q1abc";
    app_->qso.current_contact.name = "Zoé";
  }
  void TearDown() override {
    stop_app();
    fs::remove_all(dir_);
  }

  // Frames until `done`, counting them; a wait for the workers, not a measure of their speed.
  int frames_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    int n = 0;
    while (std::chrono::steady_clock::now() < end && !done()) {
      frame();
      ++n;
      std::this_thread::sleep_for(10ms);
    }
    return n;
  }
  // Whether `line` is in the journal after its first `from` lines.
  bool journal_has(std::string_view line, std::size_t from = 0) const {
    const auto& lines = app_->journal.lines();
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i] == line) return true;
    return false;
  }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (const auto& l : app_->journal.lines())
      if (l.starts_with("Log ")) out.push_back(l);
    return out;
  }
  // A Wavelog account on the loopback server, its key read from the protected store.
  void wavelog_on(const HttpServer& server) {
    ASSERT_TRUE(app_->vault->store().store("logbooks.wavelog_key", "wl-secret-key"));
    app_->station.logbooks.wavelog_key.clear();
    (void)app_->vault->load_into(app_->station);
    ASSERT_EQ(app_->station.logbooks.wavelog_key, "wl-secret-key");
    app_->station.logbooks.wavelog_url = server.url();
    app_->station.logbooks.wavelog_station = "1";
  }

  // How soon the next frame asks to be drawn again (requests of earlier frames forgotten).
  std::chrono::milliseconds repaint_asked_within() {
    gui_->repaint.clear_due(std::chrono::steady_clock::now() + 24h);
    const auto before = std::chrono::steady_clock::now();
    frame();
    const auto deadline = gui_->repaint.deadline();
    if (!deadline) return 24h;
    return std::chrono::ceil<std::chrono::milliseconds>(*deadline - before);
  }

  fs::path dir_;
};

TEST_F(QsoLogFrames, SettingsWindowOpensOnRequestAndCloses) {
  EXPECT_FALSE(ui::probe::find("Reprendre les réglages de Lumivox"));
  app_->qso.log_settings_requested = true;
  frames(3);
  EXPECT_FALSE(app_->qso.log_settings_requested);
  EXPECT_TRUE(app_->log_settings_open);
  const auto hint = ui::probe::find(
      "Log4OM et le Tracker Morvo utilisent le même port : en choisir un autre dans "
      "Log4OM et ici.");
  EXPECT_FALSE(hint);  // the tracker port is not Log4OM's here
  ASSERT_TRUE(ui::probe::find("Reprendre les réglages de Lumivox"));
  ImGuiWindow* window = ImGui::FindWindowByName("Réglages des logs###log-settings");
  ASSERT_NE(window, nullptr);
  EXPECT_NEAR(window->Size.x, qso_log::kWindowWidth, 1);
  // The close control at the right end of the title bar.
  click(ImVec2(window->Pos.x + window->Size.x - ImGui::GetFontSize() * 0.5f - ImGui::GetStyle().FramePadding.x,
               window->Pos.y + ImGui::GetFrameHeight() * 0.5f));
  frames(2);
  EXPECT_FALSE(app_->log_settings_open);
  EXPECT_FALSE(ui::probe::find("Reprendre les réglages de Lumivox"));
}

TEST_F(QsoLogFrames, DialogPrefilledWithTheWorkingFrequencyAndTheReception) {
  app_->station.frequency = 14'230'000;
  app_->qso.last_reception = sstv_qso::LastReception{"Q1ABC", *core::from_date_time({2024, 5, 1, 12, 34}), 437'550'000};
  main::open_qso_log(*app_);
  ASSERT_TRUE(app_->log_job);
  EXPECT_EQ(app_->log_job->date_time, "2024-05-01 12:34");
  EXPECT_EQ(app_->log_job->frequency_hz, 437'550'000u);
  app_->qso.last_reception.reset();
  main::open_qso_log(*app_);
  EXPECT_EQ(app_->log_job->frequency_hz, 14'230'000u);  // the profile's: no rig reading
  frames(2);
  EXPECT_TRUE(ui::probe::find("Envoyer vers les logs cochés"));
  EXPECT_NE(ImGui::FindWindowByName("Logger le QSO SSTV"), nullptr);
}

// ADIF file, a UDP logger and a Wavelog server that answers after 2 s: the frames go on meanwhile,
// and the three outcomes come in the window and the journal in table order.
TEST_F(QsoLogFrames, EndToEndWithRealPeers) {
  test_support::UdpListener hrd;
  HttpServer wavelog;
  wavelog.answer("/index.php/api/qso", HttpAnswer{.status = 201, .body = R"({"status":"created"})", .delay = 2s});
  wavelog_on(wavelog);
  auto& s = app_->station.logbooks;
  s.hrd = {"127.0.0.1", hrd.port()};
  s.selected = {LogTarget::WaveLog, LogTarget::Hrd, LogTarget::Adif};
  main::open_qso_log(*app_);
  app_->log_job->send_to_tracker = false;
  frames(2);
  ASSERT_TRUE(click("Envoyer vers les logs cochés"));
  ASSERT_TRUE(app_->log_job->job);

  const auto started = std::chrono::steady_clock::now();
  const int during = frames_until([&] { return !app_->log_job->job; });
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);  // the server held its answer
  EXPECT_GT(during, 20);                                          // frames went on meanwhile

  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("Log Fichier ADIF : Q1ABC ")) << lines[0];
  EXPECT_EQ(lines[1], "Log HRD Logbook : Q1ABC envoyé à 127.0.0.1:" + std::to_string(hrd.port()));
  EXPECT_TRUE(lines[2].starts_with("Log WaveLog : Q1ABC réponse : ")) << lines[2];
  ASSERT_EQ(app_->log_job->results.size(), 3u);
  EXPECT_TRUE(app_->log_job->results[2].success);
  frames(1);
  EXPECT_TRUE(ui::probe::find("✔ " + app_->log_job->results[2].label + " : " + app_->log_job->results[2].text));

  ASSERT_TRUE(core::read_file(dir_ / "log.adi"));
  EXPECT_NE(core::read_file(dir_ / "log.adi")->find("<CALL:5>Q1ABC"), std::string::npos);
  EXPECT_TRUE(hrd.receive());
  ASSERT_EQ(wavelog.requests().size(), 1u);
  EXPECT_NE(wavelog.requests()[0].body.find("wl-secret-key"), std::string::npos);
  for (const auto& l : app_->journal.lines()) EXPECT_EQ(l.find("wl-secret-key"), std::string::npos) << l;
  EXPECT_EQ(app_->status.text().find("wl-secret-key"), std::string::npos);
}

// The window closed or replaced during a slow upload: the outcome still reaches the journal.
TEST_F(QsoLogFrames, ClosedOrReplacedDuringASlowUploadStillJournaled) {
  struct Case {
    bool replaced;
    int status;
    const char* line;
  } cases[] = {
      {false, 201, "Log WaveLog : Q1ABC réponse : ok"},
      {false, 500, "Log WaveLog impossible : HTTP 500 panne"},
      {true, 500, "Log WaveLog impossible : HTTP 500 panne"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::size_t before = app_->journal.size();
    HttpServer wavelog;
    wavelog.answer("/index.php/api/qso",
                   HttpAnswer{.status = c.status, .body = c.status == 201 ? "ok" : "panne", .delay = 2s});
    wavelog_on(wavelog);
    app_->station.logbooks.selected = {LogTarget::WaveLog};
    main::open_qso_log(*app_);
    app_->log_job->send_to_tracker = false;
    frames(2);
    ASSERT_TRUE(click("Envoyer vers les logs cochés"));
    ASSERT_TRUE(app_->log_job->job);
    if (c.replaced) {
      main::open_qso_log(*app_);
      EXPECT_FALSE(app_->log_job->job);
    } else {
      app_->log_job->open = false;  // as the close control leaves it
      frame();
      EXPECT_FALSE(app_->log_job);
    }
    EXPECT_EQ(app_->log_sends.size(), 1u);
    EXPECT_LT(repaint_asked_within(), 500ms);  // 200 ms: the outcome shows without input
    frames_until([&] { return app_->log_sends.empty(); });
    EXPECT_TRUE(journal_has(c.line, before));
    EXPECT_TRUE(app_->log_sends.empty());
    EXPECT_GE(repaint_asked_within(), 500ms);  // the frame's own second only
  }
}

}  // namespace
