/*
 * Links the program to the tracker over loopback UDP, with JSON objects ended by a line feed:
 * spots and QSOs go out, and callbook lookups go out and wait for one reply. It also finds and
 * starts the tracker's executable. TrackerLink carries the shared state: the status text, the
 * callsigns already spotted and the receiver of a pending file choice. When no executable is
 * found, launch_tracker opens a picker on its own thread; poll_exe_choice must then be called
 * regularly to collect the answer, store the path and launch again.
 */
#include "logging/tracker_link.hpp"

#include <map>
#include <system_error>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"
#include "core/thread.hpp"
#include "logging/adif.hpp"
#include "platform/file_dialog.hpp"
#include "platform/net.hpp"
#include "platform/process.hpp"

namespace tracker_link {

namespace fs = std::filesystem;

namespace {

std::string upper_trimmed(std::string_view text) { return text_case::to_upper(core::trim(text)); }

net::SocketAddress loopback(std::uint16_t port) { return {net::ipv4_loopback(), port}; }

using Value = std::variant<std::string, std::uint64_t>;

// The members in byte order of their names (std::map's order), compact, then a line feed.
std::string serialise(const std::map<std::string, Value>& members) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    // The opening brace makes the size 1, so a larger size means that a member has already been
    // written and a comma is due.
    if (out.size() > 1) out += ',';
    core::json::append_string(out, name);
    out += ':';
    if (const auto* text = std::get_if<std::string>(&value))
      core::json::append_string(out, *text);
    else
      core::json::append_unsigned(out, std::get<std::uint64_t>(value));
  }
  out += "}\n";
  return out;
}

void send_to_tracker(TrackerLink& link, std::uint16_t port, const std::string& bytes, std::string sent_text) {
  if (auto sent = send_datagram(port, bytes); !sent)
    link.status = fmt::format("Tracker : envoi impossible ({})", sent.error());
  else
    link.status = std::move(sent_text);
}

