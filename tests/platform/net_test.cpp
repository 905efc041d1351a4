// Numeric addresses and the small helpers of the TCP client layer.
#include "platform/net.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(NetAddress, OnlyNumericAddressesAreRead) {
  // Each pair holds the input and the text to_string must give back: the long form 0:0:0:0:0:0:0:1
  // is shortened to ::1, the others come back as written.
  const std::vector<std::pair<const char*, const char*>> accepted = {
      {"127.0.0.1", "127.0.0.1"}, {"192.168.1.20", "192.168.1.20"}, {"::1", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"}, {"fe80::1:2", "fe80::1:2"},       {"::ffff:127.0.0.1", "::ffff:127.0.0.1"},
  };
  for (const auto& [text, shown] : accepted) {
    const auto ip = net::parse_ip(text);
    ASSERT_TRUE(ip.has_value()) << text;
    EXPECT_EQ(ip->to_string(), shown);
  }
  // Safe to dereference unchecked: a failed ASSERT in the loop above would have left the test.
  EXPECT_FALSE(net::parse_ip("127.0.0.1")->v6);
  EXPECT_TRUE(net::parse_ip("::1")->v6);
  for (const char* text : {"", "localhost", "127.0.0", "127.0.0.256", " 127.0.0.1", "[::1]", "::1%lo", "127.0.0.1:4532",
                           "1.2.3.4.5", "example.org"}) {
    EXPECT_FALSE(net::parse_ip(text).has_value()) << text;
  }
  EXPECT_EQ(net::ipv4_loopback(), *net::parse_ip("127.0.0.1"));
}

TEST(NetHelpers, LineEnds) {
  EXPECT_EQ(net::strip_line_end("RPRT 0\r\n"), "RPRT 0");
  EXPECT_EQ(net::strip_line_end("RPRT 0\n"), "RPRT 0");
  EXPECT_EQ(net::strip_line_end("RPRT 0"), "RPRT 0");
  // One line end at most is removed: "\r\n" goes and the first "\r" stays.
  EXPECT_EQ(net::strip_line_end("\r\r\n"), "\r");
}

}  // namespace
