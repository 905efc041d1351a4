// The update check: version comparison, asset choice, the release reader and totals, the texts of
// the settings, and whole checks against the loopback HTTPS server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "logging/update_check.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using test_support::HttpServer;
using test_support::TestCertificates;
using update_check::ReleaseAsset;
using update_check::ReleaseInfo;

// Exercises the update check from its pure functions up to whole runs. Version parsing, asset
// choice, release reading, totals and notes are compared with literal tables. The fixture then
// starts a check against an HTTPS server on the loopback and polls the shared state until its
// pending results are gone; status, totals and announcements are read only after that. The last
// test puts a recording script in front of the system opener and looks at which addresses arrive
// there.
const TestCertificates& certificates() {
  // Being a function-local static, the set is made on the first call and then shared by every
  // server the tests start, so openssl is not run again for each one.
  static const auto certs = TestCertificates::make();
  if (!certs) ADD_FAILURE() << "openssl could not make the test certificates";
  return *certs;
}

// The expected lists fix the parsing rule: each run of digits becomes one number and whatever
// stands between runs only separates them, so "0.47.0-rc1" gives 0, 47, 0, 1. Comparison treats
// absent trailing numbers as 0, which makes "0.47" and "0.47.0.0.0" equal to the running 0.47.0,
// while the extra 1 of the rc1 tag makes it newer.
TEST(UpdateVersions, ParseAndCompareWithTheRunningVersion) {
  struct Case {
    std::string remote;
    std::vector<std::uint64_t> parsed;
    bool newer;
  };
  // The last row is the largest 64-bit value, which must still parse; the row above it shows that
  // a longer piece vanishes without shifting the others, leaving 0.1, which is older than 0.47.0.
  const std::vector<Case> cases = {
      {"V0.48", {0, 48}, true},
      {"0.47", {0, 47}, false},
      {"0.47.0", {0, 47, 0}, false},
      {"0.47.0-rc1", {0, 47, 0, 1}, true},
      {"release", {}, false},
      {"VV1.0", {1, 0}, true},
      {"  v0.47.1 \n", {0, 47, 1}, true},
      {"0.46.9", {0, 46, 9}, false},
      {"1", {1}, true},
      {"0.47.0.0.0", {0, 47, 0, 0, 0}, false},
      {"x0.50", {0, 50}, true},                        // only leading v or V go; x splits
      {"0.99999999999999999999999.1", {0, 1}, false},  // a piece past 64 bits is dropped
      {"18446744073709551615", {18446744073709551615ull}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    EXPECT_EQ(update_check::parse_version(c.remote), c.parsed);
    EXPECT_EQ(update_check::is_newer(c.remote, update_check::kRunningVersion), c.newer);
  }
  // An empty version ranks equal to itself and below 0.1, so unknown text on the running side
  // still lets a numbered release count as newer.
  EXPECT_FALSE(update_check::is_newer("", ""));
  EXPECT_TRUE(update_check::is_newer("0.1", ""));
}

// Builds a well-formed asset list. The address is derived from the name, so a test can predict it
// from the name alone.
json assets(std::initializer_list<std::string> names) {
  // Starting from an explicit array keeps an empty name list an empty array; a default-constructed
  // value would be null.
  json list = json::array();
  for (const auto& n : names) list.push_back({{"name", n}, {"browser_download_url", "https://dl.example/" + n}});
  return list;
}

// A setup executable wins even when it is listed after a zip. The ending decides, so
// "setup.exe.txt" does not qualify. Entries that are no object, or whose name or address is not
// text, are passed over instead of spoiling the whole list: in the mixed case three such entries
// come before "b.exe".
TEST(UpdateAssets, SetupFirstThenExeOrZip) {
  struct Case {
    json list;
    // Empty when no asset of the list fits.
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {assets({"Quelmar-0.48.zip", "Quelmar-Setup-0.48.exe"}), "Quelmar-Setup-0.48.exe"},
      {assets({"Quelmar-0.48.zip", "notes.txt"}), "Quelmar-0.48.zip"},
      {assets({"notes.txt"}), std::nullopt},
      {assets({"QUELMAR.EXE", "quelmar.ZIP"}), "QUELMAR.EXE"},  // lower-case test, name as published
      {assets({"setup.exe.txt", "x.Zip"}), "x.Zip"},
      {json::array({{{"name", 3}, {"browser_download_url", "u"}},
                    {{"name", "a.exe"}, {"browser_download_url", 1}},
                    "setup.exe",
                    {{"name", "b.exe"}, {"browser_download_url", "u2"}}}),
       "b.exe"},
      {json::array(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list.dump());
    // The choice is tested through parse_release, which gives nothing without a usable tag, so
    // each list is wrapped in a release with a dummy one.
    json release = {{"tag_name", "v1"}, {"assets", c.list}};
    const auto parsed = update_check::parse_release(release);
    ASSERT_TRUE(parsed);
    // A missing asset is turned into an empty optional, so that "none chosen" and a wrong name
    // both fail as an ordinary comparison.
    EXPECT_EQ(parsed->asset ? std::optional(parsed->asset->name) : std::nullopt, c.chosen);
  }
}

// Only the tag is required: it must be text that is not blank after trimming, otherwise there is
// no release at all. The other fields degrade one by one when they are absent or of the wrong
// type.
TEST(UpdateRelease, ReaderTrimsAndFallsBack) {
  EXPECT_FALSE(update_check::parse_release(json::object()));
  EXPECT_FALSE(update_check::parse_release(json{{"tag_name", "   "}}));
  EXPECT_FALSE(update_check::parse_release(json{{"tag_name", 48}}));
  EXPECT_FALSE(update_check::parse_release(json::array({1, 2})));
  EXPECT_FALSE(update_check::parse_release(json("v0.48")));

  // Each text carries surrounding white space, line breaks included, so the comparison below fails
  // if one field is left untrimmed.
  const auto full = update_check::parse_release(json{{"tag_name", " v0.48 "},
                                                     {"name", " Quelmar 0.48 "},
                                                     {"body", "\n notes \n"},
                                                     {"html_url", " https://example.org/r "},
                                                     {"assets", assets({"a.zip"})}});
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (ReleaseInfo{"v0.48", "Quelmar 0.48", "notes", "https://example.org/r",
                                ReleaseAsset{"a.zip", "https://dl.example/a.zip"}}));
  const auto bare =
      update_check::parse_release(json{{"tag_name", "v0.48"}, {"name", ""}, {"body", 3}, {"assets", "none"}});
  ASSERT_TRUE(bare);
  // The empty name is replaced by the tag, the numeric body and the absent page address become
  // empty texts, and an asset field that is not a list gives no asset.
  EXPECT_EQ(*bare, (ReleaseInfo{"v0.48", "v0.48", "", "", std::nullopt}));
}

TEST(UpdateRelease, AnyShapeAndSizeGivesOneText) {
  // Broken, empty and trailing input share one message. The third text starts with a complete
  // object, so a reader that stopped at the end of the first value would wrongly accept it.
  EXPECT_EQ(update_check::read_json("<html>").error(), "réponse illisible (JSON invalide)");
  EXPECT_EQ(update_check::read_json("").error(), "réponse illisible (JSON invalide)");
  EXPECT_EQ(update_check::read_json("{\"tag_name\": \"v1\"} trailing").error(), "réponse illisible (JSON invalide)");
  // Nested a million deep: read and dropped without exhausting the stack.
  const std::size_t depth = 1'000'000;
  const auto deep = update_check::read_json(std::string(depth, '[') + std::string(depth, ']'));
  ASSERT_TRUE(deep);
  EXPECT_FALSE(update_check::parse_release(*deep));
  // The outermost list has a single element, itself a list. It counts as one release, and as it
  // has no assets it adds no downloads.
  EXPECT_EQ(update_check::release_totals(*deep), (update_check::Totals{0, 1}));
  // A JSON object needs a key after its brace, so this text breaks the grammar at its second
  // character and must come back as an error.
  EXPECT_FALSE(update_check::read_json(std::string(depth, '{')));
}

TEST(UpdateTotals, CountsOfEveryRelease) {
  // Anything but a list at the top has no releases to count, hence zero for both figures.
  EXPECT_EQ(update_check::release_totals(json::object()), (update_check::Totals{0, 0}));
  // The first release gives 10 + 5 = 15. Adding the 64-bit maximum of the last one would wrap
  // round to 14, so the sum has to saturate. The release count is 5 because each element of the
  // outer list counts, even the bare text and the one whose assets are an object.
  EXPECT_EQ(update_check::release_totals(json::parse(R"([
      {"assets": [{"download_count": 10}, {"download_count": 5}]},
      {"assets": [{"download_count": -3}, {"download_count": 2.5}, {"download_count": "7"}, {}, 4]},
      {"assets": {"download_count": 100}},
      "not a release",
      {"assets": [{"download_count": 18446744073709551615}, {"download_count": 1}]}
    ])")),
            (update_check::Totals{18446744073709551615ull, 5}));  // the sum stops at the largest value
  EXPECT_EQ(update_check::sum_download_counts(json::parse(R"([{"download_count": 3}, {"download_count": 0}])")), 3u);

  // The dash means that no totals are known, which differs from a known total of 0. French uses
  // the singular for 0 and 1, so the plural starts at 2 releases.
  EXPECT_EQ(update_check::downloads_line(std::nullopt), "📥 Téléchargements : —");
  EXPECT_EQ(update_check::downloads_line(update_check::Totals{0, 0}),
            "📥 Téléchargements : 0 (toutes versions, 0 publication)");
  EXPECT_EQ(update_check::downloads_line(update_check::Totals{12, 1}),
            "📥 Téléchargements : 12 (toutes versions, 1 publication)");
  EXPECT_EQ(update_check::downloads_line(update_check::Totals{1234, 2}),
            "📥 Téléchargements : 1234 (toutes versions, 2 publications)");
  EXPECT_EQ(update_check::releases_note(),
            "Versions publiées sur https://github.com/Morvo/Quelmar ; rien n’est téléchargé sans votre clic.");
}

TEST(UpdateNotes, FourNonBlankLinesThenCut) {
  // Blank lines, including those made of spaces, are dropped and do not use up the four; "e" is
  // the fifth line that counts and is cut. Spaces inside a kept line stay, as around "b".
  EXPECT_EQ(update_check::release_notes("a\n\n  \n b \nc\nd\ne"), "a\n b \nc\nd");
  EXPECT_EQ(update_check::release_notes(""), "");
  std::string long_line;
  // Each é takes two bytes in UTF-8, so the line is 800 bytes long. The limit counts characters:
  // 320 of them are 640 bytes, and a limit in bytes would stop at 160 characters.
  for (int i = 0; i < 400; ++i) long_line += "é";
  EXPECT_EQ(update_check::release_notes(long_line), long_line.substr(0, 640));  // 320 characters
}

// Whole checks against the loopback HTTPS server.
class UpdateCheckRun : public ::testing::Test {
 protected:
  // Runs before each test. The server must exist before its address is read, and the assertion
  // ends the test early if it did not start.
  void SetUp() override {
    http::set_loopback_only(true);
    server_ = std::make_unique<HttpServer>(certificates());
    ASSERT_TRUE(server_->running());
    state_.endpoints.releases = server_->url();
    // The client checks the server's certificate against this file; the test certificates come
    // from no authority known to the system.
    state_.endpoints.ca_file = certificates().ca_file;
    // Even two requests that time out one after the other take 10 s, well inside the 20 s for
    // which check() keeps polling.
    state_.endpoints.timeout = 5s;
  }
  // Sets the answer for the newest release. Setting it again within a test replaces the earlier
  // one, which is how a later check sees a different release.
  void latest(test_support::HttpAnswer answer) { server_->answer(kLatest, std::move(answer)); }
  void list(test_support::HttpAnswer answer) { server_->answer(kList, std::move(answer)); }
  // Runs one check to its end; the releases announced on the way.
  std::vector<ReleaseInfo> check(bool manual) {
    update_check::start_check(state_, manual);
    // A manual check shows its progress text at once, before the first poll. An automatic one is
    // not tested for it here, since the status may still hold an older text.
    if (manual) {
      EXPECT_EQ(state_.status, "Vérification…");
    }
    std::vector<ReleaseInfo> announced;
    const auto end = std::chrono::steady_clock::now() + 20s;
    // poll_result has to be called again and again: it takes in the finished work and clears the
    // pending results, which ends the loop. The deadline turns a check that hangs into a failure.
    while (state_.results && std::chrono::steady_clock::now() < end) {
      // A poll returns a release only when there is one to announce, so the list stays empty for
      // an unfinished check as well as for an up-to-date one.
      if (auto r = update_check::poll_result(state_)) announced.push_back(*r);
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(state_.results) << "the check did not end";
    return announced;
  }

  static constexpr const char* kLatest = "/repos/Morvo/Quelmar/releases/latest";
  // The query is part of the path under which the answer is registered, and of the target the
  // server records.
  static constexpr const char* kList = "/repos/Morvo/Quelmar/releases?per_page=100";
  std::unique_ptr<HttpServer> server_;
  // Lives for one test, so the announced release, the dismissal and the totals carry over between
  // its checks. Members are destroyed in reverse order, so this state goes before the server does.
  update_check::UpdateCheck state_;
};

// Serves as the answer for the newest release and, put in brackets, as a list of one release,
// which gives totals of 7 downloads in 1 release.
const std::string kNewer = R"({"tag_name": "V0.48", "name": "Quelmar 0.48", "body": "Nouveautés",
  "html_url": "https://example.org/r/0.48",
  "assets": [{"name": "Quelmar-Setup-0.48.exe", "browser_download_url": "https://example.org/s.exe",
              "download_count": 7}]})";

