// The frame's part of notifications and the update check: result lines into the card's line and
// the journal, a newly announced release journaled and notified once, the box and the settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "app_harness.hpp"
#include "core/system.hpp"
#include "shell/station_app.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "ui/widgets.hpp"

namespace {

using namespace quelmar;
namespace fs = std::filesystem;

class UpdateFrames : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-update-frames");
    start_app(dir_ / "ui-state.ron", ImVec2(1360, 1800));  // the whole page "Ma station" in view
    frames(2);
    finish_check();  // the start-up check, refused on the loopback
    auto [jobs, queued] = core::make_channel<notify::NotificationJob>();
    app_->notifier = std::move(jobs);
    queued_ = std::move(queued);
  }
  void TearDown() override {
    stop_app();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void finish_check() {
    for (int i = 0; i < 2000 && app_->update_check.results; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      frame();
    }
    ASSERT_FALSE(app_->update_check.results);
  }
  std::size_t count(const std::string& line) const {
    const auto& lines = app_->journal.lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }

  fs::path dir_;
  core::Receiver<notify::NotificationJob> queued_;
};

TEST_F(UpdateFrames, ResultLinesReplaceTheCardLineAndAreJournaled) {
  auto [results, taken] = core::make_channel<std::string>();
  app_->notify_results = std::move(taken);
  const std::string first = "Notification Discord envoyée : Passage ISS";
  const std::string second = fmt::format("Notification {} impossible : échec", core::kSystemName);
  results.send(first);
  results.send(second);
  const std::size_t before = app_->journal.size();
  frame();
  EXPECT_EQ(app_->notify_status, second);
  // Other steps of the frame (results of other workers) may add lines of their own.
  const auto& lines = app_->journal.lines();
  const auto at = std::find(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(), first);
  ASSERT_NE(at, lines.end());
  ASSERT_NE(at + 1, lines.end());
  EXPECT_EQ(*(at + 1), second);
  EXPECT_EQ(count(first), 1u);
  EXPECT_EQ(count(second), 1u);
}

TEST_F(UpdateFrames, NewReleaseJournaledAndNotifiedOnce) {
  test_support::HttpServer server;
  server.answer("/repos/Morvo/Quelmar/releases/latest",
                {.body = R"({"tag_name": "v0.48", "name": "Quelmar 0.48", "html_url": "https://example.org/r/0.48"})"});
  server.answer("/repos/Morvo/Quelmar/releases?per_page=100", {.body = "[{}, {}]"});
  app_->update_check.endpoints.releases = server.url();
  app_->station.notify_toast = true;
  app_->station.notify_telegram = true;
  app_->station.telegram_token = "T";
  app_->station.telegram_chat = "1";

  const std::string line = "Mise à jour disponible : Quelmar 0.48 (version installée 0.47.0)";
  update_check::start_check(app_->update_check, false);
  finish_check();
  EXPECT_EQ(count(line), 1u);
  auto job = queued_.try_recv();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->title, "Quelmar : Quelmar 0.48 disponible");
  EXPECT_EQ(job->body,
            "Version installée : 0.47.0. Télécharger depuis la bulle de Quelmar ou https://example.org/r/0.48");
  EXPECT_FALSE(job->picture);
  EXPECT_TRUE(job->channels.toast);
  EXPECT_FALSE(job->channels.discord_webhook);
  EXPECT_EQ(job->channels.telegram, (std::pair{std::string("T"), std::string("1")}));
  EXPECT_FALSE(queued_.try_recv());

  // The box is drawn, above the panels; the settings show the totals.
  frames(2);
  EXPECT_TRUE(ui::probe::find("⬆  Mise à jour disponible"));
  app_->page = ui::Page::MyStation;
  frames(3);
  EXPECT_TRUE(ui::probe::find("📥 Téléchargements : 0 (toutes versions, 2 publications)"));

  // Checked again by hand: the same release is neither journaled nor notified again.
  ASSERT_TRUE(click("Vérifier les mises à jour"));
  finish_check();
  EXPECT_EQ(app_->update_check.status, "Nouvelle version v0.48 disponible");
  EXPECT_EQ(count(line), 1u);
  EXPECT_FALSE(queued_.try_recv());
  EXPECT_EQ(server.request_count(), 4u);
}

// The test variables point the check at a release API over TLS only; whenever one is set, nothing
// leaves the machine.
TEST(UpdateTestApi, OnlyAnHttpsAddressIsTaken) {
  struct Case {
    const char* api;  // nullptr: unset
    std::string releases;
    std::string ca_file;
  };
  const http::ServiceEndpoints real;
  const std::vector<Case> cases = {
      {nullptr, real.releases, ""},
      {"", real.releases, ""},
      {"http://127.0.0.1:9", real.releases, ""},
      {"HTTP://127.0.0.1:9", real.releases, ""},
      {"ftp://127.0.0.1/releases", real.releases, ""},
      {"127.0.0.1:9", real.releases, ""},
      {"https://127.0.0.1:9", "https://127.0.0.1:9", "ca.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.api ? c.api : "(unset)");
    if (c.api)
      ::setenv("QUELMAR_TEST_RELEASES_API", c.api, 1);
    else
      ::unsetenv("QUELMAR_TEST_RELEASES_API");
    ::setenv("QUELMAR_TEST_CA_FILE", "ca.pem", 1);
    update_check::UpdateCheck check;
    main::use_test_release_api(check);
    EXPECT_EQ(check.endpoints.releases, c.releases);
    EXPECT_EQ(check.endpoints.ca_file, c.ca_file);
  }
  ::unsetenv("QUELMAR_TEST_RELEASES_API");
  ::unsetenv("QUELMAR_TEST_CA_FILE");
  // The variable set: the real host is refused before any name is looked up.
  http::Request request;
  request.url = real.releases + "/repos/Morvo/Quelmar/releases/latest";
  const auto answer = http::send(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "hôte non local refusé (essais hors réseau)");
}

}  // namespace
