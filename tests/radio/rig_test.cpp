// Link settings from the profile, the model table and the helpers every link shares.
#include "radio/rig.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "core/text.hpp"
#include "profile/station.hpp"

namespace {

using rig::CatProtocol;
using rig::RigLinkConfig;

// The model table as it is published: model | backend | protocol | address | FA digits | baud.
constexpr const char* kPublishedModels = R"(
IC-705|Icom / Win4Icom|Civ|A4|–|19200
IC-706MkIIG|Icom / Win4Icom|Civ|58|–|9600
IC-7000|Icom / Win4Icom|Civ|70|–|19200
IC-7100|Icom / Win4Icom|Civ|88|–|19200
IC-7200|Icom / Win4Icom|Civ|76|–|19200
IC-7300|Icom / Win4Icom|Civ|94|–|19200
IC-7410|Icom / Win4Icom|Civ|80|–|19200
IC-746 / IC-746PRO|Icom / Win4Icom|Civ|66|–|9600
IC-756PROIII|Icom / Win4Icom|Civ|6E|–|19200
IC-7600|Icom / Win4Icom|Civ|7A|–|19200
IC-7610|Icom / Win4Icom|Civ|98|–|19200
IC-7700|Icom / Win4Icom|Civ|74|–|19200
IC-7800|Icom / Win4Icom|Civ|6A|–|19200
IC-7851|Icom / Win4Icom|Civ|8E|–|19200
IC-905|Icom / Win4Icom|Civ|AC|–|19200
IC-910H|Icom / Win4Icom|Civ|60|–|19200
IC-9100|Icom / Win4Icom|Civ|7C|–|19200
IC-9700|Icom / Win4Icom|Civ|A2|–|19200
IC-R8600|Icom / Win4Icom|Civ|96|–|19200
Autre Icom|Icom / Win4Icom|Civ|94|–|19200
FT-991 / FT-991A|Yaesu CAT|YaesuText|–|9|4800
FT-891|Yaesu CAT|YaesuText|–|9|4800
FT-710|Yaesu CAT|YaesuText|–|9|4800
FTDX10|Yaesu CAT|YaesuText|–|9|4800
FTDX101D / MP|Yaesu CAT|YaesuText|–|9|4800
FT-DX3000|Yaesu CAT|YaesuText|–|8|4800
FT-DX5000|Yaesu CAT|YaesuText|–|8|4800
FT-2000|Yaesu CAT|YaesuText|–|8|4800
FT-950|Yaesu CAT|YaesuText|–|8|4800
FT-450 / 450D|Yaesu CAT|YaesuText|–|8|4800
FT-817 / FT-818|Yaesu CAT|YaesuBinary|–|–|4800
FT-857|Yaesu CAT|YaesuBinary|–|–|4800
FT-897|Yaesu CAT|YaesuBinary|–|–|4800
FT-847|Yaesu CAT|YaesuBinary|01|–|57600
Autre Yaesu (CAT récent FA…;)|Yaesu CAT|YaesuText|–|9|4800
Autre Yaesu (ancien CAT 5 octets)|Yaesu CAT|YaesuBinary|–|–|4800
TS-2000|Kenwood / Elecraft CAT|Kenwood|–|–|9600
TS-480|Kenwood / Elecraft CAT|Kenwood|–|–|57600
TS-590S / SG|Kenwood / Elecraft CAT|Kenwood|–|–|115200
TS-890S|Kenwood / Elecraft CAT|Kenwood|–|–|115200
TS-990S|Kenwood / Elecraft CAT|Kenwood|–|–|115200
Elecraft K3 / K3S|Kenwood / Elecraft CAT|Kenwood|–|–|38400
Elecraft KX2 / KX3|Kenwood / Elecraft CAT|Kenwood|–|–|38400
Elecraft K4|Kenwood / Elecraft CAT|Kenwood|–|–|38400
SDRplay · SDRuno (CAT TS-480)|Kenwood / Elecraft CAT|Kenwood|–|–|57600
Autre Kenwood|Kenwood / Elecraft CAT|Kenwood|–|–|9600
)";