TEST_F(UpdateCheckRun, BothRequestsWithTheirHeaders) {
  latest({.body = kNewer});
  list({.body = "[" + kNewer + "]"});
  const auto announced = check(false);
  const auto seen = server_->requests();
  // Fatal, because the next lines index both entries.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, kLatest);
  EXPECT_EQ(seen[1].target, kList);
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(r.header("User-Agent"), "Quelmar-UpdateCheck");
  }
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].name, "Quelmar 0.48");
  // The status shows the tag as published, capital V included, whereas the announcement carries
  // the release's name.
  EXPECT_EQ(state_.status, "Nouvelle version V0.48 disponible");
  EXPECT_EQ(state_.download_totals, (update_check::Totals{7, 1}));
  EXPECT_FALSE(state_.manual);
}

TEST_F(UpdateCheckRun, ReleaseAnnouncedOnceAndDismissalKept) {
  latest({.body = kNewer});
  list({.body = "[]"});
  EXPECT_EQ(check(false).size(), 1u);
  // Stands for the user closing the box; only the check's own code may reset it afterwards.
  state_.dismissed = true;
  // The same release again: only the status changes.
  state_.status.clear();
  EXPECT_TRUE(check(true).empty());
  EXPECT_EQ(state_.status, "Nouvelle version V0.48 disponible");
  EXPECT_TRUE(state_.dismissed);
  // A changed release (its notes) is announced anew and shows the box again.
  json changed = json::parse(kNewer);
  // The tag stays the same, so being announced again shows that more than the tag is compared with
  // the last announced release.
  changed["body"] = "Corrigé";
  latest({.body = changed.dump()});
  EXPECT_EQ(check(true).size(), 1u);
  EXPECT_FALSE(state_.dismissed);
  EXPECT_EQ(state_.announced->body, "Corrigé");
}

