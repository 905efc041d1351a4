// The HTTP client against the loopback server, in plain HTTP and over TLS with a throw-away CA:
// every body kind byte for byte, the total time-out, redirects by policy, the body cap, a refused
// certificate, and error texts that never show the address.
#include "platform/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/http_server.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::HttpAnswer;
using test_support::HttpServer;
using test_support::TestCertificates;

// Bytes no text layer would keep: NUL, CR LF, high bytes, invalid UTF-8.
std::string binary_bytes() {
  std::string s;
  // Each byte value appears once. The counter is an int because one of unsigned char would wrap
  // and never reach 256.
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s + "\r\n\r\n--\0end" + std::string(1, '\0');
}

// Made at the first call and shared by all the tests that follow, so the certificates are
// generated once per run and the reference stays valid between tests.
const TestCertificates& certificates() {
  static const auto certs = TestCertificates::make();
  if (!certs) ADD_FAILURE() << "openssl could not make the test certificates";
  return *certs;
}

// Each test runs once over plain HTTP and once over HTTPS.
class Http : public ::testing::TestWithParam<bool> {
 protected:
  // A fatal failure in here keeps the test body from running, so the tests can use the server
  // without checking it again.
  void SetUp() override {
    http::set_loopback_only(true);
    server_ = tls() ? std::make_unique<HttpServer>(certificates()) : std::make_unique<HttpServer>();
    ASSERT_TRUE(server_->running());
    // Set for the HTTPS runs only: the server's certificate is signed by the throw-away CA, which
    // the system's own bundle doesn't know.
    if (tls()) endpoints_.ca_file = certificates().ca_file;
  }
  bool tls() const { return GetParam(); }
  HttpServer& server() { return *server_; }

  // Reads endpoints_ at the time of the call, so a test can change the time-out or the CA between
  // two requests.
  core::Result<http::Response> send(http::Request r) { return http::send(r, endpoints_); }
  // The target is appended as it is, query included, so the caller has to escape it. The time-out
  // makes a stuck exchange fail instead of hanging the run.
  http::Request get(const std::string& target) {
    http::Request r;
    r.url = server_->url() + target;
    r.timeout = 5s;
    return r;
  }
  // Starts from get(), so the address and the 5 s time-out are the same for both methods.
  http::Request post(const std::string& target, http::Body body) {
    auto r = get(target);
    r.method = http::Method::Post;
    r.body = std::move(body);
    return r;
  }

  // Held by pointer because the choice between plain and TLS depends on the parameter and is made
  // in SetUp. GoogleTest builds a new fixture for each test, so the request log starts empty and
  // tests can count from zero.
  std::unique_ptr<HttpServer> server_;
  http::ServiceEndpoints endpoints_;
};

// Bool() gives false, then true; the names become part of the test names, so a failure tells which
// transport broke.
INSTANTIATE_TEST_SUITE_P(Transport, Http, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Https" : "Plain"; });

TEST_P(Http, GetKeepsStatusBodyAndHeadersApart) {
  // Answers are registered by path alone: the request below adds "?A=1&B=two" and still gets this
  // one, while the log keeps the full target.
  server().answer("/data", {.status = 200, .body = binary_bytes()});
  server().answer("/gone", {.status = 404, .body = "nothing here"});
  auto r = get("/data?A=1&B=two");
  r.headers = {{"User-Agent", "Quelmar/0.3"}, {"X-Empty", ""}};
  const auto ok = send(r);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, binary_bytes());
  EXPECT_FALSE(ok->truncated);

  const auto missing = send(get("/gone"));
  ASSERT_TRUE(missing) << "a 404 is an answer, not a transport failure";
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "nothing here");
  // send() reports a 404 as a normal response; turning the status into an error is the separate
  // step of check_status().
  EXPECT_EQ(http::check_status(*missing).error(), "erreur HTTP 404 (Not Found)");
  EXPECT_TRUE(http::check_status(*ok));

  // Entries are in order of arrival, and exactly two shows that nothing was sent twice.
  const auto seen = server().requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/data?A=1&B=two");
  EXPECT_EQ(seen[0].header("User-Agent"), "Quelmar/0.3");
  // Presence is checked as well as the value, to show that a header with no value is sent and not
  // dropped.
  EXPECT_TRUE(seen[0].has_header("X-Empty"));
  EXPECT_EQ(seen[0].header("X-Empty"), "");
  EXPECT_FALSE(seen[0].has_header("Expect"));
  EXPECT_TRUE(seen[0].body.empty());
}

