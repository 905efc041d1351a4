/*
 * Sends one HTTP request through libcurl and blocks until the answer or a failure is there. send()
 * checks the headers and the body kind before it creates a handle, then sets the options, builds
 * the header list and body, and lets write_body() collect the answer up to a size limit. Failed
 * transfers become French texts made from libcurl's code; an HTTP error status is still a
 * successful send, which check_status() turns into a failure. The state shared between calls is
 * the loopback switch and libcurl's one-time initialisation.
 */
#include "platform/http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

namespace http {

namespace {

// Atomic, so that one thread may set it while others send.
std::atomic<bool> g_loopback_only{false};

// The once_flag makes concurrent first sends initialise libcurl a single time, and the later ones
// wait until that is done.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// With these deleters, unique_ptr frees the libcurl objects on early returns too.
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Whole seconds are shown as such: 2000 gives "2 s", 1500 gives "1500 ms".
std::string timeout_text(std::chrono::milliseconds t) {
  if (t.count() % 1000 == 0) return fmt::format("{} s", t.count() / 1000);
  return fmt::format("{} ms", t.count());
}

// libcurl's code only: its error buffer may name the host, so it is not used.
std::string transfer_error_text(CURLcode code, std::chrono::milliseconds timeout) {
  std::string what;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: what = "nom d'hôte introuvable"; break;
    case CURLE_COULDNT_CONNECT: what = "connexion au serveur impossible"; break;
    // Names the limit that was set, not the time that passed: with 30000 ms the text starts "délai
    // de 30 s dépassé".
    case CURLE_OPERATION_TIMEDOUT: what = fmt::format("délai de {} dépassé", timeout_text(timeout)); break;
    case CURLE_PEER_FAILED_VERIFICATION:
#if LIBCURL_VERSION_NUM < 0x073e00
    // From 0x073e00 (7.62.0) on, this name is an alias of CURLE_PEER_FAILED_VERIFICATION, and the
    // same value twice in a switch does not compile.
    case CURLE_SSL_CACERT:
#endif
    case CURLE_SSL_CACERT_BADFILE: what = "certificat du serveur refusé"; break;
    case CURLE_SSL_CONNECT_ERROR: what = "échec de la liaison sécurisée (TLS)"; break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: what = "connexion interrompue par le serveur"; break;
    case CURLE_WEIRD_SERVER_REPLY: what = "réponse du serveur illisible"; break;
    case CURLE_TOO_MANY_REDIRECTS: what = "trop de redirections"; break;
    case CURLE_UNSUPPORTED_PROTOCOL: what = "protocole non pris en charge"; break;
    case CURLE_URL_MALFORMAT: what = "adresse invalide"; break;
    case CURLE_BAD_CONTENT_ENCODING: what = "compression de la réponse illisible"; break;
    default: what = "échec de la requête HTTP"; break;
  }
  return fmt::format("{} ({})", what, curl_easy_strerror(code));
}

// A CR or LF would start a new header line, and a NUL would cut the text where it becomes a C
// string. The length 3 is needed because the literal would otherwise end at its NUL.
bool header_text_ok(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "[::1]" || host == "::1" || host == "localhost";
}

// Checks the host as written in the address, before any name is resolved. What the name resolves
// to, and where redirects lead, is left to open_loopback_socket().
core::Status check_loopback_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return core::fail("adresse invalide");
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return core::fail("adresse invalide");
  // host belongs to libcurl, so it is compared before curl_free() releases it.
  const bool ok = loopback_host(host);
  curl_free(host);
  if (!ok) return core::fail("hôte non local refusé (essais hors réseau)");
  return {};
}

// The scheme as libcurl reads it (letter case ignored); an address it cannot read is no https one.
bool is_https(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  std::string name(scheme);
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const bool https = name == "https";
  curl_free(scheme);
  return https;
}