// Spells each protocol as the published table spells it, so a row can be compared as text. A value
// none of the cases names becomes "?", which matches no published row and so fails the comparison.
std::string protocol_name(CatProtocol p) {
  switch (p) {
    case CatProtocol::Civ: return "Civ";
    case CatProtocol::YaesuText: return "YaesuText";
    case CatProtocol::YaesuBinary: return "YaesuBinary";
    case CatProtocol::Kenwood: return "Kenwood";
  }
  return "?";
}

// Writes a numeric cell of the published table. Zero stands for "no such setting" and becomes the
// en dash used there, not an ASCII hyphen. Addresses print as two upper-case hex digits, so 1
// gives "01" and 0x6E gives "6E", while digit counts print in plain decimal, so 9 gives "9".
std::string dash_or(unsigned value, bool hex) {
  if (value == 0) return "–";
  char text[8];
  std::snprintf(text, sizeof text, hex ? "%02X" : "%u", value);
  return text;
}

// Rebuilds each row of the table as one line of text and compares it with the published line at
// the same position. A changed value, a renamed model or two swapped rows all show up as a
// mismatch with the row number.
TEST(RigModels, TableMatchesThePublishedRowsInOrder) {
  std::istringstream in(kPublishedModels);
  std::string line;
  std::size_t i = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // Must stop the test here, since the next line indexes the table with i.
    ASSERT_LT(i, rig::RIG_MODELS.size());
    const rig::RigModel& m = rig::RIG_MODELS[i];
    // The FT-847 row, for example, becomes "FT-847|Yaesu CAT|YaesuBinary|01|–|57600": its address
    // field holds 1 and its digit count is zero.
    const std::string got = std::string(m.model) + "|" + std::string(m.backend) + "|" + protocol_name(m.protocol) +
                            "|" + dash_or(m.civ_address, true) + "|" + dash_or(m.fa_digits, false) + "|" +
                            std::to_string(m.default_baud);
    EXPECT_EQ(got, line) << "row " << i + 1;
    ++i;
  }
  // The loop runs over the published lines only, so rows added at the end of the table would go
  // unseen. The count of lines read and the size of the table are therefore both checked; a new
  // model needs a published line and both numbers raised.
  EXPECT_EQ(i, 46u);
  EXPECT_EQ(rig::RIG_MODELS.size(), 46u);
}

// A model is found only with its exact spelling, case included, and only under its own backend.
// TS-480 is asked for twice to show this: it is missing under Yaesu and present under Kenwood.
TEST(RigModels, LookupIsExactAndPerBackend) {
  // Fatal on purpose, because the next line dereferences the pointer.
  ASSERT_NE(rig::find_model("Icom / Win4Icom", "IC-7300"), nullptr);
  EXPECT_EQ(rig::find_model("Icom / Win4Icom", "IC-7300")->civ_address, 0x94);
  EXPECT_EQ(rig::find_model("Icom / Win4Icom", "ic-7300"), nullptr);
  EXPECT_EQ(rig::find_model("Yaesu CAT", "TS-480"), nullptr);
  EXPECT_NE(rig::find_model("Kenwood / Elecraft CAT", "TS-480"), nullptr);
}

// The profile fields a case may vary. The defaults form a valid Icom profile, so a case names only
// what it changes and everything else stays acceptable. Designated initializers have to follow the
// order of these declarations.
struct Profile {
  std::string backend = "Icom / Win4Icom";
  std::string com = "COM3";
  std::string model = "IC-7300";
  std::string civ = "94";
  std::string host = "127.0.0.1";
  std::uint8_t omnirig = 1;
};

