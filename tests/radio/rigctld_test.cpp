// The rigctld link: its line protocol against a scripted peer, and the real daemon with the dummy rig.
#include "radio/rig_rigctld.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <chrono>
#include <limits>

#include "core/file.hpp"
#include "radio/rig_connect.hpp"
#include "script_peer.hpp"
#include "support/rigctld.hpp"

namespace {

using radio_test::PeerReply;
using radio_test::ScriptPeer;
using rig::RigLinkConfig;
using Clock = std::chrono::steady_clock;

// Opens a link to a local port, or records a failure and returns null. It uses EXPECT because
// ASSERT needs a function returning void, so callers have to check the pointer before using it.
rig::RigBox open_at(std::uint16_t port) {
  auto link = rig::Rigctld::open({net::ipv4_loopback(), port});
  EXPECT_TRUE(link.has_value()) << link.error();
  return link ? std::move(*link) : nullptr;
}

// Every reply text, for a peer that answers any line with the next one of them.
ScriptPeer::Script replies(std::vector<std::string> answers) {
  // The position is shared, so copies of the returned script advance the same counter instead of
  // each starting again at the first answer.
  auto index = std::make_shared<std::size_t>(0);
  return [answers = std::move(answers), index](const std::string&) {
    // Once the answers run out the peer sends nothing and closes, so an unexpected extra command
    // fails quickly instead of waiting for a time-out.
    if (*index >= answers.size()) return PeerReply{"", true};
    return radio_test::reply(answers[(*index)++]);
  };
}

// A reply has to be one number and nothing else, apart from blanks around it. Such a number is
// rounded to whole hertz and then checked against the range, so "-5" and "nan" give the range
// message, while "14074000 Hz" is an invalid reply.
TEST(RigctldProtocol, FrequencyReplies) {
  struct Case {
    std::string reply;
    std::optional<std::uint64_t> hz;
    std::string error;
  };
  const std::string range = "Fréquence attendue entre 10 kHz et 10 GHz";
  const std::vector<Case> cases = {
      {"14074000\n", 14'074'000, ""},
      {"14074000\r\n", 14'074'000, ""},  // CR LF reads as LF
      {"14074000.5\n", 14'074'001, ""},  // halves away from zero
      {"14074000.49\n", 14'074'000, ""},
      {"  145800000  \n", 145'800'000, ""},
      {"1.4074e7\n", 14'074'000, ""},
      {"10000000000\n", 10'000'000'000, ""},
      {"9999\n", {}, range},
      {"-5\n", {}, range},
      {"nan\n", {}, range},
      {"1e30\n", {}, range},    // saturates, then out of range
      {"1e400\n", {}, range},   // beyond a double: infinity, saturated
      {"1e-400\n", {}, range},  // below a double's smallest: zero
      {"RPRT -11\n", {}, "Réponse fréquence Hamlib invalide"},
      {"\n", {}, "Réponse fréquence Hamlib invalide"},
      {"14074000 Hz\n", {}, "Réponse fréquence Hamlib invalide"},
  };
  for (const Case& c : cases) {
    // A new peer and link for each case, so no bytes left over from one reply can reach the next.
    ScriptPeer peer(replies({c.reply}));
    auto link = open_at(peer.port());
    ASSERT_TRUE(link);
    const auto got = link->get_frequency();
    if (c.hz) {
      ASSERT_TRUE(got.has_value()) << c.reply << ": " << got.error();
      EXPECT_EQ(*got, *c.hz) << c.reply;
    } else {
      ASSERT_FALSE(got.has_value()) << c.reply;
      EXPECT_EQ(got.error(), c.error) << c.reply;
    }
    // Compares everything the peer received, which also shows that opening the link sends nothing
    // of its own.
    EXPECT_EQ(peer.received(), "f\n");
  }
}

// Each setter must send exactly one line and accept only "RPRT 0" as the answer. Blanks and the
// line ending are trimmed first, but the comparison is on the text: "RPRT 00" is refused although
// its number is also zero.
TEST(RigctldProtocol, SetCommandsSendExactLinesAndWantRprt0) {
  struct Case {
    // Holds the call itself, so one table covers PTT, mode and frequency.
    std::function<core::Status(rig::Rig&)> action;
    std::string line;
    std::string reply;
    std::string error;  // empty: success
  };
  const std::vector<Case> cases = {
      {[](rig::Rig& r) { return r.set_ptt(true); }, "T 1\n", "RPRT 0\n", ""},
      {[](rig::Rig& r) { return r.set_ptt(true); }, "T 1\n", "RPRT 0 \n", ""},
      {[](rig::Rig& r) { return r.set_ptt(true); }, "T 1\n", "RPRT -9\n", "Hamlib a refusé « T 1 » : RPRT -9"},
      {[](rig::Rig& r) { return r.set_ptt(false); }, "T 0\n", "RPRT 0\r\n", ""},
      {[](rig::Rig& r) { return r.set_mode(rig::RigMode::Usb); }, "M USB 0\n", "RPRT 0\n", ""},
      {[](rig::Rig& r) { return r.set_mode(rig::RigMode::Lsb); }, "M LSB 0\n", "RPRT 0\n", ""},
      {[](rig::Rig& r) { return r.set_mode(rig::RigMode::Fm); }, "M FM 0\n", "RPRT 0\n", ""},
      {[](rig::Rig& r) { return r.set_frequency(14'074'000); }, "F 14074000\n", "RPRT -11\n",
       "Hamlib a refusé « F 14074000 » : RPRT -11"},
      // This link sends any frequency unchanged; the range is the callers' business.
      {[](rig::Rig& r) { return r.set_frequency(5); }, "F 5\n", "RPRT 0\n", ""},
      {[](rig::Rig& r) { return r.set_ptt(true); }, "T 1\n", "RPRT 00\n", "Hamlib a refusé « T 1 » : RPRT 00"},
      {[](rig::Rig& r) { return r.set_ptt(true); }, "T 1\n", "1\n", "Hamlib a refusé « T 1 » : 1"},
  };
  for (const Case& c : cases) {
    ScriptPeer peer(replies({c.reply}));
    auto link = open_at(peer.port());
    ASSERT_TRUE(link);
    const auto got = c.action(*link);
    if (c.error.empty()) {
      EXPECT_TRUE(got.has_value()) << c.line << ": " << got.error();
    } else {
      ASSERT_FALSE(got.has_value()) << c.line;
      EXPECT_EQ(got.error(), c.error);
    }
    // The sent line ends in a line feed, whereas the refusal quotes the command without it.
    EXPECT_EQ(peer.received(), c.line);
  }
}

// Strength replies are read as floats with no range check, so even infinities pass. Text that is
// no number is quoted in the error after trimming: "  RPRT -1 " appears as "RPRT -1".
TEST(RigctldProtocol, StrengthReplies) {
  // Each case expects either a value or an error text, told apart by the type the variant holds.
  // 1e50 is beyond the largest float, about 3.4e38, and becomes infinity; 1e-50 is too small and
  // becomes zero.
  const std::vector<std::pair<std::string, std::variant<float, std::string>>> cases = {
      {"-54\n", -54.0f},
      {"0\n", 0.0f},
      {"+20.5\r\n", 20.5f},
      {"1e50\n", std::numeric_limits<float>::infinity()},  // beyond a float, still a number
      {"-1e50\n", -std::numeric_limits<float>::infinity()},
      {"1e-50\n", 0.0f},
      {"S9\n", std::string("S-mètre Hamlib : S9")},
      {"  RPRT -1 \n", std::string("S-mètre Hamlib : RPRT -1")},
  };
  for (const auto& [reply, expected] : cases) {
    ScriptPeer peer(replies({reply}));
    auto link = open_at(peer.port());
    ASSERT_TRUE(link);
    const auto got = link->read_smeter();
    if (std::holds_alternative<float>(expected)) {
      ASSERT_TRUE(got.has_value()) << reply << ": " << got.error();
      EXPECT_FLOAT_EQ(*got, std::get<float>(expected));
    } else {
      ASSERT_FALSE(got.has_value()) << reply;
      EXPECT_EQ(got.error(), std::get<std::string>(expected));
    }
    EXPECT_EQ(peer.received(), "l STRENGTH\n");
  }
}

TEST(RigctldProtocol, CutShortOrOverlongRepliesAndEarlyClose) {
  const std::string cut = "Réponse interrompue ou trop longue";
  // The second field of a PeerReply says whether the peer closes after sending. The first two
  // cases keep the connection open, so only the length cap can end the read: 4096 digits and the
  // line feed make 4097 bytes, one too many.
  const std::vector<std::pair<const char*, PeerReply>> cases = {
      {"5000 bytes without a line feed", PeerReply{std::string(5000, '1'), false}},
      {"4096 bytes, line feed after them", PeerReply{std::string(4096, '1') + "\n", false}},
      {"closed before answering", PeerReply{"", true}},
      {"partial line, then closed", PeerReply{"1407", true}},
  };
  for (const auto& [what, answer] : cases) {
    ScriptPeer peer([answer](const std::string&) { return answer; });
    auto link = open_at(peer.port());
    ASSERT_TRUE(link);
    const auto start = Clock::now();
    const auto got = link->get_frequency();
    ASSERT_FALSE(got.has_value()) << what;
    EXPECT_EQ(got.error(), cut) << what;
    // A silent peer costs two seconds, so finishing under 1.5 shows that the read gave up because
    // of the length or the close.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500)) << what;  // not a time-out
  }
  // 4095 bytes and the line feed make a 4096-byte line: still within the cap.
  ScriptPeer peer(replies({std::string(4086, ' ') + "145800000\n"}));
  auto link = open_at(peer.port());
  // The 4086 blanks and 9 digits are the 4095 bytes before the line feed. The blanks are trimmed,
  // so the number still reads normally.
  EXPECT_EQ(link->get_frequency().value(), 145'800'000u);
}

TEST(RigctldProtocol, WhatFollowsAReplyStaysForTheNextOne) {
  // Both replies arrive in one segment, before the second command is even sent.
  ScriptPeer peer(replies({"14074000\n-12\n"}));
  auto link = open_at(peer.port());
  ASSERT_TRUE(link);
  EXPECT_EQ(link->get_frequency().value(), 14'074'000u);
  // The script has no second answer and closes on this command, so -12 can only come from the
  // bytes kept after the first reply.
  EXPECT_FLOAT_EQ(link->read_smeter().value(), -12.0f);
}

// The peer takes the command and stays silent with the connection open. The lower bound shows that
// the link really waits, with 100 ms of tolerance; the upper one leaves room for a slow machine.
TEST(RigctldProtocol, SilentPeerTimesOutAfterTwoSeconds) {
  ScriptPeer peer([](const std::string&) { return PeerReply{}; });
  auto link = open_at(peer.port());
  ASSERT_TRUE(link);
  const auto start = Clock::now();
  const auto got = link->get_frequency();
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), core::errno_text(ETIMEDOUT));
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::milliseconds(4000));
}

