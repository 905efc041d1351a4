/*
 * Delivers notifications to the desktop, a Discord webhook and a Telegram bot from a background
 * worker. The caller first reduces a station's settings to the channels that apply, then queues a
 * job holding its own copy of the credentials. The worker takes jobs one at a time, tries each
 * chosen channel in turn and sends back one line of text per attempt. Web failures pass through a
 * masking step before they become such a line, so webhook addresses and bot tokens are replaced in
 * it.
 */
#include "logging/notify.hpp"

#include <array>
#include <chrono>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/system.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "platform/desktop_notify.hpp"

namespace notify {

namespace {

using namespace std::chrono_literals;

constexpr auto kTimeout = 20s;
constexpr std::size_t kBodyChars = 160;

std::string trimmed(std::string_view text) { return std::string(core::trim(text)); }

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // An empty pattern is found at every position, so without this return the loop would not end.
  // Callers rely on it: the Discord token may be empty when passed as a mask.
  if (what.empty()) return;
  // The search resumes after the inserted text, so a replacement that contains the pattern is not
  // replaced again.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

std::string json_text(const nlohmann::ordered_json& value) {
  // Compact output. With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler
  // would throw on it.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// No path and an unopenable file both give nothing, and the message then goes out as text only. An
// empty file still counts as a picture, with zero bytes.
std::optional<std::string> read_picture(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

http::RawBody multipart(const std::vector<std::pair<std::string, std::string>>& texts, std::string_view file_part,
                        const std::string& bytes) {
  // The same boundary must appear in the content type and in the body, so it is generated once and
  // used for both.
  const std::string boundary = multipart_boundary();
  return {fmt::format("multipart/form-data; boundary={}", boundary),
          multipart_body(boundary, texts, FilePart{std::string(file_part), std::string(kFileName), bytes})};
}

// The secrets leave the answer before its cut to 160 characters, so no piece of one is left at the cut.
std::optional<std::string> masked_outcome(core::Result<http::Response> outcome,
                                          const std::vector<std::pair<std::string, std::string_view>>& masks) {
  const auto mask = [&](std::string& text) {
    for (const auto& [secret, with] : masks) replace_all(text, secret, with);
  };
  // The body is masked before check_response shortens it; the finished text is masked again
  // because a transport failure has no body and brings its own message.
  if (outcome) mask(outcome->body);
  auto error = check_response(outcome);
  if (error) mask(*error);
  return error;
}

// Takes an unsigned char so that bytes of 0x80 and above do not turn negative and pass for control
// characters.
bool blank_or_control(unsigned char c) { return c <= 0x20 || c == 0x7F; }

std::optional<std::string> send_discord(const std::string& webhook, const NotificationJob& job,
                                        const std::optional<std::string>& picture, const Services& services) {
  const auto& ep = services.endpoints;
  const auto accepted = [&](const std::string& host) {
    // The webhook must begin with a configured host that uses https, followed by the webhook path.
    // This keeps the message and the secret in the address from going to another host.
    return host.starts_with("https://") && webhook.starts_with(host + std::string(kDiscordPath));
  };
  if (!accepted(ep.discord) && !accepted(ep.discord_legacy))
    return fmt::format("adresse de webhook Discord invalide ({}{}…)", ep.discord, kDiscordPath);

  nlohmann::ordered_json payload;
  payload["content"] = fmt::format("**{}**\n{}", job.title, job.body);
  http::Request request;
  request.method = http::Method::Post;
  request.url = webhook;
  request.headers = {{"User-Agent", "Quelmar"}};
  request.timeout = kTimeout;
  if (picture)
    request.body = multipart({{"payload_json", json_text(payload)}}, "files[0]", *picture);
  else
    request.body = http::json_body(json_text(payload));

  // The webhook's id and token follow the path: an answer that echoes only them, or the token
  // alone, is masked too.
  const std::string secret_part = webhook.substr(webhook.find(kDiscordPath) + kDiscordPath.size());
  std::string token;
  // For "123/abc?x=1" the slash is at 3 and the "?" at 7, so 7 - 3 - 1 = 3 characters are taken:
  // "abc". When no delimiter follows, the count becomes huge and substr stops at the end of the
  // string.
  if (const auto slash = secret_part.find('/'); slash != std::string::npos)
    token = secret_part.substr(slash + 1, secret_part.find_first_of("/?#", slash + 1) - slash - 1);
  // The masks run in this order, longest first. Replacing the token first would break up the full
  // address, which would then no longer match and would leave the webhook's id readable.
  return masked_outcome(http::send(request, ep),
                        {{webhook, kWebhookMask}, {secret_part, kWebhookMask}, {token, kWebhookMask}});
}

std::optional<std::string> send_telegram(const std::string& token, const std::string& chat, const NotificationJob& job,
                                         const std::optional<std::string>& picture, const Services& services) {
  for (const unsigned char c : token)
    if (c == '/' || c == '?' || c == '#' || blank_or_control(c)) return "jeton du bot Telegram invalide";
  const std::string text = fmt::format("{}\n{}", job.title, job.body);
  http::Request request;
  request.method = http::Method::Post;
  request.timeout = kTimeout;
  if (picture) {
    request.url = fmt::format("{}/bot{}/sendPhoto", services.endpoints.telegram, token);
    // A photo carries its text as the caption of the same request, so title and body still arrive
    // as one message.
    request.body = multipart({{"chat_id", chat}, {"caption", text}}, "photo", *picture);
  } else {
    request.url = fmt::format("{}/bot{}/sendMessage", services.endpoints.telegram, token);
    nlohmann::ordered_json payload;
    payload["chat_id"] = chat;
    payload["text"] = text;
    request.body = http::json_body(json_text(payload));
  }
  return masked_outcome(http::send(request, services.endpoints), {{token, kTokenMask}});
}

}  // namespace

std::string_view channel_name(std::size_t channel) {
  switch (channel) {
    case kSystemChannel: return core::kSystemName;
    case kDiscordChannel: return "Discord";
    default: return "Telegram";
  }
}

// A channel is included when its switch is on, the selector names it or means all of them, and its
// credentials are not blank; Telegram needs both token and chat. The strings are trimmed copies,
// so later edits to the station do not affect a queued job.
NotifyChannels channels_for_event(const station::Station& station, std::uint8_t selector) {
  const std::string webhook = trimmed(station.discord_webhook);
  std::string token = trimmed(station.telegram_token);
  std::string chat = trimmed(station.telegram_chat);
  const auto selected = [selector](std::uint8_t channel) { return selector == channel || selector == kEveryChannel; };
  NotifyChannels channels;
  channels.toast = station.notify_toast && selected(0);
  if (station.notify_discord && !webhook.empty() && selected(1)) channels.discord_webhook = webhook;
  if (station.notify_telegram && selected(2) && !token.empty() && !chat.empty())
    channels.telegram = std::pair{std::move(token), std::move(chat)};
  return channels;
}

std::optional<std::string> send_test(core::Sender<NotificationJob>& jobs, const station::Station& station,
                                     std::uint8_t selector) {
  // Starts from a default station with all three switches on and copies only the credentials, so a
  // channel can be tried before the user has enabled it.
  station::Station test = station::default_station();
  test.discord_webhook = station.discord_webhook;
  test.telegram_token = station.telegram_token;
  test.telegram_chat = station.telegram_chat;
  test.notify_toast = test.notify_discord = test.notify_telegram = true;
  NotifyChannels channels = channels_for_event(test, selector);
  // The desktop channel needs no credentials, so this is reached only when the selector names a
  // web channel that is not filled in, or no known channel.
  if (!channels.toast && !channels.discord_webhook && !channels.telegram)
    return fmt::format("{} : renseigner les identifiants d’abord.", channel_name(selector));

  std::string body = fmt::format("Message d’essai de Quelmar {}.", station.callsign);
  // With an empty callsign the text ends in "Quelmar ."; this removes the stray blank.
  replace_all(body, " .", ".");
  (void)jobs.send(
      {.title = "Quelmar : test de notification", .body = std::move(body), .channels = std::move(channels)});
  // Returning nothing means the job was handed to the queue, not that it was delivered. The result
  // comes later as a line from the worker.
  return std::nullopt;
}

void push_result(std::vector<std::string>& results, std::size_t channel, std::string_view title,
                 const std::optional<std::string>& error) {
  if (error)
    results.push_back(fmt::format("Notification {} impossible : {}", channel_name(channel), *error));
  else
    results.push_back(fmt::format("Notification {} envoyée : {}", channel_name(channel), title));
}

std::optional<std::string> check_response(const core::Result<http::Response>& outcome) {
  if (!outcome) return outcome.error();
  // Any status below 400 counts as delivered. Above that, the body is made valid UTF-8 before it
  // is cut by characters.
  if (outcome->status < 400) return std::nullopt;
  return fmt::format("HTTP {} {}", outcome->status, core::take_chars(core::sanitize_utf8(outcome->body), kBodyChars));
}

std::string multipart_boundary() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  // The time in nanoseconds makes the boundary differ from one request to the next; a clock set
  // before 1970 gives 0 instead of a minus sign.
  return fmt::format("----Quelmar{}", ns.count() < 0 ? 0 : static_cast<std::uint64_t>(ns.count()));
}

std::string multipart_body(std::string_view boundary, const std::vector<std::pair<std::string, std::string>>& texts,
                           const std::optional<FilePart>& file) {
  std::string out;
  // Each part is a delimiter line, its headers, an empty line and the content, with CRLF
  // throughout as multipart requires. The last delimiter carries two extra dashes to close the
  // body.
  for (const auto& [name, value] : texts)
    out += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", boundary, name, value);
  if (file) {
    out += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\n", boundary, file->name,
                       file->file_name);
    out += "Content-Type: image/png\r\n\r\n";
    out += file->bytes;
    out += "\r\n";
  }
  out += fmt::format("--{}--\r\n", boundary);
  return out;
}

std::vector<std::string> send(const NotificationJob& job, const Services& services) {
  // The file is read once and the bytes shared by both web channels, while the desktop
  // notification receives the path.
  const std::optional<std::string> picture = read_picture(job.picture);
  std::vector<std::string> results;
  const auto& channels = job.channels;
  if (channels.toast) {
    const std::string path = job.picture.value_or(std::string());
    const auto shown =
        services.system ? services.system(job.title, job.body, path) : desktop_notify::show(job.title, job.body, path);
    // A failure is recorded as a line and the next channel is still tried.
    push_result(results, kSystemChannel, job.title, shown ? std::nullopt : std::optional<std::string>(shown.error()));
  }
  if (channels.discord_webhook)
    push_result(results, kDiscordChannel, job.title, send_discord(*channels.discord_webhook, job, picture, services));
  if (channels.telegram)
    push_result(results, kTelegramChannel, job.title,
                send_telegram(channels.telegram->first, channels.telegram->second, job, picture, services));
  return results;
}

void worker_loop(core::Receiver<NotificationJob> jobs, core::Sender<std::string> results, Services services) {
  // Jobs are handled strictly one after another, so a slow service delays those behind it, up to
  // 20 s per web request. The loop ends when recv gives no job, and a result nobody takes is
  // ignored.
  while (auto job = jobs.recv())
    for (auto& line : send(*job, services)) (void)results.send(std::move(line));
}

std::pair<core::Sender<NotificationJob>, core::Receiver<std::string>> spawn_worker(Services services) {
  auto [job_tx, job_rx] = core::make_channel<NotificationJob>();
  auto [result_tx, result_rx] = core::make_channel<std::string>();
  // When no thread can start, the receiver goes with the job and every later job is dropped.
  (void)core::spawn_detached(
      [jobs = std::move(job_rx), results = std::move(result_tx), services = std::move(services)]() mutable {
        // The lambda is mutable so that its captures can be moved on; the worker loop then owns
        // both channel ends and the services for the life of the thread.
        worker_loop(std::move(jobs), std::move(results), std::move(services));
      });
  return {std::move(job_tx), std::move(result_rx)};
}

}  // namespace notify
