// The FLRig link: its reply reader on small bodies, and its calls against a loopback HTTP fake.
#include "radio/rig_flrig.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "platform/http.hpp"
#include "radio/rig_connect.hpp"
#include "support/http_server.hpp"

namespace {

using namespace std::chrono_literals;

// A method response holding one value.
std::string response(std::string_view value) {
  // The value goes in without escaping, so a case can pass nested tags, comments or CDATA as well
  // as plain text.
  return fmt::format(
      R"(<?xml version="1.0"?><methodResponse><params><param><value>{}</value></param></params></methodResponse>)",
      value);
}

// The fault's struct is empty, so there is no number that a reader could mistake for a reading.
constexpr std::string_view kFault =
    R"(<?xml version="1.0"?><methodResponse><fault><value><struct></struct></value></fault></methodResponse>)";

// A well-formed body of exactly `size` bytes.
std::string body_of_size(std::size_t size) {
  // The opening and closing parts take 20 bytes each, so size must be at least 40 or the unsigned
  // subtraction wraps. For 65 536 bytes the comment holds 65 496 "x". The body has no value
  // element, so it suits checks of length and sets, not readings.
  const std::string open = "<methodResponse><!--", close = "--></methodResponse>";
  return open + std::string(size - open.size() - close.size(), 'x') + close;
}

net::SocketAddress at(const test_support::HttpServer& server) {
  return {net::ipv4_loopback(), static_cast<std::uint16_t>(server.port())};
}

TEST(FlrigReplies, Frequency) {
  // With hz set the body must be read as that frequency; without it, parsing must fail with
  // exactly this error.
  struct Case {
    std::string body;
    std::optional<std::uint64_t> hz;
    std::string error;
  };
  const std::string invalid = "Fréquence FLRig invalide", range = "Fréquence attendue entre 10 kHz et 10 GHz";
  // Two kinds of failure are told apart. Text, -1, nan and inf are no frequency at all, while 5000
  // and 1e30 are numbers outside the range. The upper limit itself, 10 000 000 000 Hz, is
  // accepted.
  const std::vector<Case> cases = {
      {response("14074000"), 14'074'000, ""},
      {response("<double>14074000.0</double>"), 14'074'000, ""},
      {response("<i4> 14074000 </i4>"), 14'074'000, ""},
      {response("\n  <double>14074000.5</double>\n"), 14'074'001, ""},  // halves away from zero
      {response("<double>1.4074e7</double>"), 14'074'000, ""},
      {response("<double>10000000000</double>"), 10'000'000'000, ""},
      {response("<![CDATA[14074000]]>"), 14'074'000, ""},
      {R"(<r xmlns:x="u"><x:value>14074000</x:value></r>)", 14'074'000, ""},  // local name
      {response("abc"), {}, invalid},
      {response("-1"), {}, invalid},
      {response("nan"), {}, invalid},
      {response("inf"), {}, invalid},
      {response("-0"), {}, range},  // minus zero passes the sign check
      {response("5000"), {}, range},
      {response("1e30"), {}, range},
      {response("<!-- 7 -->14074000"), {}, range},  // the comment comes first in document order
      {response("abc") + "", {}, invalid},
      {"<r><value>abc</value><value>14074000</value></r>", {}, invalid},  // only the first value counts
      {"<methodResponse><params/></methodResponse>", {}, "Réponse FLRig sans valeur"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto got = rig::flrig_parse_frequency(c.body);
    if (c.hz) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.hz);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(FlrigReplies, SmeterScale) {
  // The scale has two slopes that meet at 50, which is 0 dB. Below it a step is 54/50 = 1.08 dB,
  // so 12.5 gives -54 + 13.5 = -40.5. Above it a step is 60/50 = 1.2 dB, so 75 gives 30.
  const std::vector<std::pair<std::string, float>> cases = {
      {response("0"), -54.0f},
      {response("<i4>25</i4>"), -27.0f},
      {response("50"), 0.0f},
      {response("<int>75</int>"), 30.0f},
      {response("100"), 60.0f},
      {response("12.5"), -40.5f},
      {"<r><value>x</value><value><i4>50</i4></value></r>", 0.0f},  // later values are searched
  };
  for (const auto& [body, db] : cases) {
    SCOPED_TRACE(body);
    const auto got = rig::flrig_parse_smeter(body);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_FLOAT_EQ(*got, db);
  }
  // Unlike the frequency reader, this one lets "nan" through as a value, so a caller can receive a
  // NaN in a successful result.
  EXPECT_TRUE(std::isnan(rig::flrig_parse_smeter(response("nan")).value()));
  EXPECT_EQ(rig::flrig_parse_smeter(response("S9")).error(), "S-mètre FLRig invalide");
  EXPECT_EQ(rig::flrig_parse_smeter("<r/>").error(), "S-mètre FLRig invalide");
}

TEST(FlrigReplies, BodyChecks) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: accepted; ending in "…": a prefix
  };
  // A fault counts at any depth and under any namespace prefix. The length limit is inclusive: 65
  // 536 bytes pass and one more fails. A document type is refused even when it declares no entity.
  const std::vector<Case> cases = {
      {"plain", response("1"), ""},
      {"fault", std::string(kFault), "FLRig a retourné une erreur XML-RPC"},
      {"deep fault", "<a><b><c><fault/></c></b></a>", "FLRig a retourné une erreur XML-RPC"},
      {"prefixed fault", R"(<a xmlns:x="u"><x:fault/></a>)", "FLRig a retourné une erreur XML-RPC"},
      {"65 536 bytes", body_of_size(65'536), ""},
      {"65 537 bytes", body_of_size(65'537), "Réponse FLRig trop longue"},
      {"not XML", "Bad request", "XML FLRig mal formé : …"},
      {"empty", "", "XML FLRig mal formé : aucun élément (octet 0)"},
      {"unclosed", "<methodResponse><params>", "XML FLRig mal formé : …"},
      {"doctype", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>", "XML FLRig refusé : déclaration de type de document"},
      {"doctype only", "<?xml version=\"1.0\"?><!DOCTYPE r><r/>", "XML FLRig refusé : déclaration de type de document"},
      {"not UTF-8", "<r>\xff</r>", "données reçues non valides en UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = rig::flrig_check_reply(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error();
    } else if (c.error.ends_with("…")) {
      // Compares only the part before "…". That character takes three bytes in UTF-8, so its size
      // is computed rather than taken as one.
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().starts_with(c.error.substr(0, c.error.size() - std::string_view("…").size())))
          << got.error();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(FlrigCalls, RequestsAreOnePostEach) {
  test_support::HttpServer server;
  // One canned reply serves all five calls. The sets don't need its value, but get_frequency does,
  // so it has to be a valid frequency.
  server.answer("/RPC2", {.body = response("<double>14074000.0</double>")});
  rig::Flrig link(at(server));
  ASSERT_TRUE(link.set_frequency(14'074'000).has_value());
  ASSERT_TRUE(link.set_ptt(true).has_value());
  ASSERT_TRUE(link.set_ptt(false).has_value());
  ASSERT_TRUE(link.set_mode(rig::RigMode::Usb).has_value());
  EXPECT_EQ(link.get_frequency().value(), 14'074'000u);

  const auto seen = server.requests();
  // Five calls must give five requests: creating the link sends nothing, and a set is not followed
  // by a read-back. The size is asserted because the loop below indexes bodies by it.
  ASSERT_EQ(seen.size(), 5u);
  const auto call = [](std::string_view method, std::string_view params) {
    return fmt::format(R"(<?xml version="1.0"?><methodCall><methodName>{}</methodName>{}</methodCall>)", method,
                       params);
  };
  // In the order of the calls above, as the comparison goes by index. The bodies are compared byte
  // for byte, which fixes the value types too: the frequency is a double written without decimals,
  // PTT an int of 1 or 0, the mode a string.
  const std::vector<std::string> bodies = {
      call("rig.set_vfoA", "<params><param><value><double>14074000</double></value></param></params>"),
      call("rig.set_ptt", "<params><param><value><int>1</int></value></param></params>"),
      call("rig.set_ptt", "<params><param><value><int>0</int></value></param></params>"),
      call("rig.set_mode", "<params><param><value><string>USB</string></value></param></params>"),
      call("rig.get_vfoA", "<params/>"),
  };
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].target, "/RPC2");
    EXPECT_EQ(seen[i].header("Content-Type"), "text/xml");
    EXPECT_EQ(seen[i].body, bodies[i]);
  }
}

TEST(FlrigCalls, AnswersThatFail) {
  struct Case {
    const char* name;
    test_support::HttpAnswer answer;
    std::string error;  // empty: success
  };
  // The body of 65 536 bytes holds no value and still succeeds, because a set only needs a reply
  // that passes the checks. HTTP 500 fails although its body is a good response, so the status
  // counts before the content.
  const std::vector<Case> cases = {
      {"fault on a set", {.body = std::string(kFault)}, "FLRig a retourné une erreur XML-RPC"},
      {"65 536 bytes", {.body = body_of_size(65'536)}, ""},
      {"65 537 bytes", {.body = body_of_size(65'537)}, "Réponse FLRig trop longue"},
      {"much longer", {.body = body_of_size(400'000)}, "Réponse FLRig trop longue"},
      {"HTTP 500", {.status = 500, .body = response("1")}, http::status_error_text(500)},
      {"not XML", {.body = "<html"}, "XML FLRig mal formé : balise ouvrante mal formée (octet 4)"},
      {"doctype",
       {.body = "<!DOCTYPE methodResponse><methodResponse/>"},
       "XML FLRig refusé : déclaration de type de document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server and link for each case, so that no answer or connection state carries over from
    // the one before.
    test_support::HttpServer server;
    server.answer("/RPC2", c.answer);
    rig::Flrig link(at(server));
    const auto got = link.set_ptt(true);  // a set succeeds whatever its reply holds, but these
    if (c.error.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(FlrigCalls, FaultFailsEveryOperation) {
  // flrig's own fault holds a number, which the readers would otherwise take for a reading.
  const std::string numbered =
      R"(<?xml version="1.0"?><methodResponse><fault><value><struct><member><name>faultCode</name>)"
      R"(<value><int>14074000</int></value></member></struct></value></fault></methodResponse>)";
  // The operations return different result types, so each is reduced to its error text and one
  // loop can run them all. Reading error() is valid only on a failed result, which the fault must
  // produce.
  const std::vector<std::pair<const char*, std::function<std::string(rig::Rig&)>>> operations = {
      {"get_frequency", [](rig::Rig& r) { return r.get_frequency().error(); }},
      {"set_frequency", [](rig::Rig& r) { return r.set_frequency(14'074'000).error(); }},
      {"set_ptt", [](rig::Rig& r) { return r.set_ptt(false).error(); }},
      {"set_mode", [](rig::Rig& r) { return r.set_mode(rig::RigMode::Lsb).error(); }},
      {"read_smeter", [](rig::Rig& r) { return r.read_smeter().error(); }},
  };
  // The second body has 14074000 inside the fault, a valid frequency. It shows that the fault is
  // looked for before any value is read.
  for (const std::string& body : {std::string(kFault), numbered}) {
    test_support::HttpServer server;
    server.answer("/RPC2", {.body = body});
    rig::Flrig link(at(server));
    for (const auto& [name, operation] : operations) {
      SCOPED_TRACE(name);
      EXPECT_EQ(operation(link), "FLRig a retourné une erreur XML-RPC");
    }
    // One request per operation: a fault is not retried, and it doesn't stop the link from sending
    // the next call.
    EXPECT_EQ(server.request_count(), operations.size());
  }
}

TEST(FlrigCalls, StallEndsAfterThreeSeconds) {
  test_support::HttpServer server;
  // The delay must stay longer than the link's 3 s limit, and the upper bound below must stay
  // under the delay. Otherwise the test couldn't tell giving up from being answered.
  server.answer("/RPC2", {.body = response("14074000"), .delay = 4500ms});
  rig::Flrig link(at(server));
  const auto t0 = std::chrono::steady_clock::now();
  const auto got = link.get_frequency();
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(got.has_value());
  // Only the presence of an error is checked, not its wording.
  EXPECT_FALSE(got.error().empty());
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 4400ms);  // given up before the answer came
}

TEST(FlrigCalls, Ipv6AddressInBrackets) {
  // An IPv6 address has colons of its own, so without brackets the port couldn't be told from the
  // address.
  EXPECT_EQ(rig::flrig_url({*net::parse_ip("::1"), 12345}), "http://[::1]:12345/RPC2");
  EXPECT_EQ(rig::flrig_url({net::ipv4_loopback(), 12345}), "http://127.0.0.1:12345/RPC2");
  test_support::HttpServer server{test_support::HttpServer::OnIpv6{}};
  // The two URL checks above need no network and have already run; only the real exchange is
  // skipped on a machine without IPv6 loopback.
  if (!server.running()) GTEST_SKIP() << "pas d’IPv6 sur ::1 ici";
  server.answer("/RPC2", {.body = response("<double>14074000.0</double>")});
  rig::Flrig link({*net::parse_ip("::1"), static_cast<std::uint16_t>(server.port())});
  EXPECT_EQ(link.get_frequency().value(), 14'074'000u);
  ASSERT_EQ(server.request_count(), 1u);
  // The Host header needs the brackets and the port too, not just the URL.
  EXPECT_EQ(server.requests()[0].header("Host"), fmt::format("[::1]:{}", server.port()));
}

TEST(FlrigCalls, ReadingThroughTheRigActions) {
  test_support::HttpServer server;
  server.answer("/RPC2", {.body = response("<double>14074000.0</double>")});
  const rig::RigLinkConfig config{rig::RigLinkConfig::FLRig{at(server)}};
  const auto reading = rig::connect_and_test(config);
  ASSERT_TRUE(reading.has_value()) << reading.error();
  EXPECT_EQ(reading->hz, 14'074'000u);
  EXPECT_TRUE(reading->smeter.has_value());  // the same canned reply holds a number
  // Two requests, one for the frequency and one for the S-meter. As a meter level 14074000 is far
  // off the scale, so the test checks only that a value came back.
  EXPECT_EQ(server.request_count(), 2u);
}

}  // namespace