// Loopback mode: every connection, those of redirects included, goes to a loopback address.
curl_socket_t open_loopback_socket(void*, curlsocktype, curl_sockaddr* address) {
  bool ok = false;
  if (address->family == AF_INET) {
    sockaddr_in a{};
    // Copied into a local of the right type rather than read through a cast pointer, which would
    // break the aliasing rules.
    std::memcpy(&a, &address->addr, sizeof a);
    ok = (ntohl(a.sin_addr.s_addr) >> 24) == 127;
  } else if (address->family == AF_INET6) {
    sockaddr_in6 a{};
    std::memcpy(&a, &address->addr, sizeof a);
    ok = IN6_IS_ADDR_LOOPBACK(&a.sin6_addr);
  }
  // libcurl reports this as a failed connection, so the caller reads "connexion au serveur
  // impossible".
  if (!ok) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype, address->protocol);
}

// What write_body() needs for one transfer. body points at the caller's string, which has to
// outlive the transfer.
struct Sink {
  std::string* body;
  std::size_t max;
  bool truncated = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // Cannot wrap around, because the body never grows past max. With max 10, 8 bytes held and 5
  // arriving, room is 2: two bytes are kept and the transfer stops. A body of exactly max bytes
  // fits and is not marked as truncated.
  const std::size_t room = sink->max - sink->body->size();
  if (n <= room) {
    sink->body->append(data, n);
    return n;
  }
  sink->body->append(data, room);
  sink->truncated = true;
  return 0;  // stops the transfer (CURLE_WRITE_ERROR)
}

// Encodes the fields as name=value pairs in their order: "a b" with "1&2" gives "a%20b=1%262". The
// escaping keeps '&' and '=' inside a field from being read as separators.
std::string form_text(CURL* curl, const FormBody& form) {
  std::string out;
  for (const auto& [name, value] : form.fields) {
    if (!out.empty()) out += '&';
    char* n = curl_easy_escape(curl, name.data(), static_cast<int>(name.size()));
    char* v = curl_easy_escape(curl, value.data(), static_cast<int>(value.size()));
    if (n) out += n;
    out += '=';
    if (v) out += v;
    curl_free(n);
    curl_free(v);
  }
  return out;
}

