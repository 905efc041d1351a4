// QSO assistance against real peers on the loopback, in the application's frames: a callsign sent
// as FSK ID by the transmit chain and decoded from its audio is looked up in a fake callbook web
// service and spotted once to a UDP peer that plays the tracker program, then logged from the form to
// the ADIF file; and with every secret of the profile set, failing lookups, sends and notifications
// leave none of them in the journal, the status, the window or the stored GUI state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_harness.hpp"
#include "core/file.hpp"
#include "logging/notify.hpp"
#include "logging/online_logbooks.hpp"
#include "logging/qso_log_panel.hpp"
#include "platform/net.hpp"
#include "profile/profile_store.hpp"
#include "shell/station_app.hpp"
#include "sstv/sstv_tx.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/udp_listener.hpp"
#include "workbench/sstv_reception.hpp"

namespace fs = std::filesystem;
using namespace quelmar;
using namespace std::chrono_literals;
using station::LogTarget;

namespace {

// The tracker program's side of the UDP link: every datagram kept; a callbook question answered
// with nothing known, as a tracker without that callsign does.
class TrackerPeer {
 public:
  TrackerPeer() {
    thread_ = std::thread([this] {
      while (!stop_) {
        auto datagram = socket_.receive(50ms);
        if (!datagram) continue;
        const auto message = nlohmann::json::parse(*datagram, nullptr, false);
        if (message.is_object() && message.value("type", "") == "callbook_lookup") {
          const nlohmann::json reply{{"type", "callbook_result"}, {"request_id", message.value("request_id", "")}};
          auto out = net::UdpSocket::bind({net::ipv4_loopback(), 0});
          if (out)
            (void)out->send_to({net::ipv4_loopback(), static_cast<std::uint16_t>(message.value("reply_port", 0))},
                               reply.dump());
        }
        std::lock_guard lock(mutex_);
        seen_.push_back(message);
      }
    });
  }
  ~TrackerPeer() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t port() const { return socket_.port(); }
  // The datagrams of `type` about `call`.
  std::size_t count(std::string_view type, std::string_view call) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& m : seen_)
      if (m.is_object() && m.value("type", "") == type &&
          (m.value("dx_call", "") == call || m.value("call", "") == call))
        ++n;
    return n;
  }

 private:
  test_support::UdpListener socket_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<nlohmann::json> seen_;
  std::thread thread_;
};

class QsoAssistPeers : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    start_app(dir_ / "ui-state.ron");
    ui::probe::enable(true);
    frames(2);
    // The correspondents of this case alone (the data folder is the test program's).
    app_->library.data_dir = dir_ / "donnees";
    app_->qso = sstv_qso::QsoContext{};
    app_->library.status.clear();
    auto& s = app_->station;
    s.callsign = "Q2OWN";
    s.frequency = 145'800'000;
    s.tracker_port = tracker_.port();
    s.tracker_enabled = true;
    s.callbook.auto_lookup = true;
    s.logbooks.adif_path = (dir_ / "log.adi").string();
    s.logbooks.selected = {LogTarget::Adif};
  }
  void TearDown() override {
    ui::probe::enable(false);
    if (app_ && app_->sstv_rx.worker) app_->sstv_rx.worker->reception.stop->store(true);
    stop_app();
    fs::remove_all(dir_);
  }

  // Frames until `done`; a wait for the workers, not a measure of their speed.
  bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      frame();
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  bool journal_has_prefix(std::string_view prefix) const {
    for (const auto& line : app_->journal.lines())
      if (line.starts_with(prefix)) return true;
    return false;
  }
  // Every web source and service of `endpoints` on `server`.
  static void all_on(http::ServiceEndpoints& e, const std::string& url) {
    for (std::string* host :
         {&e.elements, &e.eqsl, &e.clublog, &e.qrz_logbook, &e.qrz_xml, &e.hamqth, &e.hamdb, &e.callook, &e.qrz_pages,
          &e.qrzcq, &e.discord, &e.discord_legacy, &e.telegram, &e.releases})
      *host = url;
    e.timeout = 5s;
  }

  fs::path dir_ = test_support::make_temp_dir("quelmar-qso-peers");
  TrackerPeer tracker_;
};

}  // namespace