// Failures are reported only for a manual check; an automatic one empties the status. A release
// without a usable tag is treated as up to date, not as an error. The list request is answered
// with 404 in all cases, which must not affect the status.
TEST_F(UpdateCheckRun, StatusTextsManualAndAutomatic) {
  struct Case {
    std::string what;
    std::optional<test_support::HttpAnswer> latest;  // none: the server answers 404
    bool manual;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"à jour", test_support::HttpAnswer{.body = R"({"tag_name": "0.47"})"}, true, "Quelmar 0.47.0 est à jour"},
      {"à jour, automatique", test_support::HttpAnswer{.body = R"({"tag_name": "v0.47.0"})"}, false,
       "Quelmar 0.47.0 est à jour"},
      {"sans tag", test_support::HttpAnswer{.body = R"({"name": "0.99"})"}, true, "Quelmar 0.47.0 est à jour"},
      {"404 manuel", std::nullopt, true, "Vérification impossible : HTTP 404"},
      {"404 automatique", std::nullopt, false, ""},
      {"500", test_support::HttpAnswer{.status = 500, .body = "panne"}, true, "Vérification impossible : HTTP 500"},
      {"illisible", test_support::HttpAnswer{.body = "<html>"}, true,
       "Vérification impossible : réponse illisible (JSON invalide)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh server forgets the answer of the previous case, so the cases without an answer
    // really get 404. Its address has to be copied into the state again.
    server_ = std::make_unique<HttpServer>(certificates());
    state_.endpoints.releases = server_->url();
    if (c.latest) latest(*c.latest);
    // A marker text: the automatic failure expects an empty status, which this would reveal if the
    // check left it alone.
    state_.status = "avant";
    EXPECT_TRUE(check(c.manual).empty());
    EXPECT_EQ(state_.status, c.status);
  }
}

