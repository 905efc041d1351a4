// The log-target dispatcher: required settings, the ADIF file, UDP datagrams to loopback
// listeners, the N1MM+ contact text, and the online arm.
#include "logging/log_targets.hpp"

#include <gtest/gtest.h>
#include <netdb.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "core/file.hpp"
#include "platform/http.hpp"
#include "platform/net.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/udp_listener.hpp"

namespace fs = std::filesystem;
using station::LogSettings;
using station::LogTarget;

namespace {

// A contact in the future: its TIME_OFF is its TIME_ON, so the record does not depend on the clock.
logbook::QsoRecord contact() {
  // Both call signs and the mode are lower case, while the N1MM+ tests expect them in upper case,
  // so changing the case here would make those checks prove less.
  logbook::QsoRecord q;
  q.call = "q1abc";
  q.name = "Zoé";
  q.mode = "sstv";
  q.rst_sent = "595";
  q.rst_rcvd = "57";
  q.station_callsign = "q2xyz";
  q.frequency_hz = 14230000;
  q.time.year = 2099, q.time.month = 12, q.time.day = 31, q.time.hour = 23, q.time.minute = 58;
  return q;
}

// log_to_target takes no time from its caller, yet its record has to equal this one byte for byte.
// A default DateTime can serve here because contact() lies ahead of the clock.
std::string record_of(const logbook::QsoRecord& q) { return logbook::adif_record(q, core::DateTime{}); }

// Online arm that records its calls.
struct FakeOnline {
  std::vector<std::pair<LogTarget, std::string>> calls;
  // The lambda holds a pointer to this object, so the FakeOnline must outlive the sender and must
  // not move. It answers with a fixed success text, which a test can recognise in the outcome.
  logbook::OnlineSender sender() {
    return [this](LogTarget t, std::string_view record, const LogSettings&, const logbook::QsoRecord&) {
      // The record arrives as a view, so it is copied to stay readable after the call.
      calls.emplace_back(t, std::string(record));
      return logbook::Outcome("QSO ajouté");
    };
  }
};

// Tries missing_settings alone, then the same rule through log_to_target, where a blank setting
// has to end the call before the sender is used.
TEST(LogTargets, MissingSettingsInTableOrder) {
  using R = logbook::Requirement;
  EXPECT_TRUE(logbook::missing_settings(std::vector<R>{}).has_value());
  EXPECT_TRUE(logbook::missing_settings(std::vector<R>{{"a", "x"}, {"b", " y "}}).has_value());
  // A value made of a plain space and a no-break space counts as blank. The labels are joined in
  // table order, and "b", which has a value, is skipped.
  EXPECT_EQ(logbook::missing_settings(std::vector<R>{{"a", ""}, {"b", "x"}, {"c", " \u00A0"}}).error(),
            "à renseigner : a, c");

  struct Case {
    LogTarget target;
    // A plain function pointer is enough because the lambdas capture nothing. Each one sets a few
    // fields and leaves the others at their defaults, so the ClubLog row that sets nothing must
    // report all three labels.
    void (*fill)(LogSettings&);
    const char* missing;
  } cases[] = {
      {LogTarget::Adif, [](LogSettings& s) { s.adif_path = "  "; }, "à renseigner : fichier ADIF"},
      {LogTarget::ClubLog, [](LogSettings&) {}, "à renseigner : e-mail ClubLog, mot de passe ClubLog, clé API ClubLog"},
      {LogTarget::ClubLog, [](LogSettings& s) { s.clublog_password = "pw"; },
       "à renseigner : e-mail ClubLog, clé API ClubLog"},
      {LogTarget::Eqsl, [](LogSettings& s) { s.eqsl_user = "me"; }, "à renseigner : mot de passe eQSL"},
      {LogTarget::WaveLog, [](LogSettings& s) { s.wavelog_key = "k"; },
       "à renseigner : adresse WaveLog, n° de station WaveLog"},
      {LogTarget::Qrz, [](LogSettings&) {}, "à renseigner : clé API du logbook QRZ"},
      {LogTarget::Lotw, [](LogSettings& s) { s.lotw_station = "\t"; }, "à renseigner : Station Location TQSL"},
  };
  for (const auto& c : cases) {
    // Fresh settings for each row, so that a value filled in for one target cannot satisfy the
    // next.
    LogSettings s;
    c.fill(s);
    FakeOnline online;
    const auto outcome = logbook::log_to_target(c.target, s, contact(), online.sender());
    ASSERT_FALSE(outcome.has_value()) << logbook::target_label(c.target);
    EXPECT_EQ(outcome.error(), c.missing);
    EXPECT_TRUE(online.calls.empty()) << "the online arm ran for " << logbook::target_label(c.target);
  }
}

TEST(LogTargets, OnlineTargetsGoThroughTheOnlineArm) {
  LogSettings s;
  s.eqsl_user = "me";
  s.eqsl_password = "secret";
  s.qrz_key = "key";
  FakeOnline online;
  const auto sent = logbook::log_to_target(LogTarget::Eqsl, s, contact(), online.sender());
  ASSERT_TRUE(sent.has_value());
  // The sender's own success text comes back unchanged as the outcome.
  EXPECT_EQ(*sent, "QSO ajouté");
  ASSERT_EQ(online.calls.size(), 1u);
  EXPECT_EQ(online.calls[0].first, LogTarget::Eqsl);
  EXPECT_EQ(online.calls[0].second, record_of(contact()));
}

// With no sender passed, log_to_target uses its default online arm. Every required setting is
// filled in, so no target can stop at the missing-settings check.
TEST(LogTargets, WithoutASenderTheOnlineTargetsAreReached) {
  // Has to come before the loop: the credentials are complete, and three of the services keep
  // their real hosts.
  http::set_loopback_only(true);
  test_support::HttpServer server;
  ASSERT_TRUE(server.running());
  // WaveLog's address is a setting; the upload adds this path to the server.url() given below.
  server.answer("/index.php/api/qso", {.body = "created"});
  const fs::path dir = test_support::make_temp_dir("quelmar-target-online");
  const fs::path tqsl = dir / "tqsl";
  ASSERT_TRUE(core::write_file_atomic(tqsl, "#!/bin/sh\nexit 0\n"));
  // The script must be executable, since the upload starts it as a program.
  fs::permissions(tqsl, fs::perms::owner_all);

  LogSettings s;
  s.eqsl_user = "me";
  s.eqsl_password = "secret";
  s.clublog_email = "me@example.org";
  s.clublog_password = "pw";
  s.clublog_api = "api";
  s.wavelog_url = server.url();
  s.wavelog_key = "wk";
  s.wavelog_station = "1";
  s.qrz_key = "key";
  s.lotw_station = "Maison";
  s.lotw_tqsl = tqsl.string();
  // The fixed services at their real hosts, which the tests' loopback mode refuses before connecting.
  const std::string off_line = "échec:hôte non local refusé (essais hors réseau)";
  struct Case {
    LogTarget target;
    std::string shown;
  } cases[] = {
      {LogTarget::Eqsl, off_line},
      {LogTarget::ClubLog, off_line},
      {LogTarget::WaveLog, "ok:réponse : created"},  // the user's own server
      {LogTarget::Qrz, off_line},
      {LogTarget::Lotw, "ok:envoyé par TQSL"},
  };
  for (const auto& c : cases) {
    const auto outcome = logbook::log_to_target(c.target, s, contact());
    // Folds value and error into one string. The "ok:" and "échec:" prefixes keep an error from
    // passing for a success with the same wording.
    EXPECT_EQ(outcome ? "ok:" + *outcome : "échec:" + outcome.error(), c.shown) << logbook::target_label(c.target);
  }
  // One request for five targets: WaveLog's. ASSERT rather than EXPECT, because the next line
  // indexes the first request.
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/index.php/api/qso");
  fs::remove_all(dir);
}

TEST(LogTargets, LabelsOfEveryTarget) {
  // The position in this array is the numeric value of the LogTarget, starting at 0. An enumerator
  // inserted in the middle shifts all the labels after it, so both lists must change together.
  const char* labels[] = {"Fichier ADIF", "HRD Logbook", "N1MM+",   "DXLog",   "Win-Test", "WinRef", "Log4OM",
                          "Log32",        "eQSL",        "ClubLog", "WaveLog", "QRZ.com",  "LoTW"};
  for (std::size_t i = 0; i < std::size(labels); ++i)
    EXPECT_EQ(logbook::target_label(static_cast<LogTarget>(i)), labels[i]);
}

TEST(LogTargets, AdifTargetAppendsToTheTrimmedPath) {
  const fs::path dir = test_support::make_temp_dir("quelmar-target");
  LogSettings s;
  // The blanks around the path must go, and the "sub" folder does not exist yet, so the target has
  // to create it.
  s.adif_path = "  " + (dir / "sub" / "log.adi").string() + " ";
  const auto outcome = logbook::log_to_target(LogTarget::Adif, s, contact());
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, "ajouté à " + (dir / "sub" / "log.adi").string());
  std::ifstream in(dir / "sub" / "log.adi");
  std::stringstream text;
  text << in.rdbuf();
  // A new file starts with the ADIF header; the record follows, closed by one newline.
  EXPECT_EQ(text.str(), std::string(logbook::adif_header()) + record_of(contact()) + "\n");
  fs::remove_all(dir);
}

