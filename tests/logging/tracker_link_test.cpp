// The tracker link against real sockets on 127.0.0.1: a listener or a scripted tracker on a port
// the system picks plays the tracker program; fake programs in a temporary folder record their start.
#include "logging/tracker_link.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/time.hpp"
#include "platform/net.hpp"
#include "support/process.hpp"
#include "support/udp_listener.hpp"

namespace fs = std::filesystem;
using callbook::CallbookAnswer;
using callbook::Failure;
using callbook::NoAnswer;
using callsign::CallbookResult;
using namespace std::chrono_literals;

namespace {

// 2026-12-27 16:42:38 UTC.
const core::TimePoint kAt = core::from_unix_seconds(1'798'389'758);

// A port nothing holds (bound a moment ago, then released).
std::uint16_t free_udp_port() {
  // Port 0 asks the system to pick a free one. If the bind fails the result is 0, which is no
  // usable destination.
  auto sock = net::UdpSocket::bind({net::ipv4_loopback(), 0});
  return sock ? *sock->local_port() : 0;
}

// The callsign has blanks and lower case, so the messages must show it cleaned as "F4XYZ".
station::Station station_on(std::uint16_t port) {
  station::Station s;
  s.callsign = " f4xyz ";
  s.tracker_port = port;
  return s;
}

// The tracker program's side of one callbook question: reads the lookup, then sends what `reply`
// makes of it (nothing when it gives an empty text).
class ScriptedTracker {
 public:
  // The socket is bound before the thread starts, so port() is valid as soon as the object exists
  // and an early question waits in the socket. If the bind fails there is no thread and the port
  // stays 0, which a test can check.
  explicit ScriptedTracker(std::function<std::string(const nlohmann::json& lookup)> reply) {
    auto sock = net::UdpSocket::bind({net::ipv4_loopback(), 0});
    if (!sock) return;
    sock_ = std::move(*sock);
    // The read timeout set next bounds the worker's wait: without it a question that does not come
    // would block the joins below for good.
    port_ = *sock_.local_port();
    (void)sock_.set_read_timeout(5s);
    // The reply function is moved into the thread's own closure, because the constructor's
    // parameter is gone by the time a question arrives.
    worker_ = std::thread([this, reply = std::move(reply)] {
      net::SocketAddress from;
      auto got = sock_.receive(65535, &from);
      if (!got) return;
      // The question and its sender are stored before the answer goes out, so they are kept even
      // when the scripted reply is empty.
      lookup_text_ = *got;
      lookup_from_ = from;
      // With exceptions turned off, text that is no JSON gives a discarded value. A parse error
      // thrown here would leave the thread function and end the whole program.
      const auto answer = reply(nlohmann::json::parse(*got, nullptr, false));
      if (!answer.empty()) (void)sock_.send_to(from, answer);
    });
  }
  // The join comes before the members are destroyed, since the worker uses the socket and the
  // stored texts. Destroying a thread that is still joinable would also end the program.
  ~ScriptedTracker() {
    if (worker_.joinable()) worker_.join();
  }
  std::uint16_t port() const { return port_; }
  // After the question: what was asked, and from where.
  const std::string& lookup_text() {
    // Joining first makes the text complete and free of races. It also means this call waits until
    // the worker has answered or timed out; the joinable test lets both accessors be called in any
    // order.
    if (worker_.joinable()) worker_.join();
    return lookup_text_;
  }
  net::SocketAddress lookup_from() {
    if (worker_.joinable()) worker_.join();
    return lookup_from_;
  }

 private:
  net::UdpSocket sock_;
  std::uint16_t port_ = 0;
  std::thread worker_;
  std::string lookup_text_;
  net::SocketAddress lookup_from_;
};

// An answer as one text: "aucune", "échec:{text}" or "name|qth|grid|country|source".
std::string shown(const CallbookAnswer& answer) {
  // Flattens the three possible answers so that a table row can compare one string. Empty members
  // leave their bars in place: "||JN18DU||source" has a grid and no name, place or country.
  if (std::holds_alternative<NoAnswer>(answer)) return "aucune";
  if (const auto* f = std::get_if<Failure>(&answer)) return "échec:" + f->text;
  const auto& r = std::get<CallbookResult>(answer);
  return fmt::format("{}|{}|{}|{}|{}", r.name, r.qth, r.grid, r.country, r.source);
}

// Copies the request_id of the question, without which read_reply would not take the answer as its
// own. The extra members are merged last and can overwrite the two set here.
std::string result_for(const nlohmann::json& lookup, nlohmann::json extra) {
  nlohmann::json r = {{"type", "callbook_result"}, {"request_id", lookup.value("request_id", "")}};
  r.update(extra);
  return r.dump();
}

}  // namespace

// ---- The messages ---------------------------------------------------------------------------------

TEST(TrackerMessages, ExactBytesOfSpotsAndQsos) {
  // The members are expected in byte order of their names, and the extras are sorted in among the
  // fixed ones: "dx_name" follows "dx_call" and "satellite" comes before "time_utc". The whole
  // text is compared, so the order and the closing newline are part of the contract.
  station::Station station = station_on(2237);
  station::Station no_call = station;
  no_call.callsign = "";
  struct Case {
    const char* what;
    std::string type;
    std::string call;
    std::uint64_t hz;
    // A pointer to one of the two stations above, which must stay alive as long as the table.
    const station::Station* station;
    std::vector<std::pair<std::string, std::string>> extras;
    std::string bytes;
  };
  // An extra with an empty value is left out, while one made of blanks is kept as it is. The fixed
  // members are present even when empty: 1000 Hz lies in no band and gives "band":"", and a
  // station without a callsign gives "my_call":"".
  const std::vector<Case> cases = {
      {"spot",
       "spot",
       " q1abc ",
       145'800'000,
       &station,
       {{"satellite", "ISS"}},
       R"({"band":"2m","dx_call":"Q1ABC","freq_hz":145800000,"mode":"SSTV","my_call":"F4XYZ","program":"Quelmar",)"
       R"("satellite":"ISS","time_utc":"2026-12-27T16:42:38Z","type":"spot"})"
       "\n"},
      {"outside every band: band present and empty, no satellite",
       "spot",
       "Q1ABC",
       1000,
       &station,
       {{"satellite", ""}},
       R"({"band":"","dx_call":"Q1ABC","freq_hz":1000,"mode":"SSTV","my_call":"F4XYZ","program":"Quelmar",)"
       R"("time_utc":"2026-12-27T16:42:38Z","type":"spot"})"
       "\n"},
      {"qso with every extra, texts unchanged and escaped, blanks kept",
       "qso",
       "q1abc",
       437'550'000,
       &station,
       {{"rst_sent", "595"}, {"dx_name", "Zoé \"Z\"\n"}, {"satellite", "  "}},
       R"({"band":"70cm","dx_call":"Q1ABC","dx_name":"Zoé \"Z\"\n","freq_hz":437550000,"mode":"SSTV",)"
       R"("my_call":"F4XYZ","program":"Quelmar","rst_sent":"595","satellite":"  ",)"
       R"("time_utc":"2026-12-27T16:42:38Z","type":"qso"})"
       "\n"},
      {"qso without report, name or satellite; no callsign of our own",
       "qso",
       "Q1ABC",
       14'230'000,
       &no_call,
       {{"rst_sent", ""}, {"dx_name", ""}, {"satellite", ""}},
       R"({"band":"20m","dx_call":"Q1ABC","freq_hz":14230000,"mode":"SSTV","my_call":"","program":"Quelmar",)"
       R"("time_utc":"2026-12-27T16:42:38Z","type":"qso"})"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tracker_link::build_message(c.type, c.call, c.hz, *c.station, c.extras, kAt), c.bytes);
  }
}

