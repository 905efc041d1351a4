// The radio-link interface: how the program reads and sets the transceiver, the link settings
// built from the station profile, the radio model table and the helpers every link shares.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"
#include "platform/net.hpp"

namespace station {
struct Station;
}

namespace rig {

// The order is the index used by every link's mode table.
enum class RigMode : std::uint8_t { Lsb = 0, Usb = 1, Fm = 2 };

// "LSB", "USB", "FM".
std::string_view mode_name(RigMode mode);
// Display form for status texts: one blank, then the name (" USB").
std::string fmt(RigMode mode);

// Dialect of a serial link.
enum class CatProtocol : std::uint8_t { Civ = 0, YaesuText = 1, YaesuBinary = 2, Kenwood = 3 };

// One radio, reached by one link for one action; dropping it closes the link.
// Owned by one thread at a time, never shared.
class Rig {
 public:
  virtual ~Rig() = default;
  virtual core::Result<std::uint64_t> get_frequency() = 0;
  virtual core::Status set_frequency(std::uint64_t hz) = 0;
  virtual core::Status set_ptt(bool on) = 0;
  virtual core::Status set_mode(RigMode mode) = 0;
  // dB relative to S9: -54 is S0, 0 is S9, +60 is S9 + 60 dB.
  virtual core::Result<float> read_smeter() = 0;
};

using RigBox = std::unique_ptr<Rig>;

namespace links {
struct Serial {
  std::string port;  // trimmed
  std::uint32_t baud = 0;
  CatProtocol protocol = CatProtocol::Civ;
  // CI-V: the radio's address; 5-byte Yaesu: the CAT ON/OFF flag; text dialects: 0.
  std::uint8_t civ_address = 0;
  unsigned fa_digits = 0;  // digits of the "FA" frequency field (Yaesu text only)
  bool operator==(const Serial&) const = default;
};
struct Hamlib {
  net::SocketAddress address;
  bool operator==(const Hamlib&) const = default;
};
struct FLRig {
  net::SocketAddress address;
  bool operator==(const FLRig&) const = default;
};
struct Hrd {
  net::SocketAddress address;
  bool operator==(const Hrd&) const = default;
};
struct OmniRig {
  std::uint8_t rig = 1;  // OmniRig's first or second radio
  bool operator==(const OmniRig&) const = default;
};
struct Simulation {
  bool operator==(const Simulation&) const = default;
};
}  // namespace links

// How the radio is reached: one of the link kinds, named RigLinkConfig::Serial and so on.
struct RigLinkConfig {
  using Serial = links::Serial;
  using Hamlib = links::Hamlib;
  using FLRig = links::FLRig;
  using Hrd = links::Hrd;
  using OmniRig = links::OmniRig;
  using Simulation = links::Simulation;