TEST_F(QsoAssistPeers, FskCallsignLookedUpSpottedOnceAndLogged) {
  test_support::HttpServer callbook;
  ASSERT_TRUE(callbook.running());
  callbook.answer("/v1/Q1ABC/json/QuelmarMorvo",
                  {.body = R"({"hamdb":{"callsign":{"call":"Q1ABC","status":"A","fname":"ANN","addr2":"Boston",
                               "grid":"fn42","country":"United States"},"messages":{"status":"OK"}}})"});
  http::ServiceEndpoints endpoints;
  all_on(endpoints, callbook.url());
  app_->lookup_setup = tracker_link::lookup_setup(endpoints);  // the tracker first, as the program asks

  // The transmit chain's identification tail, between two half-seconds of silence, as a recording.
  sstv_tx::TxSignal id;
  id.samples = std::make_shared<std::vector<float>>(24000, 0.0f);
  sstv_tx::append_identification(id, {.fsk_callsign = "Q1ABC", .cw_text = std::nullopt});
  id.samples->resize(id.samples->size() + 24000, 0.0f);
  const fs::path wav = dir_ / "fsk.wav";
  ASSERT_TRUE(sstv_tx::write_wav(wav, id, 0.5f));
  sstv_reception::start_sstv_rx(app_->sstv_rx, app_->library, app_->station, wav.string(), std::nullopt);

  auto& c = app_->qso.current_contact;
  ASSERT_TRUE(frames_until([&] { return c.name == "Ann"; })) << app_->library.status;
  EXPECT_EQ(c.other, "Q1ABC");
  EXPECT_EQ(c.qth, "Boston");
  EXPECT_EQ(c.dx_locator, "FN42");
  EXPECT_EQ(tracker_.count("callbook_lookup", "Q1ABC"), 1u) << "the tracker is asked first";
  ASSERT_TRUE(frames_until([&] { return tracker_.count("spot", "Q1ABC") > 0; }, 5s));
  frames(20);
  EXPECT_EQ(tracker_.count("spot", "Q1ABC"), 1u);

  // "Logger le QSO…", then the form's send button: the ADIF file has the contact.
  app_->qso.qso_log_requested = true;
  frames(2);
  ASSERT_TRUE(app_->log_job);
  EXPECT_EQ(app_->log_job->call, "Q1ABC");
  EXPECT_EQ(app_->log_job->name, "Ann");
  EXPECT_EQ(app_->log_job->frequency_hz, 145'800'000u);
  frames(2);  // the new window settled where it is drawn
  ASSERT_TRUE(click(qso_log::kSendButton));
  ASSERT_TRUE(frames_until([&] { return journal_has_prefix("Log Fichier ADIF : Q1ABC"); })) << [&] {
    std::string why;
    for (const auto& r : app_->log_job->results) why += r.label + " " + r.text + "\n";
    return why;
  }();
  const std::string adif = core::read_file(dir_ / "log.adi").value_or("");
  EXPECT_NE(adif.find("<CALL:5>Q1ABC"), std::string::npos) << adif;
  EXPECT_NE(adif.find("<NAME:3>Ann"), std::string::npos) << adif;
  EXPECT_NE(adif.find("<MODE:4>SSTV"), std::string::npos) << adif;
  EXPECT_NE(adif.find("<EOR>"), std::string::npos) << adif;
  ASSERT_TRUE(frames_until([&] { return tracker_.count("qso", "Q1ABC") == 1; }, 5s));
  EXPECT_EQ(tracker_.count("spot", "Q1ABC"), 1u);
}

