// The weather workshop's orbits without a window: the download's gate, its one GET against a
// loopback server (real libcurl), the pass computation over element texts made here with epochs
// relative to the test's clock, the workers' one answer and the local times of the pass table.
#include "weather/meteo_orbits.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "core/time.hpp"
#include "support/http_server.hpp"
#include "weather/meteor_elements.hpp"

namespace {

using namespace std::chrono_literals;
namespace el = meteor_elements;

// Builds a UTC time from calendar fields down to the minute. The optional that from_date_time
// returns is dereferenced without a test, so pass real calendar dates only.
core::TimePoint utc(int y, int mo, int d, int h, int mi) {
  return *core::from_date_time(core::DateTime{.year = y, .month = mo, .day = d, .hour = h, .minute = mi});
}

// JN18du, the observer of every pass test.
constexpr float kLat = 48.854168f, kLon = 2.2916667f;
// A fixed clock for the compute_passes tests. Element epochs are set relative to it and it is also
// passed in as the present time, so those results don't depend on the day the tests run.
const core::TimePoint kNow = utc(2026, 12, 27, 10, 30);

// The limit is 7200 s and includes its end: t + 7199 is refused and t + 7200 is allowed. A present
// time earlier than the last request is refused too, whether by one second or by 100000.
TEST(MeteoDownloadGate, TwoHoursFromTheLastRequestWhateverTheClock) {
  constexpr std::int64_t t = 1'798'000'000;
  // The two ends of the 64-bit range. hi − lo does not fit in a signed 64-bit integer, so a plain
  // subtraction of the two times would overflow; these pairs ask for the right answer even there.
  constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t last, now;
    bool allowed;
  };
  for (const Case c :
       {Case{0, t, true},  // never downloaded
        Case{t, t, false}, Case{t, t + 7199, false}, Case{t, t + 7200, true}, Case{t, t - 1, false},  // clock set back
        Case{t, t - 100000, false},                                                                   // far back
        Case{lo, hi, true}, Case{hi, lo, false}, Case{lo, t, true}, Case{hi, t, false}}) {
    EXPECT_EQ(meteo::download_allowed(c.last, c.now), c.allowed) << c.last << " → " << c.now;
  }
}

// Gives each test its own loopback server, with the elements endpoint pointing at it. A test must
// register an answer for the path before it fetches.
class ElementService : public testing::Test {
 protected:
  void SetUp() override {
    http::set_loopback_only(true);
    ASSERT_TRUE(server.running());
    endpoints.elements = server.url();
  }
  // The switch lives outside the fixture, so it has to be put back here or it would stay on for
  // later tests in the same process.
  void TearDown() override { http::set_loopback_only(false); }

  test_support::HttpServer server;
  http::ServiceEndpoints endpoints;
};

TEST_F(ElementService, OneGetOfTheWeatherGroupWithItsUserAgent) {
  const std::string body = el::array({el::record(57166, "METEOR-M2 3", core::now())});
  server.answer("/NORAD/elements/gp.php", {.body = body});
  const auto got = meteo::fetch_weather_elements(endpoints);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, body);
  // The server's own record of what arrived. The size is asserted before seen[0] is read, and it
  // also rules out a second request.
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/NORAD/elements/gp.php?GROUP=weather&FORMAT=JSON");
  EXPECT_EQ(seen[0].header("User-Agent"), "Quelmar/0.24");
}

