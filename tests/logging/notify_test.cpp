// Notifications: the channel choice, the test jobs, the result lines, the multipart bodies, and
// Discord and Telegram against the loopback HTTPS server with its throw-away CA.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/system.hpp"
#include "logging/notify.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
using notify::NotificationJob;
using notify::NotifyChannels;
using test_support::HttpServer;
using test_support::TestCertificates;

// Made on the first call and kept for the whole run, so the server's certificate and the ca_file
// given to the client come from the same set.
const TestCertificates& certificates() {
  static const auto certs = TestCertificates::make();
  if (!certs) ADD_FAILURE() << "openssl could not make the test certificates";
  return *certs;
}

// Writes the three channels in a fixed order, with "-" for one that is absent, so a single string
// comparison covers both presence and values. Telegram alone reads "- - telegram=T0K/42".
std::string describe(const NotifyChannels& c) {
  std::string out = c.toast ? "système" : "-";
  out += c.discord_webhook ? " discord=" + *c.discord_webhook : " -";
  out += c.telegram ? fmt::format(" telegram={}/{}", c.telegram->first, c.telegram->second) : " -";
  return out;
}

// The selector narrows the choice: 255 keeps every channel, 0 the system one, 1 Discord, 2
// Telegram. A channel also needs its own switch and, for Discord and Telegram, settings that are
// not blank. No selector can turn on a channel whose switch is off, as the last row shows.
TEST(NotifyChannelsForEvent, SelectorsSwitchesAndBlankSettings) {
  struct Case {
    bool toast, discord, telegram;
    std::string webhook, token, chat;
    std::uint8_t selector;
    std::string expected;
  };
  const std::string hook = "https://discord.com/api/webhooks/1/abc";
  const std::vector<Case> cases = {
      {true, true, true, hook, "T0K", "42", 255, "système discord=" + hook + " telegram=T0K/42"},
      {true, true, true, hook, "T0K", "42", 0, "système - -"},
      {true, true, true, hook, "T0K", "42", 1, "- discord=" + hook + " -"},
      {true, true, true, hook, "T0K", "42", 2, "- - telegram=T0K/42"},
      {true, true, true, hook, "T0K", "42", 3, "- - -"},  // no such channel
      {false, false, false, hook, "T0K", "42", 255, "- - -"},
      {false, true, false, "  " + hook + "\t", "T0K", "42", 255, "- discord=" + hook + " -"},  // trimmed
      {false, true, true, "   ", " T0K ", " 42 ", 255, "- - telegram=T0K/42"},                 // blank webhook
      {false, false, true, "", "T0K", "  ", 2, "- - -"},                                       // blank chat id
      {false, false, true, "", "", "42", 255, "- - -"},                                        // empty token
      {true, false, false, "", "", "", 1, "- - -"},
  };
  for (const Case& c : cases) {
    station::Station s;
    s.notify_toast = c.toast;
    s.notify_discord = c.discord;
    s.notify_telegram = c.telegram;
    s.discord_webhook = c.webhook;
    s.telegram_token = c.token;
    s.telegram_chat = c.chat;
    // The trace prints the raw inputs, since several rows expect the same "- - -".
    SCOPED_TRACE(fmt::format("{} {} {} [{}] [{}] [{}] {}", c.toast, c.discord, c.telegram, c.webhook, c.token, c.chat,
                             c.selector));
    EXPECT_EQ(describe(notify::channels_for_event(s, c.selector)), c.expected);
  }
}

