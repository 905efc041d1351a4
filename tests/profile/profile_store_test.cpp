/*
 * Follows the ten credentials of a profile on their way between three places: the Station in
 * memory, the saved text and the secret store. save_profile writes them to the store through a
 * CredentialVault and leaves them blank in the text; load_profile reads the text and fills the
 * blanks from the store. The vault also carries knowledge from a load to the next save, since an
 * empty field may mean either "cleared by the user" or "never read". The tests therefore pay
 * attention to which vault, old or new, takes each step.
 */
#include "profile/profile_store.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "profile/changed_station.hpp"
#include "profile/keyring_session.hpp"
#include "profile/station_json.hpp"
#include "profile/station_write.hpp"

namespace {

using station::Station;

// A store whose lookups or writes can be made to fail, as a Secret Service that stops answering.
class FlakyStore final : public secret_store::SecretStore {
 public:
  // While set, lookup() fails before it reaches inner, so the entries are hidden but not lost.
  bool fail_lookup = false;
  // Covers store() and remove() alike; a refused call leaves inner unchanged.
  bool fail_write = false;
  // Public so that a test can seed entries without passing through the two switches.
  secret_store::MemoryStore inner;

  core::Result<std::optional<std::string>> lookup(std::string_view key) override {
    if (fail_lookup) return core::fail("Trousseau : service absent");
    return inner.lookup(key);
  }
  core::Status store(std::string_view key, std::string_view value) override {
    if (fail_write) return core::fail("Trousseau : refusé");
    return inner.store(key, value);
  }
  core::Status remove(std::string_view key) override {
    if (fail_write) return core::fail("Trousseau : refusé");
    return inner.remove(key);
  }
  // Claims persistence like a real service, though the entries live only in memory.
  bool persistent() const override { return true; }
};

// Reads an entry straight from the store, past the vault; nullopt means there is none. Use it only
// while lookups succeed, because it takes the value without looking at the error.
std::optional<std::string> kept(secret_store::SecretStore& store, std::string_view path) {
  return store.lookup(path).value();
}

TEST(ProfileStore, CredentialsGoToTheStoreAndComeBack) {
  secret_store::MemoryStore store;
  station::CredentialVault vault(store);
  const Station changed = test_profile::changed_station();
  auto saved = station::save_profile(changed, std::nullopt, vault);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->problems.empty());
  // One entry for each credential, as changed_station() leaves none of them empty.
  EXPECT_EQ(store.size(), 10u);
  EXPECT_EQ(kept(store, "telegram_token"), "123456:ABC-def");
  EXPECT_EQ(kept(store, "callbook.hamqth_password"), "hp");
  EXPECT_EQ(kept(store, "logbooks.lotw_password"), "lp");
  EXPECT_EQ(saved->text.find("123456:ABC-def"), std::string::npos);

  // A new vault knows nothing of the save above, so the values can only come from the store.
  station::CredentialVault fresh(store);
  auto loaded = station::load_profile(saved->text, fresh);
  EXPECT_EQ(loaded.status, "Profil chargé");
  EXPECT_TRUE(loaded.problems.empty());
  EXPECT_EQ(loaded.station, changed);

  // Emptying a field removes its entry at the next save.
  Station edited = loaded.station;
  // fresh has read both entries, so an empty field now means the user cleared it.
  edited.telegram_token.clear();
  edited.logbooks.qrz_key.clear();
  ASSERT_TRUE(station::save_profile(edited, std::nullopt, fresh));
  EXPECT_EQ(kept(store, "telegram_token"), std::nullopt);
  EXPECT_EQ(kept(store, "logbooks.qrz_key"), std::nullopt);
  // Ten entries less the two just removed.
  EXPECT_EQ(store.size(), 8u);
}

