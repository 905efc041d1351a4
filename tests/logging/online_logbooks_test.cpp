// The online logbooks: the answer readers as tables, then each service against the loopback
// server over HTTP and HTTPS (forms byte for byte, headers, paths, error statuses, a server that
// never answers).
#include "logging/online_logbooks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/text.hpp"
#include "support/http_server.hpp"

namespace {

using namespace std::chrono_literals;
using logbook::Outcome;
using station::LogSettings;
using test_support::HttpAnswer;
using test_support::HttpServer;
using test_support::TestCertificates;

// Tests the online logbook code at two levels. The tables pass hand-made responses from answer()
// to the reply readers, and shown() folds each outcome into one string, so a single comparison
// covers both the success flag and the text. The OnlineLogbooks fixture then starts a loopback
// server, points the service endpoints at it and calls the real upload functions, checking the
// outcome and the request that the server recorded. A test has to set the server's answer for a
// path before it uploads. The fixture's tests run once for each transport.
core::Result<http::Response> answer(long status, std::string body) { return http::Response{status, body, false}; }

// "ok:" and the success text, or "échec:" and the failure text.
std::string shown(const Outcome& o) { return o ? "ok:" + *o : "échec:" + o.error(); }

// A reply counts as added when the first two usable numbers after "Result:", in any letter case,
// are equal: "1 out of 1" passes and "1 out of 2" does not, though one record went in. A duplicate
// notice also gives a success. Otherwise the failure text is the first line that starts with
// "Error:" or "Warning:" in exactly that case, or else the whole text with its tags removed and
// its white space collapsed.
TEST(EqslReply, AddedDuplicateOrTheServiceText) {
  struct Case {
    const char* body;
    const char* expected;
  } cases[] = {
      {"Result: 1 out of 1 records added<BR>", "ok:QSO ajouté"},
      {"<HTML>RESULT: 1 OUT OF 1 RECORDS ADDED</HTML>", "ok:QSO ajouté"},
      {"result:2 of 2", "ok:QSO ajouté"},
      {"Result: 99999999999 1 and 1", "ok:QSO ajouté"},  // a number past 32 bits is skipped
      {"Result: 0 out of 1 records added<BR>Warning: Bad record: DUPLICATE", "ok:déjà présent (doublon)"},
      {"Result: 1 out of 2 records added", "échec:Result: 1 out of 2 records added"},
      {"<HTML><BODY>\n<H1>Oops</H1>\n  <P>Error: No match on eQSL_User/eQSL_Pswd for date</P>\n</BODY></HTML>",
       "échec:Error: No match on eQSL_User/eQSL_Pswd for date"},
      {"Result: 0 out of 1\r\n   Warning: Y=2 out of range  \r\nError: later", "échec:Warning: Y=2 out of range"},
      {"error: lower case does not count\nnor  this\tone", "échec:error: lower case does not count nor this one"},
      {"", "échec:réponse vide"},
      {"  <br>\n\t<p> </p>  ", "échec:réponse vide"},
      {"a<b>c<d", "échec:acd"},  // a "<" without ">" keeps its piece
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The status is fixed at 200 so that the body alone decides; other statuses are covered in
    // ServiceReplies.
    EXPECT_EQ(shown(logbook::eqsl_outcome(answer(200, c.body))), c.expected);
  }
}

TEST(EqslReply, TextCutOnACharacterBoundaryAndAlwaysValid) {
  std::string body;
  // Each round adds three characters in four bytes, so the body has 600 characters in 800 bytes.
  // The limit of 160 counts characters: a cut at 160 bytes would keep only 120 of them.
  for (int i = 0; i < 200; ++i) body += "éa ";
  const auto words = logbook::parse_eqsl_reply(body);
  ASSERT_FALSE(words);
  EXPECT_EQ(core::char_count(words.error()), 160u);
  EXPECT_TRUE(core::is_valid_utf8(words.error()));
  EXPECT_TRUE(words.error().starts_with("éa éa"));

  // Each stray byte becomes its own replacement character: two bytes that UTF-8 does not use, a
  // lead byte followed by a space instead of its continuation, and a lone continuation byte.
  const auto broken = logbook::parse_eqsl_reply("\xff\xfe\xc3 bad \x80");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "\uFFFD\uFFFD\uFFFD bad \uFFFD");
}

