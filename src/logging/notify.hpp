// Notifications outside the window: the desktop's own notification, a Discord webhook message and a
// Telegram bot message. One worker thread, alive as long as the program, sends every job and answers
// with one result line per channel.
//
//   auto [jobs, results] = notify::spawn_worker();
//   jobs.send({.title = "Passage ISS", .body = "AOS 12:04", .channels = notify::channels_for_event(station, 255)});
//   while (auto line = results.try_recv()) journal.push(*line);   // "Notification Discord envoyée : …"
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "platform/http.hpp"
#include "profile/station.hpp"

namespace notify {

// Where one job goes.
struct NotifyChannels {
  std::optional<std::string> discord_webhook{};                   // trimmed address
  std::optional<std::pair<std::string, std::string>> telegram{};  // trimmed bot token, chat id
  bool toast = false;                                             // the desktop notification
};

struct NotificationJob {
  std::string title{};
  std::string body{};
  std::optional<std::string> picture{};  // path of a PNG file
  NotifyChannels channels{};
};

// Channel names of the result lines, in channel order; the first is the system's own.
inline constexpr std::size_t kSystemChannel = 0;
inline constexpr std::size_t kDiscordChannel = 1;
inline constexpr std::size_t kTelegramChannel = 2;
inline constexpr std::uint8_t kEveryChannel = 255;
std::string_view channel_name(std::size_t channel);

inline constexpr std::string_view kDiscordPath = "/api/webhooks/";
// Replaces the webhook address (and its secret part) in Discord error texts.
inline constexpr std::string_view kWebhookMask = "<adresse du webhook>";
inline constexpr std::string_view kTokenMask = "<jeton>";
inline constexpr std::string_view kFileName = "quelmar.png";

// Selector: 0 system, 1 Discord, 2 Telegram, 255 every enabled channel.
NotifyChannels channels_for_event(const station::Station& station, std::uint8_t selector);

// Queues the test job of one channel (0, 1 or 2) with that channel switched on, or says why it cannot:
// "{} : renseigner les identifiants d’abord.".
std::optional<std::string> send_test(core::Sender<NotificationJob>& jobs, const station::Station& station,
                                     std::uint8_t selector);

// "Notification {} envoyée : {}" (channel, title) or "Notification {} impossible : {}" (channel, error).
void push_result(std::vector<std::string>& results, std::size_t channel, std::string_view title,
                 const std::optional<std::string>& error);

// No error for an answer below 400; "HTTP {} {}" with the status and the first 160 characters of the
// body for an error status; the client's text for a failure without answer.
std::optional<std::string> check_response(const core::Result<http::Response>& outcome);

// "----Quelmar{}" with the current time in nanoseconds since 1970.
std::string multipart_boundary();
struct FilePart {
  std::string name;
  std::string file_name;
  std::string bytes;
};
// The form-data body: the text parts, the file part (as image/png), the closing boundary; CR LF lines.
std::string multipart_body(std::string_view boundary, const std::vector<std::pair<std::string, std::string>>& texts,
                           const std::optional<FilePart>& file);

// How the channels are reached: the service hosts, and the system channel (the desktop's
// notification service unless a test puts its own in).
struct Services {
  http::ServiceEndpoints endpoints{};
  std::function<core::Status(std::string_view title, std::string_view body, std::string_view picture)> system{};
};

// Sends one job; one result line per selected channel, in channel order.
std::vector<std::string> send(const NotificationJob& job, const Services& services = {});

// The thread body: one job after the other until the job channel closes.
void worker_loop(core::Receiver<NotificationJob> jobs, core::Sender<std::string> results, Services services);
// Starts the worker on a thread of its own, never joined; it ends with the last job sender.
std::pair<core::Sender<NotificationJob>, core::Receiver<std::string>> spawn_worker(Services services = {});

}  // namespace notify
