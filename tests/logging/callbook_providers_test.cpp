// The six web sources against the loopback server (every host of ServiceEndpoints pointed at it,
// real libcurl, canned XML, JSON and HTML, requests counted): the QRZ session and its request
// counts, logins refused, HamQTH's two requests, the paths, the whole chain's texts, a source that
// never answers, redirects, and no secret in any text a failing source gives.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "core/text.hpp"
#include "logging/callbook.hpp"
#include "logging/callbook_providers.hpp"
#include "support/http_server.hpp"

using namespace std::chrono_literals;
using callbook::CallbookAnswer;
using callbook::CallbookResult;
using callbook::Failure;
using callbook::NoAnswer;
using test_support::HttpAnswer;
using test_support::HttpServer;

namespace {

// Flattens an answer to one line, so that a single comparison covers its kind and its fields. "-"
// is no answer, "échec:" precedes a failure's text, and a result shows name, place, grid, country
// and source, with empty fields left between the bars.
std::string shown(const CallbookAnswer& a) {
  if (std::holds_alternative<NoAnswer>(a)) return "-";
  if (const auto* f = std::get_if<Failure>(&a)) return "échec:" + f->text;
  const auto& r = std::get<CallbookResult>(a);
  return r.name + "|" + r.qth + "|" + r.grid + "|" + r.country + "|" + r.source;
}

// The chain's outcome holds a result or an error text. Both are brought to the same form as a
// single source's answer, so the expected strings read alike.
std::string shown(const callbook::LookupOutcome& o) { return o ? shown(CallbookAnswer{*o}) : "échec:" + o.error(); }

std::string qrz_key_reply(const std::string& key) {
  return "<?xml version=\"1.0\"?><QRZDatabase version=\"1.34\" xmlns=\"http://xmldata.qrz.com\"><Session><Key>" + key +
         "</Key><Count>12</Count></Session></QRZDatabase>";
}
// The reply repeats the session key because a reply to a stored key without a Key element counts
// as an expired session and causes a new login. The grid is in lower case; the expected answers
// have it in capitals.
std::string qrz_found(const std::string& key) {
  return "<QRZDatabase xmlns=\"http://xmldata.qrz.com\"><Callsign><call>Q1ABC</call><fname>JEAN P</fname>"
         "<addr2>Lyon</addr2><grid>jn25</grid><country>France</country></Callsign><Session><Key>" +
         key + "</Key></Session></QRZDatabase>";
}
// There is no Key element here, so the same reply renews a stored key but is taken as it stands
// when the key is fresh.
std::string qrz_error(const std::string& error) {
  return "<QRZDatabase><Session><Error>" + error + "</Error></Session></QRZDatabase>";
}
// Must match the request byte for byte, parameter order and encoding included, because canned
// answers are looked up by their exact target.
std::string qrz_login_target(const std::string& user, const std::string& password) {
  return "/xml/current/?username=" + core::percent_encode(user) + "&password=" + core::percent_encode(password) +
         "&agent=QuelmarMorvo";
}
// The key goes in unencoded, so test keys must keep to characters that need no escaping.
std::string qrz_lookup_target(const std::string& key) { return "/xml/current/?s=" + key + "&callsign=Q1ABC"; }
const std::string kHamqthFound =
    "<HamQTH version=\"2.8\" xmlns=\"https://www.hamqth.com\"><search><callsign>q1abc</callsign><nick>Petr</nick>"
    "<qth>Praha</qth><country>Czech Republic</country><grid>jo70</grid></search></HamQTH>";
std::string hamqth_session(const std::string& id) {
  return "<HamQTH><session><session_id>" + id + "</session_id></session></HamQTH>";
}

// The HamQTH fields stay empty, so these credentials alone do not make the chain ask HamQTH.
station::Credentials qrz(std::string user, std::string password) {
  station::Credentials c;
  c.qrz_user = std::move(user);
  c.qrz_password = std::move(password);
  return c;
}
station::Credentials hamqth(std::string user, std::string password) {
  station::Credentials c;
  c.hamqth_user = std::move(user);
  c.hamqth_password = std::move(password);
  return c;
}

// Each source is told apart by its path alone, since all the hosts lead to one server. The QRZ
// session is not part of the fixture: it lives in the callbook code and can outlast a test, so
// tests use user names of their own to be sure of a fresh login.
class CallbookSources : public ::testing::Test {
 protected:
  void SetUp() override {
    http::set_loopback_only(true);
    // Checked before the address is used; a fatal failure in the setup keeps the test body from
    // running.
    ASSERT_TRUE(server_.running());
    point_at(server_.url());
    endpoints_.timeout = 5s;
  }
  // A test can call this again to move the sources to another server, as the redirect test does
  // with its TLS one.
  void point_at(const std::string& url) {
    for (std::string* host : {&endpoints_.qrz_xml, &endpoints_.hamqth, &endpoints_.hamdb, &endpoints_.callook,
                              &endpoints_.qrz_pages, &endpoints_.qrzcq})
      *host = url;
  }
  // Targets come in order of arrival and accumulate over the whole test, so later checks must skip
  // or count the earlier ones.
  std::vector<std::string> targets() const {
    std::vector<std::string> seen;
    for (const auto& r : server_.requests()) seen.push_back(r.target);
    return seen;
  }
  // The endpoints are copied at the time of the call, so a timeout or certificate file changed by
  // the test takes effect. By default no credentials are given, which leaves four sources to ask.
  callbook::LookupOutcome lookup(std::string_view text, const station::Credentials& credentials = {}) {
    callbook::LookupSetup setup;
    setup.endpoints = endpoints_;
    return callbook::lookup(text, credentials, 2237, setup);
  }