TEST(EqslReply, NicknameFieldAndTags) {
  EXPECT_EQ(logbook::eqsl_nickname_field("  Home QTH "), "<APP_EQSL_QTH_NICKNAME:8>Home QTH");
  // The ADIF length counts bytes after trimming: four letters here, but "ô" takes two bytes, hence
  // 5.
  EXPECT_EQ(logbook::eqsl_nickname_field("Côte"), "<APP_EQSL_QTH_NICKNAME:5>Côte");
  EXPECT_EQ(logbook::eqsl_nickname_field(" \t "), "");
  // A ">" with no "<" before it is ordinary text and stays.
  EXPECT_EQ(logbook::strip_tags("x>y<i>z</i>"), "x>yz");
  EXPECT_EQ(logbook::duplicate_text(true), "QSO ajouté");
  EXPECT_EQ(logbook::duplicate_text(false), "déjà présent (doublon)");
}

TEST(ServiceReplies, ClubLogWavelogQrzAndHttpErrors) {
  const std::string long_body(300, 'x');
  // The readers share one signature, so a function pointer in each row selects the reader. An
  // error status is reported before the body is interpreted, so a 503 with "Error: busy" keeps its
  // HTTP prefix and a 403 keeps its tags. A transport failure passes through unchanged. Success
  // text is cut at 80 characters and failure text at 160: "RESULT=AUTH" and its newline take 12,
  // which leaves 148 of the long body.
  struct Case {
    Outcome (*read)(const core::Result<http::Response>&, const logbook::Secrets&);
    core::Result<http::Response> answer;
    std::string expected;
  } cases[] = {
      {logbook::reply_outcome, answer(200, "  OK\r\n"), "ok:réponse : OK"},
      {logbook::reply_outcome, answer(200, ""), "ok:réponse : "},
      {logbook::reply_outcome, answer(201, long_body), "ok:réponse : " + std::string(80, 'x')},
      {logbook::reply_outcome, answer(200, std::string(100, 'e') + "é"), "ok:réponse : " + std::string(80, 'e')},
      {logbook::reply_outcome, answer(403, "Forbidden: bad key"), "échec:HTTP 403 Forbidden: bad key"},
      {logbook::reply_outcome, answer(500, long_body), "échec:HTTP 500 " + std::string(160, 'x')},
      {logbook::reply_outcome, answer(404, ""), "échec:HTTP 404 "},
      {logbook::reply_outcome, core::fail("connexion au serveur impossible"), "échec:connexion au serveur impossible"},
      {logbook::qrz_outcome, answer(200, "RESULT=OK&LOGID=1&COUNT=1"), "ok:QSO ajouté au logbook QRZ"},
      {logbook::qrz_outcome, answer(200, "count=1&result=ok"), "ok:QSO ajouté au logbook QRZ"},
      {logbook::qrz_outcome, answer(200, "RESULT=Replace&LOGID=7"), "ok:QSO ajouté au logbook QRZ"},
      {logbook::qrz_outcome, answer(200, "RESULT=FAIL&REASON=wrong key"),
       "échec:refusé : RESULT=FAIL&REASON=wrong key"},
      {logbook::qrz_outcome, answer(200, "RESULT=AUTH\n" + long_body),
       "échec:refusé : RESULT=AUTH\n" + std::string(148, 'x')},
      {logbook::qrz_outcome, answer(403, "<h1>Forbidden</h1>"), "échec:HTTP 403 <h1>Forbidden</h1>"},
      {logbook::eqsl_outcome, answer(503, "Error: busy"), "échec:HTTP 503 Error: busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // The empty braces build a Secrets with no credentials, so the expected texts show the replies
    // unmasked.
    EXPECT_EQ(shown(c.read(c.answer, {})), c.expected);
  }
}

TEST(ServiceReplies, CredentialsEchoedBackAreHidden) {
  LogSettings s;
  s.eqsl_user = " Q2XYZ ";
  s.eqsl_password = "p@ss w0rd";
  s.clublog_api = "k\"ey\\";
  s.qrz_key = "AB12-CD34";
  s.lotw_password = "tq";
  // Values are trimmed first, so " Q2XYZ " is found as "Q2XYZ". Each is looked for as typed,
  // percent-encoded and JSON-escaped: the Club Log key, which holds a quote and a backslash,
  // appears below both as k%22ey%5C and in its escaped JSON form.
  const logbook::Secrets secrets(s);
  struct Case {
    std::string text;
    std::string hidden;
  } cases[] = {
      {"user Q2XYZ pass p@ss w0rd", "user *** pass ***"},
      {"password=p%40ss%20w0rd&api=k%22ey%5C", "password=***&api=***"},                // as the form sent them
      {R"({"key":"k\"ey\\","other":"AB12-CD34"})", R"({"key":"***","other":"***"})"},  // as JSON
      {"tqtq", "******"},
      {"nothing secret", "nothing secret"},
  };
  // Each occurrence gets a mask of its own, so "tqtq" with the two-letter password "tq" turns into
  // six stars.
  for (const auto& c : cases) EXPECT_EQ(secrets.hide(c.text), c.hidden) << c.text;

  // Hidden before the cut, so no prefix of a credential is left at the end either.
  const std::string body = std::string(75, '.') + "AB12-CD34";
  // The body has 84 characters. Cutting it at 80 first would leave "AB12-" at the end, which no
  // longer matches the key; masking first shortens it to 78, and nothing is cut.
  EXPECT_EQ(shown(logbook::reply_outcome(answer(200, body), secrets)), "ok:réponse : " + std::string(75, '.') + "***");
  // A credential split over two words of the fallback text is still found once the words are joined.
  EXPECT_EQ(logbook::parse_eqsl_reply("bad p@ss\n  w0rd", secrets).error(), "bad ***");

  // A reply of the largest kept size packed with a key.
  std::string packed;
  while (packed.size() < (std::size_t{16} << 20)) packed += "AB12-CD34";
  // The mask is three characters long, so the limit of 80 falls inside one: 26 whole masks make 78
  // characters, then two stars follow.
  std::string masks;
  while (masks.size() < 80) masks += "***";
  EXPECT_EQ(shown(logbook::reply_outcome(answer(200, packed), secrets)), "ok:réponse : " + masks.substr(0, 80));
}