// The byte FF never occurs in UTF-8, so the line is refused while being read, before any attempt
// to parse a frequency. The message therefore differs from the one for an invalid reply.
TEST(RigctldProtocol, NonUtf8ReplyIsAReadError) {
  ScriptPeer peer(replies({"\xff\xfe\n"}));
  auto link = open_at(peer.port());
  ASSERT_TRUE(link);
  const auto got = link->get_frequency();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "données reçues non valides en UTF-8");
}

// The port number comes from a helper that looks for a free one, so the connection is refused at
// once. The error must name the peer and give the system's reason.
TEST(RigctldConnect, NothingListeningFailsWithTheAddressAndPort) {
  const int port = test_support::free_tcp_port();
  const auto start = Clock::now();
  const auto got = rig::connect_and_test(
      RigLinkConfig{RigLinkConfig::Hamlib{{net::ipv4_loopback(), static_cast<std::uint16_t>(port)}}});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "rigctld 127.0.0.1:" + std::to_string(port) + " : " + core::errno_text(ECONNREFUSED));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
}

TEST(RigctldConnect, UnansweredConnectionGivesUpAfterTwoSeconds) {
  // A listener that never accepts, with its queue filled: further connection attempts get no answer.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the zeroed address is 0, so the system picks a free one; getsockname then reads
  // back which.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t port = ntohs(addr.sin_port);
  // Keeps the filling connections open until the test ends. Closing them earlier could free places
  // in the queue and let the measured attempt succeed.
  std::vector<net::TcpStream> fillers;
  // The system decides how many connections fit a backlog of 0, so this goes on until one gets no
  // answer within 200 ms.
  for (int i = 0; i < 8; ++i) {
    auto s = net::TcpStream::connect({net::ipv4_loopback(), port}, std::chrono::milliseconds(200));
    if (!s) break;
    fillers.push_back(std::move(*s));
  }
  // If all eight connected, the queue never filled and the timing below would prove nothing.
  ASSERT_LT(fillers.size(), 8u) << "the listen queue never filled";

  const auto start = Clock::now();
  const auto got = rig::connect(RigLinkConfig{RigLinkConfig::Hamlib{{net::ipv4_loopback(), port}}});
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "rigctld 127.0.0.1:" + std::to_string(port) + " : " + core::errno_text(ETIMEDOUT));
  // The bounds surround the two-second limit on connecting, which is separate from the wait for a
  // reply.
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
  ::close(listener);
}