TEST(NotifySendTest, CredentialsTextOrOneQueuedJob) {
  // The test holds both ends of the queue and runs no worker, so it can look at the job itself.
  auto [jobs, queued] = core::make_channel<NotificationJob>();
  station::Station s;  // every switch off: the test turns its own channel on
  s.notify_toast = s.notify_discord = s.notify_telegram = false;
  s.discord_webhook = "  ";
  // A token without a chat id is not enough for Telegram, so the second call below must ask for
  // the credentials too.
  s.telegram_token = "T0K";

  EXPECT_EQ(notify::send_test(jobs, s, 1), "Discord : renseigner les identifiants d’abord.");
  EXPECT_EQ(notify::send_test(jobs, s, 2), "Telegram : renseigner les identifiants d’abord.");  // no chat id
  // A refused test returns its message and queues nothing.
  EXPECT_EQ(queued.size(), 0u);

  // The system test always has its channel; an empty callsign leaves no blank before the full stop.
  EXPECT_EQ(notify::send_test(jobs, s, 0), std::nullopt);
  // The job is already in the queue when send_test returns, so there is no need to wait.
  auto job = queued.try_recv();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->title, "Quelmar : test de notification");
  EXPECT_EQ(job->body, "Message d’essai de Quelmar.");
  EXPECT_EQ(describe(job->channels), "système - -");
  EXPECT_FALSE(job->picture);

  s.callsign = "F4ABC";
  // The padded chat id must arrive in the job as "42".
  s.telegram_chat = " 42 ";
  // An empty result means the job was queued. notify_telegram is still off, so send_test does not
  // depend on that switch.
  EXPECT_EQ(notify::send_test(jobs, s, 2), std::nullopt);
  job = queued.try_recv();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->body, "Message d’essai de Quelmar F4ABC.");
  EXPECT_EQ(describe(job->channels), "- - telegram=T0K/42");
}

TEST(NotifyResults, LinesNameTheChannel) {
  std::vector<std::string> lines;
  // The last argument is the failure, and an empty one means success. A success line ends with the
  // title, a failure line with the reason in its place, so "Passage" is missing from the Discord
  // line.
  notify::push_result(lines, notify::kSystemChannel, "Passage", std::nullopt);
  notify::push_result(lines, notify::kDiscordChannel, "Passage", std::string("HTTP 400 x"));
  notify::push_result(lines, notify::kTelegramChannel, "Passage", std::nullopt);
  EXPECT_EQ(lines, (std::vector<std::string>{fmt::format("Notification {} envoyée : Passage", core::kSystemName),
                                             "Notification Discord impossible : HTTP 400 x",
                                             "Notification Telegram envoyée : Passage"}));
}

TEST(NotifyCheckResponse, StatusBodyCutAndFailure) {
  // 150 letters, 3 multi-byte characters and 40 letters make 193 characters. The cut at 160
  // therefore leaves 7 of the final "z".
  const std::string long_body = std::string(150, 'a') + std::string("é€😀") + std::string(40, 'z');
  struct Case {
    // Holds either a response of any status or the client's failure text, which check_response
    // passes on unchanged.
    core::Result<http::Response> outcome;
    std::optional<std::string> expected;
  };
  // The limit lies at 400: status 399 is still a success, whatever its body. An empty body keeps
  // the blank after the status, as in "HTTP 404 ".
  const std::vector<Case> cases = {
      {http::Response{.status = 200, .body = "ok"}, std::nullopt},
      {http::Response{.status = 204, .body = ""}, std::nullopt},
      {http::Response{.status = 399, .body = "x"}, std::nullopt},
      {http::Response{.status = 400, .body = "{\"message\": \"Bad\"}"}, "HTTP 400 {\"message\": \"Bad\"}"},
      {http::Response{.status = 404, .body = ""}, "HTTP 404 "},
      // 160 characters, not bytes: the multi-byte ones count one each.
      {http::Response{.status = 429, .body = long_body}, "HTTP 429 " + std::string(150, 'a') + "é€😀" + "zzzzzzz"},
      {core::fail("connexion refusée"), "connexion refusée"},
  };
  for (const Case& c : cases) EXPECT_EQ(notify::check_response(c.outcome), c.expected);
}

