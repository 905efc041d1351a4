// The online logbooks: eQSL's ADIF import, ClubLog's real-time upload, the QSO API of the user's
// Wavelog server and the QRZ logbook API, each one arm of the log-target dispatcher, with the
// readers of their answers as pure functions; LoTW is in lotw_upload.hpp.
//
//   const auto online = logbook::online_sender(endpoints);  // the dispatcher's online arm
//   auto outcome = logbook::log_to_target(LogTarget::Qrz, settings, qso, online);
//   // "QSO ajouté au logbook QRZ", "refusé : …", "HTTP 403 …", a client text
//
// Each request uses a fresh client and 20 s for the whole exchange. No outcome holds a credential
// of the settings, even when a service echoes it back (`Secrets`).
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "logging/log_targets.hpp"
#include "platform/http.hpp"
#include "profile/station.hpp"

namespace logbook {

inline constexpr std::chrono::seconds kOnlineTimeout{20};
// Sent to eQSL and QRZ, which refuse requests without one.
inline constexpr std::string_view kOnlineUserAgent = "Quelmar Morvo";

// The credentials of the log settings (eQSL user and password, ClubLog e-mail, password and key,
// Wavelog and QRZ keys, TQSL certificate password), hidden in texts built from outside answers.
class Secrets {
 public:
  Secrets() = default;
  explicit Secrets(const station::LogSettings& settings);
  // Any other set of credentials; empty values hide nothing.
  explicit Secrets(std::initializer_list<std::string_view> values);
  // Every occurrence of a credential (trimmed), plain, percent-encoded or JSON-escaped, becomes "***".
  std::string hide(std::string_view text) const;

 private:
  std::vector<std::string> forms_;  // longest first, so no longer form is left half shown
};

// Every markup tag removed: of each piece after a "<", what follows its first ">".
std::string strip_tags(std::string_view text);
// The words of a text (split at Unicode white space) joined by single blanks.
std::string join_words(std::string_view text);

// "QSO ajouté" when added, "déjà présent (doublon)" when the service already had the contact.
std::string_view duplicate_text(bool added);
// eQSL's reply: true when the contact was added, false when already present, else the failure text
// (its "Error…" or "Warning…" line whole, else its first 160 characters of text, else "réponse vide").
core::Result<bool> parse_eqsl_reply(std::string_view body, const Secrets& secrets = {});
// "<APP_EQSL_QTH_NICKNAME:{}>{}" with the trimmed nickname and its byte length; empty when blank.
std::string eqsl_nickname_field(std::string_view nickname);

// A request failed: no answer came, or the answer has an error status (4xx, 5xx).
bool http_failed(const core::Result<http::Response>& answer);
// The failure of such a request: the client's text, or "HTTP {} {}" with the status and the first
// 160 characters of the body.
std::string http_error_text(const core::Result<http::Response>& answer, const Secrets& secrets = {});

// The outcome of each service's answer.
Outcome eqsl_outcome(const core::Result<http::Response>& answer, const Secrets& secrets = {});
// ClubLog and Wavelog: "réponse : " and the first 80 characters of the trimmed body.
Outcome reply_outcome(const core::Result<http::Response>& answer, const Secrets& secrets = {});
Outcome qrz_outcome(const core::Result<http::Response>& answer, const Secrets& secrets = {});

// The Wavelog QSO address: the trimmed address without trailing "/", as typed when it holds
// "/api/", else with "/index.php/api/qso" appended.
std::string wavelog_endpoint(std::string_view address);

// One upload each, given the contact's record text; the dispatcher has checked the required settings.
Outcome upload_eqsl(std::string_view record, const station::LogSettings& settings, const QsoRecord& qso,
                    const http::ServiceEndpoints& endpoints);
Outcome upload_clublog(std::string_view record, const station::LogSettings& settings, const QsoRecord& qso,
                       const http::ServiceEndpoints& endpoints);
Outcome upload_wavelog(std::string_view record, const station::LogSettings& settings, const QsoRecord& qso,
                       const http::ServiceEndpoints& endpoints);
Outcome upload_qrz(std::string_view record, const station::LogSettings& settings, const QsoRecord& qso,
                   const http::ServiceEndpoints& endpoints);

// The dispatcher's arm for the five online targets (LoTW included), over these endpoints.
OnlineSender online_sender(http::ServiceEndpoints endpoints);

}  // namespace logbook
