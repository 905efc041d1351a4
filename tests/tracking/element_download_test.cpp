// The element download against the loopback server: both sources, the built-ins merged by their
// NORAD number, the fetch rules (User-Agent, no redirect, status, size, UTF-8, time-out).
#include "tracking/element_download.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/http_server.hpp"
#include "tracking/catalogue.hpp"
#include "tracking/element_answers.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::HttpAnswer;
using test_support::HttpServer;
using namespace element_answers;

// Calls the download directly on the test's thread, with no state, clock or frames involved.
// Source 0 asks for the two built-ins; source 1 asks for the group and then for any built-in it
// lacks.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    http::set_loopback_only(true);
    ASSERT_TRUE(server_.running());
    endpoints_.elements = server_.url();
  }
  core::Result<std::string> fetch(int source) { return tracking::fetch_catalogue(source, endpoints_); }
  std::vector<std::string> targets() const {
    std::vector<std::string> t;
    // Targets come in the order the server recorded them, so comparing the whole list checks both
    // which queries were sent and their order.
    for (const auto& r : server_.requests()) t.push_back(r.target);
    return t;
  }

  HttpServer server_;
  http::ServiceEndpoints endpoints_;
};

TEST_F(Download, AGroupHoldingBothBuiltinsIsSentAsReceived) {
  const std::string body = pretty({kAo7, kIss, kSo50, kSakha});
  server_.answer(kGroup, {.body = body});
  const auto text = fetch(1);
  ASSERT_TRUE(text) << text.error();
  // With nothing to add, the text must not be parsed and written again: the indentation and line
  // ends have to survive.
  EXPECT_EQ(*text, body);
  ASSERT_EQ(targets(), std::vector<std::string>{kGroup});
  const auto seen = server_.requests()[0];
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.header("User-Agent"), "Quelmar/0.3");
}

TEST_F(Download, AMissingBuiltinIsFetchedAndAppendedCompact) {
  server_.answer(kGroup, {.body = pretty({kAo7, kIss, kSo50})});
  // The answer also repeats a group satellite under another name: the group's record stays.
  server_.answer(kSakhaQuery, {.body = pretty({kSakha, record("7530", R"("AO-7 BIS")")})});
  const auto text = fetch(1);
  ASSERT_TRUE(text) << text.error();
  // Merging rewrites the text, so the group's own layout is lost and the fetched record goes to
  // the end.
  EXPECT_EQ(*text, compact({kAo7, kIss, kSo50, kSakha}));
  // The ISS is already in the group, so SakhaCube is the one built-in asked for, and only after
  // the group has arrived.
  EXPECT_EQ(targets(), (std::vector<std::string>{kGroup, kSakhaQuery}));
  for (const auto& r : server_.requests()) EXPECT_EQ(r.header("User-Agent"), "Quelmar/0.3");
}

TEST_F(Download, ABuiltinWrittenAsAStringCountsAsMissing) {
  const std::string iss_as_text = record(R"("25544")", "\"ISS (ZARYA)\"");
  server_.answer(kGroup, {.body = compact({iss_as_text, kSakha})});
  server_.answer(kIssQuery, {.body = compact({kIss})});
  const auto text = fetch(1);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(targets(), (std::vector<std::string>{kGroup, kIssQuery}));
  // "25544" and 25544 are different JSON values: the fetched record is appended, and the
  // catalogue reader keeps the first of the two.
  EXPECT_EQ(*text, compact({iss_as_text, kSakha, kIss}));
  const auto catalogue = tracking::parse_catalogue(*text);
  ASSERT_TRUE(catalogue);
  // Three records but two satellites: the reader takes the number written as a string for the same
  // 25544.
  EXPECT_EQ(catalogue->size(), 2u);
}

TEST_F(Download, TheSstvSourceHoldsTheTwoBuiltinsIssFirst) {
  // Registered in the opposite order to the one expected below, so the result's order comes from
  // the download and not from the server.
  server_.answer(kSakhaQuery, {.body = pretty({kSakha})});
  server_.answer(kIssQuery, {.body = pretty({kIss})});
  const auto text = fetch(0);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, compact({kIss, kSakha}));
  EXPECT_EQ(targets(), (std::vector<std::string>{kIssQuery, kSakhaQuery}));
}