TEST(NotifyMultipart, BodyByteForByte) {
  // The length is given because the data holds a zero byte, at which a plain literal would stop.
  // The "--" near the end shows that picture data is copied as it is, even where it looks like a
  // delimiter.
  const std::string png("\x89PNG\r\n\x1a\n\0\x01--x", 13);
  // The fields keep their order and the file comes last. The newline inside the caption stays a
  // bare "\n", while the structure around it uses "\r\n".
  EXPECT_EQ(notify::multipart_body("B", {{"chat_id", "42"}, {"caption", "T\nB"}},
                                   notify::FilePart{"photo", "quelmar.png", png}),
            "--B\r\nContent-Disposition: form-data; name=\"chat_id\"\r\n\r\n42\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"caption\"\r\n\r\nT\nB\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"quelmar.png\"\r\n"
            "Content-Type: image/png\r\n\r\n" +
                png + "\r\n--B--\r\n");
  // With no field and no file, the closing delimiter alone remains.
  EXPECT_EQ(notify::multipart_body("B", {}, std::nullopt), "--B--\r\n");

  const std::string boundary = notify::multipart_boundary();
  ASSERT_TRUE(boundary.starts_with("----Quelmar"));
  // "----Quelmar" is 11 characters long, so the rest must be the number.
  const std::string digits = boundary.substr(11);
  EXPECT_GE(digits.size(), 19u);  // nanoseconds since 1970: 19 digits since 2001
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
}

// The services on the loopback HTTPS server, its CA given to the client.
class NotifyServices : public ::testing::Test {
 protected:
  void SetUp() override {
    http::set_loopback_only(true);
    server_ = std::make_unique<HttpServer>(certificates());
    ASSERT_TRUE(server_->running());
    services_.endpoints.ca_file = certificates().ca_file;
    services_.endpoints.discord = server_->url();
    // The older host is played by the same server under a path prefix, so the request path tells
    // the two apart.
    services_.endpoints.discord_legacy = server_->url() + "/legacy";
    services_.endpoints.telegram = server_->url();
    // Bounds the wait when the server does not answer.
    services_.endpoints.timeout = 5s;
    // Replaces the desktop notification with a note in shown_. The lambda keeps a pointer to the
    // fixture, so it must not run once the fixture is gone.
    services_.system = [this](std::string_view title, std::string_view body, std::string_view picture) -> core::Status {
      shown_.push_back(fmt::format("{}|{}|{}", title, body, picture));
      return {};
    };
    dir_ = test_support::make_temp_dir("quelmar-notify");
    picture_ = dir_ + "/best.png";
    // The unnamed stream closes at the end of this statement, so the picture is complete on disk
    // before a test sends it.
    std::ofstream(picture_, std::ios::binary) << png_;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // "123" is the webhook's id and "s3cr3t" its secret token; the masking test looks for these
  // parts in the output.
  std::string hook() const { return server_->url() + "/api/webhooks/123/s3cr3t"; }
  NotificationJob job(NotifyChannels channels, std::optional<std::string> picture = std::nullopt) const {
    return {.title = "Passage ISS", .body = "AOS 12:04 «é»", .picture = std::move(picture), .channels = channels};
  }
  // The boundary of a multipart request, from its content type.
  static std::string boundary_of(const test_support::HttpRequestSeen& seen) {
    const std::string type = seen.header("Content-Type");
    const std::string prefix = "multipart/form-data; boundary=";
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(type.starts_with(prefix + "----Quelmar")) << type;
    return type.substr(prefix.size());
  }

  std::unique_ptr<HttpServer> server_;
  notify::Services services_;
  std::vector<std::string> shown_;
  std::string dir_, picture_;
  // The explicit length of 16 keeps the zero bytes, which would otherwise end the string early.
  const std::string png_ = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
};

TEST_F(NotifyServices, DiscordJsonOrMultipart) {
  server_->answer("/api/webhooks/123/s3cr3t", {.status = 204});
  EXPECT_EQ(notify::send(job({.discord_webhook = hook()}), services_),
            std::vector<std::string>{"Notification Discord envoyée : Passage ISS"});
  ASSERT_EQ(server_->request_count(), 1u);
  auto seen = server_->requests().back();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.header("User-Agent"), "Quelmar");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  // Discord gets the title in bold and the body after an escaped newline; the accented text goes
  // out as plain UTF-8.
  EXPECT_EQ(seen.body, "{\"content\":\"**Passage ISS**\\nAOS 12:04 «é»\"}");