  HttpServer server_;
  http::ServiceEndpoints endpoints_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// QRZ XML

TEST_F(CallbookSources, QrzSessionCountsRequests) {
  // The user name is trimmed, the password sent with its blanks.
  const auto first_user = qrz("  qa-first ", " p w ");
  // A canned answer stays in place until the same target is given another one, so it serves
  // repeated requests too.
  server_.answer(qrz_login_target("qa-first", " p w "), {.body = qrz_key_reply("K1")});
  server_.answer(qrz_lookup_target("K1"), {.body = qrz_found("K1")});

  EXPECT_EQ(shown(callbook::qrz_lookup("Q1ABC", first_user, endpoints_)), "JEAN P|Lyon|JN25|France|QRZ XML");
  // The first lookup costs two requests: a login, then the search with the key it returned.
  EXPECT_EQ(targets(), (std::vector<std::string>{qrz_login_target("qa-first", " p w "), qrz_lookup_target("K1")}));
  EXPECT_EQ(server_.requests()[0].header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) QuelmarMorvo");
  ASSERT_TRUE(callbook::qrz_session());
  EXPECT_EQ(callbook::qrz_session()->user, "qa-first");
  EXPECT_EQ(callbook::qrz_session()->key, "K1");

  // The live session: one request.
  EXPECT_EQ(shown(callbook::qrz_lookup("Q1ABC", first_user, endpoints_)), "JEAN P|Lyon|JN25|France|QRZ XML");
  // Two requests so far plus one: the stored key was used without a login.
  EXPECT_EQ(server_.request_count(), 3u);

  // Another user name logs in again.
  const auto second_user = qrz("qa-second", "pw2");
  server_.answer(qrz_login_target("qa-second", "pw2"), {.body = qrz_key_reply("K2")});
  // This error has no Key element and would renew a stored key. Here the key comes from a login in
  // the same lookup, so the error is reported at once: 3 + 2 = 5 requests, and K2 stays stored.
  server_.answer(qrz_lookup_target("K2"), {.body = qrz_error("Session Timeout")});
  server_.answer(qrz_lookup_target("K3"), {.body = qrz_found("K3")});
  EXPECT_EQ(shown(callbook::qrz_lookup("Q1ABC", second_user, endpoints_)),
            "échec:Session Timeout");  // fresh key: taken
  EXPECT_EQ(server_.request_count(), 5u);
  EXPECT_EQ(callbook::qrz_session()->key, "K2");

  // The stored key has timed out: one login, one repeated request, and that reply is taken whatever it says.
  server_.answer(qrz_login_target("qa-second", "pw2"), {.body = qrz_key_reply("K3")});
  // After the renewal a "Not found" error is a plain no answer, not a failure, and it does not
  // start a second renewal although it lacks a Key element too.
  server_.answer(qrz_lookup_target("K3"), {.body = qrz_error("Not found: Q1ABC")});
  EXPECT_EQ(shown(callbook::qrz_lookup("Q1ABC", second_user, endpoints_)), "-");
  const auto seen = targets();
  // Skips the five requests already checked, leaving the search with the old key, the login and
  // the repeated search.
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 5, seen.end()),
            (std::vector<std::string>{qrz_lookup_target("K2"), qrz_login_target("qa-second", "pw2"),
                                      qrz_lookup_target("K3")}));
  EXPECT_EQ(callbook::qrz_session()->key, "K3");

