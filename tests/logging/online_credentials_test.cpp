// Credentials of the online targets: every target, its answer echoing every credential back, and
// no outcome shows one; then the way a user's key takes from the keyring to the service.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/file.hpp"
#include "core/text.hpp"
#include "logging/log_targets.hpp"
#include "logging/online_logbooks.hpp"
#include "platform/process.hpp"
#include "platform/secret_store.hpp"
#include "profile/keyring_session.hpp"
#include "profile/profile_store.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using station::LogSettings;
using station::LogTarget;
using test_support::HttpServer;

// Checks that credentials reach the logbook services and stay out of the outcome text. The first
// test gives each credential its own value, has a loopback HTTPS server and a script in place of
// TQSL echo them back, and searches the text that log_to_target returns for each target. The
// second follows one key from a keyring session through the vault into the profile, then into a
// request, and looks at both the request body and the outcome. Both tests put the CA file of the
// shared certificates in the endpoints, since the client has to accept a certificate signed by it.
const test_support::TestCertificates& certificates() {
  static const auto certs = test_support::TestCertificates::make();
  if (!certs) ADD_FAILURE() << "openssl could not make the test certificates";
  return *certs;
}

logbook::QsoRecord contact() {
  logbook::QsoRecord q;
  q.call = "Q1ABC";
  q.station_callsign = "Q9ZZZ";
  q.frequency_hz = 145800000;
  q.time.year = 2099, q.time.month = 1, q.time.day = 2, q.time.hour = 3, q.time.minute = 4;
  return q;
}

TEST(OnlineCredentials, NoOutcomeShowsACredentialEvenWhenEchoed) {
  const fs::path dir = test_support::make_temp_dir("quelmar-credentials");
  LogSettings s;
  s.eqsl_user = "eqslUser7";
  s.eqsl_password = "eqsl&Pass 9";
  s.clublog_email = "club.mail@example.org";
  s.clublog_password = "club/Pass=3";
  s.clublog_api = "clubApiKey4";
  s.wavelog_key = "wave\"Key5";
  s.wavelog_station = "1";
  s.qrz_key = "QRZ-KEY-6";
  s.lotw_station = "Maison";
  s.lotw_password = "lotw Pass 8";
  // The two station settings are left out of the search: the test does not count them as
  // credentials.
  const std::vector<std::string> credentials = {s.eqsl_user,   s.eqsl_password, s.clublog_email, s.clublog_password,
                                                s.clublog_api, s.wavelog_key,   s.qrz_key,       s.lotw_password};
  // Each credential alone at the start of a reply, as typed, then as its form field carried it.
  std::vector<std::string> echoes;
  // Eight credentials give sixteen echoes. For "eqsl&Pass 9" they start with "eqsl&Pass 9" and
  // "eqsl%26Pass%209".
  for (const auto& c : credentials) {
    echoes.push_back(c + " refused");
    echoes.push_back(core::percent_encode(c) + " refused");
  }

  // A fake TQSL that prints its whole argument vector and fails.
  const fs::path tqsl = dir / "tqsl";
  // The arguments go to both output streams, so the password is there to be masked whichever
  // stream the outcome quotes. Exit status 1 makes the upload a failure.
  ASSERT_TRUE(core::write_file_atomic(tqsl, "#!/bin/sh\necho \"$@\" >&2\necho \"$*\"\nexit 1\n"));
  // The script is run as a program, so it needs the execute permission.
  fs::permissions(tqsl, fs::perms::owner_all);
  s.lotw_tqsl = tqsl.string();

  http::set_loopback_only(true);
  HttpServer server(certificates());
  ASSERT_TRUE(server.running());
  http::ServiceEndpoints endpoints;
  endpoints.ca_file = certificates().ca_file;
  // One server plays all three services, which differ only by path. Wavelog's address comes from
  // the user's settings instead, hence the separate line below.
  endpoints.eqsl = endpoints.clublog = endpoints.qrz_logbook = server.url();
  endpoints.timeout = 5s;
  s.wavelog_url = server.url();
  const auto online = logbook::online_sender(endpoints);

  struct Target {
    LogTarget target;
    const char* path;
    const char* before;  // what makes the answer's text show, for eQSL its failure line
  } targets[] = {{LogTarget::Eqsl, "/qslcard/importADIF.cfm", "Error: "},
                 {LogTarget::ClubLog, "/realtime.php", ""},
                 {LogTarget::WaveLog, "/index.php/api/qso", ""},
                 {LogTarget::Qrz, "/api", ""}};
  std::vector<std::string> outcomes;
  for (const auto& t : targets)
    for (int status : {200, 403})
      for (const auto& echo : echoes) {
        server.answer(t.path, {.status = status, .body = t.before + echo});
        const auto o = logbook::log_to_target(t.target, s, contact(), online);
        // Either side of the result is kept, because a success text can quote the reply just as an
        // error does.
        outcomes.push_back(o ? *o : o.error());
      }
  const auto lotw = logbook::log_to_target(LogTarget::Lotw, s, contact(), online);
  ASSERT_FALSE(lotw);
  outcomes.push_back(lotw.error());
  // Four services, two statuses and sixteen echoes make 128 requests. LoTW adds none, since it
  // goes through the local script.
  EXPECT_EQ(server.request_count(), 4u * 2u * echoes.size());

  for (const auto& text : outcomes) {
    for (const auto& c : credentials) {
      EXPECT_EQ(text.find(c), std::string::npos) << "« " << c << " » in: " << text;
      EXPECT_EQ(text.find(core::percent_encode(c)), std::string::npos) << "« " << c << " » in: " << text;
    }
    // Without this check the searches above would also pass on a text that quotes nothing of the
    // reply. The mask proves that the credential arrived and was replaced.
    EXPECT_NE(text.find("***"), std::string::npos) << "the echo did not reach the text: " << text;
  }
  fs::remove_all(dir);
}