  // With the picture: payload_json and files[0] named quelmar.png.
  EXPECT_EQ(notify::send(job({.discord_webhook = hook()}, picture_), services_).size(), 1u);
  seen = server_->requests().back();
  EXPECT_EQ(seen.header("User-Agent"), "Quelmar");
  // The boundary changes with each request, so the expected body can only be built from the one
  // that was sent.
  const std::string boundary = boundary_of(seen);
  EXPECT_EQ(seen.body,
            notify::multipart_body(boundary, {{"payload_json", "{\"content\":\"**Passage ISS**\\nAOS 12:04 «é»\"}"}},
                                   notify::FilePart{"files[0]", "quelmar.png", png_}));

  // A picture that cannot be read: text only.
  EXPECT_EQ(notify::send(job({.discord_webhook = hook()}, dir_ + "/absente.png"), services_).size(), 1u);
  // The lost picture neither adds a result line nor stops the message.
  EXPECT_EQ(server_->requests().back().header("Content-Type"), "application/json");

  // The older host is accepted too.
  server_->answer("/legacy/api/webhooks/9/x", {.status = 204});
  EXPECT_EQ(notify::send(job({.discord_webhook = server_->url() + "/legacy/api/webhooks/9/x"}), services_),
            std::vector<std::string>{"Notification Discord envoyée : Passage ISS"});
}