TEST_P(Http, EveryBodyKindArrivesByteForByte) {
  server().answer("/post", {.body = "ok"});
  const std::string big(300000, 'x');  // past the size where clients ask for "100 Continue"

  struct Case {
    const char* name;
    http::Body body;
    std::string content_type;  // expected exactly, or the prefix for multipart
    std::string body_seen;     // expected exactly; empty for multipart (checked below)
  };
  const std::vector<Case> cases = {
      {"raw", http::RawBody{"application/octet-stream", binary_bytes()}, "application/octet-stream", binary_bytes()},
      {"json", http::json_body(R"({"a":[1,"é\u0000"]})"), "application/json", R"({"a":[1,"é\u0000"]})"},
      {"large", http::RawBody{"text/plain", big}, "text/plain", big},
      {"form", http::FormBody{{{"call", "F4ABC/P"}, {"note", "a b&c=d+é"}, {"empty", ""}}},
       "application/x-www-form-urlencoded", "call=F4ABC%2FP&note=a%20b%26c%3Dd%2B%C3%A9&empty="},
      {"empty post", std::monostate{}, "", ""},
  };
  for (const auto& c : cases) {
    // The count before sending is the index of the request about to be made; at() throws if it
    // never reached the server.
    const auto before = server().request_count();
    const auto r = send(post("/post", c.body));
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->status, 200) << c.name;
    const auto seen = server().requests().at(before);
    EXPECT_EQ(seen.method, "POST") << c.name;
    EXPECT_EQ(seen.body, c.body_seen) << c.name;
    // The empty post expects no particular type, so its header is left unchecked.
    if (!c.content_type.empty()) {
      EXPECT_EQ(seen.header("Content-Type"), c.content_type) << c.name;
    }
  }

  // One part has a file name and a type, the other neither; the second must then carry no
  // Content-Type line at all.
  http::MultipartBody multi{{
      {.name = "adif", .data = binary_bytes(), .file_name = "log.adi", .content_type = "application/octet-stream"},
      {.name = "user", .data = "F4ABC"},
  }};
  ASSERT_TRUE(send(post("/post", multi)));
  const auto seen = server().requests().back();
  const auto type = seen.header("Content-Type");
  const auto b = type.find("boundary=");
  ASSERT_TRUE(type.starts_with("multipart/form-data;") && b != std::string::npos) << type;
  // The client picks the boundary, so it is read back from the header; 9 is the length of
  // "boundary=". In the body each delimiter has two more dashes in front, and the last one two
  // more behind.
  const std::string boundary = "--" + type.substr(b + 9);
  // The binary part itself contains a blank line followed by "--", which looks like the start of a
  // delimiter and still has to arrive untouched.
  const std::string expected = boundary +
                               "\r\nContent-Disposition: form-data; name=\"adif\"; filename=\"log.adi\"\r\n"
                               "Content-Type: application/octet-stream\r\n\r\n" +
                               binary_bytes() + "\r\n" + boundary +
                               "\r\nContent-Disposition: form-data; name=\"user\"\r\n\r\nF4ABC\r\n" + boundary +
                               "--\r\n";
  EXPECT_EQ(seen.body, expected);
}

TEST_P(Http, ChunkedAndGzipBodiesAreDecoded) {
  // The numbers 0 to 4999 with their commas make 23890 bytes. As the numbers keep rising, a lost,
  // repeated or swapped chunk would change the text.
  std::string text;
  for (int i = 0; i < 5000; ++i) text += std::to_string(i) + ",";
  server().answer("/chunked", {.body = text, .chunked = true});
  const auto chunked = send(get("/chunked"));
  ASSERT_TRUE(chunked) << chunked.error();
  EXPECT_EQ(chunked->body, text);

  // gzip made by the gzip program from a file.
  const std::string dir = test_support::make_temp_dir();
  std::ofstream(dir + "/t") << text;
  const auto gz = test_support::run({"gzip", "-c", dir + "/t"});
  // Removed before the assertion, so that a failed gzip leaves no folder behind.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(gz.status, 0);
  // The server sends the compressed bytes as they are; only the header tells the client to unpack
  // them.
  server().answer("/gzip", {.body = gz.out, .headers = {{"Content-Encoding", "gzip"}}});
  const auto unzipped = send(get("/gzip"));
  ASSERT_TRUE(unzipped) << unzipped.error();
  EXPECT_EQ(unzipped->body, text);
  // The client must also offer gzip itself. The header may list other encodings, hence a search
  // and not an equality.
  EXPECT_NE(server().requests().back().header("Accept-Encoding").find("gzip"), std::string::npos);
}