  // A stored key whose reply has no Key element is renewed the same way.
  server_.answer(qrz_lookup_target("K3"), {.body = "<QRZDatabase><Callsign><fname>X</fname></Callsign></QRZDatabase>"});
  server_.answer(qrz_login_target("qa-second", "pw2"), {.body = qrz_key_reply("K4")});
  server_.answer(qrz_lookup_target("K4"), {.body = qrz_found("K4")});
  EXPECT_EQ(shown(callbook::qrz_lookup("Q1ABC", second_user, endpoints_)), "JEAN P|Lyon|JN25|France|QRZ XML");
  // Eight requests before, then the search with K3, the login and the search with K4: eleven.
  EXPECT_EQ(server_.request_count(), 11u);
}

// The cases fix where the reason is taken from: an Error comes before a Message, a blank Error
// gives way to the Message, and a reply with none of them gets a fixed text. In the last case the
// body holds a valid key, yet the status 503 decides.
TEST_F(CallbookSources, QrzLoginRefused) {
  struct Case {
    const char* user;
    HttpAnswer login;
    std::string expected;
  };
  const Case cases[] = {
      {"qr-none",
       {.body = "<QRZDatabase><Session><Count>0</Count></Session></QRZDatabase>"},
       "échec:connexion refusée : aucune clé de session"},
      {"qr-error",
       {.body = "<QRZDatabase><Session><Error>Username/password incorrect</Error>"
                "<Message>ignored</Message></Session></QRZDatabase>"},
       "échec:connexion refusée : Username/password incorrect"},
      {"qr-message",
       {.body = "<QRZDatabase><Session><Error> </Error><Message>Subscription required</Message>"
                "</Session></QRZDatabase>"},
       "échec:connexion refusée : Subscription required"},
      {"qr-status", {.status = 503, .body = qrz_key_reply("NO")}, "échec:" + http::status_error_text(503)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    // The server counts from the start of the test, so each case measures its own difference.
    const std::size_t before = server_.request_count();
    server_.answer(qrz_login_target(c.user, "pw"), c.login);
    EXPECT_EQ(shown(callbook::qrz_lookup("Q1ABC", qrz(c.user, "pw"), endpoints_)), c.expected);
    EXPECT_EQ(server_.request_count(), before + 1);  // no lookup after a refused login
  }
}

// A user name of blanks counts as missing, because it is trimmed first. A source without
// credentials gives no answer rather than a failure, which keeps it out of the chain's error text.
TEST_F(CallbookSources, MissingCredentialsSkipWithoutRequest) {
  for (const auto& c : {qrz("", "pw"), qrz("  ", "pw"), qrz("u", "")})
    EXPECT_EQ(shown(callbook::qrz_lookup("Q1ABC", c, endpoints_)), "-");
  for (const auto& c : {hamqth("", "pw"), hamqth(" \t", "pw"), hamqth("u", "")})
    EXPECT_EQ(shown(callbook::hamqth_lookup("Q1ABC", c, endpoints_)), "-");
  EXPECT_EQ(server_.request_count(), 0u);
}

// ---------------------------------------------------------------------------------------------
// HamQTH, HamDB, Callook, pages

TEST_F(CallbookSources, HamqthLogsInForEveryLookup) {
  // The user name is trimmed as for QRZ. The ampersand in the password must be sent as %26, or it
  // would end the parameter early.
  const auto c = hamqth(" hq ", "p&w");
  server_.answer("/xml.php?u=hq&p=p%26w", {.body = hamqth_session("S1")});
  server_.answer("/xml.php?id=S1&callsign=Q1ABC&prg=QuelmarMorvo", {.body = kHamqthFound});
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(shown(callbook::hamqth_lookup("Q1ABC", c, endpoints_)), "Petr|Praha|JO70|Czech Republic|HamQTH");
  // Two lookups make four requests: unlike the QRZ key, the session id is not kept between
  // lookups.
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"/xml.php?u=hq&p=p%26w", "/xml.php?id=S1&callsign=Q1ABC&prg=QuelmarMorvo",
                                      "/xml.php?u=hq&p=p%26w", "/xml.php?id=S1&callsign=Q1ABC&prg=QuelmarMorvo"}));

  server_.answer("/xml.php?u=hq&p=p%26w",
                 {.body = "<HamQTH><session><error>Wrong user name or password</error></session></HamQTH>"});
  EXPECT_EQ(shown(callbook::hamqth_lookup("Q1ABC", c, endpoints_)),
            "échec:connexion refusée : Wrong user name or password");
  // A login reply with neither a session id nor an error is refused as well, and the text then
  // ends after the colon.
  server_.answer("/xml.php?u=hq&p=p%26w", {.body = "<HamQTH><session/></HamQTH>"});
  EXPECT_EQ(shown(callbook::hamqth_lookup("Q1ABC", c, endpoints_)), "échec:connexion refusée : ");
  // Four requests before and one for each refused login: no search follows either of them.
  EXPECT_EQ(server_.request_count(), 6u);
}