TEST_F(NotifyServices, DiscordPrefixRefusedWithoutRequest) {
  // The refusal quotes the configured address and path instead of the address it was given, so it
  // repeats no webhook secret.
  const std::string invalid =
      fmt::format("Notification Discord impossible : adresse de webhook Discord invalide ({}{}…)", server_->url(),
                  notify::kDiscordPath);
  // In turn: a wrong path, a foreign host, leading blanks, and "webhook" without its "s" on the
  // older host. The blanks are refused because send compares the address as it stands; trimming is
  // done earlier, in channels_for_event.
  for (const std::string& address :
       {server_->url() + "/api/other/1", std::string("https://example.org/api/webhooks/1/x"), "  " + hook(),
        server_->url() + "/legacy/api/webhook/1"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(notify::send(job({.discord_webhook = address}), services_), std::vector<std::string>{invalid});
  }
  // A host configured without https:// is never reached, whatever the address.
  HttpServer plain;
  // This server has no certificates, so its address is plain HTTP. The webhook address matches it
  // fully and must be refused all the same.
  services_.endpoints.discord = plain.url();
  plain.answer("/api/webhooks/1/x", {.status = 204});
  const auto lines = notify::send(job({.discord_webhook = plain.url() + "/api/webhooks/1/x"}), services_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Notification Discord impossible : adresse de webhook Discord invalide"))
      << lines[0];
  // The sum is zero only if neither server saw a request.
  EXPECT_EQ(server_->request_count() + plain.request_count(), 0u);
}

TEST_F(NotifyServices, DiscordErrorCutAndMasked) {
  // The answer echoes the address and, further on, the webhook's secret part alone.
  const std::string echo = "{\"message\": \"Unknown Webhook " + hook() + "\", \"path\": \"123/s3cr3t\", \"pad\": \"" +
                           std::string(300, 'p') + "\"}";
  server_->answer("/api/webhooks/123/s3cr3t", {.status = 400, .body = echo});
  const auto lines = notify::send(job({.discord_webhook = hook()}), services_);
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix = "Notification Discord impossible : HTTP 400 ";
  ASSERT_TRUE(lines[0].starts_with(prefix)) << lines[0];
  const std::string shown = lines[0].substr(prefix.size());
  // The expected text is masked first and cut to 160 afterwards, the order send has to follow. It
  // is plain ASCII, so cutting by bytes and by characters comes to the same.
  EXPECT_EQ(shown, ("{\"message\": \"Unknown Webhook <adresse du webhook>\", \"path\": \"<adresse du webhook>\", "
                    "\"pad\": \"" +
                    std::string(300, 'p'))
                       .substr(0, 160));
  EXPECT_EQ(lines[0].find("s3cr3t"), std::string::npos);

  // The token alone, as a field of its own; a query after it is no part of it.
  server_->answer("/api/webhooks/123/s3cr3t", {.status = 401, .body = "{\"token\": \"s3cr3t\", \"id\": \"123\"}"});
  // The second address carries a query; the token to mask ends before the "?". The id on its own
  // is not secret and stays visible.
  for (const std::string& address : {hook(), hook() + "?wait=true"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(notify::send(job({.discord_webhook = address}), services_),
              std::vector<std::string>{
                  "Notification Discord impossible : HTTP 401 {\"token\": \"<adresse du webhook>\", \"id\": \"123\"}"});
  }
}

TEST_F(NotifyServices, TelegramMessageOrPhoto) {
  // The token is part of the request path, right after "/bot", and its colon is sent as it is.
  server_->answer("/botT0K:abc/sendMessage", {.body = "{\"ok\":true}"});
  server_->answer("/botT0K:abc/sendPhoto", {.body = "{\"ok\":true}"});
  const NotifyChannels telegram{.telegram = std::pair{std::string("T0K:abc"), std::string("-1001")}};
  EXPECT_EQ(notify::send(job(telegram), services_),
            std::vector<std::string>{"Notification Telegram envoyée : Passage ISS"});
  auto seen = server_->requests().back();
  EXPECT_EQ(seen.path, "/botT0K:abc/sendMessage");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  // The "Quelmar" agent is set for Discord only.
  EXPECT_NE(seen.header("User-Agent"), "Quelmar");
  EXPECT_EQ(seen.body, "{\"chat_id\":\"-1001\",\"text\":\"Passage ISS\\nAOS 12:04 «é»\"}");

  EXPECT_EQ(notify::send(job(telegram, picture_), services_).size(), 1u);
  seen = server_->requests().back();
  EXPECT_EQ(seen.path, "/botT0K:abc/sendPhoto");
  // With a picture, the message text becomes the caption, with the same title and body as in
  // sendMessage.
  EXPECT_EQ(seen.body,
            notify::multipart_body(boundary_of(seen), {{"chat_id", "-1001"}, {"caption", "Passage ISS\nAOS 12:04 «é»"}},
                                   notify::FilePart{"photo", "quelmar.png", png_}));

  // Unreadable picture: sendMessage.
  EXPECT_EQ(notify::send(job(telegram, dir_ + "/absente.png"), services_).size(), 1u);
  EXPECT_EQ(server_->requests().back().path, "/botT0K:abc/sendMessage");
}

TEST_F(NotifyServices, TelegramTokenCheckedAndMasked) {
  // The token goes into the path of the address. A slash, "?" or "#" would change which path is
  // asked for, and blanks do not belong in an address, so each of these is refused.
  for (const std::string token : {"12/34", "12?x", "a#b", "a b", "a\tb", "a\nb"}) {
    SCOPED_TRACE(token);
    const auto lines = notify::send(job({.telegram = std::pair{token, std::string("42")}}), services_);
    EXPECT_EQ(lines, std::vector<std::string>{"Notification Telegram impossible : jeton du bot Telegram invalide"});
  }
  EXPECT_EQ(server_->request_count(), 0u);

  // The answer echoes the token: masked, also where the cut at 160 characters falls inside it.
  const std::string token = "777:SECRET";
  const auto telegram = NotifyChannels{.telegram = std::pair{token, std::string("42")}};
  server_->answer("/bot777:SECRET/sendMessage",
                  {.status = 401, .body = "{\"description\":\"Unauthorized bot 777:SECRET\"}"});
  EXPECT_EQ(notify::send(job(telegram), services_),
            std::vector<std::string>{
                "Notification Telegram impossible : HTTP 401 {\"description\":\"Unauthorized bot <jeton>\"}"});
  // 155 dots and the 10 characters of the token make 165. Masking first gives 155 plus the 7 of
  // "<jeton>", and the cut at 160 leaves "<jeto". Cutting first would show the first 5 characters
  // of the token.
  server_->answer("/bot777:SECRET/sendMessage", {.status = 401, .body = std::string(155, '.') + token});
  EXPECT_EQ(notify::send(job(telegram), services_),
            std::vector<std::string>{"Notification Telegram impossible : HTTP 401 " + std::string(155, '.') + "<jeto"});
}

TEST_F(NotifyServices, EveryChannelInOrderAndFailuresApart) {
  server_->answer("/api/webhooks/123/s3cr3t", {.status = 500, .body = "panne"});
  server_->answer("/botT/sendPhoto", {.body = "{}"});
  // Takes the place of the fixture's fake: it notes the picture's path and then fails, to show
  // that the other channels are still tried.
  services_.system = [this](std::string_view, std::string_view, std::string_view picture) -> core::Status {
    shown_.emplace_back(picture);
    return core::fail("Service de notifications indisponible (test)");
  };
  // The lines come in the order system, Discord, Telegram, whatever the order of the results, and
  // the two failures do not hold back the Telegram photo.
  const auto lines = notify::send(
      job({.discord_webhook = hook(), .telegram = std::pair{std::string("T"), std::string("1")}, .toast = true},
          picture_),
      services_);
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          fmt::format("Notification {} impossible : Service de notifications indisponible (test)", core::kSystemName),
          "Notification Discord impossible : HTTP 500 panne", "Notification Telegram envoyée : Passage ISS"}));
  // The system channel gets the picture's path, also when it cannot be read.
  notify::send(job({.toast = true}, dir_ + "/absente.png"), services_);
  EXPECT_EQ(shown_, (std::vector<std::string>{picture_, dir_ + "/absente.png"}));
  // No channel: no line.
  EXPECT_TRUE(notify::send(job({}), services_).empty());
}

