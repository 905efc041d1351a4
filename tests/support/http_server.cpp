/*
 * Serves canned HTTP answers from background threads: one accepts connections, and each connection
 * gets its own thread that reads one request, records it, picks an answer, writes it and closes.
 * One mutex guards the answers, the recorded requests and the stop flag, while a condition
 * variable wakes both tests waiting for requests and answers being delayed. For HTTPS, a
 * certificate set is generated first with the openssl program, and the server loads it before it
 * starts listening.
 */
#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "support/process.hpp"

namespace test_support {

namespace {

// The casts matter: std::tolower is undefined for negative values, which a plain char can hold for
// bytes above 127.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Codes not listed still get a non-empty phrase, so a test may use any status number.
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// A failed start, a run longer than 30 seconds and a non-zero exit all count as false. `args`
// leaves out the program name, which is added here.
bool run_openssl(const std::vector<std::string>& args, const std::string& log) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  Process p = spawn(argv, {}, log);
  if (p.pid <= 0) return false;
  const auto status = p.wait_for(std::chrono::seconds(30));
  return status && *status == 0;
}

}  // namespace

std::string HttpRequestSeen::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (same_name(n, name)) return v;
  return {};
}

bool HttpRequestSeen::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return same_name(h.first, name); });
}

// ---- certificates ---------------------------------------------------------------------------------

