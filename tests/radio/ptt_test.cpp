// PTT link: keying through the radio link or by VOX, the three-attempt release, release on drop.
#include "radio/ptt.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include <atomic>
#include <memory>

#include "core/file.hpp"
#include "profile/station.hpp"
#include "script_peer.hpp"
#include "support/process.hpp"

namespace {

using radio_test::PeerReply;
using radio_test::ScriptPeer;
using rig::RigLinkConfig;

RigLinkConfig hamlib_at(std::uint16_t port) {
  return RigLinkConfig{RigLinkConfig::Hamlib{{net::ipv4_loopback(), port}}};
}

// A rigctld stand-in that accepts PTT ON and refuses PTT OFF with RPRT -1, -2, -3, …
ScriptPeer::Script refusing_release() {
  // Shared, so that copies of the script go on with the same count. The numbering therefore
  // continues across reconnections, which lets a test tell from the code which attempt was
  // reported.
  auto refusals = std::make_shared<std::atomic<int>>(0);
  return [refusals](const std::string& line) {
    // Incremented before use, so the first refusal is -1.
    if (line == "T 0") return radio_test::reply("RPRT -" + std::to_string(++*refusals) + "\n");
    return radio_test::reply("RPRT 0\n");
  };
}

ScriptPeer::Script accepting() {
  return [](const std::string&) { return radio_test::reply("RPRT 0\n"); };
}

// Builds the text of a release that failed for good. It carries the error of the last attempt
// alone; the earlier ones are not mentioned.
std::string three_attempts(const std::string& last) {
  return "PTT OFF non confirmé : " + last + ". Couper l’émission au poste puis réessayer PTT OFF.";
}

// Without settings the link counts as open but holds no radio, so key and release have nothing to
// send. The keyed flag is still set by key.
TEST(PttLink, WithoutSettingsEverythingSucceedsAndNoRadioIsMade) {
  auto link = ptt::open_link(std::nullopt);
  ASSERT_TRUE(link.has_value());
  EXPECT_TRUE(link->open);
  EXPECT_EQ(link->rig, nullptr);
  EXPECT_TRUE(ptt::key(*link).has_value());
  EXPECT_TRUE(link->keyed);
  EXPECT_TRUE(ptt::release(*link).has_value());
  EXPECT_TRUE(link->keyed);  // the holder records the release itself
  EXPECT_EQ(link->rig, nullptr);
}

TEST(PttLink, KeyAndReleaseOverTheRadioLink) {
  ScriptPeer peer(accepting());
  {
    auto link = ptt::open_link(hamlib_at(peer.port()));
    ASSERT_TRUE(link.has_value()) << link.error();
    EXPECT_FALSE(link->keyed);
    ASSERT_TRUE(ptt::key(*link).has_value());
    ASSERT_TRUE(ptt::release(*link).has_value());
    // Release does not clear the flag. Left set, it would make the destructor send a second "T 0".
    link->keyed = false;
  }  // released and recorded: dropping sends nothing more
  EXPECT_EQ(peer.lines(), (std::vector<std::string>{"T 1", "T 0"}));
  EXPECT_EQ(peer.connections(), 1);
}

// Attempts one and two get -1 and -2, which are dropped, and -3 is what the caller sees. "T 1" is
// not repeated on the rebuilt links, so a retry cannot key the radio again.
TEST(PttLink, ThreeRefusedReleasesGiveTheThirdRefusalAfterTwoRebuilds) {
  ScriptPeer peer(refusing_release());
  auto link = ptt::open_link(hamlib_at(peer.port()));
  ASSERT_TRUE(link.has_value());
  ASSERT_TRUE(ptt::key(*link).has_value());
  const auto released = ptt::release(*link);
  ASSERT_FALSE(released.has_value());
  EXPECT_EQ(released.error(), three_attempts("Hamlib a refusé « T 0 » : RPRT -3"));
  EXPECT_EQ(peer.connections(), 3);  // the first link, then one rebuild before each later attempt
  EXPECT_EQ(peer.lines(), (std::vector<std::string>{"T 1", "T 0", "T 0", "T 0"}));
  // Clears the flag so that the destructor does not start another round of releases.
  link->keyed = false;
}

// The first "T 0" is refused by the peer, then the rebuild finds no one listening. The reported
// text is thus the connection error rather than the earlier RPRT refusal, and the link is left
// closed with no radio.
TEST(PttLink, ALinkThatCannotBeRebuiltGivesTheConnectionText) {
  ScriptPeer peer(refusing_release(), /*max_connections=*/1);
  auto link = ptt::open_link(hamlib_at(peer.port()));
  ASSERT_TRUE(link.has_value());
  ASSERT_TRUE(ptt::key(*link).has_value());
  const auto released = ptt::release(*link);
  ASSERT_FALSE(released.has_value());
  EXPECT_EQ(released.error(), three_attempts("rigctld 127.0.0.1:" + std::to_string(peer.port()) + " : " +
                                             core::errno_text(ECONNREFUSED)));
  EXPECT_FALSE(link->open);
  EXPECT_EQ(link->rig, nullptr);
  link->keyed = false;
}

TEST(PttLink, DroppedWhileKeyedReleasesFirst) {
  ScriptPeer peer(accepting());
  {
    auto link = ptt::open_link(hamlib_at(peer.port()));
    ASSERT_TRUE(link.has_value());
    ASSERT_TRUE(ptt::key(*link).has_value());
    // Declared last, so destroyed first: it sends the one "T 0". The emptied source goes next and
    // must stay quiet, or the list below would hold two.
    ptt::PttLink moved = std::move(*link);  // the moved-from link no longer holds anything to release
  }
  EXPECT_EQ(peer.lines(), (std::vector<std::string>{"T 1", "T 0"}));

  // With refusals, the drop still tries three times.
  ScriptPeer stubborn(refusing_release());
  {
    auto link = ptt::open_link(hamlib_at(stubborn.port()));
    ASSERT_TRUE(link.has_value());
    ASSERT_TRUE(ptt::key(*link).has_value());
  }
  EXPECT_EQ(stubborn.lines(), (std::vector<std::string>{"T 1", "T 0", "T 0", "T 0"}));
}

// An error reply does not prove that the radio stayed off the air, so the flag is set even when
// keying fails, and the drop then sends a release.
TEST(PttLink, FailedKeyStillCountsAsKeyedAndAClosedLinkIsRefused) {
  ScriptPeer peer([](const std::string& line) { return radio_test::reply(line == "T 1" ? "RPRT -9\n" : "RPRT 0\n"); });
  {
    auto link = ptt::open_link(hamlib_at(peer.port()));
    ASSERT_TRUE(link.has_value());
    const auto keyed = ptt::key(*link);
    ASSERT_FALSE(keyed.has_value());
    EXPECT_EQ(keyed.error(), "Hamlib a refusé « T 1 » : RPRT -9");
    EXPECT_TRUE(link->keyed);
  }  // so the drop releases
  EXPECT_EQ(peer.lines(), (std::vector<std::string>{"T 1", "T 0"}));

  // A port with no listener, so connecting to it is refused at once.
  const int port = test_support::free_tcp_port();
  ptt::PttLink closed(hamlib_at(static_cast<std::uint16_t>(port)));  // never opened
  const auto keyed = ptt::key(closed);
  ASSERT_FALSE(keyed.has_value());
  EXPECT_EQ(keyed.error(), "Liaison PTT fermée");
  EXPECT_TRUE(closed.keyed);
  // Key refuses a closed link outright, but release tries to open one, which is why its error is
  // the connection text and not "Liaison PTT fermée".
  const auto released = ptt::release(closed);
  ASSERT_FALSE(released.has_value());
  EXPECT_EQ(released.error(),
            three_attempts("rigctld 127.0.0.1:" + std::to_string(port) + " : " + core::errno_text(ECONNREFUSED)));
  closed.keyed = false;
}

// Opening reports the bare connection error, without the "PTT OFF" wording that release puts
// around it.
TEST(PttLink, OpeningFailsWithTheConnectionText) {
  const int port = test_support::free_tcp_port();
  const auto link = ptt::open_link(hamlib_at(static_cast<std::uint16_t>(port)));
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error(), "rigctld 127.0.0.1:" + std::to_string(port) + " : " + core::errno_text(ECONNREFUSED));
}