TEST(OnlineCredentials, KeyFromTheKeyringReachesTheServiceOnly) {
  if (!test_support::KeyringSession::tools_present()) GTEST_SKIP() << "gnome-keyring or dbus tools missing";
  test_support::KeyringSession session;
  ASSERT_TRUE(session.start()) << session.error();
  // Put there by hand, as `secret-tool store` does it, under the attributes the program reads.
  const std::string key = "QRZ-e2e-1f9c";
  // The key goes in on standard input, which is where secret-tool reads the secret from, and not
  // among the arguments.
  const auto stored = process::run({"secret-tool", "store", "--label=Quelmar", "xdg:schema", "org.quelmar.Credential",
                                    "application", "quelmar", "key", "logbooks.qrz_key"},
                                   {.input = key});
  // The first check says that the tool could be run, the second that it reported success.
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_EQ(stored->status, 0);

  secret_store::SecretServiceStore store;
  station::CredentialVault vault(store);
  auto loaded = station::load_profile(std::nullopt, vault);
  ASSERT_TRUE(loaded.problems.empty()) << loaded.problems.front();
  ASSERT_EQ(loaded.station.logbooks.qrz_key, key);

  http::set_loopback_only(true);
  HttpServer server(certificates());
  ASSERT_TRUE(server.running());
  server.answer("/api", {.body = "RESULT=FAIL&REASON=invalid api key " + key});
  http::ServiceEndpoints endpoints;
  endpoints.ca_file = certificates().ca_file;
  endpoints.qrz_logbook = server.url();
  const auto outcome =
      logbook::log_to_target(LogTarget::Qrz, loaded.station.logbooks, contact(), logbook::online_sender(endpoints));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "refusé : RESULT=FAIL&REASON=invalid api key ***");
  ASSERT_EQ(server.request_count(), 1u);
  // The key holds only letters, digits and hyphens, so form encoding leaves it unchanged and it
  // can be compared as typed. The %3C is the "<" that opens the first ADIF field.
  EXPECT_TRUE(server.requests()[0].body.starts_with("KEY=" + key + "&ACTION=INSERT&ADIF=%3C"));
}

}  // namespace