TEST_F(Download, AFailedBuiltinIsSkipped) {
  struct Case {
    const char* name;
    HttpAnswer iss;  // the answer for the ISS; SakhaCube answers normally
  };
  std::string three_mb = "[" + kIss + ",\"";
  three_mb.resize(3'000'000, 'x');
  // The full text is a valid array, one record and one very long string. Cutting it short leaves
  // the string and the array open, so even the complete ISS record at its start is not used.
  three_mb += "\"]";
  const std::vector<Case> cases = {
      {"404", {.status = 404, .body = "not found"}},
      {"500", {.status = 500}},
      {"no data (200, plain text)", {.body = "No GP data found"}},
      {"200, a JSON object", {.body = kIss}},
      {"200, truncated JSON", {.body = "[" + kIss}},
      {"invalid UTF-8", {.body = "[\"\xff\"]"}},
      {"302", {.status = 302, .headers = {{"Location", kIssQuery}}}},
      {"3 MB, no longer an array once cut", {.body = three_mb}},
  };
  for (const auto& c : cases) {
    // A new server for each case starts the request count at zero and carries over no earlier
    // answer.
    HttpServer server;
    // The address outlives the loop's server, so endpoints_ must be set again before a fetch that
    // follows the loop.
    endpoints_.elements = server.url();
    server.answer(kIssQuery, c.iss);
    server.answer(kSakhaQuery, {.body = compact({kSakha})});
    const auto text = fetch(0);
    ASSERT_TRUE(text) << c.name << ": " << text.error();
    EXPECT_EQ(*text, compact({kSakha})) << c.name;
    // One request per built-in. The 302 points back at the ISS query on this same server, so
    // following it would raise the count to 3.
    EXPECT_EQ(server.request_count(), 2u) << c.name;
  }
  // Both built-ins failing leaves "[]", which the catalogue reader refuses.
  HttpServer server;
  endpoints_.elements = server.url();
  server.answer(kIssQuery, {.body = "No GP data found"});
  // SakhaCube's query has no answer registered here; the count of 2 shows that the ISS failure did
  // not stop it from being asked.
  const auto none = fetch(0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Le catalogue doit contenir 1 à 1000 satellites");
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(Download, AFailedGroupFetchIsTheDownloadsError) {
  std::string three_mb = "[" + kIss + ",\"";
  three_mb.resize(3'000'000, 'x');
  // The cut falls inside "é" (two bytes, the first at 2,000,000).
  std::string cut_in_a_character = three_mb;
  // Replaces two bytes with the two of "é", so the length does not change. The error names offset
  // 2,000,000, counted from zero: the first byte of the character is kept and the second is not,
  // which means that 2,000,001 bytes are read, one more than a catalogue may hold.
  cut_in_a_character.replace(2'000'000, 2, "é");

  struct Case {
    const char* name;
    HttpAnswer group;
    std::string error;
  };
  // A cut character is reported as bad UTF-8 rather than as too large, so the encoding is checked
  // before the size. A 204 is refused although it is a success status, and the chunked case has no
  // announced length, so its size shows only while reading.
  const std::vector<Case> cases = {
      {"301 not followed", {.status = 301, .headers = {{"Location", kIssQuery}}}, "HTTP 301"},
      {"204", {.status = 204}, "HTTP 204"},
      {"404", {.status = 404}, "erreur HTTP 404 (Not Found)"},
      {"503", {.status = 503}, "erreur HTTP 503 (Service Unavailable)"},
      {"3 MB", {.body = three_mb}, "Catalogue trop volumineux (2 Mo maximum)"},
      {"3 MB chunked", {.body = three_mb, .chunked = true}, "Catalogue trop volumineux (2 Mo maximum)"},
      {"3 MB cut inside a character",
       {.body = cut_in_a_character},
       "réponse illisible : UTF-8 invalide à l'octet 2000000"},
      {"invalid UTF-8", {.body = "[{\"OBJECT_NAME\":\"\xC3(\"}]"}, "réponse illisible : UTF-8 invalide à l'octet 17"},
  };
  for (const auto& c : cases) {
    HttpServer server;
    endpoints_.elements = server.url();
    server.answer(kGroup, c.group);
    // The built-ins could be answered, so the single request counted below means that they were
    // not asked for once the group had failed.
    server.answer(kIssQuery, {.body = compact({kIss})});
    server.answer(kSakhaQuery, {.body = compact({kSakha})});
    const auto text = fetch(1);
    ASSERT_FALSE(text) << c.name;
    EXPECT_EQ(text.error(), c.error) << c.name;
    EXPECT_EQ(server.request_count(), 1u) << c.name << ": nothing more is fetched, no redirect followed";
  }
}

TEST_F(Download, TheAnswerIsCheckedAsAWhole) {
  struct Case {
    const char* name;
    std::string group;
    std::string error;
  };
  // The column in the last case is that of the record's closing brace: the opening bracket, two
  // commas and the 18 characters of the short record add 21 to the lengths of the two built-ins.
  const std::vector<Case> cases = {
      // Not an array: the built-ins count as missing, are fetched, and the group cannot be merged.
      {"plain text", "No GP data found", "expected value at line 1 column 1"},
      {"an object", kIss, "invalid type: map, expected a sequence at line 1 column 0"},
      // An array that the catalogue reader refuses, once the built-ins are in.
      {"a record with only its number", compact({kIss, kSakha, R"({"NORAD_CAT_ID":1})"}),
       fmt::format("OMM invalide : missing field `CLASSIFICATION_TYPE` at line 1 column {}",
                   kIss.size() + kSakha.size() + 21)},
  };
  for (const auto& c : cases) {
    HttpServer server;
    endpoints_.elements = server.url();
    server.answer(kGroup, {.body = c.group});
    server.answer(kIssQuery, {.body = compact({kIss})});
    server.answer(kSakhaQuery, {.body = compact({kSakha})});
    const auto text = fetch(1);
    ASSERT_FALSE(text) << c.name;
    EXPECT_EQ(text.error(), c.error) << c.name;
  }
}

TEST_F(Download, AServerThatNeverAnswersTimesOut) {
  server_.answer(kGroup, {.body = compact({kIss, kSakha}), .delay = 60s});
  server_.answer(kIssQuery, {.body = compact({kIss}), .delay = 60s});
  server_.answer(kSakhaQuery, {.body = compact({kSakha}), .delay = 60s});
  // Applies to each request: one for the group and two for the built-ins make about 900 ms, well
  // inside the 5 s checked at the end, whereas waiting for a single answer would take 60 s.
  endpoints_.timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  const auto group = fetch(1);
  ASSERT_FALSE(group);
  EXPECT_EQ(group.error(), "délai de 300 ms dépassé (Timeout was reached)");
  // Source 0: both built-ins time out and are skipped.
  const auto sstv = fetch(0);
  ASSERT_FALSE(sstv);
  // The time-out itself is not reported for source 0: a built-in that fails is skipped, and what
  // remains is an empty catalogue.
  EXPECT_EQ(sstv.error(), "Le catalogue doit contenir 1 à 1000 satellites");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A plain test without the fixture, so it restricts requests to loopback itself. It needs its own
// suite name because GoogleTest does not allow TEST and TEST_F to share one.
TEST(DownloadFetch, TheElementServiceAnswersOverHttps) {
  http::set_loopback_only(true);
  const auto certs = test_support::TestCertificates::make();
  ASSERT_TRUE(certs);
  HttpServer server(*certs);
  server.answer(kIssQuery, {.body = compact({kIss})});
  server.answer(kSakhaQuery, {.body = compact({kSakha})});
  http::ServiceEndpoints endpoints;
  endpoints.elements = server.url();
  // The client must be given the authority of the test's certificates, since no system store knows
  // it.
  endpoints.ca_file = certs->ca_file;
  const auto text = tracking::fetch_catalogue(0, endpoints);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, compact({kIss, kSakha}));
  // Only the default value is compared; nothing is requested from the public service.
  EXPECT_EQ(http::ServiceEndpoints{}.elements, "https://celestrak.org");
}

}  // namespace