TEST(TrackerMessages, LookupMembersInByteOrder) {
  // The number in the id is kAt in milliseconds: 1798389758 s gives 1798389758000. The reply port
  // is written as a JSON number, not as text.
  EXPECT_EQ(tracker_link::build_lookup("Q1ABC", 40000, "Q1ABC-1798389758000"),
            R"({"call":"Q1ABC","program":"Quelmar","reply_host":"127.0.0.1","reply_port":40000,)"
            R"("request_id":"Q1ABC-1798389758000","type":"callbook_lookup"})"
            "\n");
}

// ---- Spots and QSOs on the wire -------------------------------------------------------------------

TEST(TrackerSpots, OncePerCallsignWhileEnabled) {
  test_support::UdpListener tracker;
  ASSERT_TRUE(tracker.ok());
  station::Station station = station_on(tracker.port());
  tracker_link::TrackerLink link;

  // The blanks and the lower case are removed before the call is remembered, which is what makes
  // the later "Q1ABC" count as the same station.
  tracker_link::send_spot(link, station, "  q1abc ", 145'800'000, "ISS");
  const auto first = tracker.receive();
  ASSERT_TRUE(first);
  const auto spot = nlohmann::json::parse(*first);
  EXPECT_EQ(spot["dx_call"], "Q1ABC");
  EXPECT_EQ(spot["band"], "2m");
  EXPECT_EQ(spot["satellite"], "ISS");
  // send_spot takes no time from its caller, so just the shape of the UTC stamp can be checked.
  EXPECT_TRUE(std::regex_match(spot["time_utc"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(first->back(), '\n');
  EXPECT_EQ(link.status, "Tracker : spot Q1ABC envoyé");

  // A marker text: if it is still there after the next calls, they left the status alone as well
  // as sending nothing.
  link.status = "autre";
  // The satellite differs from the first spot, yet the callsign alone decides whether a spot was
  // already sent.
  tracker_link::send_spot(link, station, "Q1ABC", 145'800'000, "");
  tracker_link::send_spot(link, station, "   ", 145'800'000, "");
  EXPECT_FALSE(tracker.receive(200ms)) << "one spot per callsign and run, none for a blank one";
  EXPECT_EQ(link.status, "autre");

  // While the switch is off the call is not remembered either. Otherwise Q2DEF would count as sent
  // and the spot expected after switching back on would be missing.
  station.tracker_enabled = false;
  tracker_link::send_spot(link, station, "Q2DEF", 145'800'000, "");
  EXPECT_FALSE(tracker.receive(200ms));
  EXPECT_EQ(link.status, "autre");
  EXPECT_FALSE(link.sent_calls.contains("Q2DEF"));

  station.tracker_enabled = true;
  tracker_link::send_spot(link, station, "q2def", 7'100'000, "");
  ASSERT_TRUE(tracker.receive());
  EXPECT_EQ(link.status, "Tracker : spot Q2DEF envoyé");
}

TEST(TrackerSpots, AFailedSendIsReportedAndNotRetried) {
  // Port 0 is no destination: the system refuses the datagram.
  station::Station station = station_on(0);
  tracker_link::TrackerLink link;
  // The call is remembered although the datagram was refused, so a broken destination is reported
  // once and not again at each reception of the same station.
  tracker_link::send_spot(link, station, "Q1ABC", 145'800'000, "");
  EXPECT_TRUE(link.status.starts_with("Tracker : envoi impossible (")) << link.status;
  EXPECT_TRUE(link.sent_calls.contains("Q1ABC"));
  // Cleared so that the repeated call can be seen to write nothing.
  link.status.clear();
  tracker_link::send_spot(link, station, "Q1ABC", 145'800'000, "");
  EXPECT_EQ(link.status, "");

  // A QSO is not held back by the list of sent calls: Q1ABC is already in it, and the attempt is
  // still made. The false result is what the QSO form turns into a failed tracker line.
  EXPECT_FALSE(tracker_link::send_qso(link, station, "Q1ABC", 145'800'000, "", "", ""));
  EXPECT_TRUE(link.status.starts_with("Tracker : envoi impossible (")) << link.status;
}

TEST(TrackerQsos, SentWhateverTheSwitchStatusSaysWhetherATrackerListens) {
  test_support::UdpListener tracker;
  ASSERT_TRUE(tracker.ok());
  station::Station station = station_on(tracker.port());
  // The switch governs spots; a QSO is sent on the user's demand and goes out regardless.
  station.tracker_enabled = false;
  tracker_link::TrackerLink link;
  EXPECT_TRUE(tracker_link::send_qso(link, station, " q1abc", 145'800'000, "595", "Jean", "ISS"));
  const auto qso = tracker.receive();
  ASSERT_TRUE(qso);
  EXPECT_EQ(nlohmann::json::parse(*qso)["type"], "qso");
  EXPECT_EQ(link.status, "Tracker : QSO Q1ABC envoyé");

  station.tracker_port = free_udp_port();
  // UDP reports no missing reader, so the send succeeds with nobody there. The status text comes
  // from checking whether the port is held, and the return value stays true.
  EXPECT_TRUE(tracker_link::send_qso(link, station, "Q1ABC", 145'800'000, "", "", ""));
  EXPECT_EQ(link.status, "Tracker : QSO envoyé, mais aucun Tracker n’est ouvert (bouton Tracker Morvo)");
}

// The probe cannot tell which program holds the port, so any holder on the loopback address counts
// as a tracker.
TEST(TrackerProbe, APortHeldOnLoopbackCountsAsATracker) {
  test_support::UdpListener tracker;
  ASSERT_TRUE(tracker.ok());
  EXPECT_TRUE(tracker_link::port_in_use(tracker.port()));
  const auto free = free_udp_port();
  EXPECT_FALSE(tracker_link::port_in_use(free));
  // The second probe would find the port in use if the first had kept it, and the real tracker
  // could then not bind it.
  EXPECT_FALSE(tracker_link::port_in_use(free)) << "the probe lets the port go at once";
}

// ---- Callbook questions ---------------------------------------------------------------------------

TEST(TrackerReplies, OnlyTheRightTypeAndIdCount) {
  const std::string id = "Q1ABC-1798389758000";
  struct Case {
    const char* what;
    std::string datagram;
    std::string answer;
  };
  // An answer needs the exact type and the exact id, compared after JSON decoding, so an escaped
  // hyphen matches and a padded id does not. The locator is used when the grid is empty. A source
  // alone is no answer, because it says nothing about the station.
  const std::vector<Case> cases = {
      {"every member, trimmed; the grid upper-cased",
       R"({"type":"callbook_result","request_id":"Q1ABC-1798389758000","name":" Jean ","qth":"Lyon",)"
       R"("grid":"jn25","country":"France","source":"QRZ","extra":1})",
       "Jean|Lyon|JN25|France|Tracker · QRZ"},
      {"an empty grid gives the locator; no source gives the default one",
       R"({"type":"callbook_result","request_id":"Q1ABC-1798389758000","grid":"","locator":"jn18du"})",
       "||JN18DU||Tracker · Callbook Morvo"},
      {"members of another type count as empty",
       R"({"type":"callbook_result","request_id":"Q1ABC-1798389758000","name":7,"qth":["x"],"country":"Mali"})",
       "|||Mali|Tracker · Callbook Morvo"},
      {"the id written with an escape is the same text",
       R"({"type":"callbook_result","request_id":"Q1ABC\u002d1798389758000","name":"Jean"})",
       "Jean||||Tracker · Callbook Morvo"},
      {"only a source", R"({"type":"callbook_result","request_id":"Q1ABC-1798389758000","source":"QRZ"})", "aucune"},
      {"another request", R"({"type":"callbook_result","request_id":"Q1ABC-1","name":"Jean"})", "aucune"},
      {"the id padded", R"({"type":"callbook_result","request_id":" Q1ABC-1798389758000","name":"Jean"})", "aucune"},
      {"another type", R"({"type":"callbook_lookup","request_id":"Q1ABC-1798389758000","name":"Jean"})", "aucune"},
      {"a type that is no string", R"({"type":["callbook_result"],"request_id":"Q1ABC-1798389758000"})", "aucune"},
      {"not an object", R"(["callbook_result"])", "aucune"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shown(tracker_link::read_reply(c.datagram, id)), c.answer);
  }
  // Text that cannot be parsed is a Failure, unlike valid JSON meant for someone else, which is no
  // answer. The last sample is well formed except for the byte 0xff, which is not valid UTF-8.
  for (const std::string bad : {"", "{\"type\":", "callbook_result", "{\"name\":\"\xff\"}"}) {
    SCOPED_TRACE(bad);
    const auto answer = tracker_link::read_reply(bad, id);
    ASSERT_TRUE(std::holds_alternative<Failure>(answer));
    EXPECT_TRUE(std::get<Failure>(answer).text.starts_with("JSON illisible : ")) << std::get<Failure>(answer).text;
  }
}

TEST(TrackerQuery, AnsweredOverTheReplySocket) {
  ScriptedTracker tracker([](const nlohmann::json& lookup) {
    return result_for(lookup, {{"name", "DUPONT, JEAN"}, {"locator", "jn18du"}});
  });
  // Port 0 would mean that the scripted tracker failed to bind; the query would then test nothing.
  ASSERT_NE(tracker.port(), 0);
  // Taken before the query, so it is a lower bound for the time that ends the request id.
  const auto before = core::unix_millis(core::now());
  const auto answer = callbook::query_tracker("Q1ABC", tracker.port());
  EXPECT_EQ(shown(answer), "DUPONT, JEAN||JN18DU||Tracker · Callbook Morvo");

  const auto lookup = nlohmann::json::parse(tracker.lookup_text());
  EXPECT_EQ(lookup["type"], "callbook_lookup");
  EXPECT_EQ(lookup["call"], "Q1ABC");
  EXPECT_EQ(lookup["reply_host"], "127.0.0.1");
  // The port written in the question must be the one the datagram came from: a single socket asks
  // and then waits for the answer.
  EXPECT_EQ(lookup["reply_port"], tracker.lookup_from().port) << "the reply socket asks";
  EXPECT_EQ(tracker.lookup_from().ip, net::ipv4_loopback());
  const std::string id = lookup["request_id"];
  ASSERT_TRUE(id.starts_with("Q1ABC-"));
  // "Q1ABC-" is six characters long, so what remains from index 6 is the time in milliseconds.
  EXPECT_GE(std::stoll(id.substr(6)), before);
}

TEST(TrackerQuery, WrongRepliesLateRepliesAndNoTracker) {
  {
    // The id ends in 0 and so cannot match the one just made from the current time.
    ScriptedTracker tracker([](const nlohmann::json&) {
      return std::string(R"({"type":"callbook_result","request_id":"Q1ABC-0","name":"Jean"})");
    });
    EXPECT_EQ(shown(callbook::query_tracker("Q1ABC", tracker.port())), "aucune") << "wrong id";
  }
  {
    ScriptedTracker tracker([](const nlohmann::json&) { return std::string("pas du JSON"); });
    const auto answer = callbook::query_tracker("Q1ABC", tracker.port());
    ASSERT_TRUE(std::holds_alternative<Failure>(answer));
    EXPECT_TRUE(std::get<Failure>(answer).text.starts_with("JSON illisible"));
  }
  {
    // An empty reply makes the scripted tracker read the question and stay silent while still
    // holding the port. Running out of time is then a Failure with a text, not a plain absence of
    // answer.
    ScriptedTracker silent([](const nlohmann::json&) { return std::string(); });
    const auto answer = callbook::query_tracker("Q1ABC", silent.port(), 300ms);
    ASSERT_TRUE(std::holds_alternative<Failure>(answer));
    EXPECT_FALSE(std::get<Failure>(answer).text.empty());
    EXPECT_FALSE(silent.lookup_text().empty()) << "the question went out";
  }
  // With nobody on the port the result is no answer rather than a Failure: a tracker that is not
  // running is an ordinary case for the lookup.
  EXPECT_EQ(shown(callbook::query_tracker("Q1ABC", free_udp_port(), 300ms)), "aucune");
}

TEST(TrackerQuery, FirstSourceOfTheLookupChain) {
  ScriptedTracker tracker([](const nlohmann::json& lookup) {
    return result_for(lookup, {{"name", "DR. JEAN-PAUL DUPONT"}, {"qth", "Lyon"}, {"source", "Carte"}});
  });
  // The portable suffix is dropped for the question, so "q1abc/p" is asked as "Q1ABC". The chain
  // also reduces the name to a first name: "DR. JEAN-PAUL DUPONT" becomes "Jean-paul", whereas
  // query_tracker on its own returns the name whole.
  const auto outcome = callbook::lookup("q1abc/p", {}, tracker.port(), tracker_link::lookup_setup());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(shown(*outcome), "Jean-paul|Lyon|||Tracker · Carte");
  EXPECT_EQ(nlohmann::json::parse(tracker.lookup_text())["call"], "Q1ABC") << "the base call is asked";
}

// ---- Starting the tracker program -----------------------------------------------------------------

namespace {

// A temporary folder with fake programs that write their working folder and arguments to `record`,
// and a fake zenity first on PATH that records its arguments and prints `answer` (exit 1 without it).
class TrackerLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    fs::create_directories(root_ / "bin");
    // The arguments are written one per line before the answer is looked for, so they are recorded
    // for a cancelled dialog too. A missing answer file gives exit code 1, which stands for
    // Cancel; otherwise the file's content is printed as the chosen path.
    write_script(root_ / "bin" / "zenity",
                 fmt::format("printf '%s\\n' \"$@\" > '{}'\n[ -f '{}' ] || exit 1\ncat '{}'\n",
                             (root_ / "zenity-args").string(), answer_.string(), answer_.string()));
    // The fake folder is put in front of the old PATH instead of replacing it, since the scripts
    // still need cat and one test needs python3.
    setenv("PATH", ((root_ / "bin").string() + ":" + saved_path_).c_str(), 1);
    // The port must be unheld, as launch_tracker starts nothing when it finds a tracker there.
    station_.tracker_port = free_udp_port();
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(root_);
  }

  // The stream is a temporary, closed at the end of its statement, so the script is complete
  // before it is made executable. Linux refuses to run a file that is still open for writing.
  static void write_script(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
  }
  // A fake tracker program at `path` that records where it started.
  fs::path fake_tracker(const fs::path& path) {
    // The doubled braces are fmt's escape for single ones. The shell then sees one group whose two
    // outputs share the redirection: the working folder first, then the path the program was
    // started with.
    write_script(path, fmt::format("{{ pwd; echo \"$0\"; }} > '{}'\n", record_.string()));
    return path;
  }
  // The record of the start, once written (nothing within 5 s).
  std::optional<std::string> started() {
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(record_);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      if (!text.empty() && text.back() == '\n') return text;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  // Polls as the frames do until the dialog has answered.
  void poll_until_answered() {
    // The picker is reset by poll_exe_choice once the dialog has ended, so it has to be polled for
    // the loop to finish. The count limits the wait to about five seconds.
    for (int i = 0; i < 500 && link_.picker; ++i) {
      tracker_link::poll_exe_choice(link_, station_);
      std::this_thread::sleep_for(10ms);
    }
    // A failed ASSERT leaves this helper and not the test that called it, so the caller's own
    // expectations still run.
    ASSERT_FALSE(link_.picker);
  }

  // Must stay ahead of record_ and answer_: members are initialised in the order of their
  // declaration, and both paths are built from this one.
  fs::path root_ = test_support::make_temp_dir("quelmar-tracker");
  fs::path record_ = root_ / "started";
  fs::path answer_ = root_ / "answer";
  std::string saved_path_;
  station::Station station_;
  tracker_link::TrackerLink link_;
};

}  // namespace

TEST_F(TrackerLaunch, CandidatesInTheirOrder) {
  const fs::path f = root_ / "app";
  // The outer blanks and the quotes are stripped from the chosen path, which comes first. The
  // three places derived from the program folder follow, and the ".." in the last one is kept as
  // written.
  station_.tracker_path = " \"/opt/Tracker Morvo/Tracker Morvo\" ";
  EXPECT_EQ(
      tracker_link::candidate_paths(station_, f),
      (std::vector<fs::path>{"/opt/Tracker Morvo/Tracker Morvo", f / "Tracker Morvo" / "Tracker Morvo",
                             f / "Tracker Morvo", f / ".." / "tracker" / "dist" / "Tracker Morvo" / "Tracker Morvo"}));
  // A pair of quotes with nothing between them counts as no choice. With no program folder either,
  // the list is empty.
  station_.tracker_path = " \"\" ";
  EXPECT_EQ(tracker_link::candidate_paths(station_, std::nullopt), std::vector<fs::path>{});

  struct Case {
    fs::path file;
    std::vector<std::string> argv;
  };
  // The extension must be exactly ".py" for python3 to be put in front; ".PY" and ".pyw" are
  // started directly. A path with blanks stays a single argument.
  for (const auto& c :
       {Case{"/t/tracker.py", {"python3", "/t/tracker.py"}}, Case{"/t/Tracker Morvo", {"/t/Tracker Morvo"}},
        Case{"/t/tracker.PY", {"/t/tracker.PY"}}, Case{"/t/tracker.pyw", {"/t/tracker.pyw"}}}) {
    SCOPED_TRACE(c.file.string());
    EXPECT_EQ(tracker_link::launch_arguments(c.file), c.argv);
  }
}

TEST_F(TrackerLaunch, QuotedChosenPathStartsInItsFolder) {
  // The blank in the file name shows that the path reaches the system as one argument and is not
  // split by a shell.
  const fs::path program = fake_tracker(root_ / "choisi" / "mon tracker");
  station_.tracker_path = fmt::format("  \"{}\"  ", program.string());
  tracker_link::launch_tracker(link_, station_);
  EXPECT_EQ(link_.status, "Ouverture du Tracker : " + program.string());
  // The first line must be the program's own folder, not the one the test runs in.
  EXPECT_EQ(started(), fmt::format("{}\n{}\n", program.parent_path().string(), program.string()));
  EXPECT_FALSE(link_.picker);
}

TEST_F(TrackerLaunch, FoldersAreSkippedForTheProgramOfTheBuildTree) {
  const fs::path f = root_ / "app" / "bin";
  fs::create_directories(root_ / "dossier");
  station_.tracker_path = (root_ / "dossier").string();
  // Folders where the chosen program and the two beside us would be; the build tree's is a file.
  fs::create_directories(f / "Tracker Morvo" / "Tracker Morvo");
  // The folder tree created just before makes both candidates beside the program folder
  // directories at once, one being the parent of the other. Existence alone would therefore pick
  // the wrong candidate; this is the first regular file in the list.
  const fs::path built = fake_tracker(root_ / "app" / "tracker" / "dist" / "Tracker Morvo" / "Tracker Morvo");
  link_.program_folder = f;
  tracker_link::launch_tracker(link_, station_);
  // The path shown and used for the start still contains "..", while the working folder printed by
  // the script comes out resolved. That is why the two expectations below use different spellings.
  const fs::path candidate = f / ".." / "tracker" / "dist" / "Tracker Morvo" / "Tracker Morvo";
  EXPECT_EQ(link_.status, "Ouverture du Tracker : " + candidate.string());
  EXPECT_EQ(started(), fmt::format("{}\n{}\n", built.parent_path().string(), candidate.string()));
}

TEST_F(TrackerLaunch, APythonTrackerRunsThroughPython3) {
  if (!test_support::on_path("python3")) GTEST_SKIP() << "python3 absent";
  const fs::path script = root_ / "py" / "tracker.py";
  fs::create_directories(script.parent_path());
  // Dumping the path as a JSON string gives it quotes and escapes that Python reads as a string
  // literal.
  std::ofstream(script) << "import os, sys\nopen(" << nlohmann::json(record_.string()).dump()
                        << ", 'w').write(os.getcwd() + '\\n' + sys.argv[0] + '\\n')\n";
  station_.tracker_path = script.string();
  tracker_link::launch_tracker(link_, station_);
  EXPECT_EQ(link_.status, "Ouverture du Tracker : " + script.string());
  // The script sees itself as argv[0] because python3 is given the full path, and its working
  // folder is the script's, not the interpreter's.
  EXPECT_EQ(started(), fmt::format("{}\n{}\n", script.parent_path().string(), script.string()));
}

TEST_F(TrackerLaunch, NothingStartsWhileATrackerHoldsThePort) {
  test_support::UdpListener running;
  station_.tracker_port = running.port();
  // The chosen program exists and could be started, so it is the held port alone that prevents it.
  station_.tracker_path = fake_tracker(root_ / "t").string();
  tracker_link::launch_tracker(link_, station_);
  EXPECT_EQ(link_.status, "Tracker déjà ouvert (Lumivox, Ferrodesk ou Tracker Morvo) : Quelmar lui envoie ses spots.");
  // A start would happen in another process, so some time must pass before the missing record
  // means anything.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(record_));
  EXPECT_FALSE(link_.picker);
}

TEST_F(TrackerLaunch, NotFoundAsksInTheDialogThenStartsTheChoice) {
  const fs::path chosen = fake_tracker(root_ / "ailleurs" / "Tracker Morvo");
  // The fake dialog prints the path with a line break, as zenity does. The stored path compared
  // below has none, so it must be cut off.
  std::ofstream(answer_) << chosen.string() << "\n";
  // This folder does not exist, so none of the candidates can be found and the dialog is the last
  // resort.
  link_.program_folder = root_ / "app";
  tracker_link::launch_tracker(link_, station_);
  EXPECT_EQ(link_.status, "Tracker Morvo introuvable : choisir « Tracker Morvo ».");
  // launch_tracker returns while the dialog is still open. The choice is taken up by the later
  // polls, which store it in the station and start the program.
  ASSERT_TRUE(link_.picker);
  poll_until_answered();
  EXPECT_EQ(station_.tracker_path, chosen.string());
  EXPECT_EQ(link_.status, "Ouverture du Tracker : " + chosen.string());
  EXPECT_EQ(started(), fmt::format("{}\n{}\n", chosen.parent_path().string(), chosen.string()));

  std::ifstream in(root_ / "zenity-args");
  std::string args((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(args.find("Où est Tracker Morvo ?"), std::string::npos) << args;
  // An npos result means the text is absent: no filter was passed to the dialog.
  EXPECT_EQ(args.find("--file-filter"), std::string::npos) << "any file can be chosen";
}

TEST_F(TrackerLaunch, CancellingTheDialogChangesNothing) {
  // No answer file is written here, so the fake dialog ends with exit code 1 and prints nothing.
  tracker_link::launch_tracker(link_, station_);
  // Kept for comparison: a cancelled dialog must leave the question on display and not replace it
  // with an error.
  const std::string asked = link_.status;
  poll_until_answered();
  EXPECT_EQ(station_.tracker_path, "");
  EXPECT_EQ(link_.status, asked);
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(TrackerLaunch, NoDialogProgramIsReported) {
  // The folder does not exist, so neither the fake zenity nor a real dialog program can be found.
  // Unlike Cancel, this must change the status, or the user would wait for a dialog that does not
  // appear.
  setenv("PATH", (root_ / "nothing").c_str(), 1);
  tracker_link::launch_tracker(link_, station_);
  poll_until_answered();
  EXPECT_TRUE(link_.status.starts_with("Choix du Tracker impossible : ")) << link_.status;
  EXPECT_EQ(station_.tracker_path, "");
}