TEST(LogTargets, EveryLocalTargetDeliversItsDatagram) {
  struct Case {
    LogTarget target;
    // A pointer to member lets each row name the settings field its target reads, so a target
    // wired to another field would miss the listener.
    station::Udp LogSettings::* field;
  } cases[] = {
      {LogTarget::Hrd, &LogSettings::hrd},       {LogTarget::N1mm, &LogSettings::n1mm},
      {LogTarget::DxLog, &LogSettings::dxlog},   {LogTarget::WinTest, &LogSettings::wintest},
      {LogTarget::WinRef, &LogSettings::winref}, {LogTarget::Log4om, &LogSettings::log4om},
      {LogTarget::Log32, &LogSettings::log32},
  };
  const auto q = contact();
  for (const auto& c : cases) {
    // A new listener for each row, so a datagram from one target cannot be taken for the next
    // one's.
    test_support::UdpListener listener;
    ASSERT_TRUE(listener.ok());
    LogSettings s;
    s.adif_path.clear();  // the UDP targets need no setting
    (s.*c.field) = {"127.0.0.1", listener.port()};
    const auto outcome = logbook::log_to_target(c.target, s, q);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(*outcome, "envoyé à 127.0.0.1:" + std::to_string(listener.port()));
    // N1MM+ alone gets the XML text; the other six get the plain ADIF record, without a header.
    const std::string expected = c.target == LogTarget::N1mm ? logbook::n1mm_contact_xml(q) : record_of(q);
    EXPECT_EQ(listener.receive(), expected) << logbook::target_label(c.target);
  }
}