TEST_F(NotifyServices, TransportFailureIsTheClientsText) {
  // Nothing listens on a port that was just found free, so the connection itself fails.
  services_.endpoints.telegram = fmt::format("https://127.0.0.1:{}", test_support::free_tcp_port());
  const auto lines = notify::send(job({.telegram = std::pair{std::string("T"), std::string("1")}}), services_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Notification Telegram impossible : ")) << lines[0];
  // No response arrived, so the line must not mention an HTTP status.
  EXPECT_EQ(lines[0].find("HTTP"), std::string::npos) << lines[0];
}

TEST_F(NotifyServices, WorkerSendsInOrderAndEndsWithItsSender) {
  server_->answer("/botT/sendMessage", {.body = "{}"});
  // The worker takes jobs from the first end and returns its result lines through the second.
  auto [jobs, results] = notify::spawn_worker(services_);
  ASSERT_TRUE(jobs.send(job({.toast = true})));
  ASSERT_TRUE(jobs.send(job({.telegram = std::pair{std::string("T"), std::string("1")}})));
  std::vector<std::string> lines;
  while (lines.size() < 2) {
    // Waits at most 10 s for each line, so a stuck worker fails the test instead of blocking it.
    auto [status, line] = results.recv_timeout(10s);
    ASSERT_EQ(status, core::RecvStatus::Value);
    lines.push_back(*line);
  }
  // The lines follow the order in which the jobs were sent, though one needs the network and the
  // other does not.
  EXPECT_EQ(lines, (std::vector<std::string>{fmt::format("Notification {} envoyée : Passage ISS", core::kSystemName),
                                             "Notification Telegram envoyée : Passage ISS"}));
  jobs = {};  // the last sender: the worker ends and drops its result sender
  // Disconnected, not a timeout: the worker has let go of its end, and no result line was left in
  // the queue.
  EXPECT_EQ(results.recv_timeout(10s).first, core::RecvStatus::Disconnected);
}

}  // namespace
