/*
 * Sends one contact to one log target and turns whatever happens into a success or failure text.
 * The dispatcher at the end builds the ADIF record, asks for the target's required settings, and
 * stops with the list of blank ones before any output takes place. It then picks a route:
 * appending to a file, a UDP datagram holding ADIF or N1MM contact XML, or the online sender. The
 * helpers above it hold no state; several return views or pointers into the LogSettings they were
 * given, which must outlive them.
 */
#include "logging/log_targets.hpp"

#include <array>
#include <exception>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/text_case.hpp"
#include "logging/online_logbooks.hpp"
#include "platform/net.hpp"

namespace logbook {

using station::LogSettings;
using station::LogTarget;

namespace {

// Indexed directly by the numeric value of LogTarget, so the order here must follow the
// enumerators, and a new target needs its label at the same position.
constexpr std::array<std::string_view, 13> kLabels = {"Fichier ADIF", "HRD Logbook", "N1MM+", "DXLog", "Win-Test",
                                                      "WinRef",       "Log4OM",      "Log32", "eQSL",  "ClubLog",
                                                      "WaveLog",      "QRZ.com",     "LoTW"};

// The band name without the metre unit ("20m" gives "20"). Dropping "cm" would give no band number,
// so the three centimetre bands go by their frequency in MHz.
struct CentimetreBand {
  std::string_view adif;
  std::string_view n1mm;
};
constexpr std::array<CentimetreBand, 3> kCentimetreBands = {{{"70cm", "432"}, {"23cm", "1296"}, {"13cm", "2300"}}};

// The centimetre table is searched before the suffix is dropped, because "70cm" would otherwise
// become "70c". So 70cm gives "432" and 20m gives "20"; an empty band name stays empty.
std::string_view n1mm_band(std::uint64_t hz) {
  std::string_view band = adif_band(hz);
  for (const auto& row : kCentimetreBands)
    if (row.adif == band) return row.n1mm;
  if (band.ends_with('m')) band.remove_suffix(1);
  return band;
}

// The pointer refers into `s` and is null for targets that are not reached by UDP, which is how
// the dispatcher tells the two kinds apart.
const station::Udp* udp_endpoint(LogTarget target, const LogSettings& s) {
  switch (target) {
    case LogTarget::Hrd: return &s.hrd;
    case LogTarget::N1mm: return &s.n1mm;
    case LogTarget::DxLog: return &s.dxlog;
    case LogTarget::WinTest: return &s.wintest;
    case LogTarget::WinRef: return &s.winref;
    case LogTarget::Log4om: return &s.log4om;
    case LogTarget::Log32: return &s.log32;
    default: return nullptr;
  }
}

}  // namespace

std::string_view target_label(LogTarget target) { return kLabels[static_cast<std::size_t>(target)]; }

// The values are views of the strings in `s`, so the list must not outlive the settings or be used
// after they change. UDP targets fall to the default and require nothing here.
std::vector<Requirement> required_settings(LogTarget target, const LogSettings& s) {
  switch (target) {
    case LogTarget::Adif: return {{"fichier ADIF", s.adif_path}};
    case LogTarget::Eqsl: return {{"utilisateur eQSL", s.eqsl_user}, {"mot de passe eQSL", s.eqsl_password}};
    case LogTarget::ClubLog:
      return {{"e-mail ClubLog", s.clublog_email},
              {"mot de passe ClubLog", s.clublog_password},
              {"clé API ClubLog", s.clublog_api}};
    case LogTarget::WaveLog:
      return {{"adresse WaveLog", s.wavelog_url},
              {"clé API WaveLog", s.wavelog_key},
              {"n° de station WaveLog", s.wavelog_station}};
    case LogTarget::Qrz: return {{"clé API du logbook QRZ", s.qrz_key}};
    case LogTarget::Lotw: return {{"Station Location TQSL", s.lotw_station}};
    default: return {};
  }
}

core::Status missing_settings(std::span<const Requirement> required) {
  // All blank settings are gathered before failing, so the user sees the whole list in one
  // message. A value made only of spaces counts as blank.
  std::vector<std::string> blank;
  for (const auto& [label, value] : required)
    if (core::trim(value).empty()) blank.emplace_back(label);
  if (blank.empty()) return {};
  return core::fail("à renseigner : " + core::join(blank, ", "));
}

Outcome send_udp(const station::Udp& endpoint, std::string_view payload) {
  const std::string_view host = core::trim(endpoint.host);
  if (auto sent = net::send_udp(host, endpoint.port, payload); !sent) return core::fail(sent.error());
  // Success means the datagram was handed to the system; UDP gives no sign that a program received
  // it.
  return fmt::format("envoyé à {}:{}", host, endpoint.port);
}

std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A single pass over the input means the "&" of an inserted entity is not escaped again: "a&<b"
  // becomes "a&amp;&lt;b". Quotes stay as they are, which is enough for element text but not for
  // attribute values.
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::string n1mm_contact_xml(const QsoRecord& qso) {
  const std::string me = escape_xml(text_case::to_upper(qso.station_callsign));
  // Integer division drops the part below 1 kHz, so 14230500 Hz is sent as 14230. The band is
  // worked out from the full value in Hz.
  const std::uint64_t khz = qso.frequency_hz / 1000;
  return fmt::format(
      "<contactinfo><contestname>SSTV</contestname><mycall>{0}</mycall><operator>{0}</operator>"
      "<call>{1}</call><band>{2}</band><mode>{3}</mode><rxfreq>{4}</rxfreq><txfreq>{4}</txfreq>"
      "<snt>{5}</snt><rcv>{6}</rcv><timestamp>{7}</timestamp><IsRunQSO>0</IsRunQSO></contactinfo>",
      me, escape_xml(text_case::to_upper(qso.call)), n1mm_band(qso.frequency_hz),
      escape_xml(text_case::to_upper(qso.mode)), khz, escape_xml(qso.rst_sent), escape_xml(qso.rst_rcvd),
      core::format_time(qso.time, "%Y-%m-%d %H:%M:%S"));
}

Outcome log_to_target(LogTarget target, const LogSettings& settings, const QsoRecord& qso, const OnlineSender& online) {
  try {
    const std::string record = adif_record(qso, core::to_utc(core::now()));
    const auto required = required_settings(target, settings);
    // `required` holds views into `settings`, and this check comes ahead of every route, so an
    // incomplete target leaves no file, datagram or request behind.
    if (auto complete = missing_settings(required); !complete) return core::fail(complete.error());
    if (target == LogTarget::Adif) return append_adif_file(std::string(core::trim(settings.adif_path)), record);
    // N1MM must be tested before the general UDP branch: udp_endpoint knows it too and would send
    // it the ADIF record instead of the XML.
    if (target == LogTarget::N1mm) return send_udp(settings.n1mm, n1mm_contact_xml(qso));
    if (const station::Udp* endpoint = udp_endpoint(target, settings)) return send_udp(*endpoint, record);
    // An empty std::function would throw when called, so the default sender is built here with
    // default endpoints.
    if (!online) return online_sender(http::ServiceEndpoints{})(target, record, settings, qso);
    return online(target, record, settings, qso);
  } catch (const std::exception& e) {
    return core::fail(fmt::format("erreur interne : {}", e.what()));
  }
}

}  // namespace logbook