// The address appears without brackets, so the port simply follows another colon: "rigctld ::1:"
// and then the number.
TEST(RigctldConnect, Ipv6AddressIsNamedAsWritten) {
  const int port = test_support::free_tcp_port();
  const auto got =
      rig::connect(RigLinkConfig{RigLinkConfig::Hamlib{{*net::parse_ip("::1"), static_cast<std::uint16_t>(port)}}});
  ASSERT_FALSE(got.has_value());
  // Refused, or no IPv6 on this machine: either way the text names the address and the port.
  EXPECT_TRUE(got.error().starts_with("rigctld ::1:" + std::to_string(port) + " : ")) << got.error();
}

// Starts a daemon of its own for each test, so a frequency or mode set by one test is not seen by
// the next.
class RealRigctld : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = test_support::RigctldServer::start();
    // A fatal failure in SetUp keeps the test body from running, so the tests can use server_
    // without checking it.
    ASSERT_TRUE(server_) << "rigctld (libhamlib-utils) did not start";
    config_ = RigLinkConfig{RigLinkConfig::Hamlib{{net::ipv4_loopback(), static_cast<std::uint16_t>(server_->port())}}};
  }
  std::optional<test_support::RigctldServer> server_;
  RigLinkConfig config_;
};

TEST_F(RealRigctld, ConnectAndTestReadsFrequencyAndSmeter) {
  const auto reading = rig::connect_and_test(config_);
  ASSERT_TRUE(reading.has_value()) << reading.error();
  EXPECT_EQ(reading->hz, 145'000'000u);  // the dummy rig's start frequency
  // The meter has a result of its own inside the reading, so its failure is checked apart from
  // that of the frequency.
  ASSERT_TRUE(reading->smeter.has_value()) << reading->smeter.error();
  EXPECT_GT(*reading->smeter, -60.0f);
  EXPECT_LT(*reading->smeter, 70.0f);
}