  std::variant<Serial, Hamlib, FLRig, Hrd, OmniRig, Simulation> link;
  bool operator==(const RigLinkConfig&) const = default;
};

struct RigModel {
  std::string_view model;    // shown, and stored in the profile's radio_model
  std::string_view backend;  // the profile's backend this row belongs to
  CatProtocol protocol;
  std::uint8_t civ_address;  // meaning as in RigLinkConfig::Serial
  std::uint8_t fa_digits;    // 0, 8 or 9
  std::uint32_t default_baud;
};

inline constexpr std::string_view kIcom = "Icom / Win4Icom";
inline constexpr std::string_view kYaesu = "Yaesu CAT";
inline constexpr std::string_view kKenwood = "Kenwood / Elecraft CAT";
inline constexpr std::string_view kHamlib = "Hamlib / rigctld";
inline constexpr std::string_view kHrd = "Ham Radio Deluxe";
inline constexpr std::string_view kFlrig = "FLRig";
inline constexpr std::string_view kOmniRig = "OmniRig";
inline constexpr std::string_view kSimulation = "Simulation";

// The backends in the order the settings card offers them.
inline constexpr std::array<std::string_view, 8> BACKENDS = {kIcom, kYaesu,  kKenwood, kOmniRig,
                                                             kHrd,  kHamlib, kFlrig,   kSimulation};

// Lookups take the first row that matches.
inline constexpr std::array<RigModel, 46> RIG_MODELS = {{
    {"IC-705", kIcom, CatProtocol::Civ, 0xA4, 0, 19200},
    {"IC-706MkIIG", kIcom, CatProtocol::Civ, 0x58, 0, 9600},
    {"IC-7000", kIcom, CatProtocol::Civ, 0x70, 0, 19200},
    {"IC-7100", kIcom, CatProtocol::Civ, 0x88, 0, 19200},
    {"IC-7200", kIcom, CatProtocol::Civ, 0x76, 0, 19200},
    {"IC-7300", kIcom, CatProtocol::Civ, 0x94, 0, 19200},
    {"IC-7410", kIcom, CatProtocol::Civ, 0x80, 0, 19200},
    {"IC-746 / IC-746PRO", kIcom, CatProtocol::Civ, 0x66, 0, 9600},
    {"IC-756PROIII", kIcom, CatProtocol::Civ, 0x6E, 0, 19200},
    {"IC-7600", kIcom, CatProtocol::Civ, 0x7A, 0, 19200},
    {"IC-7610", kIcom, CatProtocol::Civ, 0x98, 0, 19200},
    {"IC-7700", kIcom, CatProtocol::Civ, 0x74, 0, 19200},
    {"IC-7800", kIcom, CatProtocol::Civ, 0x6A, 0, 19200},
    {"IC-7851", kIcom, CatProtocol::Civ, 0x8E, 0, 19200},
    {"IC-905", kIcom, CatProtocol::Civ, 0xAC, 0, 19200},
    {"IC-910H", kIcom, CatProtocol::Civ, 0x60, 0, 19200},
    {"IC-9100", kIcom, CatProtocol::Civ, 0x7C, 0, 19200},
    {"IC-9700", kIcom, CatProtocol::Civ, 0xA2, 0, 19200},
    {"IC-R8600", kIcom, CatProtocol::Civ, 0x96, 0, 19200},
    {"Autre Icom", kIcom, CatProtocol::Civ, 0x94, 0, 19200},
    {"FT-991 / FT-991A", kYaesu, CatProtocol::YaesuText, 0, 9, 4800},
    {"FT-891", kYaesu, CatProtocol::YaesuText, 0, 9, 4800},
    {"FT-710", kYaesu, CatProtocol::YaesuText, 0, 9, 4800},
    {"FTDX10", kYaesu, CatProtocol::YaesuText, 0, 9, 4800},
    {"FTDX101D / MP", kYaesu, CatProtocol::YaesuText, 0, 9, 4800},
    {"FT-DX3000", kYaesu, CatProtocol::YaesuText, 0, 8, 4800},
    {"FT-DX5000", kYaesu, CatProtocol::YaesuText, 0, 8, 4800},
    {"FT-2000", kYaesu, CatProtocol::YaesuText, 0, 8, 4800},
    {"FT-950", kYaesu, CatProtocol::YaesuText, 0, 8, 4800},
    {"FT-450 / 450D", kYaesu, CatProtocol::YaesuText, 0, 8, 4800},
    {"FT-817 / FT-818", kYaesu, CatProtocol::YaesuBinary, 0, 0, 4800},
    {"FT-857", kYaesu, CatProtocol::YaesuBinary, 0, 0, 4800},
    {"FT-897", kYaesu, CatProtocol::YaesuBinary, 0, 0, 4800},
    {"FT-847", kYaesu, CatProtocol::YaesuBinary, 0x01, 0, 57600},
    {"Autre Yaesu (CAT récent FA…;)", kYaesu, CatProtocol::YaesuText, 0, 9, 4800},
    {"Autre Yaesu (ancien CAT 5 octets)", kYaesu, CatProtocol::YaesuBinary, 0, 0, 4800},
    {"TS-2000", kKenwood, CatProtocol::Kenwood, 0, 0, 9600},
    {"TS-480", kKenwood, CatProtocol::Kenwood, 0, 0, 57600},
    {"TS-590S / SG", kKenwood, CatProtocol::Kenwood, 0, 0, 115200},
    {"TS-890S", kKenwood, CatProtocol::Kenwood, 0, 0, 115200},
    {"TS-990S", kKenwood, CatProtocol::Kenwood, 0, 0, 115200},
    {"Elecraft K3 / K3S", kKenwood, CatProtocol::Kenwood, 0, 0, 38400},
    {"Elecraft KX2 / KX3", kKenwood, CatProtocol::Kenwood, 0, 0, 38400},
    {"Elecraft K4", kKenwood, CatProtocol::Kenwood, 0, 0, 38400},
    {"SDRplay · SDRuno (CAT TS-480)", kKenwood, CatProtocol::Kenwood, 0, 0, 57600},
    {"Autre Kenwood", kKenwood, CatProtocol::Kenwood, 0, 0, 9600},
}};

// The first row of the backend with exactly that model name, or nothing.
const RigModel* find_model(std::string_view backend, std::string_view model);

inline constexpr std::uint64_t kMinFrequencyHz = 10'000;
inline constexpr std::uint64_t kMaxFrequencyHz = 10'000'000'000;

// Link settings of the current profile; pure.
core::Result<RigLinkConfig> link_config(const station::Station& station);

// Display label of a backend name.
std::string interface_label(std::string_view backend);

// 10 kHz to 10 GHz, both ends included.
core::Result<std::uint64_t> check_frequency_range(std::uint64_t hz);

// A frequency the radio returned as decimal text.
core::Result<std::uint64_t> check_frequency(std::string_view text);

// MHz with six decimals and a decimal comma: 14230000 gives "14,230000".
std::string format_mhz(std::uint64_t hz);

// A whole text read as a decimal floating-point number: a leading "+", "inf" and "nan" accepted;
// beyond the type's range it is infinity or zero, as the C library reads it.
std::optional<double> parse_f64(std::string_view text);
std::optional<float> parse_f32(std::string_view text);

// UTF-16LE bytes of a UTF-8 text, without a byte-order mark (malformed bytes become U+FFFD).
std::string utf16le(std::string_view utf8);

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

}  // namespace rig
