// Loading and saving the stored profile ("station-v1"), with its credentials kept in the
// per-user protected storage and the copy made while an armed pass holds four fields aside.
//
//   auto opened = secret_store::open();            // journal opened.notice when it is not empty
//   station::CredentialVault vault(*opened.store);  // the store must outlive the vault
//   auto loaded = station::load_profile(text_or_nullopt, vault);   // loaded.status → status line
//   ...
//   auto saved = station::save_profile(app_station, held_if_armed_pass, vault);
//   // error: journal it, store nothing; else store saved->text and journal saved->problems
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/secret_store.hpp"
#include "profile/station.hpp"

namespace station {

// Key paths of the ten credential fields, as named in the protected storage.
extern const std::array<std::string_view, 10> kCredentialPaths;
// The field of `station` stored under one of kCredentialPaths.
std::string& credential_field(Station& station, std::string_view path);
const std::string& credential_field(const Station& station, std::string_view path);

// Moves the credentials between a profile and the protected storage.
class CredentialVault {
 public:
  explicit CredentialVault(secret_store::SecretStore& store) : store_(store) {}

  // Every empty credential field takes the value kept under its path; a non-empty one stays as read.
  // Returns one line per failure (paths and reasons only, never a value).
  std::vector<std::string> load_into(Station& station);
  // A non-empty field is kept under its path, an empty one removes the entry, except for an entry
  // that could not be looked up at load: an empty field there means "not known", not "erased".
  std::vector<std::string> store_from(const Station& station);

  secret_store::SecretStore& store() { return store_; }

 private:
  secret_store::SecretStore& store_;
  std::set<std::string, std::less<>> unknown_;
};

struct LoadedProfile {
  Station station;
  // "Profil chargé", "Station à configurer", or "Profil illisible : " and the reader's text.
  std::string status;
  bool readable = true;
  std::vector<std::string> problems;  // protected storage failures
};

// The profile of a start: the stored text when there is one and it reads, else the default;
// credentials are loaded from the protected storage in every case.
LoadedProfile load_profile(std::optional<std::string_view> stored_text, CredentialVault& vault);

// The user's own values of the fields an armed pass replaces while it runs.
struct HeldPassFields {
  std::uint64_t satellite_id = 25544;
  std::uint64_t doppler_nominal = 437550000;
  bool doppler_auto = false;
  bool pass_record = false;
};

// An independent copy of the profile in use through the value tree, with the held fields put back.
// Errors are "Sauvegarde : " and the reason.
core::Result<Station> copy_for_armed_pass(const Station& in_use, const HeldPassFields& held);

struct SavedProfile {
  std::string text;                   // to store under "station-v1"
  std::vector<std::string> problems;  // "Sauvegarde : …" lines for the journal
};

// The text to store: the profile in use, or during an armed pass its copy with the held fields.
// Credentials go to the protected storage. A failed copy is an error ("Sauvegarde : …") and
// nothing should be stored; a storage failure still gives the text, with the problem listed.
core::Result<SavedProfile> save_profile(const Station& in_use, const std::optional<HeldPassFields>& held,
                                        CredentialVault& vault);

}  // namespace station