// Three starts that yield a default profile: no text at all, broken JSON, and a value of the wrong
// type. In each case the credentials still come from the store, and the save that follows must
// write them back instead of erasing them.
TEST(ProfileStore, StartsFromDefaultOrUnreadableKeepTheStoredCredentials) {
  struct Case {
    std::optional<std::string> text;
    std::string status;
  };
  const Case cases[] = {
      {std::nullopt, "Station à configurer"},
      {std::string("{"), "Profil illisible : EOF while parsing an object at line 1 column 1"},
      {std::string(R"({"monitor_volume":null})"),
       "Profil illisible : invalid type: null, expected f32 at line 1 column 22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    secret_store::MemoryStore store;
    ASSERT_TRUE(store.store("discord_webhook", "https://discord.invalid/hook"));
    ASSERT_TRUE(store.store("callbook.qrz_password", "secret"));
    station::CredentialVault vault(store);
    auto loaded = c.text ? station::load_profile(*c.text, vault) : station::load_profile(std::nullopt, vault);
    EXPECT_EQ(loaded.status, c.status);
    // Having no profile yet counts as readable; only a status that begins with "Profil illisible"
    // does not.
    EXPECT_EQ(loaded.readable, c.status.rfind("Profil illisible", 0) != 0);
    EXPECT_EQ(loaded.station.discord_webhook, "https://discord.invalid/hook");
    EXPECT_EQ(loaded.station.callbook.qrz_password, "secret");
    EXPECT_TRUE(loaded.station.callbook.auto_lookup);  // otherwise the default profile
    ASSERT_TRUE(station::save_profile(loaded.station, std::nullopt, vault));
    EXPECT_EQ(kept(store, "discord_webhook"), "https://discord.invalid/hook");
    EXPECT_EQ(kept(store, "callbook.qrz_password"), "secret");
  }
}

TEST(ProfileStore, ClearTextInAStoredProfileMovesToTheStore) {
  secret_store::MemoryStore store;
  // An older value under the same key, to show that the text wins when both exist.
  ASSERT_TRUE(store.store("telegram_token", "old"));
  station::CredentialVault vault(store);
  auto loaded = station::load_profile(R"({"telegram_token":"typed-in-clear"})", vault);
  EXPECT_EQ(loaded.station.telegram_token, "typed-in-clear");  // a non-empty text is kept as read
  auto saved = station::save_profile(loaded.station, std::nullopt, vault);
  ASSERT_TRUE(saved);
  EXPECT_EQ(kept(store, "telegram_token"), "typed-in-clear");
  // The key stays in the saved text with an empty value; only the credential has moved.
  EXPECT_NE(saved->text.find(R"("telegram_token":"")"), std::string::npos);
}

TEST(ProfileStore, UnansweredLookupNeverErasesAtTheNextSave) {
  FlakyStore store;
  ASSERT_TRUE(store.inner.store("logbooks.clublog_password", "cp"));
  station::CredentialVault vault(store);
  // Raised for the load alone: the vault must remember the failure after the service answers
  // again.
  store.fail_lookup = true;
  auto loaded = station::load_profile(std::nullopt, vault);
  // One problem for each credential, in a fixed order: discord_webhook is 0 and
  // logbooks.clublog_password is 5.
  ASSERT_EQ(loaded.problems.size(), 10u);
  EXPECT_EQ(loaded.problems[5], "Lecture de logbooks.clublog_password : Trousseau : service absent");
  store.fail_lookup = false;
  // The password is empty in this station only because its lookup failed, so the save has to leave
  // "cp" in the store.
  auto saved = station::save_profile(loaded.station, std::nullopt, vault);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->problems.empty());
  EXPECT_EQ(kept(store, "logbooks.clublog_password"), "cp");
  // Once the user types a value it is stored, and emptying it afterwards removes it.
  loaded.station.logbooks.clublog_password = "new";
  ASSERT_TRUE(station::save_profile(loaded.station, std::nullopt, vault));
  EXPECT_EQ(kept(store, "logbooks.clublog_password"), "new");
  loaded.station.logbooks.clublog_password.clear();
  // The vault has stored "new" itself by now, so this time an empty field is a real deletion.
  ASSERT_TRUE(station::save_profile(loaded.station, std::nullopt, vault));
  EXPECT_EQ(kept(store, "logbooks.clublog_password"), std::nullopt);
}