bool is_file(const fs::path& path) {
  // The error_code overload does not throw: a missing or unreadable path simply counts as no file.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

std::string build_message(std::string_view type, std::string_view callsign, std::uint64_t hz,
                          const station::Station& station,
                          const std::vector<std::pair<std::string, std::string>>& extras, core::TimePoint at) {
  std::map<std::string, Value> members{
      {"type", std::string(type)},
      {"dx_call", upper_trimmed(callsign)},
      {"mode", std::string("SSTV")},
      {"band", std::string(logbook::adif_band(hz))},
      {"freq_hz", hz},
      {"program", std::string(kProgramId)},
      {"my_call", upper_trimmed(station.callsign)},
      {"time_utc", core::format_iso_utc(at)},
  };
  // Extras are written last, so one bearing the name of a base member replaces it. Empty ones are
  // left out, so outside a pass the message has no "satellite" member at all.
  for (const auto& [name, value] : extras)
    if (!value.empty()) members[name] = value;
  return serialise(members);
}

core::Status send_datagram(std::uint16_t port, std::string_view bytes) {
  // Port 0 lets the system pick a free source port. With UDP, success means that the datagram was
  // handed over, not that a program received it.
  auto sock = net::UdpSocket::bind(loopback(0));
  if (!sock) return core::fail(sock.error());
  return sock->send_to(loopback(port), bytes);
}

// Tests the port by trying to bind it: a failure for whatever reason counts as "in use", and the
// answer holds only for that moment.
bool port_in_use(std::uint16_t port) { return !net::UdpSocket::bind({net::IpAddress{}, port}); }

void send_spot(TrackerLink& link, const station::Station& station, std::string_view callsign, std::uint64_t hz,
               std::string_view satellite) {
  // Normalised before the lookup, so " ab1c " and "AB1C" count as the same call and give one spot.
  std::string call = upper_trimmed(callsign);
  if (!station.tracker_enabled || call.empty() || link.sent_calls.contains(call)) return;
  link.sent_calls.insert(call);  // before sending: a failed spot is not tried again this run
  const auto bytes = build_message("spot", call, hz, station, {{"satellite", std::string(satellite)}});
  send_to_tracker(link, station.tracker_port, bytes, fmt::format("Tracker : spot {} envoyé", call));
}

bool send_qso(TrackerLink& link, const station::Station& station, std::string_view callsign, std::uint64_t hz,
              std::string_view rst_sent, std::string_view dx_name, std::string_view satellite) {
  const auto bytes = build_message(
      "qso", callsign, hz, station,
      {{"rst_sent", std::string(rst_sent)}, {"dx_name", std::string(dx_name)}, {"satellite", std::string(satellite)}});
  if (auto sent = send_datagram(station.tracker_port, bytes); !sent) {
    link.status = fmt::format("Tracker : envoi impossible ({})", sent.error());
    return false;
  }
  // A sent datagram does not prove that anyone listens, so the port is tested to choose the
  // wording. The result is true in both cases, as it reports the send alone.
  if (!port_in_use(station.tracker_port))
    link.status = "Tracker : QSO envoyé, mais aucun Tracker n’est ouvert (bouton Tracker Morvo)";
  else
    link.status = fmt::format("Tracker : QSO {} envoyé", upper_trimmed(callsign));
  return true;
}

std::vector<fs::path> candidate_paths(const station::Station& station, const std::optional<fs::path>& program_folder) {
  std::vector<fs::path> out;
  // Blanks are trimmed before the quotes, so a path pasted as "C:\T\a.exe" with its quotes loses
  // them. A text of quotes alone ends up empty and adds no candidate.
  std::string_view chosen = core::trim(station.tracker_path);
  while (!chosen.empty() && chosen.front() == '"') chosen.remove_prefix(1);
  while (!chosen.empty() && chosen.back() == '"') chosen.remove_suffix(1);
  if (!chosen.empty()) out.emplace_back(chosen);
  // These come after the operator's own path, which therefore wins when both exist. Nothing is
  // checked on disk here; launch_tracker takes the first that is a regular file.
  if (program_folder) {
    const fs::path& f = *program_folder;
    out.push_back(f / kTrackerName / kExecutableName);
    out.push_back(f / kExecutableName);
    out.push_back(f / ".." / "tracker" / "dist" / kTrackerName / kExecutableName);
  }
  return out;
}

std::vector<std::string> launch_arguments(const fs::path& file) {
  if (file.extension() == ".py") return {"python3", file.string()};
  return {file.string()};
}

void launch_tracker(TrackerLink& link, station::Station& station) {
  // A port already held is taken as a running tracker, which prevents a second instance from being
  // started.
  if (port_in_use(station.tracker_port)) {
    link.status = "Tracker déjà ouvert (Lumivox, Ferrodesk ou Tracker Morvo) : Quelmar lui envoie ses spots.";
    return;
  }
  std::optional<fs::path> found;
  for (const auto& candidate : candidate_paths(station, link.program_folder))
    if (is_file(candidate)) {
      found = candidate;
      break;
    }
  if (!found) {
    link.status = fmt::format("Tracker Morvo introuvable : choisir « {} ».", kExecutableName);
    auto [tx, rx] = core::make_channel<ExeChoice>();
    // The receiver is stored before the thread starts, and dropped again if the start fails, so
    // that poll_exe_choice does not wait for an answer that cannot come.
    link.picker = std::move(rx);
    if (auto started = core::spawn_detached([tx = std::move(tx)]() mutable { pick_exe_thread(std::move(tx)); });
        !started) {
      link.picker.reset();
      link.status = fmt::format("Tracker impossible à lancer : {}", started.error());
    }
    return;
  }
  // Absolute, so that the start neither searches PATH for a bare name nor reads it from the new folder.
  std::error_code ec;
  fs::path file = fs::absolute(*found, ec);
  // If the absolute form cannot be computed, the path is used as it was found.
  if (ec) file = *found;
  if (auto started = process::start(launch_arguments(file), file.parent_path()); !started)
    link.status = fmt::format("Tracker impossible à lancer : {}", started.error());
  else
    link.status = fmt::format("Ouverture du Tracker : {}", found->string());
}

// Runs on its own thread because the dialog blocks until the operator answers. The send's result
// is ignored, as the receiver may be gone by then.
void pick_exe_thread(core::Sender<ExeChoice> sender) {
  auto choice = file_dialog::open_file(fmt::format("Où est {} ?", kExecutableName));
  (void)sender.send(std::move(choice));
}

void poll_exe_choice(TrackerLink& link, station::Station& station) {
  if (!link.picker) return;
  auto message = link.picker->try_recv();
  if (!message) return;
  // Cleared before launch_tracker runs, because that call may install a new picker when the chosen
  // file is unusable; clearing it afterwards would discard the new one.
  link.picker.reset();
  if (!*message) {
    link.status = fmt::format("Choix du Tracker impossible : {}", message->error());
    return;
  }
  if (!**message) return;  // cancelled
  // Three layers are unwrapped: the received message, the dialog's success and the chosen path.
  // Once stored, the path is the first candidate that launch_tracker tries.
  station.tracker_path = (***message).string();
  launch_tracker(link, station);
}

// The reply port travels in the message, so the tracker knows where to answer; the request
// identifier lets read_reply recognise its own answer.
std::string build_lookup(std::string_view base, std::uint16_t reply_port, std::string_view request_id) {
  return serialise({{"call", std::string(base)},
                    {"program", std::string(kProgramId)},
                    {"reply_host", std::string("127.0.0.1")},
                    {"reply_port", std::uint64_t{reply_port}},
                    {"request_id", std::string(request_id)},
                    {"type", std::string("callbook_lookup")}});
}

callbook::CallbookAnswer read_reply(std::string_view datagram, std::string_view request_id) {
  nlohmann::json reply;
  try {
    reply = nlohmann::json::parse(datagram);
  } catch (const nlohmann::json::exception& e) {
    // The parser's message can quote bytes of the datagram, which may not be valid UTF-8, hence
    // the cleaning before it is shown.
    return callbook::Failure{core::sanitize_utf8(fmt::format("JSON illisible : {}", e.what()))};
  }
  const auto exact = [&reply](std::string_view name, std::string_view expected) {
    if (!reply.is_object()) return false;
    const auto it = reply.find(name);
    return it != reply.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
  };
  // Valid JSON that is not an object, such as [1], or that carries another identifier, is no
  // answer rather than a failure.
  if (!exact("type", "callbook_result") || !exact("request_id", request_id)) return callbook::NoAnswer{};
  callsign::CallbookResult r;
  r.name = callbook::json_field(reply, "name");
  r.qth = callbook::json_field(reply, "qth");
  r.grid = callbook::json_field(reply, "grid");
  // "locator" is consulted only when "grid" is missing, blank or not a string, which json_field
  // reports alike as an empty string.
  if (r.grid.empty()) r.grid = callbook::json_field(reply, "locator");
  r.grid = text_case::to_upper(r.grid);
  r.country = callbook::json_field(reply, "country");
  const std::string source = callbook::json_field(reply, "source");
  r.source = fmt::format("Tracker · {}", source.empty() ? kDefaultSource : std::string_view(source));
  return callbook::answer_if_any(std::move(r));
}

callbook::LookupSetup lookup_setup(http::ServiceEndpoints endpoints) {
  return {.endpoints = std::move(endpoints),
          .tracker = [](const std::string& base, std::uint16_t port) { return callbook::query_tracker(base, port); }};
}

}  // namespace tracker_link