TEST_F(CallbookSources, OneRequestEachOnItsPath) {
  server_.answer("/v1/Q1ABC/json/QuelmarMorvo",
                 {.body = R"({"hamdb":{"callsign":{"call":"Q1ABC","status":"A","fname":"JOHN","addr2":"BOSTON"},
                              "messages":{"status":"OK"}}})"});
  server_.answer("/Q1ABC/json", {.body = R"({"status":"VALID","name":"JANE ROE","current":{}})"});
  server_.answer("/db/Q1ABC", {.body = "<html><td>Name</td><td>PAUL</td></html>"});
  server_.answer("/call/Q1ABC", {.body = "<p>Prénom: <b>Élise</b></p>"});
  // The reply has no country or grid, so those places stay empty, and the name keeps its capitals.
  EXPECT_EQ(shown(callbook::hamdb_lookup("Q1ABC", endpoints_)), "JOHN|BOSTON|||HamDB");
  // The country is supplied by the source itself; the reply holds none.
  EXPECT_EQ(shown(callbook::callook_lookup("Q1ABC", endpoints_)), "JANE ROE|||United States|Callook");
  // The page gives PAUL and the answer Paul: this source changes the case, where the two JSON
  // sources leave names alone.
  EXPECT_EQ(shown(callbook::scrape_qrz_page("Q1ABC", endpoints_)), "Paul||||QRZ public");
  EXPECT_EQ(shown(callbook::scrape_qrzcq_page("Q1ABC", endpoints_)), "Élise||||QRZCQ public");
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"/v1/Q1ABC/json/QuelmarMorvo", "/Q1ABC/json", "/db/Q1ABC", "/call/Q1ABC"}));
  // A page without a name is no answer; a reply in another encoding is read with replacement characters.
  server_.answer("/db/Q1ABC", {.body = "<html>Pr\xe9nom: Andr\xe9</html>"});
  EXPECT_EQ(shown(callbook::scrape_qrz_page("Q1ABC", endpoints_)), "-");
}

