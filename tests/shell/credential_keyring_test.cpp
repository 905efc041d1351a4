// Imported callbook passwords saved with the profile go to the Secret Service (gnome-keyring on a
// private session bus), and the stored state holds empty texts in their place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/http.hpp"
#include "platform/secret_store.hpp"
#include "profile/keyring_session.hpp"
#include "shell/credential_import.hpp"
#include "shell/station_app.hpp"
#include "ui/headless.hpp"

namespace fs = std::filesystem;

// Follows imported passwords through one complete save. A private keyring session starts, two
// settings files go into its home, the application opens on a new state file, imports into its
// callbook and saves its profile. Both stores are then read independently: the secret tool must
// return the passwords, and the state file must hold the user names with empty password texts.
TEST(CredentialKeyring, ImportedPasswordsAreKeptInTheKeyringOnly) {
  if (!test_support::KeyringSession::tools_present()) GTEST_SKIP() << "gnome-keyring or dbus tools missing";
  test_support::KeyringSession session;
  ASSERT_TRUE(session.start()) << session.error();
  // The import prefers these variables to HOME, and the files below are written under HOME.
  unsetenv("USERPROFILE");
  unsetenv("APPDATA");
  const fs::path home = std::getenv("HOME");  // the session's own temporary home
  std::ofstream(home / "grid_tracker_morvo_settings.json") << R"({"qrz_xml_user":"Q1ABC","qrz_xml_pass":"qrz-s3cret"})";
  std::ofstream(home / "vantoline_settings.json")
      << R"({"logbook":{"hamqth_user":"q1abc","hamqth_password":" hamqth-s3cret "}})";

  const fs::path state = home / "ui-state.ron";
  http::set_loopback_only(true);
  {
    headless::Gui gui(state);
    quelmar::CreationContext creation{*gui.gui, gui.storage.get()};
    auto opened = secret_store::open();
    ASSERT_TRUE(opened.notice.empty()) << opened.notice;
    auto app = quelmar::main::app_new(creation, std::move(opened));
    EXPECT_EQ(quelmar::main::import_credentials(app->station.callbook),
              "Identifiants repris (4 champs) : QRZ.com prêt · HamQTH prêt");
    ASSERT_TRUE(app->save_profile(*gui.storage));
    gui.storage->flush();
    app.reset();
  }
  const auto qrz = session.secret_tool_lookup("callbook.qrz_password");
  EXPECT_EQ(qrz.status, 0);
  EXPECT_EQ(qrz.out, "qrz-s3cret");
  // The settings file has blanks around this password; the keyring receives it trimmed.
  EXPECT_EQ(session.secret_tool_lookup("callbook.hamqth_password").out, "hamqth-s3cret");

  // Read only after the flush and the end of the scope above, when the application and its storage
  // are gone.
  std::ifstream in(state, std::ios::binary);
  std::stringstream raw;
  raw << in.rdbuf();
  // Both passwords end in the same text, so one search of the raw bytes covers them both.
  EXPECT_EQ(raw.str().find("s3cret"), std::string::npos);
  const auto profile = ui::Storage(state).get_string(quelmar::kStationKey);
  ASSERT_TRUE(profile);
  EXPECT_NE(profile->find(R"("qrz_user":"Q1ABC","qrz_password":"","hamqth_user":"q1abc","hamqth_password":"")"),
            std::string::npos)
      << *profile;
}