namespace callbook {

std::string json_field(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return {};
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(core::trim(it->get_ref<const std::string&>()));
}

CallbookAnswer query_tracker(const std::string& base, std::uint16_t port, std::chrono::milliseconds wait) {
  // Without this test, a lookup with no tracker running would hold the caller until the timeout.
  if (!tracker_link::port_in_use(port)) return NoAnswer{};
  auto sock = net::UdpSocket::bind({net::ipv4_loopback(), 0});
  if (!sock) return Failure{sock.error()};
  if (auto timed = sock->set_read_timeout(wait); !timed) return Failure{timed.error()};
  // The callsign plus the time in milliseconds tells successive lookups of the same call apart.
  const std::string request_id = fmt::format("{}-{}", base, core::unix_millis(core::now()));
  const auto reply_port = sock->local_port();
  if (!reply_port) return Failure{reply_port.error()};
  if (auto sent =
          sock->send_to({net::ipv4_loopback(), port}, tracker_link::build_lookup(base, *reply_port, request_id));
      !sent)
    return Failure{sent.error()};
  // One datagram is read, blocking the calling thread for up to `wait`; if it does not match the
  // request, the lookup ends with no answer.
  auto datagram = sock->receive(tracker_link::kMaxDatagram);
  if (!datagram) return Failure{datagram.error()};
  return tracker_link::read_reply(*datagram, request_id);
}

}  // namespace callbook