// The result has two layers: the outer one is a refusal with its message, the inner one is empty
// when no radio link is needed. One station is changed step by step, so each check also depends on
// the fields set before it.
TEST(TxLinkConfig, VoxHandOrRadioLink) {
  const std::string simulation_refusal =
      "Pour émettre, choisir une connexion radio réelle ou le PTT VOX/manuel. Pour vérifier le signal, exporter un "
      "WAV.";
  station::Station s;
  s.backend = "Simulation";
  s.sstv_tx_cat = false;
  auto got = ptt::tx_link_config(s);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());  // VOX or by hand: no settings, no refusal

  s.sstv_tx_cat = true;
  got = ptt::tx_link_config(s);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), simulation_refusal);

  s.backend = "Hamlib / rigctld";
  // An IPv6 address is accepted as well; the name set further down is refused, because the host
  // must be a numeric address.
  s.host = "::1";
  got = ptt::tx_link_config(s);
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value());
  EXPECT_TRUE(std::holds_alternative<RigLinkConfig::Hamlib>((*got)->link));

  s.host = "rig.local";
  got = ptt::tx_link_config(s);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Adresse IP attendue (ex. 127.0.0.1)");

  // The unusable host name is still in place, so success here shows that the flag is looked at
  // before the address.
  s.sstv_tx_cat = false;  // the link settings are not even read
  EXPECT_TRUE(ptt::tx_link_config(s).has_value());
}

}  // namespace