// Turns the short test profile into a full station. Port 4532 and 38400 baud are the same for
// every case, and loopback() and serial() repeat them in the expected settings, so a change here
// has to be made there too.
station::Station make(const Profile& p) {
  station::Station s;
  s.backend = p.backend;
  s.com = p.com;
  s.radio_model = p.model;
  s.civ_address = p.civ;
  s.host = p.host;
  s.port = 4532;
  s.baud = 38400;
  s.omnirig_rig = p.omnirig;
  return s;
}

// Expected settings for a serial link. The 38400 is the baud that make() puts in the station, not
// the default of the model's row. An address or digit count of 0 means the protocol does not use
// it.
RigLinkConfig serial(CatProtocol protocol, std::uint8_t address, unsigned fa_digits, std::string port = "COM3") {
  return RigLinkConfig{RigLinkConfig::Serial{std::move(port), 38400, protocol, address, fa_digits}};
}

// Expected peer of the network backends: the profile's default host with the port set by make().
net::SocketAddress loopback() { return {net::ipv4_loopback(), 4532}; }

// One profile and its outcome. When config is set the call must succeed with exactly those
// settings and error is ignored; when it is empty the call must fail with exactly the text in
// error.
struct LinkCase {
  const char* what;
  Profile profile;
  std::optional<RigLinkConfig> config;  // expected settings, or
  std::string error;                    // the expected refusal
};

