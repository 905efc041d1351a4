// A loopback HTTP/1.1 server for tests: 127.0.0.1 on a port the system picks, canned answers by
// path, every request recorded, optional delays; HTTPS through OpenSSL with a throw-away CA made by
// the openssl program.
//
//   test_support::HttpServer server;
//   server.answer("/a", {.status = 200, .body = "[]"});
//   server.answer("/a?X=1", {.body = "one"});      // a target with its query wins over the path
//   ... http::send({.url = server.url() + "/a?X=1"}) ...
//   server.requests()[0].header("User-Agent");
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

struct HttpAnswer {
  int status = 200;
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};  // besides the length and "Connection: close"
  std::chrono::milliseconds delay{0};  // before anything is written; the server's end cuts it short
  bool chunked = false;                // the body in chunked transfer coding
};

struct HttpRequestSeen {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;
  std::string query;  // after "?", empty when none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (case ignored); empty when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

// A CA and a server certificate it signed for 127.0.0.1 and localhost, in a temporary folder
// removed with the object. Nothing when openssl is missing or fails.
class TestCertificates {
 public:
  static std::optional<TestCertificates> make();
  TestCertificates(TestCertificates&& other) noexcept;
  TestCertificates& operator=(TestCertificates&&) = delete;
  ~TestCertificates();

  std::string dir;
  std::string ca_file;    // the CA (PEM), for the client
  std::string cert_file;  // the server's certificate (PEM)
  std::string key_file;   // its key (PEM)

 private:
  TestCertificates() = default;
};

class HttpServer {
 public:
  HttpServer();  // plain HTTP
  struct OnIpv6 {};
  explicit HttpServer(OnIpv6);                       // plain HTTP on ::1
  explicit HttpServer(const TestCertificates& tls);  // HTTPS with that certificate
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  bool running() const { return listen_fd_ >= 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" ("http://[::1]:PORT") or "https://…", without a final "/".
  std::string url() const;

  // The answer for a path, or for an exact target with its query. Unknown targets get 404.
  void answer(const std::string& target, HttpAnswer answer);
  std::vector<HttpRequestSeen> requests() const;
  std::size_t request_count() const;
  // Waits until `count` requests have arrived; false after `timeout`.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void start();
  void accept_loop();
  void serve(int fd);

  struct Tls;
  std::unique_ptr<Tls> tls_;
  bool v6_ = false;
  int listen_fd_ = -1;
  int port_ = 0;
  bool stopping_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, HttpAnswer> answers_;
  std::vector<HttpRequestSeen> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace test_support
