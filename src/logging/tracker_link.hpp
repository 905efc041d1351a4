// The link with the tracker program on this computer: compact JSON datagrams over local UDP on
// `Station.tracker_port` ("spot" for each callsign heard, "qso" for each logged contact, and the
// "callbook_lookup" / "callbook_result" exchange that makes the tracker the first callbook source),
// and the start of the tracker program from the window.
//
//   tracker_link::TrackerLink link{.program_folder = executable_folder()};
//   tracker_link::send_spot(link, station, " q1abc ", 145'800'000, "ISS");  // once per callsign and run
//   tracker_link::launch_tracker(link, station);  // or asks where it is, in a file dialog
//   ... once per frame: tracker_link::poll_exe_choice(link, station);
//   // link.status: "Tracker : spot Q1ABC envoyé", "Ouverture du Tracker : …"
//
// Every message is one JSON object, compact, its members in byte order of their names, followed by
// a line feed: {"band":"2m","dx_call":"Q1ABC","freq_hz":145800000,"mode":"SSTV",...,"type":"spot"}
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "logging/callbook.hpp"
#include "profile/station.hpp"

namespace tracker_link {

inline constexpr std::string_view kTrackerName = "Tracker Morvo";  // also the name of its folder
#ifdef _WIN32
inline constexpr std::string_view kExecutableName = "Tracker Morvo.exe";
#else
inline constexpr std::string_view kExecutableName = "Tracker Morvo";
#endif
inline constexpr std::string_view kProgramId = "Quelmar";
inline constexpr std::string_view kDefaultSource = "Callbook Morvo";
// How long a callbook question waits for the tracker's reply.
inline constexpr std::chrono::milliseconds kReplyWait{14000};
inline constexpr std::size_t kMaxDatagram = 65535;

// What the file dialog sends back: a chosen path, nothing (cancelled), or why it could not open.
using ExeChoice = core::Result<std::optional<std::filesystem::path>>;

// Owned by the application, used on the GUI thread only.
struct TrackerLink {
  std::optional<core::Receiver<ExeChoice>> picker;  // while the dialog asking for the program is open
  std::string status;                               // the last result text
  std::set<std::string> sent_calls;                 // upper-case callsigns spotted during this run
  // The running program's folder, where the tracker is looked for beside it; none when unknown.
  std::optional<std::filesystem::path> program_folder;
};

// A "spot" once per callsign and run while `tracker_enabled` is on; `status` set when it sends.
void send_spot(TrackerLink& link, const station::Station& station, std::string_view callsign, std::uint64_t hz,
               std::string_view satellite);
// A "qso" whatever `tracker_enabled` says; `status` tells whether a tracker holds the port. False
// when the datagram could not be sent.
bool send_qso(TrackerLink& link, const station::Station& station, std::string_view callsign, std::uint64_t hz,
              std::string_view rst_sent, std::string_view dx_name, std::string_view satellite);

// Starts the tracker program unless one holds the port: the chosen path, then the places beside
// the running program; when none is a file, asks for it in a file dialog on a thread of its own.
void launch_tracker(TrackerLink& link, station::Station& station);
// Once per frame: the dialog's answer, when it has come, is stored in `tracker_path` and launched.
void poll_exe_choice(TrackerLink& link, station::Station& station);
// The body of the dialog's thread.
void pick_exe_thread(core::Sender<ExeChoice> sender);

// The places looked at for the program, in order (a blank chosen path gives no place).
std::vector<std::filesystem::path> candidate_paths(const station::Station& station,
                                                   const std::optional<std::filesystem::path>& program_folder);
// The argument vector that starts the program at `file`: "python3" and the file for a ".py".
std::vector<std::string> launch_arguments(const std::filesystem::path& file);

// The datagram of a "spot" or "qso"; extras with an empty value are left out.
std::string build_message(std::string_view type, std::string_view callsign, std::uint64_t hz,
                          const station::Station& station,
                          const std::vector<std::pair<std::string, std::string>>& extras,
                          core::TimePoint at = core::now());
// One datagram from an ephemeral port of 127.0.0.1 to `port` of 127.0.0.1.
core::Status send_datagram(std::uint16_t port, std::string_view bytes);
// True when 0.0.0.0 at `port` cannot be bound: a tracker is taken to hold it.
bool port_in_use(std::uint16_t port);

// The "callbook_lookup" datagram.
std::string build_lookup(std::string_view base, std::uint16_t reply_port, std::string_view request_id);
// What a reply datagram answers to the request `request_id`: an error when it is not JSON, no
// answer when its type or id differ or it holds nothing but a source.
callbook::CallbookAnswer read_reply(std::string_view datagram, std::string_view request_id);

// The callbook setup of the program: the web sources' endpoints and the tracker asked first.
callbook::LookupSetup lookup_setup(http::ServiceEndpoints endpoints = {});

}  // namespace tracker_link

namespace callbook {

// The tracker's answer about `base`: no answer (and nothing sent) when no tracker holds the port.
CallbookAnswer query_tracker(const std::string& base, std::uint16_t port,
                             std::chrono::milliseconds wait = tracker_link::kReplyWait);

// The member's text, trimmed, when it is a JSON string; else empty.
std::string json_field(const nlohmann::json& object, std::string_view name);

}  // namespace callbook