TEST(LinkConfig, ProfilesGiveTheirSettingsOrTheirRefusal) {
  net::SocketAddress v6{*net::parse_ip("::1"), 4532};
  // The cases also fix the order of the checks and what each backend ignores. A blank port is
  // reported before a bad model or address, and a Yaesu profile accepts "garbage" as its CI-V
  // address. "194" is hex for 404, too big for a byte, so it is an invalid number, whereas "E0"
  // fits a byte and is merely above DF. The NUL case passes a length of 13 (9 characters, the NUL
  // and "rig") because a plain literal would stop at the NUL. For OmniRig only 2 selects rig 2; 0,
  // 1 and 3 give rig 1.
  const std::vector<LinkCase> cases = {
      {"default profile: IC-7300 at the profile's address", {}, serial(CatProtocol::Civ, 0x94, 0), ""},
      {"port trimmed", {.com = "  /dev/ttyUSB0 \t"}, serial(CatProtocol::Civ, 0x94, 0, "/dev/ttyUSB0"), ""},
      {"blank port before any model check",
       {.com = "   ", .model = "nothing", .civ = "zz"},
       {},
       "Choisir le port COM du poste dans Radio & audio"},
      {"backend with a leading blank",
       {.backend = " Hamlib / rigctld"},
       {},
       "Interface radio inconnue :  Hamlib / rigctld"},
      {"backend in another case", {.backend = "simulation"}, {}, "Interface radio inconnue : simulation"},
      {"Icom outside the table, 0x prefix", {.model = "IC-9999", .civ = "0x94"}, serial(CatProtocol::Civ, 0x94, 0), ""},
      {"repeated 0x prefixes", {.civ = "0x0x5A"}, serial(CatProtocol::Civ, 0x5A, 0), ""},
      {"lower-case address", {.civ = "a2"}, serial(CatProtocol::Civ, 0xA2, 0), ""},
      {"plus sign and blanks", {.civ = " +7c "}, serial(CatProtocol::Civ, 0x7C, 0), ""},
      {"IC-705 uses the profile's address, not the row's",
       {.model = "IC-705", .civ = "94"},
       serial(CatProtocol::Civ, 0x94, 0),
       ""},
      {"E0 out of range", {.civ = "E0"}, {}, "Adresse radio CI-V attendue entre 01 et DF"},
      {"00 out of range", {.civ = "00"}, {}, "Adresse radio CI-V attendue entre 01 et DF"},
      {"FF out of range", {.civ = "FF"}, {}, "Adresse radio CI-V attendue entre 01 et DF"},
      {"DF accepted", {.civ = "DF"}, serial(CatProtocol::Civ, 0xDF, 0), ""},
      {"empty address", {.civ = ""}, {}, "Adresse CI-V hexadécimale invalide"},
      {"lone 0x", {.civ = "0x"}, {}, "Adresse CI-V hexadécimale invalide"},
      {"G1", {.civ = "G1"}, {}, "Adresse CI-V hexadécimale invalide"},
      {"capital X prefix", {.civ = "0X94"}, {}, "Adresse CI-V hexadécimale invalide"},
      {"more than 8 bits", {.civ = "194"}, {}, "Adresse CI-V hexadécimale invalide"},
      {"minus sign", {.civ = "-1"}, {}, "Adresse CI-V hexadécimale invalide"},
      {"FT-DX3000: 8 digits", {.backend = "Yaesu CAT", .model = "FT-DX3000"}, serial(CatProtocol::YaesuText, 0, 8), ""},
      {"FT-991: 9 digits",
       {.backend = "Yaesu CAT", .model = "FT-991 / FT-991A", .civ = "garbage"},
       serial(CatProtocol::YaesuText, 0, 9),
       ""},
      {"FT-847: CAT ON flag", {.backend = "Yaesu CAT", .model = "FT-847"}, serial(CatProtocol::YaesuBinary, 1, 0), ""},
      {"FT-817: no flag",
       {.backend = "Yaesu CAT", .model = "FT-817 / FT-818"},
       serial(CatProtocol::YaesuBinary, 0, 0),
       ""},
      {"Kenwood row under Yaesu",
       {.backend = "Yaesu CAT", .model = "TS-480"},
       {},
       "Choisir le modèle du poste dans Radio & audio"},
      {"Kenwood",
       {.backend = "Kenwood / Elecraft CAT", .model = "Elecraft K4"},
       serial(CatProtocol::Kenwood, 0, 0),
       ""},
      {"Kenwood unknown model",
       {.backend = "Kenwood / Elecraft CAT", .model = "IC-7300"},
       {},
       "Choisir le modèle du poste dans Radio & audio"},
      {"Hamlib, host with blanks",
       {.backend = "Hamlib / rigctld", .com = "", .host = " 127.0.0.1  "},
       RigLinkConfig{RigLinkConfig::Hamlib{loopback()}},
       ""},
      {"Hamlib, IPv6 loopback",
       {.backend = "Hamlib / rigctld", .host = "::1"},
       RigLinkConfig{RigLinkConfig::Hamlib{v6}},
       ""},
      {"Hamlib, host name",
       {.backend = "Hamlib / rigctld", .host = "localhost"},
       {},
       "Adresse IP attendue (ex. 127.0.0.1)"},
      {"Hamlib, bracketed IPv6",
       {.backend = "Hamlib / rigctld", .host = "[::1]"},
       {},
       "Adresse IP attendue (ex. 127.0.0.1)"},
      {"Hamlib, address with a port",
       {.backend = "Hamlib / rigctld", .host = "127.0.0.1:4532"},
       {},
       "Adresse IP attendue (ex. 127.0.0.1)"},
      {"Hamlib, address followed by a NUL byte",
       {.backend = "Hamlib / rigctld", .host = std::string("127.0.0.1\0rig", 13)},
       {},
       "Adresse IP attendue (ex. 127.0.0.1)"},
      {"FLRig", {.backend = "FLRig"}, RigLinkConfig{RigLinkConfig::FLRig{loopback()}}, ""},
      {"HRD", {.backend = "Ham Radio Deluxe"}, RigLinkConfig{RigLinkConfig::Hrd{loopback()}}, ""},
      {"HRD empty host", {.backend = "Ham Radio Deluxe", .host = ""}, {}, "Adresse IP attendue (ex. 127.0.0.1)"},
      {"OmniRig 0", {.backend = "OmniRig", .omnirig = 0}, RigLinkConfig{RigLinkConfig::OmniRig{1}}, ""},
      {"OmniRig 1", {.backend = "OmniRig", .omnirig = 1}, RigLinkConfig{RigLinkConfig::OmniRig{1}}, ""},
      {"OmniRig 2", {.backend = "OmniRig", .omnirig = 2}, RigLinkConfig{RigLinkConfig::OmniRig{2}}, ""},
      {"OmniRig 3", {.backend = "OmniRig", .omnirig = 3}, RigLinkConfig{RigLinkConfig::OmniRig{1}}, ""},
      {"Simulation, nothing else read",
       {.backend = "Simulation", .com = "", .host = "x"},
       RigLinkConfig{RigLinkConfig::Simulation{}},
       ""},
  };
  for (const LinkCase& c : cases) {
    // Each case goes through the full station, so the trimming and parsing of the text fields are
    // tested along with the choice of link.
    const auto got = rig::link_config(make(c.profile));
    if (c.config) {
      // The text after << is evaluated only when the assertion fails, so error() is not called on
      // a success. The assertion is fatal because the next line dereferences the result.
      ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error();
      EXPECT_TRUE(*got == *c.config) << c.what;
    } else {
      // Fatal because error() may be read only from a failed result.
      ASSERT_FALSE(got.has_value()) << c.what;
      EXPECT_EQ(got.error(), c.error) << c.what;
    }
  }
}