TEST(ProfileStore, FailedStorageIsReportedWithoutTheValue) {
  FlakyStore store;
  station::CredentialVault vault(store);
  store.fail_write = true;
  Station s;
  s.telegram_token = "123456:ABC-def";
  auto saved = station::save_profile(s, std::nullopt, vault);
  ASSERT_TRUE(saved);  // the rest of the profile is still saved
  // One line names all ten credentials and gives their common reason once, although only
  // telegram_token has a value here.
  ASSERT_EQ(saved->problems.size(), 1u);
  EXPECT_EQ(saved->problems.front(),
            "Sauvegarde : discord_webhook, telegram_token, callbook.qrz_password, callbook.hamqth_password, "
            "logbooks.eqsl_password, logbooks.clublog_password, logbooks.clublog_api, logbooks.wavelog_key, "
            "logbooks.qrz_key, logbooks.lotw_password : Trousseau : refusé");
  for (const std::string& p : saved->problems) EXPECT_EQ(p.find("123456"), std::string::npos);
  // A refused write must not make the save fall back to clear text in the profile.
  EXPECT_EQ(saved->text.find("123456"), std::string::npos);
}

// While an armed pass runs, the profile in use holds the satellite and settings of the pass. A
// save made then must write the user's own four values, passed in as held, and take the rest from
// the profile in use: 57166 is in use, 25544 is saved.
TEST(ProfileStore, ArmedPassSaveStoresTheUsersOwnValues) {
  secret_store::MemoryStore store;
  station::CredentialVault vault(store);
  Station in_use = test_profile::changed_station();
  in_use.satellite_id = 57166;
  in_use.doppler_nominal = 137900000;
  in_use.doppler_auto = true;
  in_use.pass_record = true;
  in_use.sstv_rx_gain_db = std::numeric_limits<float>::quiet_NaN();  // once made every such save fail
  const Station before = in_use;
  const station::HeldPassFields held{25544, 437550000, false, false};
  auto saved = station::save_profile(in_use, held, vault);
  ASSERT_TRUE(saved) << saved.error();
  auto stored = station::load_profile(saved->text, vault);
  ASSERT_EQ(stored.status, "Profil chargé");
  // Fields are compared one at a time because in_use holds a NaN, which is unequal even to itself.
  EXPECT_EQ(stored.station.satellite_id, 25544u);
  EXPECT_EQ(stored.station.doppler_nominal, 437550000u);
  EXPECT_FALSE(stored.station.doppler_auto);
  EXPECT_FALSE(stored.station.pass_record);
  // The NaN was saved as this field's default, 0.
  EXPECT_EQ(stored.station.sstv_rx_gain_db, 0.0f);
  EXPECT_EQ(stored.station.telegram_token, "123456:ABC-def");
  EXPECT_EQ(stored.station.orbital_data, in_use.orbital_data);
  EXPECT_EQ(in_use.satellite_id, before.satellite_id);  // the profile in use is untouched
  EXPECT_EQ(in_use.doppler_auto, before.doppler_auto);

  auto copy = station::copy_for_armed_pass(in_use, held);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->satellite_id, 25544u);
  // Fields outside held are copied from the profile in use.
  EXPECT_EQ(copy->callsign, in_use.callsign);
}

TEST(ProfileStore, SecretServiceKeepsTheCredentialsOutOfTheText) {
  if (!test_support::KeyringSession::tools_present()) GTEST_SKIP() << "gnome-keyring or dbus tools missing";
  test_support::KeyringSession session;
  ASSERT_TRUE(session.start()) << session.error();
  secret_store::Opened opened = secret_store::open();
  ASSERT_TRUE(opened.notice.empty()) << opened.notice;
  // The vault works on the store it is given, not on a copy, so opened has to outlive it.
  station::CredentialVault vault(*opened.store);

  const Station changed = test_profile::changed_station();
  auto saved = station::save_profile(changed, std::nullopt, vault);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->problems.empty());
  // Read by a separate program, which shows that the entry really reached the keyring.
  const auto found = session.secret_tool_lookup("telegram_token");
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, "123456:ABC-def");
  EXPECT_EQ(session.secret_tool_lookup("logbooks.wavelog_key").out, "wk");
  EXPECT_EQ(saved->text.find("123456:ABC-def"), std::string::npos);
  EXPECT_NE(saved->text.find(R"("telegram_token":"")"), std::string::npos);

  // The next start, with a new client, gets them back.
  secret_store::SecretServiceStore next_run;
  station::CredentialVault next_vault(next_run);
  auto loaded = station::load_profile(saved->text, next_vault);
  EXPECT_TRUE(loaded.problems.empty());
  EXPECT_EQ(loaded.station, changed);
}

}  // namespace
