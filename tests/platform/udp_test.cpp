// One-shot UDP datagrams: literal and resolved addresses, IPv6, and the French failure texts.
#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <string>

#include "core/file.hpp"
#include "platform/net.hpp"
#include "support/udp_listener.hpp"

namespace {

TEST(Udp, DatagramArrivesWholeAtLiteralAndResolvedAddresses) {
  test_support::UdpListener v4;
  ASSERT_TRUE(v4.ok());
  const std::string payload = std::string("a\0b", 3) + std::string(2000, 'x');
  for (const char* host : {"127.0.0.1", "localhost"}) {
    ASSERT_TRUE(net::send_udp(host, v4.port(), payload).has_value()) << host;
    EXPECT_EQ(v4.receive(), payload) << host;
  }
  test_support::UdpListener v6(true);
  if (v6.ok()) {  // hosts without IPv6 loopback skip this half
    ASSERT_TRUE(net::send_udp("::1", v6.port(), "six").has_value());
    EXPECT_EQ(v6.receive(), "six");
  }
}

TEST(Udp, FailuresAreFrenchTexts) {
  const std::string unknown = net::resolve_error_text(EAI_NONAME);
  EXPECT_EQ(unknown, "nom d’hôte inconnu");
  EXPECT_EQ(net::send_udp("", 9, "x").error(), unknown);
  // A NUL would end the name early and send elsewhere.
  EXPECT_EQ(net::send_udp(std::string("127.0.0.1\0.example", 18), 9, "x").error(), unknown);
  // Larger than any datagram: the system's reason.
  EXPECT_EQ(net::send_udp("127.0.0.1", 9, std::string(70000, 'x')).error(), core::errno_text(EMSGSIZE));
}

}  // namespace
