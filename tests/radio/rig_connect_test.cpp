// The link factory, band coverage, the simulated radio and the three rig actions.
#include "radio/rig_connect.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "core/system.hpp"
#include "radio/rig_simulation.hpp"
#include "script_peer.hpp"
#include "support/process.hpp"

namespace {

using radio_test::PeerReply;
using radio_test::ScriptPeer;
using rig::RigLinkConfig;

// Coverage as published: models | ranges as written.
constexpr const char* kPublishedCoverage = R"(
IC-705,IC-706MkIIG,IC-7000,IC-7100|0,030–200,000 ; 400,000–470,000
IC-7300,TS-890S,TS-990S|0,030–74,800
IC-7200,IC-7410,IC-756PROIII,IC-7600,IC-7610,IC-7700,IC-7800,IC-7851,TS-480,TS-590S / SG|0,030–60,000
IC-746 / IC-746PRO|0,030–60,000 ; 108,000–174,000
IC-905|144,000–148,000 ; 430,000–450,000 ; 1240,000–1300,000 ; 2400,000–2450,000 ; 5650,000–5850,000 ; 10000,000–10500,000
IC-910H|136,000–174,000 ; 420,000–480,000 ; 1240,000–1320,000
IC-9100|0,030–60,000 ; 136,000–174,000 ; 420,000–480,000 ; 1240,000–1320,000
IC-9700|144,000–148,000 ; 430,000–450,000 ; 1240,000–1300,000
IC-R8600|0,010–3000,000
FT-891,FT-710|0,030–56,000
FTDX10,FTDX101D / MP|0,030–75,000
FT-817 / FT-818,FT-857,FT-897|0,100–56,000 ; 76,000–154,000 ; 420,000–470,000
FT-847|0,100–30,000 ; 36,000–76,000 ; 108,000–174,000 ; 420,000–512,000
FT-991 / FT-991A|0,030–56,000 ; 118,000–164,000 ; 420,000–470,000
TS-2000|0,030–60,000 ; 142,000–152,000 ; 420,000–450,000 ; 1240,000–1300,000
SDRplay · SDRuno (CAT TS-480)|0,001–2000,000
)";

// Exact-name lookup. The pointer refers to the entry inside rig::MODEL_COVERAGE itself, and null
// means the model has no entry, which the tests below read as "no coverage known".
const rig::ModelCoverage* coverage_of(std::string_view model) {
  for (const auto& c : rig::MODEL_COVERAGE) {
    if (c.model == model) return &c;
  }
  return nullptr;
}

// The comparison runs both ways. Each published name must be found in the table with the same
// range text, and the count of names must equal the table's size, so an entry added to the table
// alone fails as well as one that is missing from it.
TEST(ModelCoverage, EveryPublishedModelHasItsRanges) {
  std::istringstream in(kPublishedCoverage);
  std::string line;
  std::size_t models = 0;
  while (std::getline(in, line)) {
    // The raw string opens with a line break, so the first line read is empty and carries no
    // model.
    if (line.empty()) continue;
    const auto bar = line.find('|');
    std::istringstream names(line.substr(0, bar));
    std::string name;
    // Only the part before the bar is split on commas, because the ranges use the comma as decimal
    // sign. A name with a slash, such as "TS-590S / SG", stays one model.
    while (std::getline(names, name, ',')) {
      const auto* c = coverage_of(name);
      ASSERT_NE(c, nullptr) << name;
      EXPECT_EQ(rig::coverage_text(*c), line.substr(bar + 1)) << name;
      ++models;
    }
  }
  EXPECT_EQ(models, rig::MODEL_COVERAGE.size());
  for (const auto& c : rig::MODEL_COVERAGE) {
    EXPECT_FALSE(c.model.empty());
    EXPECT_GT(c.count, 0u) << c.model;
    // A range may be a single frequency (lo equal to hi) but may not be reversed.
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_LE(c.ranges[i].lo, c.ranges[i].hi) << c.model;
  }
}

TEST(ModelCoverage, ModelsWithoutCoverageAreTheOthersOfTheTable) {
  for (const auto& m : rig::RIG_MODELS) {
    const bool listed = coverage_of(m.model) != nullptr;
    // These are the models expected to have no ranges. A new model in RIG_MODELS needs either an
    // entry in MODEL_COVERAGE or a place in this condition.
    const bool open = m.model.starts_with("Autre") || m.model.starts_with("Elecraft") || m.model == "FT-DX3000" ||
                      m.model == "FT-DX5000" || m.model == "FT-2000" || m.model == "FT-950" ||
                      m.model == "FT-450 / 450D";
    // Comparing two booleans for inequality acts as an exclusive or: a model that is both listed
    // and open fails, and so does one that is neither.
    EXPECT_NE(listed, open) << m.model;
  }
}