TEST(Wavelog, EndpointFromTheTypedAddress) {
  struct Case {
    const char* typed;
    const char* endpoint;
  } cases[] = {
      {"https://log.example.org", "https://log.example.org/index.php/api/qso"},
      {" https://log.example.org/ ", "https://log.example.org/index.php/api/qso"},
      {"https://log.example.org/wavelog///", "https://log.example.org/wavelog/index.php/api/qso"},
      {"https://log.example.org/index.php/api/qso/", "https://log.example.org/index.php/api/qso"},
      {"http://10.0.0.2:8086/api/qso", "http://10.0.0.2:8086/api/qso"},
  };
  // Blanks and trailing slashes are removed first. The path /index.php/api/qso is then appended,
  // unless the address already ends in /api/qso, with or without index.php.
  for (const auto& c : cases) EXPECT_EQ(logbook::wavelog_endpoint(c.typed), c.endpoint) << c.typed;
}

// Made at the first call and kept for the whole run, so the HTTPS tests share one CA and openssl
// is not run again for each of them.
const TestCertificates& certificates() {
  static const auto certs = TestCertificates::make();
  if (!certs) ADD_FAILURE() << "openssl could not make the test certificates";
  return *certs;
}

// The lengths 5 and 4 must match the values after them if the record is changed, and the encoded
// bodies below must change with it.
constexpr const char* kRecord = "<CALL:5>Q1ABC<MODE:4>SSTV<EOR>";

// The station callsign is in lower case with a slash, so the Club Log body shows both the
// upper-casing and the encoding: Q2XYZ%2FP.
logbook::QsoRecord contact() {
  logbook::QsoRecord q;
  q.call = "Q1ABC";
  q.station_callsign = "q2xyz/p";
  return q;
}

// Several values have blanks around them that must not reach the service, while the blank inside
// "p w" has to survive. The "&" and the quote are there for the form and JSON encodings.
LogSettings settings() {
  LogSettings s;
  s.eqsl_user = " Q2XYZ ";
  s.eqsl_password = "s3cr&t";
  s.eqsl_nickname = " Home ";
  s.clublog_email = "me@example.org ";
  s.clublog_password = "p w";
  s.clublog_api = "K1";
  s.wavelog_key = " wk\"1 ";
  s.wavelog_station = " 3 ";
  s.qrz_key = " QK-9 ";
  return s;
}

