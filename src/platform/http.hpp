// The program's one HTTP/1.1 client (TLS included), over libcurl. Every online service sends its
// requests through `http::send`; a request is blocking, so it runs on a worker thread.
//
//   http::Request req;
//   req.url = endpoints.elements + "/path?KEY=1";
//   req.headers = {{"User-Agent", "Quelmar/0.3"}};
//   req.timeout = std::chrono::seconds(20);     // the whole exchange, body included
//   req.max_body = 2'000'001;                   // more is cut there (`truncated`)
//   auto answer = http::send(req, endpoints);   // status and body apart; a 404 is an answer
//   if (!answer) show(answer.error());          // transport failure: a French text
//   else if (auto ok = http::check_status(*answer); !ok) show(ok.error());   // 400 or more
//
// Error texts never hold the address or its query: they come from the libcurl code and the status.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace http {

// Where the online services are and how they are reached. One record for the whole program; the
// defaults are the real services, tests put their loopback server in.
struct ServiceEndpoints {
  // Element service: scheme and host (and port), without a final "/".
  std::string elements = "https://celestrak.org";
  // Online logbooks, the same way: eQSL's ADIF import, ClubLog's real-time upload, the QRZ logbook API.
  std::string eqsl = "https://www.eqsl.cc";
  std::string clublog = "https://clublog.org";
  std::string qrz_logbook = "https://logbook.qrz.com";
  // Callbook services and public callsign pages, the same way.
  std::string qrz_xml = "https://xmldata.qrz.com";
  std::string hamqth = "https://www.hamqth.com";
  std::string hamdb = "https://api.hamdb.org";
  std::string callook = "https://callook.info";
  std::string qrz_pages = "https://www.qrz.com";
  std::string qrzcq = "https://www.qrzcq.com";
  // Notification services: Discord's webhook host and its older name, the Telegram bot API.
  std::string discord = "https://discord.com";
  std::string discord_legacy = "https://discordapp.com";
  std::string telegram = "https://api.telegram.org";
  // The release API of the code-hosting service.
  std::string releases = "https://api.github.com";
  // Certificate bundle (PEM) that replaces the system's; empty: the system's. Checks stay on.
  std::string ca_file;
  // Replaces the time-out of every request when set (tests shorten the services' own).
  std::optional<std::chrono::milliseconds> timeout;
};

enum class Method { Get, Post };

using Header = std::pair<std::string, std::string>;

// A body sent as given, with its content type (JSON, XML, plain text, …).
struct RawBody {
  std::string content_type;
  std::string data;
};
// application/x-www-form-urlencoded: names and values percent-encoded, joined by "&".
struct FormBody {
  std::vector<std::pair<std::string, std::string>> fields;
};
// multipart/form-data. A part with a file name is sent as a file.
struct MultipartPart {
  std::string name{};
  std::string data{};
  std::string file_name{};     // empty: a plain field
  std::string content_type{};  // empty: libcurl's default for the kind of part
};
struct MultipartBody {
  std::vector<MultipartPart> parts;
};
using Body = std::variant<std::monostate, RawBody, FormBody, MultipartBody>;

RawBody json_body(std::string text);

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<Header> headers;  // a name or value holding CR, LF or NUL is refused
  Body body;
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};  // connection, request and whole body
  bool follow_redirects = false;                                // to http and https, to https only from https
  int max_redirects = 5;
  std::size_t max_body = std::size_t{16} << 20;  // bytes kept; the transfer stops past them
};

struct Response {
  long status = 0;         // of the last answer (of the redirect itself when not followed)
  std::string body;        // decoded (gzip and chunked undone)
  bool truncated = false;  // the body was longer than max_body and was cut there
};

// Sends the request and waits for the whole answer. Any status is an answer; only the exchange
// itself fails (name, connection, TLS, time-out, a refused header, …) with a French text.
core::Result<Response> send(const Request& request, const ServiceEndpoints& endpoints = {});

// Fails with status_error_text for a status of 400 or more.
core::Status check_status(const Response& response);
// "erreur HTTP 404 (Not Found)"; the reason phrase is the client's own, never the server's.
std::string status_error_text(long status);

// Tests: every request to a host other than 127.0.0.1, ::1 or localhost fails before any name
// is resolved, every connection to a non-loopback address is refused, and no proxy is used.
// Process-wide.
void set_loopback_only(bool on);

}  // namespace http
