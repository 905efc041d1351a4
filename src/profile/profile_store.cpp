/*
 * Loads and saves the station profile while its credentials go through the protected storage.
 * Loading starts from the stored text or the default station and then fills the empty credentials;
 * saving hands the credentials to the storage and then produces the text. The vault remembers
 * which lookups failed, so the same vault must serve the load and the later saves: a fresh one
 * would take an empty field for an erased one and remove its entry.
 */
#include "profile/profile_store.hpp"

#include <algorithm>

#include "profile/station_json.hpp"
#include "profile/station_value.hpp"
#include "profile/station_write.hpp"

namespace station {

// Both vault methods walk this list in order, which also sets the order of the reported problems.
const std::array<std::string_view, 10> kCredentialPaths = {"discord_webhook",        "telegram_token",
                                                           "callbook.qrz_password",  "callbook.hamqth_password",
                                                           "logbooks.eqsl_password", "logbooks.clublog_password",
                                                           "logbooks.clublog_api",   "logbooks.wavelog_key",
                                                           "logbooks.qrz_key",       "logbooks.lotw_password"};

namespace {

// A template so that the const and the plain overload of credential_field share one list; auto&
// takes over the constness of s.
template <class S>
auto& field_of_path(S& s, std::string_view path) {
  if (path == "discord_webhook") return s.discord_webhook;
  if (path == "telegram_token") return s.telegram_token;
  if (path == "callbook.qrz_password") return s.callbook.qrz_password;
  if (path == "callbook.hamqth_password") return s.callbook.hamqth_password;
  if (path == "logbooks.eqsl_password") return s.logbooks.eqsl_password;
  if (path == "logbooks.clublog_password") return s.logbooks.clublog_password;
  if (path == "logbooks.clublog_api") return s.logbooks.clublog_api;
  if (path == "logbooks.wavelog_key") return s.logbooks.wavelog_key;
  if (path == "logbooks.qrz_key") return s.logbooks.qrz_key;
  // Reached by whatever matched nothing above, not only by its own path. A new entry in
  // kCredentialPaths therefore needs its own line here, or it would read and overwrite the LoTW
  // password.
  return s.logbooks.lotw_password;
}

}  // namespace

std::string& credential_field(Station& s, std::string_view path) { return field_of_path(s, path); }
const std::string& credential_field(const Station& s, std::string_view path) { return field_of_path(s, path); }

std::vector<std::string> CredentialVault::load_into(Station& s) {
  std::vector<std::string> problems;
  for (std::string_view path : kCredentialPaths) {
    std::string& field = credential_field(s, path);
    // A value that came with the profile text wins over the stored one and reaches the storage at
    // the next save.
    if (!field.empty()) continue;
    auto kept = store_.lookup(path);
    if (!kept) {
      unknown_.insert(std::string(path));
      problems.push_back("Lecture de " + std::string(path) + " : " + kept.error());
      continue;
    }
    // A lookup that works makes the path known again even when it finds no entry, so an empty
    // field may remove the entry at the next save.
    unknown_.erase(std::string(path));
    // The outer level tells whether the lookup worked, the inner one whether an entry exists;
    // without an entry the field stays empty.
    if (*kept) field = std::move(**kept);
  }
  return problems;
}

std::vector<std::string> CredentialVault::store_from(const Station& s) {
  // Failures grouped by reason: one journal line names every path that met it.
  std::vector<std::pair<std::string, std::string>> failures;  // reason, paths
  for (std::string_view path : kCredentialPaths) {
    const std::string& value = credential_field(s, path);
    // Starts as success, so an empty field whose path is in unknown_ is neither stored, removed
    // nor reported.
    core::Status st;
    if (!value.empty()) {
      st = store_.store(path, value);
      // The entry now holds a value given here, so clearing the field later may remove it.
      if (st) unknown_.erase(std::string(path));
    } else if (unknown_.find(path) == unknown_.end()) {
      st = store_.remove(path);
    }
    if (st) continue;
    // Two paths that fail with the reason "locked" end up in one line: "Sauvegarde :
    // telegram_token, logbooks.qrz_key : locked".
    auto same = std::find_if(failures.begin(), failures.end(), [&](const auto& f) { return f.first == st.error(); });
    if (same == failures.end())
      failures.emplace_back(st.error(), std::string(path));
    else
      same->second += ", " + std::string(path);
  }
  std::vector<std::string> problems;
  for (const auto& [reason, paths] : failures) problems.push_back("Sauvegarde : " + paths + " : " + reason);
  return problems;
}

LoadedProfile load_profile(std::optional<std::string_view> stored_text, CredentialVault& vault) {
  LoadedProfile loaded;
  // Having no stored text is a normal first start: readable stays true and the station keeps its
  // defaults.
  if (!stored_text) {
    loaded.status = "Station à configurer";
  } else if (auto read = read_station_json(*stored_text)) {
    loaded.station = std::move(*read);
    loaded.status = "Profil chargé";
  } else {
    loaded.readable = false;
    loaded.status = "Profil illisible : " + read.error();
  }
  // Also for a default or unreadable profile: otherwise the next save would erase what is kept.
  loaded.problems = vault.load_into(loaded.station);
  return loaded;
}

core::Result<Station> copy_for_armed_pass(const Station& in_use, const HeldPassFields& held) {
  auto copy = station_from_value(station_to_value(in_use));
  if (!copy) return core::fail("Sauvegarde : " + copy.error());
  // Set on the copy only, so the profile in use keeps the values the running pass needs.
  copy->satellite_id = held.satellite_id;
  copy->doppler_nominal = held.doppler_nominal;
  copy->doppler_auto = held.doppler_auto;
  copy->pass_record = held.pass_record;
  return copy;
}

core::Result<SavedProfile> save_profile(const Station& in_use, const std::optional<HeldPassFields>& held,
                                        CredentialVault& vault) {
  SavedProfile saved;
  if (held) {
    auto copy = copy_for_armed_pass(in_use, *held);
    if (!copy) return core::fail(std::move(copy.error()));
    // Comes after the copy has succeeded, so a failed copy leaves the protected storage untouched.
    saved.problems = vault.store_from(*copy);
    saved.text = station_json(*copy);
  } else {
    saved.problems = vault.store_from(in_use);
    saved.text = station_json(in_use);
  }
  return saved;
}

}  // namespace station