TEST_F(CallbookSources, OverlongReplyIsRefusedNotCut) {
  // A reply of the full allowance is read; one byte more is refused rather than read in part.
  const std::string valid = R"({"status":"VALID","name":"ANN"})";
  const std::pair<std::size_t, std::string> cases[] = {
      {callbook::kMaxReply, "ANN|||United States|Callook"},
      {callbook::kMaxReply + 1, "échec:réponse trop longue (plus de 4 Mio)"},
  };
  for (const auto& [size, expected] : cases) {
    SCOPED_TRACE(size);
    // Blanks after a JSON value are allowed, so the padded reply stays valid at either size. A
    // reply cut at the limit would parse too and give ANN; only a real refusal produces the
    // expected error.
    server_.answer("/Q1ABC/json", {.body = valid + std::string(size - valid.size(), ' ')});
    EXPECT_EQ(shown(callbook::callook_lookup("Q1ABC", endpoints_)), expected);
  }
}

// ---------------------------------------------------------------------------------------------
// The whole chain

TEST_F(CallbookSources, ChainErrorLinesInOrderWhenNothingAnswers) {
  // Each source fails in its own way: a bad status, unreadable JSON, and a page with no canned
  // answer, for which the server returns 404. The chain must go on after each one.
  server_.answer("/v1/Q1ABC/json/QuelmarMorvo", {.status = 500, .body = "boom"});
  server_.answer("/Q1ABC/json", {.body = "not json"});
  server_.answer("/call/Q1ABC", {.status = 403});
  const auto outcome = lookup("q1abc/p");
  ASSERT_FALSE(outcome);
  // The bar separates the sources in the joined text, so the count of four holds only while no
  // single error text contains one.
  const auto lines = core::split(outcome.error(), '|');
  ASSERT_EQ(lines.size(), 4u) << outcome.error();
  EXPECT_EQ(core::trim(lines[0]), "HamDB : " + http::status_error_text(500));
  // Only the beginning is compared, since the rest is the JSON parser's own wording.
  EXPECT_TRUE(core::trim(lines[1]).starts_with("Callook : JSON illisible : ")) << lines[1];
  EXPECT_EQ(core::trim(lines[2]), "QRZ public : " + http::status_error_text(404));
  EXPECT_EQ(core::trim(lines[3]), "QRZCQ public : " + http::status_error_text(403));
  // Without credentials neither QRZ XML nor HamQTH was asked.
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"/v1/Q1ABC/json/QuelmarMorvo", "/Q1ABC/json", "/db/Q1ABC", "/call/Q1ABC"}));
}

// When the sources reply but none knows the call, the chain gives one text instead of a list of
// failures. Both prefix and suffix are removed first: "qa8/q1abc/p" is looked up, and named in the
// text, as Q1ABC.
TEST_F(CallbookSources, ChainUnknownNamesTheBaseCall) {
  server_.answer("/v1/Q1ABC/json/QuelmarMorvo", {.body = R"({"hamdb":{"callsign":{"call":"NOT_FOUND"},
                                                            "messages":{"status":"NOT_FOUND"}}})"});
  server_.answer("/Q1ABC/json", {.body = R"({"status":"INVALID"})"});
  server_.answer("/db/Q1ABC", {.body = "<html>Search results</html>"});
  server_.answer("/call/Q1ABC", {.body = "<html></html>"});
  EXPECT_EQ(shown(lookup("qa8/q1abc/p")), "échec:Q1ABC : inconnu des annuaires");
  EXPECT_EQ(server_.request_count(), 4u);
}

TEST_F(CallbookSources, ChainMergesRealAnswersAndStopsAtTheName) {
  // The place comes from HamQTH, which has no name, so the chain continues. HamDB fails, and
  // Callook adds the name, grid and country. The source shown is the one that gave the name.
  const auto credentials = hamqth("hq-merge", "pw");
  server_.answer("/xml.php?u=hq-merge&p=pw", {.body = hamqth_session("S9")});
  server_.answer("/xml.php?id=S9&callsign=Q1ABC&prg=QuelmarMorvo",
                 {.body = "<HamQTH><search><qth>Praha</qth></search></HamQTH>"});
  server_.answer("/v1/Q1ABC/json/QuelmarMorvo", {.status = 500});
  server_.answer("/Q1ABC/json",
                 {.body = R"({"status":"VALID","name":"DR. JEAN-PAUL DUPONT","location":{"gridsquare":"fn31"}})"});
  // The chain tidies the name, which a single source does not: the title and family name go, and
  // only the first letter stays a capital. The HamDB failure is not mentioned, because a name was
  // found.
  EXPECT_EQ(shown(lookup("Q1ABC", credentials)), "Jean-paul|Praha|FN31|United States|Callook");
  // A login and a search at HamQTH, then HamDB and Callook.
  EXPECT_EQ(server_.request_count(), 4u);  // the pages were not asked
}