TEST_F(UpdateCheckRun, TimeOutAndListFailureKeepTotals) {
  latest({.body = R"({"tag_name": "0.47"})"});
  // 3 downloads in one release and none in the other: 3 in total over 2 releases. The second half
  // of the test relies on these figures.
  list({.body = R"([{"assets": [{"download_count": 3}]}, {"assets": []}])"});
  check(true);
  EXPECT_EQ(state_.download_totals, (update_check::Totals{3, 2}));

  // Both requests time out: the client's text, and the totals of the previous check stay.
  state_.endpoints.timeout = 200ms;
  latest({.body = "{}", .delay = 3s});
  list({.body = "[]", .delay = 3s});
  check(true);
  EXPECT_TRUE(state_.status.starts_with("Vérification impossible : ")) << state_.status;
  // No answer arrived, so there is no HTTP code to show; the text after the prefix is left open
  // because it comes from the client.
  EXPECT_EQ(state_.status.find("HTTP"), std::string::npos) << state_.status;
  EXPECT_EQ(state_.download_totals, (update_check::Totals{3, 2}));
}

TEST_F(UpdateCheckRun, OneCheckAtATime) {
  // The delay keeps the first check running while the second start is tried; without it the first
  // might already be over.
  latest({.body = R"({"tag_name": "0.47"})", .delay = 300ms});
  update_check::start_check(state_, false);
  update_check::start_check(state_, true);  // ignored: the first still runs
  EXPECT_FALSE(state_.manual);
  EXPECT_NE(state_.status, "Vérification…");
  while (state_.results) {
    update_check::poll_result(state_);
    std::this_thread::sleep_for(5ms);
  }
  // One check makes two requests, so a second one running alongside would have brought the count
  // to 4.
  EXPECT_EQ(server_->request_count(), 2u);
}