// Each test runs once over plain HTTP and once over HTTPS with the throw-away CA.
class OnlineLogbooks : public ::testing::TestWithParam<bool> {
 protected:
  // The endpoints are filled in only once the server runs, because its address is not known
  // earlier. The CA file is needed for HTTPS alone. Wavelog has no endpoint here, so the tests
  // that use it set wavelog_url themselves.
  void SetUp() override {
    http::set_loopback_only(true);
    server_ = GetParam() ? std::make_unique<HttpServer>(certificates()) : std::make_unique<HttpServer>();
    ASSERT_TRUE(server_->running());
    if (GetParam()) endpoints_.ca_file = certificates().ca_file;
    endpoints_.eqsl = endpoints_.clublog = endpoints_.qrz_logbook = server_->url();
    endpoints_.timeout = 5s;
  }
  HttpServer& server() { return *server_; }
  // Counts all requests since the server started, so it must be called before a test makes its
  // second upload. It uses EXPECT because the ASSERT macros cannot be used in a function that
  // returns a value. With no request it returns an empty one, and the caller's comparisons fail
  // without reading past the end.
  test_support::HttpRequestSeen only_request() {
    const auto seen = server_->requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? test_support::HttpRequestSeen{} : seen.back();
  }

  // Built in SetUp because the transport depends on the test parameter. GoogleTest makes a new
  // fixture for each test, so the request list starts empty.
  std::unique_ptr<HttpServer> server_;
  http::ServiceEndpoints endpoints_;
};

TEST_P(OnlineLogbooks, EqslFormBodyByteForByte) {
  server().answer("/qslcard/importADIF.cfm", {.body = "Result: 1 out of 1 records added"});
  // The record already ends in <EOR>, so this one ends in two, and the expected body holds only
  // one.
  const auto outcome = logbook::upload_eqsl(std::string(kRecord) + "<EOR>", settings(), contact(), endpoints_);
  EXPECT_EQ(shown(outcome), "ok:QSO ajouté");
  const auto seen = only_request();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.header("User-Agent"), "Quelmar Morvo");
  EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
  // Every trailing <EOR> goes, the nickname field comes just before the one put back.
  EXPECT_EQ(seen.body,
            "ADIFData=Quelmar%20%3CADIF_VER%3A5%3E3.1.0%3CPROGRAMID%3A7%3EQuelmar%3CEQSL_USER%3A5%3EQ2XYZ"
            "%3CEQSL_PSWD%3A6%3Es3cr%26t%3CEOH%3E%3CCALL%3A5%3EQ1ABC%3CMODE%3A4%3ESSTV"
            "%3CAPP_EQSL_QTH_NICKNAME%3A4%3EHome%3CEOR%3E");

  // A blank nickname adds no field; the duplicate answer.
  server().answer("/qslcard/importADIF.cfm", {.body = "Result: 0 out of 1 records added<br>Duplicate"});
  auto plain = settings();
  plain.eqsl_nickname = "   ";
  EXPECT_EQ(shown(logbook::upload_eqsl(kRecord, plain, contact(), endpoints_)), "ok:déjà présent (doublon)");
  // Two requests have been recorded by now, so the last one is taken directly and not through
  // only_request().
  const auto second = server().requests().back();
  // The header end, the record and a single <EOR> follow one another directly, which leaves no
  // room for a nickname field.
  EXPECT_TRUE(second.body.ends_with("%3CEOH%3E%3CCALL%3A5%3EQ1ABC%3CMODE%3A4%3ESSTV%3CEOR%3E")) << second.body;
}

TEST_P(OnlineLogbooks, ClubLogFormInItsOrderWithoutExtraHeader) {
  server().answer("/realtime.php", {.body = "\n  QSO OK  \n"});
  const auto outcome = logbook::upload_clublog(kRecord, settings(), contact(), endpoints_);
  EXPECT_EQ(shown(outcome), "ok:réponse : QSO OK");
  const auto seen = only_request();
  // Comparing the whole body also pins the order of the fields, so moving one in the upload code
  // fails here.
  EXPECT_EQ(seen.body,
            "email=me%40example.org&password=p%20w&callsign=Q2XYZ%2FP&api=K1"
            "&adif=%3CCALL%3A5%3EQ1ABC%3CMODE%3A4%3ESSTV%3CEOR%3E");
  EXPECT_FALSE(seen.has_header("User-Agent"));
}