TEST_F(CallbookSources, SourceThatNeverAnswersEndsAtItsTimeout) {
  // Far shorter than the five-second delay below, so the timeout ends the request and not the late
  // reply.
  endpoints_.timeout = 300ms;
  server_.answer("/v1/Q1ABC/json/QuelmarMorvo", {.body = "{}", .delay = 5s});
  // A name from Callook ends the chain, so the two pages need no canned answers.
  server_.answer("/Q1ABC/json", {.body = R"({"status":"VALID","name":"ANN"})"});
  EXPECT_TRUE(shown(callbook::hamdb_lookup("Q1ABC", endpoints_)).starts_with("échec:délai de 300 ms dépassé"));
  // The chain goes on past it.
  EXPECT_EQ(shown(lookup("Q1ABC")), "Ann|||United States|Callook");
}

// Two servers are needed: the sources point at the TLS one, and the fixture's plain server is only
// the target of a redirect.
TEST_F(CallbookSources, RedirectsStayOnHttps) {
  const auto certs = test_support::TestCertificates::make();
  ASSERT_TRUE(certs);
  HttpServer tls(*certs);
  ASSERT_TRUE(tls.running());
  point_at(tls.url());
  // The test certificate is not known to the system, so its authority has to be given for the
  // connection to be accepted.
  endpoints_.ca_file = certs->ca_file;
  // A usable reply is ready on the plain server, so a redirect followed by mistake would show the
  // name PLAIN instead of a failure.
  server_.answer("/plain", {.body = R"({"status":"VALID","name":"PLAIN"})"});
  tls.answer("/Q1ABC/json", {.status = 302, .headers = {{"Location", server_.url() + "/plain"}}});
  const auto down = shown(callbook::callook_lookup("Q1ABC", endpoints_));
  EXPECT_TRUE(down.starts_with("échec:")) << down;
  // The refusal has to come before the plain server is contacted, not after its reply has been
  // read.
  EXPECT_EQ(server_.request_count(), 0u);

  // The same source follows a redirect that stays on HTTPS, so the failure above is due to the
  // scheme and not to redirects as such.
  tls.answer("/Q1ABC/json", {.status = 301, .headers = {{"Location", tls.url() + "/moved"}}});
  tls.answer("/moved", {.body = R"({"status":"VALID","name":"MOVED"})"});
  EXPECT_EQ(shown(callbook::callook_lookup("Q1ABC", endpoints_)), "MOVED|||United States|Callook");
}

// ---------------------------------------------------------------------------------------------
// Secrets