std::optional<TestCertificates> TestCertificates::make() {
  if (!on_path("openssl")) return std::nullopt;
  TestCertificates c;
  // From here on the folder belongs to `c`, so each later failure return also deletes it through
  // the destructor.
  c.dir = make_temp_dir("quelmar-tls");
  if (c.dir.empty()) return std::nullopt;
  const std::string d = c.dir + "/";
  const std::string log = d + "openssl.log";
  c.ca_file = d + "ca.pem";
  c.cert_file = d + "server.pem";
  c.key_file = d + "server.key";
  // The temporary stream closes at the end of the statement, so the extensions are on disk before
  // openssl reads them.
  std::ofstream(d + "server.ext") << "basicConstraints=CA:FALSE\n"
                                     "keyUsage=critical,digitalSignature\n"
                                     "extendedKeyUsage=serverAuth\n"
                                     "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  const std::vector<std::string> ec{"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"};
  auto genkey = [&](const std::string& out) {
    std::vector<std::string> a{"genpkey"};
    a.insert(a.end(), ec.begin(), ec.end());
    a.insert(a.end(), {"-out", out});
    return run_openssl(a, log);
  };
  // The order follows the dependencies: both keys, the self-signed CA, the server's signing
  // request, then the certificate the CA signs from it. The && chain stops at the first step that
  // fails.
  const bool ok =
      genkey(d + "ca.key") && genkey(c.key_file) &&
      run_openssl({"req", "-new", "-x509", "-key", d + "ca.key", "-out", c.ca_file, "-days", "2", "-subj",
                   "/CN=Quelmar test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                   "keyUsage=critical,keyCertSign,cRLSign"},
                  log) &&
      run_openssl({"req", "-new", "-key", c.key_file, "-out", d + "server.csr", "-subj", "/CN=127.0.0.1"}, log) &&
      run_openssl({"x509", "-req", "-in", d + "server.csr", "-CA", c.ca_file, "-CAkey", d + "ca.key", "-CAcreateserial",
                   "-out", c.cert_file, "-days", "2", "-extfile", d + "server.ext"},
                  log);
  if (!ok) return std::nullopt;
  return c;
}

TestCertificates::TestCertificates(TestCertificates&& other) noexcept
    : dir(std::move(other.dir)),
      ca_file(std::move(other.ca_file)),
      cert_file(std::move(other.cert_file)),
      key_file(std::move(other.key_file)) {
  // A moved-from string has an unspecified value; clearing it keeps the old object's destructor
  // from deleting the folder the new one now owns.
  other.dir.clear();
}

TestCertificates::~TestCertificates() {
  if (dir.empty()) return;
  // The error_code overload reports a failed removal without throwing, as a destructor must not
  // let an exception out.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// ---- server ---------------------------------------------------------------------------------------

struct HttpServer::Tls {
  // Constructors and destructor of HttpServer are defined after this type because its unique_ptr
  // needs the complete type to delete it.
  SSL_CTX* ctx = nullptr;
  ~Tls() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

HttpServer::HttpServer() { start(); }

HttpServer::HttpServer(OnIpv6) : v6_(true) { start(); }

// If the certificate or key cannot be loaded, start() is not called: running() stays false and the
// port stays 0.
HttpServer::HttpServer(const TestCertificates& tls) {
  tls_ = std::make_unique<Tls>();
  tls_->ctx = SSL_CTX_new(TLS_server_method());
  if (!tls_->ctx || SSL_CTX_use_certificate_chain_file(tls_->ctx, tls.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_->ctx, tls.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    return;
  start();
}

void HttpServer::start() {
  // The setting applies to the whole process. MSG_NOSIGNAL covers the plain sends below, but
  // SSL_write has no such flag.
  std::signal(SIGPIPE, SIG_IGN);  // a client that stops reading must not end the test program
  const int fd = ::socket(v6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (v6_) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_loopback;
    len = sizeof(sockaddr_in6);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
    a4->sin_family = AF_INET;
    a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof(sockaddr_in);
  }
  // The port in `addr` is still zero, so bind lets the system choose one and getsockname reads it
  // back.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return;
  }
  // Set only once the socket is listening, which is what running() reports. The thread starts last
  // because it reads this descriptor.
  listen_fd_ = fd;
  port_ =
      ntohs(v6_ ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
  {
    // Changing the flag under the mutex means a delayed answer cannot check it, miss the
    // notification and then sleep through its whole delay.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor has ended: nobody adds a connection any more.
  for (auto& t : connections_) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string HttpServer::url() const {
  return std::string(tls_ ? "https" : "http") + (v6_ ? "://[::1]:" : "://127.0.0.1:") + std::to_string(port_);
}

void HttpServer::answer(const std::string& target, HttpAnswer answer) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier answer for the same target. A request that has already picked its answer
  // holds a copy and is not affected.
  answers_[target] = std::move(answer);
}

// Returns a copy, so a test can read it while connection threads go on recording.
std::vector<HttpRequestSeen> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

// `count` is the total since the server was created, not the number of new requests. A true result
// does not mean the answers have been written, since recording comes first.
bool HttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void HttpServer::accept_loop() {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit bounds how long the destructor waits for this loop to notice the stop flag.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval tv{5, 0};  // a silent client ends its connection
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpServer::serve(int fd) {
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(tls_->ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {  // a client that refuses the certificate ends here
      SSL_free(ssl);
      ::close(fd);
      return;
    }
  }
  auto read_some = [&](char* buf, std::size_t n) -> long {
    if (ssl) return SSL_read(ssl, buf, static_cast<int>(n));
    return ::recv(fd, buf, n, 0);
  };
  auto write_all = [&](std::string_view data) {
    while (!data.empty()) {
      // SSL_write takes an int length, so a TLS write is limited to 1 MiB at a time. Both calls
      // may take only part of the data, hence the loop.
      const long n = ssl ? SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)))
                         : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  auto finish = [&] {
    if (ssl) {
      // Sends the TLS closing alert, so it must come before the session is freed and the socket
      // closed.
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ::close(fd);
  };

  // The head, then a body of Content-Length bytes.
  std::string data;
  char buf[16384];
  std::size_t head_end = std::string::npos;
  // The search covers all the data after each read because the blank line may be split between two
  // reads.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const long n = read_some(buf, sizeof buf);
    // A client that closes, fails or times out, or a head that grows past 1 MiB, ends the
    // connection with no answer and no record.
    if (n <= 0 || data.size() > (1 << 20)) return finish();
    data.append(buf, static_cast<std::size_t>(n));
  }
  HttpRequestSeen seen;
  std::string_view head(data.data(), head_end);
  const auto line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  // The first and last spaces delimit the target: "GET /a?X=1 HTTP/1.1" gives target "/a?X=1",
  // path "/a" and query "X=1". With a single space both positions are equal and the request is
  // dropped.
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 <= sp1) return finish();
  seen.method = request_line.substr(0, sp1);
  seen.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  const auto q = seen.target.find('?');
  seen.path = seen.target.substr(0, q);
  if (q != std::string::npos) seen.query = seen.target.substr(q + 1);
  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto e = rest.find("\r\n");
    const std::string_view line = rest.substr(0, e);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos)
      seen.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    if (e == std::string_view::npos) break;
    rest.remove_prefix(e + 2);
  }
  std::size_t length = 0;
  if (const auto cl = seen.header("Content-Length"); !cl.empty()) length = std::stoul(cl);
  // A client that sends this header may hold its body back until it gets the interim reply, so the
  // reply goes out before the body is read.
  if (same_name(seen.header("Expect"), "100-continue")) write_all("HTTP/1.1 100 Continue\r\n\r\n");
  // The last read of the head may already have brought in some of the body; the 4 skips the
  // blank-line separator.
  seen.body = data.substr(head_end + 4);
  while (seen.body.size() < length) {
    const long n = read_some(buf, sizeof buf);
    // A body cut short is kept as received, and the request is still recorded and answered.
    if (n <= 0) break;
    seen.body.append(buf, static_cast<std::size_t>(n));
  }

  HttpAnswer a{.status = 404, .body = "not found"};
  {
    std::unique_lock lock(mutex_);
    if (auto it = answers_.find(seen.target); it != answers_.end())
      a = it->second;
    else if (auto it2 = answers_.find(seen.path); it2 != answers_.end())
      a = it2->second;
    // Recorded before the delay, so a test can see the request while its answer is still pending.
    requests_.push_back(seen);
    changed_.notify_all();
    // Waiting releases the mutex, so other connections carry on. Notifications for new requests
    // also wake it, but only the stop flag ends the delay early, and then nothing is written.
    if (a.delay.count() > 0 && changed_.wait_for(lock, a.delay, [&] { return stopping_; })) {
      lock.unlock();
      return finish();
    }
  }

  std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
  for (const auto& [n, v] : a.headers) out += n + ": " + v + "\r\n";
  if (a.chunked)
    out += "Transfer-Encoding: chunked\r\n";
  else
    out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (!a.chunked) {
    out += a.body;
  } else {
    // Chunks of 1000 bytes at most, then the last, empty one.
    char size[32];
    // A body of 2500 bytes goes out as chunks of 1000, 1000 and 500, with sizes written in
    // hexadecimal as 3e8, 3e8 and 1f4. An empty body sends just the final chunk.
    for (std::size_t at = 0; at < a.body.size(); at += 1000) {
      const std::size_t n = std::min<std::size_t>(1000, a.body.size() - at);
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      out += size;
      out.append(a.body, at, n);
      out += "\r\n";
    }
    out += "0\r\n\r\n";
  }
  write_all(out);
  finish();
}

}  // namespace test_support