// What the thread sends: the body unchanged when it holds a Meteor satellite, else one error text.
TEST_F(ElementService, TheThreadSendsOneCheckedAnswer) {
  // Read once, so that the body served and the text expected are built from the same epoch. Two
  // separate clock readings could make the strings differ.
  const auto now = core::now();
  const std::string m2_4_only = el::array({el::record(33591, "NOAA 19", now), el::record(59051, "METEOR-M2 4", now)});
  struct Case {
    const char* what;
    test_support::HttpAnswer answer;
    // Set: the thread must send exactly this text. Empty: it must send an error, compared word for
    // word when the next field is filled and otherwise only required to be non-empty.
    std::optional<std::string> text;  // the stored text, or an error
    std::string error{};              // when known
  };
  // The HTTP 500 case carries a body that would pass on its own, so the status has to be judged
  // before the content. Of the two oversized bodies, only the 2 000 002 byte one is held to the
  // kBodyTooLarge text.
  const Case cases[] = {
      {"M2 4 seul", {.body = m2_4_only}, m2_4_only},
      {"groupe complet, en morceaux", {.body = el::weather_group(now), .chunked = true}, el::weather_group(now)},
      {"ni l’un ni l’autre",
       {.body = el::array({el::record(33591, "NOAA 19", now)})},
       std::nullopt,
       "Meteor-M2 3 / M2 4 absents du catalogue CelesTrak"},
      {"JSON sans éléments", {.body = R"({"message":"GP data not found"})"}, std::nullopt},
      {"liste vide", {.body = "[]"}, std::nullopt},
      {"texte", {.body = "No GP data found"}, std::nullopt},
      {"HTTP 500", {.status = 500, .body = m2_4_only}, std::nullopt, "erreur HTTP 500 (Internal Server Error)"},
      {"HTTP 204", {.status = 204}, std::nullopt, "HTTP 204"},
      {"2 000 001 octets", {.body = std::string(2'000'001, ' ')}, std::nullopt},
      {"2 000 002 octets", {.body = std::string(2'000'002, ' ')}, std::nullopt, std::string(meteo::kBodyTooLarge)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.answer("/NORAD/elements/gp.php", c.answer);
    // The channel has room for the one message expected, because nobody reads from it while the
    // function below runs.
    auto [tx, rx] = core::make_channel<meteo::DownloadAnswer>(1);
    // Called directly on the test's own thread. The answer is therefore already in the channel
    // when it returns, and a wait of 0 ms is enough to read it.
    meteo::orbit_download_thread(std::move(tx), endpoints);
    const auto [state, answer] = rx.recv_timeout(0ms);
    ASSERT_EQ(state, core::RecvStatus::Value);
    ASSERT_TRUE(answer.has_value());
    if (c.text) {
      // There are two layers to unwrap: the outer optional says whether a message came, the inner
      // value says whether the download succeeded. Hence the double dereference below.
      ASSERT_TRUE(answer->has_value()) << answer->error();
      EXPECT_EQ(**answer, *c.text);
    } else {
      ASSERT_FALSE(answer->has_value());
      EXPECT_FALSE(answer->error().empty());
      if (!c.error.empty()) {
        EXPECT_EQ(answer->error(), c.error);
      }
    }
    EXPECT_FALSE(rx.recv_timeout(0ms).second.has_value()) << "exactly one message";
  }
}

// The server would answer after 30 s and the caller waits 300 ms, so the failure can only come
// from the time-out.
TEST_F(ElementService, ASilentServerEndsAtTheTimeOutAndNoServerAtOnce) {
  server.answer("/NORAD/elements/gp.php", {.body = "[]", .delay = 30s});
  const auto silent = meteo::fetch_weather_elements(endpoints, 300ms);
  ASSERT_FALSE(silent.has_value());
  EXPECT_FALSE(silent.error().empty());

  // Nobody listens on the port any more: the thread still answers, and a closed channel is fine.
  endpoints.elements = "http://127.0.0.1:1";
  auto [tx, rx] = core::make_channel<meteo::DownloadAnswer>(1);
  meteo::orbit_download_thread(std::move(tx), endpoints);
  const auto answer = rx.recv_timeout(0ms).second;
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value());
  auto [gone_tx, gone_rx] = core::make_channel<meteo::DownloadAnswer>(1);
  {
    auto dropped = std::move(gone_rx);
  }
  // The receiver was destroyed at the end of the inner block, so the answer has nowhere to go.
  // There is nothing to compare: returning normally is the whole check.
  meteo::orbit_download_thread(std::move(gone_tx), endpoints);
}