TEST(LogTargets, UdpHostIsTrimmedAndResolved) {
  test_support::UdpListener listener;
  ASSERT_TRUE(listener.ok());
  const auto sent = logbook::send_udp({" localhost\t", listener.port()}, "payload");
  ASSERT_TRUE(sent.has_value()) << sent.error();
  // The message shows the trimmed host name as it was typed, not the address it resolved to.
  EXPECT_EQ(*sent, "envoyé à localhost:" + std::to_string(listener.port()));
  EXPECT_EQ(listener.receive(), "payload");

  LogSettings s;
  // The port is valid, so the blank host alone must cause the failure. It gives the same text as a
  // name that does not resolve.
  s.hrd = {"   ", listener.port()};
  const auto blank = logbook::log_to_target(LogTarget::Hrd, s, contact());
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error(), net::resolve_error_text(EAI_NONAME));
  // Silence can only be checked for a limited time: 100 ms without a datagram counts as nothing
  // sent.
  EXPECT_FALSE(listener.receive(std::chrono::milliseconds(100)).has_value());
}

TEST(N1mm, ContactTextEscapesOnlyWhereDue) {
  logbook::QsoRecord q = contact();
  q.call = "q1<&>b";
  q.station_callsign = "q2&x";
  q.mode = "sstv<";
  q.rst_sent = "5>9";
  // Text that already looks like an entity is escaped again: "&amp;" becomes "&amp;amp;", so a
  // reader gets back exactly what was entered.
  q.rst_rcvd = "&amp;";
  q.name = "A&B";  // not part of the text
  q.frequency_hz = 145800000;
  // Upper-casing has to happen before escaping. The other way round, "<" would end up as "&LT;"
  // instead of the "&lt;" expected here.
  EXPECT_EQ(logbook::n1mm_contact_xml(q),
            "<contactinfo><contestname>SSTV</contestname><mycall>Q2&amp;X</mycall><operator>Q2&amp;X</operator>"
            "<call>Q1&lt;&amp;&gt;B</call><band>2</band><mode>SSTV&lt;</mode><rxfreq>145800</rxfreq>"
            "<txfreq>145800</txfreq><snt>5&gt;9</snt><rcv>&amp;amp;</rcv><timestamp>2099-12-31 23:58:00</timestamp>"
            "<IsRunQSO>0</IsRunQSO></contactinfo>");
  // Quotes stay as they are; the ampersand and the two angle brackets are replaced.
  EXPECT_EQ(logbook::escape_xml("a&lt;\"'b>"), "a&amp;lt;\"'b&gt;");
}