TEST_P(OnlineLogbooks, WavelogJsonToTheUsersServer) {
  server().answer("/index.php/api/qso", {.status = 201, .body = R"({"status":"created"})"});
  auto s = settings();
  s.wavelog_url = server().url() + "/";
  const auto outcome = logbook::upload_wavelog(kRecord, s, contact(), endpoints_);
  // The status is 201 and not 200, and it must still count as a success.
  EXPECT_EQ(shown(outcome), R"(ok:réponse : {"status":"created"})");
  const auto seen = only_request();
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  // The station number travels as a JSON string, and the quote inside the key is escaped. Members
  // are compared in this exact order.
  EXPECT_EQ(seen.body,
            R"({"key":"wk\"1","station_profile_id":"3","string":"<CALL:5>Q1ABC<MODE:4>SSTV<EOR>","type":"adif"})");

  server().answer("/wl/api/qso", {.body = "ok"});
  // The address already names the endpoint, so only its trailing slash goes and no second path is
  // appended.
  s.wavelog_url = server().url() + "/wl/api/qso/";
  EXPECT_EQ(shown(logbook::upload_wavelog(kRecord, s, contact(), endpoints_)), "ok:réponse : ok");
  EXPECT_EQ(server().requests().back().path, "/wl/api/qso");
}

TEST_P(OnlineLogbooks, QrzFormAndAnswer) {
  server().answer("/api", {.body = "RESULT=REPLACE&LOGID=12"});
  const auto outcome = logbook::upload_qrz(kRecord, settings(), contact(), endpoints_);
  EXPECT_EQ(shown(outcome), "ok:QSO ajouté au logbook QRZ");
  const auto seen = only_request();
  EXPECT_EQ(seen.header("User-Agent"), "Quelmar Morvo");
  // The form asks for replacement, which is why the REPLACE answer above has to be read as an
  // added contact.
  EXPECT_EQ(seen.body, "KEY=QK-9&ACTION=INSERT&ADIF=%3CCALL%3A5%3EQ1ABC%3CMODE%3A4%3ESSTV%3CEOR%3E&OPTION=REPLACE");
}

TEST_P(OnlineLogbooks, ErrorStatusAndSilentServer) {
  auto s = settings();
  s.wavelog_url = server().url();
  using Upload =
      Outcome (*)(std::string_view, const LogSettings&, const logbook::QsoRecord&, const http::ServiceEndpoints&);
  struct Case {
    const char* path;
    Upload upload;
  } cases[] = {{"/qslcard/importADIF.cfm", logbook::upload_eqsl},
               {"/realtime.php", logbook::upload_clublog},
               {"/index.php/api/qso", logbook::upload_wavelog},
               {"/api", logbook::upload_qrz}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    server().answer(c.path, {.status = 403, .body = "Access denied\n"});
    // The final newline stays: the text of an HTTP error is not trimmed, unlike the success text
    // of Club Log and Wavelog.
    EXPECT_EQ(shown(c.upload(kRecord, s, contact(), endpoints_)), "échec:HTTP 403 Access denied\n");
  }

  // A server that never answers: the client's time-out text, shortened here from 20 s.
  endpoints_.timeout = 300ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The answer is held for 5 s, far beyond the 300 ms limit, so the client's time-out has to end
    // the wait.
    server().answer(c.path, {.body = "late", .delay = 5s});
    const auto outcome = c.upload(kRecord, s, contact(), endpoints_);
    ASSERT_FALSE(outcome);
    // Only the start is compared, so the message may go on after the delay.
    EXPECT_TRUE(outcome.error().starts_with("délai de 300 ms dépassé")) << outcome.error();
  }
}

// The generator turns the parameter into the test name's suffix, Http for false and Https for
// true, so a failure report names the transport.
INSTANTIATE_TEST_SUITE_P(Transport, OnlineLogbooks, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

// Looks at default-constructed endpoints and sends nothing. It is a plain TEST outside the
// fixture, so it runs once and not for each transport.
TEST(OnlineLogbooks, RealHostsByDefault) {
  const http::ServiceEndpoints endpoints;
  EXPECT_EQ(endpoints.eqsl, "https://www.eqsl.cc");
  EXPECT_EQ(endpoints.clublog, "https://clublog.org");
  EXPECT_EQ(endpoints.qrz_logbook, "https://logbook.qrz.com");
}

}  // namespace