// The port is set as well because a blank one would be refused before the baud mattered. With
// 115200 in the profile and 19200 in the row, the result shows which of the two was used.
TEST(LinkConfig, SerialBaudIsTheProfilesNotTheRows) {
  station::Station s;  // IC-7300, whose row says 19200
  s.com = "COM1";
  s.baud = 115200;
  const auto got = rig::link_config(s);
  ASSERT_TRUE(got.has_value());
  // std::get throws if the link is of another kind, so this also checks that the default station
  // gives a serial link.
  EXPECT_EQ(std::get<RigLinkConfig::Serial>(got->link).baud, 115200u);
}

// Separates two refusals. Text that is not a whole unsigned number is echoed back unchanged,
// blanks included, while a number that parses but lies outside the limits gets the range message.
TEST(RigHelpers, FrequencyTextsAndRange) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> hz;
    std::string error;
  };
  const std::string range = "Fréquence attendue entre 10 kHz et 10 GHz";
  // The last two rows sit on either side of the 64-bit limit: 18446744073709551615 still fits and
  // is only out of range, while one more cannot be held and counts as invalid text. One leading
  // plus sign and surrounding blanks are accepted; blanks between digits, a minus sign or a second
  // plus are not.
  const std::vector<Case> cases = {
      {"014250000", 14'250'000, ""},
      {"  +14250000\r\n", 14'250'000, ""},
      {"10000000000", 10'000'000'000, ""},
      {"10000", 10'000, ""},
      {"9999", {}, range},
      {"10000000001", {}, range},
      {"0", {}, range},
      {"14 250 000", {}, "Réponse fréquence invalide : 14 250 000"},
      {"-14250000", {}, "Réponse fréquence invalide : -14250000"},
      {"", {}, "Réponse fréquence invalide : "},
      {"+", {}, "Réponse fréquence invalide : +"},
      {"-", {}, "Réponse fréquence invalide : -"},
      {"++14250000", {}, "Réponse fréquence invalide : ++14250000"},
      {" 14.25 ", {}, "Réponse fréquence invalide :  14.25 "},
      {"18446744073709551616", {}, "Réponse fréquence invalide : 18446744073709551616"},
      {"18446744073709551615", {}, range},
  };
  for (const Case& c : cases) {
    const auto got = rig::check_frequency(c.text);
    if (c.hz) {
      ASSERT_TRUE(got.has_value()) << '"' << c.text << "\": " << got.error();
      EXPECT_EQ(*got, *c.hz) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error(), c.error) << c.text;
    }
  }
  // Both limits are inclusive: 10 kHz and 10 GHz pass, and one hertz beyond either fails.
  EXPECT_FALSE(rig::check_frequency_range(9'999).has_value());
  EXPECT_TRUE(rig::check_frequency_range(10'000).has_value());
  EXPECT_TRUE(rig::check_frequency_range(10'000'000'000).has_value());
  EXPECT_FALSE(rig::check_frequency_range(10'000'000'001).has_value());
}

// Whole megahertz, a comma, then the remaining hertz padded to six digits. 10'000 Hz is 0 MHz and
// 10000 Hz, hence "0,010000"; without the padding it would read as a hundred times... more than it
// is. No thousands separator appears at 10 GHz.
TEST(RigHelpers, MegahertzWithDecimalComma) {
  EXPECT_EQ(rig::format_mhz(14'230'000), "14,230000");
  EXPECT_EQ(rig::format_mhz(437'550'000), "437,550000");
  EXPECT_EQ(rig::format_mhz(10'000), "0,010000");
  EXPECT_EQ(rig::format_mhz(145'799'500), "145,799500");
  EXPECT_EQ(rig::format_mhz(10'000'000'000), "10000,000000");
  // Formatting does not apply the frequency range: 1 Hz is far below the 10 kHz limit and still
  // gets its text.
  EXPECT_EQ(rig::format_mhz(1), "0,000001");
}

// Three bytes give four characters, so the cases cover each possible remainder: none left over
// gives no padding, two give one "=", one gives two.
TEST(RigHelpers, Base64) {
  EXPECT_EQ(rig::base64_encode(""), "");
  EXPECT_EQ(rig::base64_encode("abc"), "YWJj");
  EXPECT_EQ(rig::base64_encode("ab"), "YWI=");
  EXPECT_EQ(rig::base64_encode("a"), "YQ==");
  // The length is given because the third byte is NUL and would end a plain literal. FF FE 00
  // encodes to "//4A" and the remaining 01 to "AQ==", which also covers the "/" of the standard
  // alphabet.
  EXPECT_EQ(rig::base64_encode(std::string("\xff\xfe\x00\x01", 4)), "//4AAQ==");
  EXPECT_EQ(rig::base64_encode("Quelmar!"), "UXVlbG1hciE=");
}

// Four backends get a longer label; the others come back as they were given, even a name that is
// no backend at all.
TEST(RigHelpers, LabelsAndModes) {
  EXPECT_EQ(rig::interface_label("Yaesu CAT"), "Yaesu CAT direct");
  EXPECT_EQ(rig::interface_label("Kenwood / Elecraft CAT"), "Kenwood / Elecraft CAT direct");
  EXPECT_EQ(rig::interface_label("Icom / Win4Icom"), "Icom CI-V direct (ou port Win4Icom)");
  EXPECT_EQ(rig::interface_label("Ham Radio Deluxe"), "Ham Radio Deluxe (Rig Control)");
  EXPECT_EQ(rig::interface_label("Hamlib / rigctld"), "Hamlib / rigctld");
  EXPECT_EQ(rig::interface_label("Simulation"), "Simulation");
  EXPECT_EQ(rig::interface_label("n'importe quoi"), "n'importe quoi");
  EXPECT_EQ(rig::mode_name(rig::RigMode::Lsb), "LSB");
  EXPECT_EQ(rig::mode_name(rig::RigMode::Usb), "USB");
  EXPECT_EQ(rig::mode_name(rig::RigMode::Fm), "FM");
  // Unlike mode_name, fmt puts a blank before the name.
  EXPECT_EQ(rig::fmt(rig::RigMode::Usb), " USB");
  // Pins the number behind Fm, so reordering the modes in a way that changes it fails here.
  EXPECT_EQ(static_cast<int>(rig::RigMode::Fm), 2);
}

}  // namespace