TEST_F(RealRigctld, SetFrequencyWithModeAndReadBack) {
  const auto set = rig::set_frequency_checked(config_, 14'230'000, rig::RigMode::Usb);
  ASSERT_TRUE(set.has_value()) << set.error();
  EXPECT_EQ(set->hz, 14'230'000u);
  EXPECT_EQ(set->warning, std::nullopt);
  // Asks the daemon directly, so the check does not rely on the link code that made the change.
  EXPECT_EQ(server_->ask("f"), "14230000");
  EXPECT_EQ(server_->ask("m"), "USB");

  // The rig functions here take the settings, not an open link, so the test waits for the server
  // to be idle between one call and the next.
  ASSERT_TRUE(server_->wait_idle());
  ASSERT_TRUE(rig::set_frequency_checked(config_, 145'800'000, rig::RigMode::Fm).has_value());
  EXPECT_EQ(server_->ask("m"), "FM");
  ASSERT_TRUE(server_->wait_idle());
  // Without a target the query only reads, so it returns what the previous step set. With one, as
  // in the next query, it tunes the rig first and returns the new frequency.
  EXPECT_EQ(rig::query_frequency(config_, std::nullopt).value(), 145'800'000u);
  ASSERT_TRUE(server_->wait_idle());
  EXPECT_EQ(rig::query_frequency(config_, 7'040'000).value(), 7'040'000u);
  EXPECT_EQ(server_->ask("f"), "7040000");
}

// Keeps one link open through all the commands, unlike the previous test, and asks the daemon
// after each PTT change whether it took effect.
TEST_F(RealRigctld, PttOnAndOff) {
  auto link = rig::connect(config_);
  ASSERT_TRUE(link.has_value()) << link.error();
  ASSERT_TRUE((*link)->set_ptt(true).has_value());
  EXPECT_EQ(server_->ask("t"), "1");
  ASSERT_TRUE((*link)->set_ptt(false).has_value());
  EXPECT_EQ(server_->ask("t"), "0");
  // Several operations on one link.
  EXPECT_TRUE((*link)->set_mode(rig::RigMode::Lsb).has_value());
  EXPECT_TRUE((*link)->read_smeter().has_value());
  EXPECT_EQ(server_->ask("m"), "LSB");
}

TEST_F(RealRigctld, RefusalOfTheDaemonIsReported) {
  auto link = rig::connect(config_);
  ASSERT_TRUE(link.has_value());
  // The raw command function needs the concrete type. The cast holds because a Hamlib
  // configuration gives a Rigctld link.
  auto& rigctld = static_cast<rig::Rigctld&>(**link);
  // Goes around set_ptt, which sends only "T 1" or "T 0", to get a refusal from the real daemon.
  const auto got = rig::rigctld_command(rigctld, "T 7");
  ASSERT_FALSE(got.has_value());
  // Only the start is compared, because the daemon chooses the error number.
  EXPECT_TRUE(got.error().starts_with("Hamlib a refusé « T 7 » : RPRT -")) << got.error();
}

}  // namespace