TEST_P(Http, OneTimeOutCoversTheWholeExchange) {
  // Far longer than the time-outs below, so only the client's own limit can end the exchange
  // early.
  server().answer("/slow", {.body = "late", .delay = 10s});
  auto r = get("/slow?key=secret");
  r.timeout = 400ms;
  const auto start = std::chrono::steady_clock::now();
  const auto late = send(r);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "délai de 400 ms dépassé (Timeout was reached)");
  // The upper bound shows that the client didn't wait for the 10 s answer; the lower one, 50 ms
  // under the limit, leaves room for timer rounding.
  EXPECT_LT(took, 3s);
  EXPECT_GE(took, 350ms);

  // The endpoints' time-out replaces the request's own.
  r.timeout = 60s;
  endpoints_.timeout = 300ms;
  const auto also = send(r);
  ASSERT_FALSE(also);
  EXPECT_EQ(also.error(), "délai de 300 ms dépassé (Timeout was reached)");
}

TEST_P(Http, RedirectsFollowTheCallsPolicy) {
  server().answer("/old", {.status = 301, .body = "moved", .headers = {{"Location", "/new"}}});
  server().answer("/new", {.body = "here"});
  server().answer("/file", {.status = 302, .headers = {{"Location", "file:///etc/passwd"}}});
  server().answer("/loop", {.status = 302, .headers = {{"Location", "/loop"}}});

  // Without follow_redirects the 301 is itself the answer, with its own body, and the count of one
  // request shows that the new place wasn't visited.
  const auto kept = send(get("/old"));
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->status, 301);
  EXPECT_EQ(kept->body, "moved");
  EXPECT_EQ(server().request_count(), 1u);

  auto follow = get("/old");
  follow.follow_redirects = true;
  const auto moved = send(follow);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->body, "here");
  EXPECT_EQ(server().requests().back().path, "/new");

  follow.url = server().url() + "/file";
  const auto file = send(follow);
  ASSERT_FALSE(file) << "a redirect leaves http and https only by failing";
  EXPECT_TRUE(file.error().starts_with("protocole non pris en charge")) << file.error();

  follow.url = server().url() + "/loop";
  // A redirect to itself would never end. Past the limit the call fails; it doesn't return the
  // last 302.
  follow.max_redirects = 3;
  const auto loop = send(follow);
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().starts_with("trop de redirections")) << loop.error();
}

TEST_P(Http, TheBodyCapCutsTheBodyThere) {
  std::string three_mb(3'000'000, 'a');
  // Every seventh byte becomes a digit, '0', '7', '4', '1' and so on, a pattern that repeats only
  // after 70 bytes, so a small shift or a lost piece shows in the comparison.
  for (std::size_t i = 0; i < three_mb.size(); i += 7) three_mb[i] = static_cast<char>('0' + i % 10);
  server().answer("/big", {.body = three_mb});
  server().answer("/exact", {.body = three_mb.substr(0, 2'000'001)});
  // A chunked body doesn't announce its total size, so the cap has to work on the bytes as they
  // arrive and not on a declared length.
  for (bool chunked : {false, true}) {
    server().answer("/big", {.body = three_mb, .chunked = chunked});
    auto r = get("/big");
    // An odd number can't be a multiple of an even buffer size, so the last piece received should
    // need cutting in the middle.
    r.max_body = 2'000'001;
    const auto cut = send(r);
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(cut->status, 200);
    // Reaching the cap isn't an error: the call succeeds, keeps the status and sets this flag.
    EXPECT_TRUE(cut->truncated);
    ASSERT_EQ(cut->body.size(), 2'000'001u);
    EXPECT_EQ(cut->body, three_mb.substr(0, 2'000'001));
  }
  // The limit case: a body of exactly max_body bytes is complete, so the flag stays off.
  auto r = get("/exact");
  r.max_body = 2'000'001;
  const auto exact = send(r);
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->truncated);
  EXPECT_EQ(exact->body.size(), 2'000'001u);
}