TEST_F(CallbookSources, NoFailingSourceShowsASecret) {
  // The passwords contain characters that change under percent encoding, & becoming %26 for one,
  // so the plain and encoded forms are different strings and both must be searched for.
  const std::string qrz_password = "Qp@ss w0rd";
  const std::string hamqth_password = "Hp&ss";
  const std::string qrz_key = "QKEY-777";
  const std::string session_id = "HSID-999";
  const std::vector<std::string> qrz_secrets = {qrz_password, core::percent_encode(qrz_password), qrz_key};
  const std::vector<std::string> hamqth_secrets = {hamqth_password, core::percent_encode(hamqth_password), session_id};
  const std::vector<std::string> passwords = {qrz_password, core::percent_encode(qrz_password), hamqth_password,
                                              core::percent_encode(hamqth_password)};
  // Each service echoes what it was sent; those sent nothing echo the passwords all the same.
  const auto echo = [](const std::vector<std::string>& said) { return core::join(said, " "); };
  const std::string qrz_echo = echo(qrz_secrets);
  const std::string hamqth_echo = echo(hamqth_secrets);
  const std::string other_echo = echo(passwords);
  // A login reply can echo the password only: no key or session id exists yet.
  const std::string qrz_login_echo = echo({qrz_password, core::percent_encode(qrz_password)});
  const std::string hamqth_login_echo = echo({hamqth_password, core::percent_encode(hamqth_password)});
  station::Credentials credentials;
  credentials.qrz_user = "sec-user";
  credentials.qrz_password = qrz_password;
  credentials.hamqth_user = "sec-user";
  credentials.hamqth_password = hamqth_password;
  const std::string qrz_login = qrz_login_target("sec-user", qrz_password);
  const std::string hamqth_login = "/xml.php?u=sec-user&p=" + core::percent_encode(hamqth_password);
  const std::string hamqth_search = "/xml.php?id=" + session_id + "&callsign=Q1ABC&prg=QuelmarMorvo";

  // A case holds the replies to set up, the lookup to run and the strings its failure text must
  // not contain. The lookup is stored as a function so that it runs after the replies are in
  // place.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, HttpAnswer>> answers;
    std::function<CallbookAnswer()> ask;
    // The list is empty for sources that are given no credentials: they cannot know what to hide,
    // so on their own only the text encoding is checked.
    std::vector<std::string> hidden;  // by the source itself; the chain hides the passwords again
  };
  // The lambdas refer to the credentials and endpoints, so those must outlive the table of cases.
  const auto qrz_ask = [&] { return callbook::qrz_lookup("Q1ABC", credentials, endpoints_); };
  const auto hamqth_ask = [&] { return callbook::hamqth_lookup("Q1ABC", credentials, endpoints_); };
  // The order matters. The lookup error case logs in and leaves its key stored, so the next case
  // starts from a stored key, is refused, logs in once more and is refused again. Replies also
  // stay on the server, so the last one set for each target serves the whole chain after the loop.
  const Case cases[] = {
      {"QRZ login refused with an echo",
       {{qrz_login, {.body = qrz_error("bad password " + qrz_login_echo)}}},
       qrz_ask,
       qrz_secrets},
      {"QRZ login unreadable", {{qrz_login, {.body = "<QRZDatabase>" + qrz_login_echo}}}, qrz_ask, qrz_secrets},
      {"QRZ login status", {{qrz_login, {.status = 401, .body = qrz_login_echo}}}, qrz_ask, qrz_secrets},
      {"QRZ login refused by its message",
       {{qrz_login, {.body = "<r><Message>" + qrz_login_echo + "</Message></r>"}}},
       qrz_ask,
       qrz_secrets},
      {"QRZ lookup error with an echo",
       {{qrz_login, {.body = qrz_key_reply(qrz_key)}},
        {qrz_lookup_target(qrz_key), {.body = qrz_error("key " + qrz_echo)}}},
       qrz_ask,
       qrz_secrets},
      {"QRZ stored key refused again",
       {{qrz_login, {.body = qrz_key_reply(qrz_key)}},
        {qrz_lookup_target(qrz_key), {.body = qrz_error("Invalid session key " + qrz_echo)}}},
       qrz_ask,
       qrz_secrets},
      {"HamQTH login refused with an echo",
       {{hamqth_login, {.body = "<HamQTH><session><error>" + hamqth_login_echo + "</error></session></HamQTH>"}}},
       hamqth_ask,
       hamqth_secrets},
      {"HamQTH lookup unreadable",
       {{hamqth_login, {.body = hamqth_session(session_id)}}, {hamqth_search, {.body = "<search>" + hamqth_echo}}},
       hamqth_ask,
       hamqth_secrets},
      {"HamQTH lookup status",
       {{hamqth_login, {.body = hamqth_session(session_id)}}, {hamqth_search, {.status = 500, .body = hamqth_echo}}},
       hamqth_ask,
       hamqth_secrets},
      {"HamDB unreadable",
       {{"/v1/Q1ABC/json/QuelmarMorvo", {.body = "{\"a\": " + other_echo}}},
       [&] { return callbook::hamdb_lookup("Q1ABC", endpoints_); },
       {}},
      {"Callook unreadable",
       {{"/Q1ABC/json", {.body = other_echo}}},
       [&] { return callbook::callook_lookup("Q1ABC", endpoints_); },
       {}},
      {"QRZ page status",
       {{"/db/Q1ABC", {.status = 500, .body = other_echo}}},
       [&] { return callbook::scrape_qrz_page("Q1ABC", endpoints_); },
       {}},
      {"QRZCQ page status",
       {{"/call/Q1ABC", {.status = 502, .body = other_echo}}},
       [&] { return callbook::scrape_qrzcq_page("Q1ABC", endpoints_); },
       {}},
  };
  const auto expect_clean = [&](const std::string& text, const std::vector<std::string>& secrets) {
    // Taking strings out of a text or shortening it must not split a multi-byte character, so the
    // encoding is checked along with the content.
    EXPECT_TRUE(core::is_valid_utf8(text)) << text;
    for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << "« " << s << " » in: " << text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [target, answer] : c.answers) server_.answer(target, answer);
    const CallbookAnswer answer = c.ask();
    // Without a failure there would be no text to examine, so any other answer stops the test.
    ASSERT_TRUE(std::holds_alternative<Failure>(answer)) << shown(answer);
    expect_clean(std::get<Failure>(answer).text, c.hidden);
  }
  // With every source failing at once, the joined text too.
  const auto outcome = lookup("Q1ABC", credentials);
  ASSERT_FALSE(outcome);
  // One part for each source: with both sets of credentials given, QRZ XML and HamQTH join the
  // other four. Fewer parts would mean that some text went unexamined.
  EXPECT_EQ(core::split(outcome.error(), '|').size(), 6u) << outcome.error();
  // The joined text is held to the full list. HamDB, Callook and the pages may echo the passwords
  // here, and the chain must remove what those sources could not. Repeated entries in the list do
  // no harm.
  std::vector<std::string> every = qrz_secrets;
  every.insert(every.end(), hamqth_secrets.begin(), hamqth_secrets.end());
  every.insert(every.end(), passwords.begin(), passwords.end());
  expect_clean(outcome.error(), every);
}

