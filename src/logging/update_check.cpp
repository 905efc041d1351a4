/*
 * Asks the release API over HTTP for the latest release and the download counts, and turns the
 * answers into status text and an announcement. start_check opens a channel and gives its sending
 * end to a detached thread; check_thread fetches, parses and compares there, and poll_result reads
 * the messages on the caller's side and updates the UpdateCheck. The thread works on a copy of the
 * endpoints and never touches that shared state. An engaged `results` marks a running check:
 * poll_result clears it once the sender is gone and the queue is drained, so without polling no
 * second check can start.
 */
#include "logging/update_check.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/thread.hpp"
#include "platform/desktop.hpp"

namespace update_check {

namespace {

using json = nlohmann::ordered_json;

// A missing or non-text value counts as empty.
std::string text_of(const json& v, const char* key) {
  if (!v.is_object()) return {};
  const auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return {};
  return std::string(core::trim(it->get_ref<const std::string&>()));
}

// The test subtracts because an unsigned sum would wrap round before it could be compared. With b
// = 10, an a above max - 10 gives max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string api_address(const http::ServiceEndpoints& endpoints, std::string_view path) {
  return fmt::format("{}/repos/{}{}", endpoints.releases, kRepository, path);
}

}  // namespace

// While a check is unfinished this changes nothing, `manual` included: a manual request made
// during an automatic check leaves that check's failure silent.
void start_check(UpdateCheck& state, bool manual) {
  if (state.results) return;
  state.manual = manual;
  if (manual) state.status = "Vérification…";
  auto [tx, rx] = core::make_channel<UpdateMessage>();
  state.results = std::move(rx);
  auto started = core::spawn_detached([tx = std::move(tx), endpoints = state.endpoints]() mutable {
    check_thread(std::move(tx), std::move(endpoints));
  });
  // Without a thread the sender is gone with the job: the next poll ends the check, a manual one
  // saying so.
  if (!started && manual) state.status = fmt::format("Vérification impossible : {}", started.error());
}

// A reply without a usable tag ends as UpToDate, like one whose version is not newer; Error is
// sent when fetch_json itself fails.
void check_thread(core::Sender<UpdateMessage> sender, http::ServiceEndpoints endpoints) {
  if (auto latest = fetch_json(api_address(endpoints, "/releases/latest"), endpoints); !latest) {
    (void)sender.send(Error{latest.error()});
  } else if (auto release = parse_release(*latest); release && is_newer(release->tag, kRunningVersion)) {
    (void)sender.send(NewRelease{std::move(*release)});
  } else {
    (void)sender.send(UpToDate{});
  }
  // Runs whatever the outcome above, so the totals can still arrive when the first request failed.
  auto list = fetch_json(api_address(endpoints, "/releases?per_page=100"), endpoints);
  (void)sender.send(Downloads{list ? core::Result<Totals>(release_totals(*list))
                                   : core::Result<Totals>(core::fail(std::move(list.error())))});
}

core::Result<json> fetch_json(const std::string& address, const http::ServiceEndpoints& endpoints) {
  http::Request request;
  request.url = address;
  request.headers = {{"Accept", std::string(kAccept)}, {"User-Agent", std::string(kUserAgent)}};
  request.timeout = kTimeout;
  auto answer = http::send(request, endpoints);
  if (!answer) return core::fail(std::move(answer.error()));
  if (answer->status >= 400) return core::fail(fmt::format("HTTP {}", answer->status));
  // Tested before parsing, so that a body cut short is reported as too long and not as invalid
  // JSON.
  if (answer->truncated) return core::fail("réponse trop longue");
  return read_json(answer->body);
}

core::Result<json> read_json(std::string_view body) {
  json value = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return core::fail("réponse illisible (JSON invalide)");
  return value;
}

std::optional<ReleaseInfo> parse_release(const json& v) {
  ReleaseInfo release;
  release.tag = text_of(v, "tag_name");
  if (release.tag.empty()) return std::nullopt;
  // Static and named so that both branches of the choice below are lvalues: `assets` then refers
  // to the parsed list without copying it.
  static const json kNoAssets = json::array();
  const auto assets_it = v.find("assets");
  const json& assets = assets_it != v.end() && assets_it->is_array() ? *assets_it : kNoAssets;
  // Two passes make the kind of file outweigh its place in the list: with "tool.zip" before
  // "Tool-Setup.exe", the first pass picks the .exe. The second pass runs when no setup program is
  // found.
  release.asset = pick_asset(assets, is_setup_exe);
  if (!release.asset) release.asset = pick_asset(assets, is_exe_or_zip);
  release.name = text_of(v, "name");
  if (release.name.empty()) release.name = release.tag;
  release.body = text_of(v, "body");
  release.html_url = text_of(v, "html_url");
  return release;
}

bool is_setup_exe(std::string_view lower) {
  return lower.find("setup") != std::string_view::npos && lower.ends_with(".exe");
}
bool is_exe_or_zip(std::string_view lower) { return lower.ends_with(".exe") || lower.ends_with(".zip"); }

// The first match in list order wins. The test sees the name in lower case, while the returned
// asset keeps the original spelling for display.
std::optional<ReleaseAsset> pick_asset(const json& assets, bool (*test)(std::string_view)) {
  if (!assets.is_array()) return std::nullopt;
  for (const json& asset : assets) {
    if (!asset.is_object()) continue;
    const auto name = asset.find("name");
    const auto url = asset.find("browser_download_url");
    if (name == asset.end() || url == asset.end() || !name->is_string() || !url->is_string()) continue;
    if (!test(core::to_lower_ascii(name->get_ref<const std::string&>()))) continue;
    return ReleaseAsset{name->get<std::string>(), url->get<std::string>()};
  }
  return std::nullopt;
}