TEST_P(Http, ErrorTextsNeverShowTheAddressOrItsQuery) {
  // A port with nothing behind it, a silent server, a refused header.
  const int closed = test_support::free_tcp_port();
  server().answer("/slow", {.delay = 10s});
  // Recognisable values, searched for in each error text below.
  const std::string query = "?token=SECRET123&key=hidden";
  const std::string scheme = tls() ? "https" : "http";

  struct Case {
    const char* name;
    http::Request request;
    std::string expected;
  };
  auto refused = get("/x" + query);
  // get() points at the live server, so the address is replaced to aim at the closed port; the
  // scheme still follows the transport under test.
  refused.url = scheme + "://127.0.0.1:" + std::to_string(closed) + "/x" + query;
  auto slow = get("/slow" + query);
  slow.timeout = 300ms;
  auto bad_header = get("/x" + query);
  // Sent as it is, the CR LF would end this header and start a second one, X-Injected.
  bad_header.headers = {{"X-Key", "SECRET123\r\nX-Injected: 1"}};
  auto bad_name = get("/x" + query);
  bad_name.headers = {{"X-Key: SECRET123", "v"}};
  // A content type also becomes a header line, so it has to obey the same rule as the headers
  // given by the caller.
  auto bad_type = post("/x" + query, http::RawBody{"text/plain\r\nX-Injected: 1", "SECRET123"});
  // Here a lone line feed, without a carriage return, inside a part's own type; it must be refused
  // as well.
  auto bad_part =
      post("/x" + query, http::MultipartBody{{{.name = "a", .data = "b", .content_type = "a/b\nX-Injected: 1"}}});
  auto get_with_body = get("/x" + query);
  get_with_body.body = http::json_body("{}");
  const std::vector<Case> cases = {
      {"refused", refused, "connexion au serveur impossible (Couldn't connect to server)"},
      {"time-out", slow, "délai de 300 ms dépassé (Timeout was reached)"},
      {"header value", bad_header, "en-tête de requête invalide"},
      {"header name", bad_name, "en-tête de requête invalide"},
      {"body type", bad_type, "en-tête de requête invalide"},
      {"multipart type", bad_part, "en-tête de requête invalide"},
      {"get with a body", get_with_body, "requête invalide : un corps n'accompagne qu'un envoi POST"},
  };
  for (const auto& c : cases) {
    const auto r = send(c.request);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name;
    // Both ports are searched for as well as the host, since either would give away part of the
    // address.
    for (const std::string& hidden : {std::string("127.0.0.1"), std::to_string(server().port()), std::to_string(closed),
                                      std::string("SECRET123"), std::string("hidden")})
      EXPECT_EQ(r.error().find(hidden), std::string::npos) << c.name << ": " << r.error();
  }
  // The refused headers never left the program.
  for (const auto& seen : server().requests()) EXPECT_FALSE(seen.has_header("X-Injected"));
}

TEST(HttpTls, ACertificateOutsideTheBundleIsRefused) {
  http::set_loopback_only(true);
  HttpServer server(certificates());
  ASSERT_TRUE(server.running());
  server.answer("/", {.body = "secret data"});
  const auto other = TestCertificates::make();  // a second CA, which never signed the server
  ASSERT_TRUE(other);

  http::Request r;
  r.url = server.url() + "/?token=SECRET123";
  r.timeout = 5s;
  // An empty ca_file stands for the system's bundle, which can't contain a CA made during this
  // run; both passes must therefore fail.
  for (const std::string& bundle : {other->ca_file, std::string()}) {  // another CA, the system's
    http::ServiceEndpoints endpoints;
    endpoints.ca_file = bundle;
    const auto refused = http::send(r, endpoints);
    ASSERT_FALSE(refused) << "bundle " << bundle;
    // Only the start is compared, so the reason that may follow it is free to vary; the host and
    // the token must still be absent from the whole text.
    EXPECT_EQ(refused.error().rfind("certificat du serveur refusé", 0), 0u) << refused.error();
    EXPECT_EQ(refused.error().find("127.0.0.1"), std::string::npos) << refused.error();
    EXPECT_EQ(refused.error().find("SECRET123"), std::string::npos) << refused.error();
  }
  // The same request passes once the right CA is given, so the refusals above came from the
  // certificate and not from the server or the address.
  http::ServiceEndpoints trusted;
  trusted.ca_file = certificates().ca_file;
  const auto ok = http::send(r, trusted);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->body, "secret data");
  // The name in the certificate is checked too: localhost is in it, ::1 is not listened on.
  r.url = "https://localhost:" + std::to_string(server.port()) + "/";
  EXPECT_TRUE(http::send(r, trusted));
}