TEST(CallbookHosts, RealServicesOverHttpsByDefault) {
  // Redirects are followed to https only from https: every default host must be one.
  const http::ServiceEndpoints e;
  for (const std::string* host : {&e.qrz_xml, &e.hamqth, &e.hamdb, &e.callook, &e.qrz_pages, &e.qrzcq}) {
    EXPECT_TRUE(host->starts_with("https://")) << *host;
    // The request paths begin with a slash, so a host ending in one would double it.
    EXPECT_FALSE(host->ends_with("/")) << *host;
  }
}

// ---------------------------------------------------------------------------------------------
// The worker

TEST_F(CallbookSources, LookupThreadSendsItsOutcomeOnce) {
  server_.answer("/Q1ABC/json", {.body = R"({"status":"VALID","name":"ANN"})"});
  callbook::LookupSetup setup;
  setup.endpoints = endpoints_;
  auto [tx, rx] = core::make_channel<callbook::LookupOutcome>();
  // The thread receives its own copies and the sending end is moved in, so the worker shares no
  // variable with the test.
  std::thread worker(callbook::lookup_thread, std::string("q1abc"), station::Credentials{}, std::uint16_t{2237},
                     std::move(tx), setup);
  // Joining first means the outcome is already in the channel, so a receive that does not wait is
  // enough.
  worker.join();
  auto outcome = rx.try_recv();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(shown(*outcome), "Ann|||United States|Callook");
  // Nothing may follow the one outcome.
  EXPECT_FALSE(rx.try_recv());

  // A receiver dropped before the outcome: it is discarded quietly.
  auto [tx2, rx2] = core::make_channel<callbook::LookupOutcome>();
  {
    // Moving the receiver into a local and leaving the block destroys it before the lookup starts,
    // so the send has nowhere to go.
    auto gone = std::move(rx2);
  }
  // Called directly on the test's thread: it has to return normally although its outcome cannot be
  // delivered, and an exception would fail the test.
  callbook::lookup_thread("Q1ABC", {}, 2237, std::move(tx2), setup);
}