// The second number is the length of the list, so a release without assets counts as a publication
// and adds no downloads.
Totals release_totals(const json& v) {
  if (!v.is_array()) return {0, 0};
  std::uint64_t total = 0;
  for (const json& release : v) {
    if (!release.is_object()) continue;
    const auto assets = release.find("assets");
    if (assets != release.end() && assets->is_array()) total = saturating_add(total, sum_download_counts(*assets));
  }
  return {total, v.size()};
}

std::uint64_t sum_download_counts(const json& assets) {
  std::uint64_t total = 0;
  if (!assets.is_array()) return 0;
  for (const json& asset : assets) {
    if (!asset.is_object()) continue;
    const auto count = asset.find("download_count");
    if (count == asset.end()) continue;
    // The parser stores non-negative integers as unsigned, but a value built in code may be
    // signed; the second branch takes those. Negative, fractional and text counts add nothing.
    if (count->is_number_unsigned())
      total = saturating_add(total, count->get<std::uint64_t>());
    else if (count->is_number_integer() && count->get<std::int64_t>() >= 0)
      total = saturating_add(total, static_cast<std::uint64_t>(count->get<std::int64_t>()));
  }
  return total;
}

// Each run of digits becomes one number and whatever lies between runs just separates them:
// "v0.47.0" gives 0, 47, 0 and "1.2-rc3" gives 1, 2, 3. Text without digits gives an empty list.
std::vector<std::uint64_t> parse_version(std::string_view text) {
  text = core::trim(text);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  std::vector<std::uint64_t> numbers;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data() + start, text.data() + i, n);
    if (ec == std::errc() && end == text.data() + i) numbers.push_back(n);  // a piece too long is dropped
  }
  return numbers;
}

// The shorter list is padded with zeros, so "0.47" equals "0.47.0" and is not newer, while "v0.48"
// becomes 0, 48, 0 and beats 0, 47, 0. Numbers are compared as numbers, so 0.100 is above 0.47.
bool is_newer(std::string_view remote, std::string_view running) {
  std::vector<std::uint64_t> a = parse_version(remote);
  std::vector<std::uint64_t> b = parse_version(running);
  if (a.empty()) return false;
  const std::size_t n = std::max(a.size(), b.size());
  a.resize(n, 0);
  b.resize(n, 0);
  // True when the running version sorts strictly before the remote one, hence b comes first.
  return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

std::optional<ReleaseInfo> poll_result(UpdateCheck& state) {
  if (!state.results) return std::nullopt;
  std::optional<ReleaseInfo> announce;
  while (auto message = state.results->try_recv()) {
    if (auto* downloads = std::get_if<Downloads>(&*message)) {
      // A failed count leaves the earlier totals on display.
      if (downloads->totals) state.download_totals = *downloads->totals;
    } else if (auto* error = std::get_if<Error>(&*message)) {
      // An automatic check that fails clears the status instead of showing the error.
      state.status = state.manual ? fmt::format("Vérification impossible : {}", error->text) : std::string();
    } else if (std::holds_alternative<UpToDate>(*message)) {
      state.status = fmt::format("Quelmar {} est à jour", kRunningVersion);
    } else if (auto* found = std::get_if<NewRelease>(&*message)) {
      state.status = fmt::format("Nouvelle version {} disponible", found->release.tag);
      // Equality covers every field, so the same tag with edited notes is announced again. An
      // identical release leaves `dismissed` alone, and an announcement already put off stays
      // hidden.
      if (state.announced == found->release) {
        state.announced = std::move(found->release);
      } else {
        state.dismissed = false;
        // Copied first, because the move on the next line empties the message's release.
        state.announced = found->release;
        announce = std::move(found->release);
      }
    }
  }
  // The order matters: once the sender is gone the queue can no longer grow, so the size read
  // afterwards is final. A message that slipped in after the loop keeps the channel for the next
  // poll.
  if (state.results->is_disconnected() && state.results->size() == 0) state.results.reset();
  return announce;
}

std::string downloads_line(const std::optional<Totals>& totals) {
  if (!totals) return "📥 Téléchargements : —";
  // French keeps the singular for 0 and 1: "1 publication", "2 publications".
  return fmt::format("📥 Téléchargements : {} (toutes versions, {} publication{})", totals->first, totals->second,
                     totals->second >= 2 ? "s" : "");
}

std::string release_notes(std::string_view body) {
  std::vector<std::string> kept;
  for (const std::string_view line : core::split(body, '\n')) {
    if (core::trim(line).empty()) continue;
    kept.emplace_back(line);
    // Stops at the fourth kept line; blank lines were skipped before and do not count towards it.
    if (kept.size() == 4) break;
  }
  return core::take_chars(core::join(kept, "\n"), 320);
}

std::string repository_page() { return fmt::format("{}/{}", kReleasePageHost, kRepository); }

std::string releases_note() {
  return fmt::format("Versions publiées sur {} ; rien n’est téléchargé sans votre clic.", repository_page());
}

// The result tells whether the opener started, not whether a page was shown.
bool open_https(std::string_view address) {
  // A web address only: one with a blank or a control character is never taken for a local path.
  if (!address.starts_with("https://") || !desktop::is_web_address(address)) return false;
  return desktop::open(address).has_value();
}

}  // namespace update_check