// Header names ignore letter case, so a caller's "content-type" also holds back the default one.
bool has_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (n.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < n.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(n[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return true;
  }
  return false;
}

struct Reason {
  long status;
  const char* text;
};
constexpr Reason kReasons[] = {
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {422, "Unprocessable Content"},
    {429, "Too Many Requests"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
};

}  // namespace

RawBody json_body(std::string text) { return RawBody{"application/json", std::move(text)}; }

// A status outside the table gives its number alone: 404 gives "erreur HTTP 404 (Not Found)", 418
// gives "erreur HTTP 418".
std::string status_error_text(long status) {
  for (const auto& r : kReasons)
    if (r.status == status) return fmt::format("erreur HTTP {} ({})", status, r.text);
  return fmt::format("erreur HTTP {}", status);
}

// Everything below 400 passes, including a 3xx that was not followed.
core::Status check_status(const Response& response) {
  if (response.status >= 400) return core::fail(status_error_text(response.status));
  return {};
}

// Takes effect for later sends; one already past its read of the switch keeps the mode it started
// with.
void set_loopback_only(bool on) { g_loopback_only = on; }

core::Result<Response> send(const Request& request, const ServiceEndpoints& endpoints) {
  global_init();
  // libcurl sends these lines as they are, so they are checked before anything is built. A ':' in
  // the name would move the border between name and value.
  for (const auto& [name, value] : request.headers)
    if (name.empty() || !header_text_ok(name) || !header_text_ok(value) || name.find(':') != std::string::npos)
      return core::fail("en-tête de requête invalide");
  if (const auto* raw = std::get_if<RawBody>(&request.body); raw && !header_text_ok(raw->content_type))
    return core::fail("en-tête de requête invalide");
  if (const auto* multi = std::get_if<MultipartBody>(&request.body))
    for (const auto& p : multi->parts)
      if (!header_text_ok(p.content_type)) return core::fail("en-tête de requête invalide");
  if (request.method == Method::Get && !std::holds_alternative<std::monostate>(request.body))
    return core::fail("requête invalide : un corps n'accompagne qu'un envoi POST");
  // Read once, so that the address check and the socket callback below agree even if the switch
  // changes meanwhile.
  const bool loopback_only = g_loopback_only.load();
  if (loopback_only)
    if (auto ok = check_loopback_url(request.url); !ok) return core::fail(ok.error());

  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return core::fail("échec de la requête HTTP (initialisation)");
  CURL* c = handle.get();
  // A timeout set in the endpoints takes precedence over the request's own.
  const auto timeout = endpoints.timeout.value_or(request.timeout);

  Response response;
  // The sink points into response, so both stay in place until curl_easy_perform() has returned.
  Sink sink{&response.body, request.max_body};
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 1L);
  // Any other scheme, such as file:, ends in "protocole non pris en charge".
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // No redirect from https down to plain http: what was asked over TLS stays over TLS.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, is_https(request.url) ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  // This limit covers the whole transfer, redirects included; the next one covers the connection
  // phase and has the same length.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // The body then reaches write_body() already decoded, so max_body counts decompressed bytes.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // every decoding libcurl has
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // A given CA file replaces the default certificates. Clearing CAPATH matters, because a default
  // directory would otherwise still be consulted beside the file.
  if (!endpoints.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, endpoints.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  }
  if (loopback_only) {
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_loopback_socket);
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // no proxy of the environment in between
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
  // libcurl's notation for a header with an empty value is "Name;", whereas "Name:" would remove
  // the header.
  for (const auto& [name, value] : request.headers) add(value.empty() ? name + ";" : name + ": " + value);
  if (!has_header(request.headers, "Expect")) add("Expect:");  // no wait for "100 Continue"

  // post_data and mime are declared out here because libcurl reads them during the transfer;
  // inside the branch they would be gone by then.
  std::string post_data;
  std::unique_ptr<curl_mime, MimeDeleter> mime;
  if (request.method == Method::Post) {
    if (const auto* raw = std::get_if<RawBody>(&request.body)) {
      post_data = raw->data;
      // With an empty content type and no such header from the caller, libcurl sends its own
      // default for a POST, application/x-www-form-urlencoded.
      if (!raw->content_type.empty() && !has_header(request.headers, "Content-Type"))
        add("Content-Type: " + raw->content_type);
    } else if (const auto* form = std::get_if<FormBody>(&request.body)) {
      post_data = form_text(c, *form);
      if (!has_header(request.headers, "Content-Type")) add("Content-Type: application/x-www-form-urlencoded");
    }
    if (const auto* multi = std::get_if<MultipartBody>(&request.body)) {
      mime.reset(curl_mime_init(c));
      for (const auto& p : multi->parts) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        curl_mime_name(part, p.name.c_str());
        // The explicit length lets a part hold NUL bytes.
        curl_mime_data(part, p.data.data(), p.data.size());
        if (!p.file_name.empty()) curl_mime_filename(part, p.file_name.c_str());
        if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
      }
      // libcurl writes the multipart Content-Type itself, since it alone knows the boundary it
      // chose.
      curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    } else {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      // The size is given so that NUL bytes in the body do not end it. A POST without a body
      // arrives here with an empty post_data and sends length 0.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_data.size()));
      // libcurl keeps this pointer and makes no copy, so post_data must not change from here on.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, post_data.data());
    }
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  // Takes ownership after the last add(), once the head of the list is final. The list has to live
  // until the transfer ends.
  std::unique_ptr<curl_slist, ListDeleter> headers(list);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = curl_easy_perform(c);
  // write_body() stops an oversized answer by provoking CURLE_WRITE_ERROR. That case counts as
  // success with truncated set; a write error without the flag stays a failure.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.truncated))
    return core::fail(transfer_error_text(rc, timeout));
  response.truncated = sink.truncated;
  // After redirects this is the status of the last answer.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace http