TEST_F(QsoAssistPeers, NoCredentialInTheJournalTheStatusTheWindowOrTheStoredState) {
  auto certificates = test_support::TestCertificates::make();
  ASSERT_TRUE(certificates);
  test_support::HttpServer services(*certificates);
  ASSERT_TRUE(services.running());
  http::ServiceEndpoints endpoints;
  all_on(endpoints, services.url());
  endpoints.ca_file = certificates->ca_file;

  // Every secret of the profile, each one a text found nowhere else.
  auto& s = app_->station;
  std::vector<std::string> secrets;
  for (std::size_t i = 0; i < station::kCredentialPaths.size(); ++i) {
    std::string value = fmt::format("Zk{}q8Wv{}Jx", i, i * 7 + 3);
    if (station::kCredentialPaths[i] == "discord_webhook")
      value = fmt::format("{}{}4242/{}", services.url(), notify::kDiscordPath, value);
    station::credential_field(s, station::kCredentialPaths[i]) = value;
    secrets.push_back(value);
  }
  // The webhook's path after the host is as secret as the whole address.
  secrets.push_back(s.discord_webhook.substr(services.url().size()));
  s.callbook.qrz_user = "Q2OWN";
  s.callbook.hamqth_user = "Q2OWN";
  s.logbooks.eqsl_user = "Q2OWN";
  s.logbooks.clublog_email = "q2own@example.invalid";
  s.logbooks.wavelog_url = services.url();
  s.logbooks.wavelog_station = "1";
  s.logbooks.lotw_tqsl = (dir_ / "no-tqsl").string();
  s.logbooks.lotw_station = "Maison";
  s.telegram_chat = "12345";
  s.notify_discord = s.notify_telegram = true;
  s.notify_toast = false;
  s.logbooks.selected = {LogTarget::Eqsl, LogTarget::ClubLog, LogTarget::WaveLog, LogTarget::Qrz, LogTarget::Lotw};
  // Every service answers with an error page that repeats the secrets it was sent, as a careless
  // server does: the program must not pass such a text on.
  const auto echo = [&](std::initializer_list<std::size_t> sent) {
    std::string body = "Erreur : identifiants refusés";
    for (std::size_t i : sent) body += " " + secrets[i];
    return test_support::HttpAnswer{.status = 500, .body = body};
  };
  // The callbooks refuse a login in their XML, as they do.
  services.answer("/xml/current/",
                  {.body = fmt::format("<?xml version=\"1.0\"?><QRZDatabase><Session><Error>Password {} incorrect"
                                       "</Error></Session></QRZDatabase>",
                                       secrets[2])});
  services.answer("/xml.php", {.body = fmt::format("<?xml version=\"1.0\"?><HamQTH><session><error>Wrong password {}"
                                                   "</error></session></HamQTH>",
                                                   secrets[3])});
  services.answer("/qslcard/importADIF.cfm", echo({4}));
  services.answer("/realtime.php", echo({5, 6}));  // ClubLog
  services.answer("/index.php/api/qso", echo({7}));
  services.answer("/api", echo({8}));  // the QRZ logbook
  services.answer(secrets[10], echo({0, 10}));
  services.answer(fmt::format("/bot{}/sendMessage", secrets[1]), echo({1}));
  app_->lookup_setup = tracker_link::lookup_setup(endpoints);
  std::tie(app_->notifier, app_->notify_results) = notify::spawn_worker({.endpoints = endpoints});

  // A lookup the user asks for, a lookup of a received callsign, a send to every online log, a
  // notification to Discord and Telegram.
  app_->qso.current_contact.other = "Q1ABC";
  app_->qso.pending_lookup = "Q1ABC";
  app_->qso.pending_lookup_auto = false;
  ASSERT_TRUE(frames_until([&] { return app_->lookup_job.has_value(); }, 5s));
  ASSERT_TRUE(frames_until([&] { return !app_->lookup_job && !app_->qso.pending_lookup; }));
  main::eq_ignore_case(app_->qso, "Q3CCC", core::now(), std::nullopt);
  ASSERT_TRUE(frames_until([&] { return app_->lookup_job.has_value(); }, 5s));
  ASSERT_TRUE(frames_until([&] { return !app_->lookup_job; }));
  const std::string lookup_status = app_->library.status;
  EXPECT_TRUE(lookup_status.starts_with("Recherche de Q3CCC : ")) << lookup_status;

  app_->qso.qso_log_requested = true;
  frames(2);
  ASSERT_TRUE(app_->log_job);
  app_->log_job->send_to_tracker = false;
  qso_log::send_to_logs(*app_->log_job, s, app_->tracker_link, logbook::online_sender(endpoints));
  ASSERT_TRUE(frames_until([&] { return app_->log_job && !app_->log_job->job; }));
  EXPECT_EQ(app_->log_job->results.size(), 5u);

  ASSERT_TRUE(app_->notifier.send(
      {.title = "Quelmar : essai", .body = "Essai", .channels = notify::channels_for_event(s, notify::kEveryChannel)}));
  ASSERT_TRUE(frames_until([&] {
    return journal_has_prefix("Notification Discord") && journal_has_prefix("Notification Telegram");
  })) << app_->notify_status;

  // What a person could read: the journal, the status line and every text of the last frame.
  std::vector<std::string> shown(app_->journal.lines().begin(), app_->journal.lines().end());
  shown.push_back(app_->status.text());
  shown.push_back(app_->library.status);
  shown.push_back(app_->notify_status);
  for (const auto& result : app_->log_job->results) shown.push_back(result.text);
  frames(2);
  for (const auto& [label, rect] : ui::probe::all_last_frame()) shown.push_back(label);
  // The stored state, as the program writes it at its periodic save and at exit.
  app_->save(*gui_->storage);
  gui_->storage->wait_idle();
  shown.push_back(core::read_file(dir_ / "ui-state.ron").value_or(""));
  ASSERT_GT(services.request_count(), 5u) << "the failures came from the peer";

  for (const auto& secret : secrets)
    for (const auto& text : shown) EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in: " << text;
}