TEST(ModelCoverage, RefusalsAndAcceptances) {
  struct Case {
    const char* backend;
    const char* model;
    std::uint64_t hz;
    // Empty when the frequency is accepted, otherwise the complete message shown to the user, with
    // the frequency in MHz to six decimals and the model's ranges.
    std::optional<std::string> refusal;
  };
  // The edges matter most here. For the IC-7300, 30 000 Hz and 74 800 000 Hz are both accepted and
  // 29 999 Hz is refused, but the IC-705 accepts 199 999 999 Hz and refuses 200 000 000 Hz
  // although its text reads "0,030–200,000". The printed text therefore does not tell whether an
  // upper edge is included. Models without ranges accept any frequency tried, and the Hamlib and
  // Simulation backends skip the check even for a listed model.
  const std::vector<Case> cases = {
      {"Icom / Win4Icom", "IC-7300", 145'800'000,
       "145,800000 MHz est hors de la couverture de l’IC-7300 (0,030–74,800 MHz) : le poste refuserait la commande."},
      {"Icom / Win4Icom", "IC-7300", 74'800'000, std::nullopt},
      {"Icom / Win4Icom", "IC-7300", 30'000, std::nullopt},
      {"Icom / Win4Icom", "IC-7300", 29'999,
       "0,029999 MHz est hors de la couverture de l’IC-7300 (0,030–74,800 MHz) : le poste refuserait la commande."},
      {"Icom / Win4Icom", "IC-705", 199'999'999, std::nullopt},
      {"Icom / Win4Icom", "IC-705", 200'000'000,
       "200,000000 MHz est hors de la couverture de l’IC-705 (0,030–200,000 ; 400,000–470,000 MHz) : le poste "
       "refuserait la commande."},
      {"Icom / Win4Icom", "IC-705", 435'000'000, std::nullopt},
      {"Icom / Win4Icom", "Autre Icom", 10'000'000'000, std::nullopt},
      {"Icom / Win4Icom", "Autre Icom", 1, std::nullopt},
      {"Hamlib / rigctld", "IC-7300", 145'800'000, std::nullopt},
      {"Simulation", "IC-7300", 145'800'000, std::nullopt},
      // The model name alone decides, whatever serial backend is chosen.
      {"Yaesu CAT", "IC-7300", 145'800'000,
       "145,800000 MHz est hors de la couverture de l’IC-7300 (0,030–74,800 MHz) : le poste refuserait la commande."},
      {"Kenwood / Elecraft CAT", "TS-2000", 145'000'000, std::nullopt},
      {"Kenwood / Elecraft CAT", "TS-2000", 70'000'000,
       "70,000000 MHz est hors de la couverture de l’TS-2000 (0,030–60,000 ; 142,000–152,000 ; 420,000–450,000 ; "
       "1240,000–1300,000 MHz) : le poste refuserait la commande."},
      {"Icom / Win4Icom", "IC-905", 10'500'000'000, std::nullopt},
      {"Kenwood / Elecraft CAT", "SDRplay · SDRuno (CAT TS-480)", 1'000, std::nullopt},
  };
  for (const Case& c : cases) {
    // Comparing the optionals checks acceptance and wording at once: an unexpected refusal and a
    // changed message both fail.
    EXPECT_EQ(rig::model_coverage(c.backend, c.model, c.hz), c.refusal) << c.backend << " " << c.model << " " << c.hz;
  }
}

TEST(SimulationLink, FrequencyHeldPerLinkAndPttRefused) {
  auto link = rig::connect(RigLinkConfig{RigLinkConfig::Simulation{}});
  ASSERT_TRUE(link.has_value());
  // The first star opens the result, the second the owned link. The reference is valid only while
  // link lives.
  rig::Rig& radio = **link;
  EXPECT_EQ(radio.get_frequency().value(), 437'550'000u);
  EXPECT_TRUE(radio.set_frequency(145'800'000).has_value());
  EXPECT_EQ(radio.get_frequency().value(), 145'800'000u);
  EXPECT_TRUE(radio.set_frequency(5).has_value());  // no range check on this link
  EXPECT_EQ(radio.get_frequency().value(), 5u);
  EXPECT_TRUE(radio.set_mode(rig::RigMode::Fm).has_value());
  EXPECT_FLOAT_EQ(radio.read_smeter().value(), -12.0f);
  const std::string refusal =
      "Pour émettre, choisir une connexion radio réelle ou le PTT VOX/manuel. Pour vérifier le signal, exporter un "
      "WAV.";
  // Releasing PTT is refused with the same text as keying it, so a caller cannot count on
  // set_ptt(false) succeeding on every kind of link.
  EXPECT_EQ(radio.set_ptt(true).error(), refusal);
  EXPECT_EQ(radio.set_ptt(false).error(), refusal);

  auto next = rig::connect(RigLinkConfig{RigLinkConfig::Simulation{}});
  EXPECT_EQ((*next)->get_frequency().value(), 437'550'000u);  // nothing carries over between links
}

TEST(LinkFactory, NetworkAndBridgeLinksWhereNoPeerAnswers) {
  const auto port = static_cast<std::uint16_t>(test_support::free_tcp_port());
  // A loopback address on which the test expects no listener, so that connection attempts fail.
  const net::SocketAddress nobody{net::ipv4_loopback(), port};

  // FLRig's link is built without a connection: the first operation meets the empty port.
  auto flrig = rig::connect(RigLinkConfig{RigLinkConfig::FLRig{nobody}});
  ASSERT_TRUE(flrig.has_value()) << flrig.error();
  const auto read = (*flrig)->get_frequency();
  ASSERT_FALSE(read.has_value());
  EXPECT_FALSE(read.error().empty());

  // Unlike FLRig, this link talks to its peer while it is being built, so the failure comes from
  // connect itself. Only the start of the message, with address and port, is compared; the cause
  // after it is left open.
  const auto hrd = rig::connect(RigLinkConfig{RigLinkConfig::Hrd{nobody}});
  ASSERT_FALSE(hrd.has_value());
  EXPECT_TRUE(hrd.error().starts_with(fmt::format("HRD Rig Control 127.0.0.1:{} : ", port))) << hrd.error();

  // The OmniRig refusal also comes from connect, before there is a link to call, and it names the
  // running system through core::kSystemName.
  const auto omnirig = rig::connect(RigLinkConfig{RigLinkConfig::OmniRig{2}});
  ASSERT_FALSE(omnirig.has_value());
  EXPECT_EQ(omnirig.error(),
            fmt::format("OmniRig : PowerShell indisponible (OmniRig n’existe pas sous {})", core::kSystemName));
}

// A rigctld stand-in whose answers the test chooses.
struct FakeRadio {
  std::string frequency_reply = "145800000\n";
  std::string mode_reply = "RPRT 0\n";
  std::string set_reply = "RPRT 0\n";
  std::string strength_reply = "-54\n";

  // The lambda holds a copy of the whole struct, because the script outlives the object it came
  // from: several tests call script() on a temporary FakeRadio. Changing the struct afterwards
  // does not affect a peer already started.
  ScriptPeer::Script script() const {
    return [copy = *this](const std::string& line) {
      if (line == "f") return radio_test::reply(copy.frequency_reply);
      if (line.starts_with("F ")) return radio_test::reply(copy.set_reply);
      if (line.starts_with("M ")) return radio_test::reply(copy.mode_reply);
      if (line == "l STRENGTH") return radio_test::reply(copy.strength_reply);
      // Any other command gets an error code rather than silence, so an unexpected line shows up
      // as a refusal and not as a wait for a reply.
      return radio_test::reply("RPRT -11\n");
    };
  }
};

// Builds only the description of the link. The connection is opened by the action that receives
// it.
RigLinkConfig hamlib_at(std::uint16_t port) {
  return RigLinkConfig{RigLinkConfig::Hamlib{{net::ipv4_loopback(), port}}};
}

// Once the frequency is set, a refused mode or a bad read-back becomes a warning on a successful
// result. The read-back may differ a little: 145 799 500 and 145 801 000 Hz pass silently for a
// request of 145 800 000, while 145 810 000 Hz is reported. When both later steps fail, the two
// texts are joined with " ; ", the mode first.
TEST(SetFrequencyChecked, ReadBackAndModeWarnings) {
  struct Case {
    const char* what;
    FakeRadio radio;
    std::optional<rig::RigMode> mode;
    std::optional<std::string> warning;
  };
  const std::vector<Case> cases = {
      {"read back 500 Hz low: silent", {.frequency_reply = "145799500\n"}, std::nullopt, std::nullopt},
      {"read back exactly 1000 Hz high: silent", {.frequency_reply = "145801000\n"}, std::nullopt, std::nullopt},
      {"read back 10 kHz high", {.frequency_reply = "145810000\n"}, std::nullopt, "le poste a relu 145,810000 MHz"},
      {"mode set", {}, rig::RigMode::Fm, std::nullopt},
      {"refused mode and failed read-back",
       {.frequency_reply = "RPRT -1\n", .mode_reply = "RPRT -9\n"},
       rig::RigMode::Usb,
       "mode USB : Hamlib a refusé « M USB 0 » : RPRT -9 ; relecture de la fréquence impossible"},
  };
  for (const Case& c : cases) {
    ScriptPeer peer(c.radio.script());
    const auto got = rig::set_frequency_checked(hamlib_at(peer.port()), 145'800'000, c.mode);
    ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error();
    // The result carries the frequency that was asked for, even when the radio read back another
    // one; the difference appears only in the warning.
    EXPECT_EQ(got->hz, 145'800'000u) << c.what;
    EXPECT_EQ(got->warning, c.warning) << c.what;
    // The order on the wire is fixed: frequency, then mode if one was given, then the read-back.
    // With FM the peer sees "F 145800000", "M FM 0", "f". The read-back is sent even after a
    // refused mode.
    std::vector<std::string> expected = {"F 145800000"};
    if (c.mode) expected.push_back("M " + std::string(rig::mode_name(*c.mode)) + " 0");
    expected.push_back("f");
    EXPECT_EQ(peer.lines(), expected) << c.what;
  }
}

// A mode is requested too, so the single line received by the peer shows that a refused frequency
// stops both the mode command and the read-back.
TEST(SetFrequencyChecked, OnlyTheSettingIsFatal) {
  FakeRadio radio{.set_reply = "RPRT -11\n"};
  ScriptPeer peer(radio.script());
  const auto got = rig::set_frequency_checked(hamlib_at(peer.port()), 14'074'000, rig::RigMode::Usb);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Hamlib a refusé « F 14074000 » : RPRT -11");
  EXPECT_EQ(peer.lines(), std::vector<std::string>{"F 14074000"});  // nothing after the refusal
}

// The two values lie outside either end of the accepted span: 5 kHz is under 10 kHz, and 10 000
// 000 001 Hz is one hertz over 10 GHz.
TEST(RigActions, FrequencyOutOfRangeIsRefusedBeforeAnyConnection) {
  ScriptPeer peer(FakeRadio{}.script());
  const std::string range = "Fréquence attendue entre 10 kHz et 10 GHz";
  EXPECT_EQ(rig::query_frequency(hamlib_at(peer.port()), 5'000).error(), range);
  EXPECT_EQ(rig::set_frequency_checked(hamlib_at(peer.port()), 10'000'000'001, std::nullopt).error(), range);
  // Leaves time for a stray connection to be counted. Without the pause the zero below could be
  // read too early and hide it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(peer.connections(), 0);
}

TEST(RigActions, EachActionOpensAndClosesItsOwnLink) {
  // "S9" is not a number, so the strength query fails while the frequency query succeeds.
  ScriptPeer peer(FakeRadio{.strength_reply = "S9\n"}.script());
  const auto reading = rig::connect_and_test(hamlib_at(peer.port()));
  ASSERT_TRUE(reading.has_value()) << reading.error();
  EXPECT_EQ(reading->hz, 145'800'000u);
  ASSERT_FALSE(reading->smeter.has_value());  // the S-meter's error does not fail the reading
  EXPECT_EQ(reading->smeter.error(), "S-mètre Hamlib : S9");

  EXPECT_EQ(rig::query_frequency(hamlib_at(peer.port()), std::nullopt).value(), 145'800'000u);
  EXPECT_EQ(rig::query_frequency(hamlib_at(peer.port()), 145'800'000).value(), 145'800'000u);
  // The peer serves one connection at a time: each action could only connect once the previous closed.
  EXPECT_EQ(peer.connections(), 3);
  // Traced by action: the connection test sends "f" and "l STRENGTH", the query without a
  // frequency sends "f" alone, and the query with one sends "F 145800000" and reads it back with
  // "f".
  EXPECT_EQ(peer.lines(), (std::vector<std::string>{"f", "l STRENGTH", "f", "F 145800000", "f"}));
}

// The frequency is read first and its failure ends the action, so the S-meter is not asked. This
// is the opposite of a failed S-meter reading, which leaves the result usable.
TEST(RigActions, ConnectAndTestFailsOnTheFrequencyAlone) {
  ScriptPeer peer(FakeRadio{.frequency_reply = "RPRT -1\n"}.script());
  const auto reading = rig::connect_and_test(hamlib_at(peer.port()));
  ASSERT_FALSE(reading.has_value());
  EXPECT_EQ(reading.error(), "Réponse fréquence Hamlib invalide");
  EXPECT_EQ(peer.lines(), std::vector<std::string>{"f"});
}

TEST(RigActions, SimulationRunsEveryActionWithoutARadio) {
  // One configuration serves all three actions. It holds no radio state, so the 145.8 MHz set
  // below is gone when the last query opens its own link.
  const RigLinkConfig sim{RigLinkConfig::Simulation{}};
  const auto reading = rig::connect_and_test(sim);
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->hz, 437'550'000u);
  EXPECT_FLOAT_EQ(reading->smeter.value(), -12.0f);
  const auto set = rig::set_frequency_checked(sim, 145'800'000, rig::RigMode::Fm);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->warning, std::nullopt);
  // A new link starts at its own frequency again.
  EXPECT_EQ(rig::query_frequency(sim, std::nullopt).value(), 437'550'000u);
}

}  // namespace