// A redirect may go up from http to https, never down from https to http, whatever the letter case
// of the scheme: the plain server never sees the request.
TEST(HttpTls, ARedirectNeverLeavesHttpsForPlainHttp) {
  http::set_loopback_only(true);
  HttpServer secure(certificates());
  HttpServer plain;
  ASSERT_TRUE(secure.running());
  ASSERT_TRUE(plain.running());
  secure.answer("/down", {.status = 302, .headers = {{"Location", plain.url() + "/landed"}}});
  secure.answer("/DOWN", {.status = 301,
                          .headers = {{"Location", "HTTP://127.0.0.1:" + std::to_string(plain.port()) + "/landed"}}});
  // Both servers answer /landed but with different bodies, so the body tells which one was
  // reached.
  secure.answer("/landed", {.body = "secure"});
  plain.answer("/up", {.status = 302, .headers = {{"Location", secure.url() + "/landed"}}});
  plain.answer("/landed", {.body = "plain"});
  http::ServiceEndpoints endpoints;
  // Needed for the upward case too: it starts in plain HTTP but lands on the TLS server, whose
  // certificate is then checked.
  endpoints.ca_file = certificates().ca_file;

  struct Case {
    std::string url;
    bool followed;
    const char* body;
  } cases[] = {{secure.url() + "/down", false, ""},
               {"HTTPS://127.0.0.1:" + std::to_string(secure.port()) + "/DOWN", false, ""},
               {plain.url() + "/up", true, "secure"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    http::Request r;
    r.url = c.url;
    r.timeout = 5s;
    r.follow_redirects = true;
    const auto answer = http::send(r, endpoints);
    if (c.followed) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(answer->body, c.body);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_TRUE(answer.error().starts_with("protocole non pris en charge")) << answer.error();
    }
  }
  // The plain server did receive /up, so its log isn't empty; what must be missing is the path
  // that the two downward redirects point to.
  for (const auto& seen : plain.requests()) EXPECT_NE(seen.path, "/landed") << "reached over plain http";
}

TEST(HttpLoopback, TheTestSwitchRefusesOtherHostsBeforeAnyLookup) {
  http::set_loopback_only(true);
  for (const char* url : {"https://celestrak.org/NORAD/elements/gp.php?GROUP=amateur", "http://10.0.0.1/",
                          "http://192.168.1.1:8080/x", "http://[2001:db8::1]/", "http://127.0.0.1.example.org/"}) {
    http::Request r;
    r.url = url;
    r.timeout = 200ms;
    const auto refused = http::send(r);
    ASSERT_FALSE(refused) << url;
    // The exact text matters: a failed lookup, a failed connection or the 200 ms time-out would
    // also be an error, but with other words.
    EXPECT_EQ(refused.error(), "hôte non local refusé (essais hors réseau)") << url;
  }
  HttpServer server;
  server.answer("/", {.body = "local"});
  // The switch must still let both spellings of the local machine through, the address and the
  // name.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    http::Request r;
    r.url = "http://" + host + ":" + std::to_string(server.port()) + "/";
    r.timeout = 5s;
    const auto ok = http::send(r);
    ASSERT_TRUE(ok) << host << ": " << ok.error();
    EXPECT_EQ(ok->body, "local");
  }
}

TEST(HttpStatus, ErrorTextsCarryTheClientsOwnReason) {
  // 418 and 599 get no reason in brackets: for a status without a known text the error holds the
  // number alone.
  const std::vector<std::pair<long, const char*>> cases = {
      {400, "erreur HTTP 400 (Bad Request)"},
      {403, "erreur HTTP 403 (Forbidden)"},
      {429, "erreur HTTP 429 (Too Many Requests)"},
      {503, "erreur HTTP 503 (Service Unavailable)"},
      {418, "erreur HTTP 418"},
      {599, "erreur HTTP 599"},
  };
  for (const auto& [status, text] : cases) {
    http::Response r;
    r.status = status;
    EXPECT_EQ(http::check_status(r).error(), text);
  }
  // Anything below 400 passes, including a redirect that wasn't followed; 399 is the last value
  // accepted and 400, in the list above, the first refused.
  for (long status : {200L, 204L, 301L, 304L, 399L}) {
    http::Response r;
    r.status = status;
    EXPECT_TRUE(http::check_status(r)) << status;
  }
}

}  // namespace