// ---- Passes ----------------------------------------------------------------------------------------

std::size_t count_of(const std::vector<meteo::MeteoPass>& passes, std::string_view satellite) {
  // Counts exact name matches. Comparing the count, or the sum of both names, with the list size
  // shows that no other satellite slipped in.
  return static_cast<std::size_t>(std::ranges::count(passes, satellite, &meteo::MeteoPass::satellite));
}

TEST(MeteoPasses, ElementsUpTo14DaysFromNowAreUsed) {
  struct Case {
    std::chrono::seconds age;  // now − epoch
    bool passes;
  };
  // The limit includes its end: an age of exactly 14 days gives passes and one second more gives
  // none. Negative ages are epochs in the future, used at 14 days and dropped at 15.
  for (const Case c : {Case{0s, true}, Case{-24h * 14, true}, Case{24h * 14, true}, Case{24h * 14 + 1s, false},
                       Case{24h * 15, false}, Case{-24h * 15, false}}) {
    SCOPED_TRACE(c.age.count());
    const auto passes =
        meteo::compute_passes(el::array({el::record(59051, "METEOR-M2 4", kNow - c.age)}), 10.0, kLat, kLon, kNow);
    ASSERT_TRUE(passes.has_value()) << passes.error();
    // Elements that are too old or too far ahead leave an empty list; they are not an error, which
    // is why has_value is asserted in every case.
    EXPECT_EQ(!passes->empty(), c.passes);
    EXPECT_EQ(count_of(*passes, "Meteor-M2 4"), passes->size()) << "named by the workshop, not the catalogue";
  }
}

TEST(MeteoPasses, BothSatellitesInterleavedByAosEqualAosKeepM23First) {
  // The same orbit under both numbers: every pass comes twice with the same AOS.
  const std::string twins =
      el::array({el::record(59051, "B", kNow), el::record(33591, "NOAA 19", kNow), el::record(57166, "A", kNow)});
  // The text lists 59051 before 57166, so finding M2 3 first in each pair can't come from the
  // input order.
  const auto passes = meteo::compute_passes(twins, 10.0, kLat, kLon, kNow);
  ASSERT_TRUE(passes.has_value()) << passes.error();
  ASSERT_GE(passes->size(), 4u);
  ASSERT_EQ(passes->size() % 2, 0u);
  // Walks the list two at a time. The even size asserted above keeps i + 1 inside the list.
  for (std::size_t i = 0; i < passes->size(); i += 2) {
    EXPECT_EQ((*passes)[i].satellite, "Meteor-M2 3");
    EXPECT_EQ((*passes)[i + 1].satellite, "Meteor-M2 4");
    EXPECT_EQ((*passes)[i].pass.aos, (*passes)[i + 1].pass.aos);
  }

  // Two orbits apart: one list in AOS order, within the 48 h window, above the threshold.
  const auto group = meteo::compute_passes(el::weather_group(kNow), 20.0, kLat, kLon, kNow);
  ASSERT_TRUE(group.has_value()) << group.error();
  EXPECT_GT(count_of(*group, "Meteor-M2 3"), 0u);
  EXPECT_GT(count_of(*group, "Meteor-M2 4"), 0u);
  EXPECT_EQ(count_of(*group, "Meteor-M2 3") + count_of(*group, "Meteor-M2 4"), group->size()) << "no NOAA 19";
  EXPECT_TRUE(std::ranges::is_sorted(*group, {}, [](const meteo::MeteoPass& p) { return p.pass.aos; }));
  bool interleaved = false;
  for (std::size_t i = 1; i < group->size(); ++i) interleaved |= (*group)[i].satellite != (*group)[i - 1].satellite;
  EXPECT_TRUE(interleaved);
  for (const auto& p : *group) {
    // The 48 h window is checked on the start of a pass only; nothing here limits its end.
    EXPECT_GE(p.pass.aos, kNow);
    EXPECT_LE(p.pass.aos, kNow + 48h);
    EXPECT_GE(p.pass.max_elevation, 20.0);
  }
}