// A fake opener first on PATH writes down what it was given.
TEST(UpdateOpen, OnlyHttpsAddressesReachTheOpener) {
  const std::string dir = test_support::make_temp_dir("quelmar-open");
  const std::string record = dir + "/opened";
  {
    std::ofstream script(dir + "/xdg-open");
    // Appends its first argument as one line. The shell does not expand the contents of a quoted
    // variable again, so the address is recorded exactly as received.
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record << "'\n";
  }
  // The script needs its execute bit to be found through PATH.
  std::filesystem::permissions(dir + "/xdg-open", std::filesystem::perms::owner_all);
  // Copied into a string before PATH is changed, since setenv may invalidate the pointer that
  // getenv returned.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir + ":" + path).c_str(), 1);

  // Other schemes are refused, and so is an https address with a space before or inside it.
  EXPECT_FALSE(update_check::open_https("http://example.org/s.exe"));
  EXPECT_FALSE(update_check::open_https("javascript:alert(1)"));
  EXPECT_FALSE(update_check::open_https("file:///etc/passwd"));
  EXPECT_FALSE(update_check::open_https(" https://example.org/"));
  EXPECT_FALSE(update_check::open_https("https://example.org/a b"));
  // An address that names a local file from the working folder is still no web address.
  const auto cwd = std::filesystem::current_path();
  // POSIX paths treat a double slash as one, so the refused address, read as a relative path,
  // names the file created here.
  std::filesystem::create_directories(dir + "/https:/example.org");
  std::ofstream(dir + "/https:/example.org/a b") << "local";
  // The working folder belongs to the whole process, so it is put back right after this one call.
  std::filesystem::current_path(dir);
  EXPECT_FALSE(update_check::open_https("https://example.org/a b"));
  std::filesystem::current_path(cwd);
  // Shell characters in an otherwise valid address must arrive untouched.
  EXPECT_TRUE(update_check::open_https("https://example.org/r/0.48?x=1&y=$(id)"));

  std::string opened;
  // The opener runs on its own, so the record is polled for up to 200 × 10 ms = 2 s.
  for (int i = 0; i < 200 && opened.empty(); ++i) {
    std::ifstream in(record);
    opened.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (opened.empty()) std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(100ms);  // a second opening would have been written by now
  std::ifstream in(record);
  opened.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Exactly one line: a refused address that had reached the opener would add another, and a shell
  // in between would have replaced the $(id) part.
  EXPECT_EQ(opened, "https://example.org/r/0.48?x=1&y=$(id)\n");
  ::setenv("PATH", path.c_str(), 1);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
