// Whether a newer release than the running one has been published, asked of the code-hosting
// service's release API on a thread of its own; the GUI thread reads the answer once per frame.
// Nothing is ever downloaded: the announcement only opens https:// addresses in the browser.
//
//   update_check::start_check(app.update_check, /*manual=*/false);
//   if (auto release = update_check::poll_result(app.update_check)) journal.push(release->name);
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "platform/http.hpp"

namespace update_check {

inline constexpr std::string_view kRunningVersion = "0.47.0";
inline constexpr std::string_view kRepository = "Morvo/Quelmar";
inline constexpr std::string_view kAccept = "application/vnd.github+json";
inline constexpr std::string_view kUserAgent = "Quelmar-UpdateCheck";
inline constexpr std::chrono::seconds kTimeout{12};
// Where the releases are shown to people (the settings' note).
inline constexpr std::string_view kReleasePageHost = "https://github.com";

struct ReleaseAsset {
  std::string name;
  std::string browser_download_url;
  bool operator==(const ReleaseAsset&) const = default;
};

struct ReleaseInfo {
  std::string tag;  // never empty
  std::string name;
  std::string body;
  std::string html_url;
  std::optional<ReleaseAsset> asset;
  bool operator==(const ReleaseInfo&) const = default;
};

// (total downloads, number of releases)
using Totals = std::pair<std::uint64_t, std::uint64_t>;

struct Error {
  std::string text;
};
struct UpToDate {};
struct NewRelease {
  ReleaseInfo release;
};
struct Downloads {
  core::Result<Totals> totals;
};
using UpdateMessage = std::variant<Error, UpToDate, NewRelease, Downloads>;

struct UpdateCheck {
  std::optional<Totals> download_totals;
  // Present while a check runs or its messages are still to be read.
  std::optional<core::Receiver<UpdateMessage>> results;
  std::string status;
  std::optional<ReleaseInfo> announced;
  bool dismissed = false;
  bool manual = false;
  // Where the release API is (tests put their server in).
  http::ServiceEndpoints endpoints;
};

// Starts a check unless one runs; a manual one says "Vérification…" meanwhile.
void start_check(UpdateCheck& state, bool manual);
// Sends the release result, then the download totals.
void check_thread(core::Sender<UpdateMessage> sender, http::ServiceEndpoints endpoints);

// The answer's body as JSON; "réponse illisible (JSON invalide)" when it is not.
core::Result<nlohmann::ordered_json> read_json(std::string_view body);
core::Result<nlohmann::ordered_json> fetch_json(const std::string& address, const http::ServiceEndpoints& endpoints);
std::optional<ReleaseInfo> parse_release(const nlohmann::ordered_json& v);

bool is_setup_exe(std::string_view lower_name);
bool is_exe_or_zip(std::string_view lower_name);
std::optional<ReleaseAsset> pick_asset(const nlohmann::ordered_json& assets, bool (*test)(std::string_view));

Totals release_totals(const nlohmann::ordered_json& v);
std::uint64_t sum_download_counts(const nlohmann::ordered_json& assets);

std::vector<std::uint64_t> parse_version(std::string_view text);
bool is_newer(std::string_view remote, std::string_view running);

// Reads every waiting message; the release to announce now, when a new one came.
std::optional<ReleaseInfo> poll_result(UpdateCheck& state);

// "📥 Téléchargements : …" with the totals, or "—" without.
std::string downloads_line(const std::optional<Totals>& totals);
// The first four non-blank lines of the notes, cut after 320 characters.
std::string release_notes(std::string_view body);
// "Versions publiées sur …/Morvo/Quelmar ; rien n’est téléchargé sans votre clic."
std::string releases_note();
// The repository's page on the code-hosting service.
std::string repository_page();
// Only https:// addresses are opened; true when the opener was started.
bool open_https(std::string_view address);

}  // namespace update_check
