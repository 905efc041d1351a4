// The six web sources of the callbook chain and the readers they share: the QRZ XML service (one
// session key kept in memory for the run), the HamQTH XML service, the HamDB and Callook JSON
// services, and the public pages of QRZ and QRZCQ, whose first name is read out of the HTML.
//
//   auto a = callbook::hamdb_lookup("Q1ABC", endpoints);   // NoAnswer, Failure{"erreur HTTP 500 (…)"}
//                                                          // or a CallbookResult with source "HamDB"
//
// Every request is one GET over a fresh client, 10 s for the whole exchange, redirects followed to
// https only from https. Failure texts never hold the address's query, a password, the QRZ session
// key or the HamQTH session id, even when a service echoes them back.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <pugixml.hpp>

#include "core/result.hpp"
#include "logging/callbook.hpp"
#include "platform/http.hpp"
#include "profile/station.hpp"

namespace callbook {

// Ends the User-Agent; the HamDB path's last segment, HamQTH's `prg` and QRZ's `agent`; never encoded.
inline constexpr std::string_view kProgramId = "QuelmarMorvo";
inline constexpr std::string_view kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) QuelmarMorvo";
inline constexpr std::chrono::seconds kRequestTimeout{10};
// Replies longer than this are refused rather than read.
inline constexpr std::size_t kMaxReply = std::size_t{4} << 20;

// The process-wide QRZ session: (trimmed user name, session key), empty at start, never on disk.
struct QrzSession {
  std::string user;
  std::string key;
};
std::optional<QrzSession> qrz_session();

// ---- Sources ------------------------------------------------------------------------------------

CallbookAnswer qrz_lookup(const std::string& base, const station::Credentials& credentials,
                          const http::ServiceEndpoints& endpoints);
// The session key, or "connexion refusée : {reason}" / the HTTP or XML failure.
core::Result<std::string> qrz_login(const station::Credentials& credentials, const http::ServiceEndpoints& endpoints);
CallbookAnswer hamqth_lookup(const std::string& base, const station::Credentials& credentials,
                             const http::ServiceEndpoints& endpoints);
CallbookAnswer hamdb_lookup(const std::string& base, const http::ServiceEndpoints& endpoints);
CallbookAnswer callook_lookup(const std::string& base, const http::ServiceEndpoints& endpoints);
CallbookAnswer scrape_qrz_page(const std::string& base, const http::ServiceEndpoints& endpoints);
CallbookAnswer scrape_qrzcq_page(const std::string& base, const http::ServiceEndpoints& endpoints);

// ---- Readers, pure ------------------------------------------------------------------------------

// The answers read out of one reply body (the sources' second halves, apart for tests and fuzzing).
CallbookAnswer read_hamqth_reply(std::string_view body);
CallbookAnswer read_hamdb_reply(std::string_view body);
CallbookAnswer read_callook_reply(std::string_view body);
// A QRZ lookup reply as the source reads it once the reply is accepted.
CallbookAnswer read_qrz_reply(const pugi::xml_document& doc);

// The reply body of a GET, as UTF-8 (malformed bytes become U+FFFD); a status of 400 or more, a
// transport failure or an overlong reply give the client's text, without the address.
core::Result<std::string> http_get(const std::string& url, const http::ServiceEndpoints& endpoints);

// The reader's ordinary parse; a document type declaration is refused.
core::Result<pugi::xml_document> parse_xml(std::string_view text);
// The trimmed first text child of the first element, in document order, whose local name equals
// `name` ignoring ASCII case; empty when there is none. Later elements of that name are not looked at.
std::string xml_text(const pugi::xml_node& doc, std::string_view name);
// The same over the descendants of one element only.
std::string xml_text_within(const pugi::xml_node& element, std::string_view name);
std::string xml_text_or(const pugi::xml_node& doc, std::string_view first, std::string_view second);
// The first element of that local name (ASCII case ignored) in document order, or a null node.
pugi::xml_node find_element(const pugi::xml_node& root, std::string_view name);

// The trimmed text of the first member among `names` that is a string with text.
std::string json_text(const nlohmann::json& value, std::initializer_list<std::string_view> names);

// The operator's first name on a public page, or empty (tags become blanks, labels such as
// "Name:", "Prénom", "First name" followed by a capitalised word).
std::string scrape_name(std::string_view page);

}  // namespace callbook