TEST(N1mm, BandNameWithoutItsUnitAndFrequencyInKilohertz) {
  // Each row holds the frequency in hertz, the whole kilohertz expected and the band. Outside the
  // known bands the band element is empty but the frequency is still given: 100000000 Hz yields
  // "100000" and no band.
  const std::tuple<std::uint64_t, const char*, const char*> cases[] = {
      {3522110, "3522", "80"},
      {145800000, "145800", "2"},
      {1800000, "1800", "160"},
      {2000000, "2000", "160"},
      {3500000, "3500", "80"},
      {5250000, "5250", "60"},
      {7000000, "7000", "40"},
      {10100000, "10100", "30"},
      {14000000, "14000", "20"},
      {14350000, "14350", "20"},
      {18068000, "18068", "17"},
      {21000000, "21000", "15"},
      {24890000, "24890", "12"},
      {28000000, "28000", "10"},
      {50000000, "50000", "6"},
      {70000000, "70000", "4"},
      {144000000, "144000", "2"},
      {435000000, "435000", "432"},  // centimetre bands: their MHz
      {1240000000, "1240000", "1296"},
      {2400000000, "2400000", "2300"},
      {14230999, "14230", "20"},  // rounded down
      {999, "0", ""},
      {0, "0", ""},
      {100000000, "100000", ""},
  };
  for (const auto& [hz, khz, band] : cases) {
    auto q = contact();
    q.frequency_hz = hz;
    const std::string xml = logbook::n1mm_contact_xml(q);
    // The search includes both tags, so an expected band "2" cannot match inside "20".
    EXPECT_NE(xml.find(fmt::format("<band>{}</band>", band)), std::string::npos) << hz << ' ' << xml;
    EXPECT_NE(xml.find(fmt::format("<rxfreq>{0}</rxfreq><txfreq>{0}</txfreq>", khz)), std::string::npos) << hz;
  }
}

}  // namespace