TEST(MeteoPasses, WhatGivesNoPassAndWhatFails) {
  // Neither satellite: an empty list, not an error.
  const auto none = meteo::compute_passes(el::array({el::record(33591, "NOAA 19", kNow)}), 10.0, kLat, kLon, kNow);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // An unreadable text: the reader's own text.
  const auto bad = meteo::compute_passes("[]", 10.0, kLat, kLon, kNow);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Le catalogue doit contenir 1 à 1000 satellites");
  // A threshold no pass reaches.
  const auto high = meteo::compute_passes(el::weather_group(kNow), 90.5, kLat, kLon, kNow);
  // Elevation can't exceed 90°, so a threshold of 90.5° filters out every pass and still counts as
  // success.
  ASSERT_TRUE(high.has_value());
  EXPECT_TRUE(high->empty());
}

TEST(MeteoPasses, TheWorkerAnswersOnceWithItsKey) {
  auto [tx, rx] = core::make_channel<meteo::MeteoPassResult>(1);
  // The worker takes no time argument, so the epochs must follow the real clock. Elements dated
  // from kNow would give no passes once the real date is more than 14 days away from it.
  meteo::pass_worker(std::move(tx), el::weather_group(core::now()), "JN18du|10|9|2026122710", 10.0, kLat, kLon);
  auto answer = rx.recv_timeout(0ms).second;
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->key, "JN18du|10|9|2026122710");
  ASSERT_TRUE(answer->result.has_value()) << answer->result.error();
  EXPECT_FALSE(answer->result->empty());

  auto [tx2, rx2] = core::make_channel<meteo::MeteoPassResult>(1);
  meteo::pass_worker(std::move(tx2), "pas des éléments", "k", 10.0, kLat, kLon);
  answer = rx2.recv_timeout(0ms).second;
  ASSERT_TRUE(answer.has_value());
  // The key comes back unchanged on failure as well, so the receiver can match an error to its
  // request.
  EXPECT_EQ(answer->key, "k");
  EXPECT_FALSE(answer->result.has_value());

  // Started on its own thread.
  auto [tx3, rx3] = core::make_channel<meteo::MeteoPassResult>(1);
  // This call returns while the work goes on elsewhere, hence the wait of up to 10 s. The element
  // text is unreadable, and only the key is checked.
  meteo::start_pass_worker(std::move(tx3), "[]", "fil", 10.0, kLat, kLon);
  answer = rx3.recv_timeout(10s).second;
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->key, "fil");
}

// The computer's zone, here Paris: winter, summer, and both sides of the autumn change.
TEST(MeteoPasses, LocalTimesInTheComputersZone) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, because the pointer from getenv may no longer be valid once the
  // environment changes.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("TZ", "Europe/Paris", 1);
  tzset();
  struct Case {
    core::TimePoint at;
    const char* text;
  };
  // On 25 October 2026 Paris leaves summer time at 01:00 UTC: 00:59 UTC is 02:59 at +2 h, and one
  // minute later it is 02:00 at +1 h. On 1 July, 22:15 UTC falls on the next local day. The last
  // case shows that 59 seconds are cut off, not rounded up.
  for (const Case c : {Case{utc(2026, 12, 27, 10, 30), "27/12 11:30"}, Case{utc(2026, 7, 1, 22, 15), "02/07 00:15"},
                       Case{utc(2026, 10, 25, 0, 59), "25/10 02:59"}, Case{utc(2026, 10, 25, 1, 0), "25/10 02:00"},
                       Case{utc(2026, 1, 5, 8, 3) + 59s, "05/01 09:03"}})
    EXPECT_EQ(meteo::format_local_time(c.at), c.text);
  // The zone belongs to the whole process, so the old value is put back. A variable that was not
  // set is removed again, not left as an empty string.
  if (saved)
    setenv("TZ", saved->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
