// Credentials taken from the sibling programs' settings files: the JSON rules as a table, then where
// the three files are looked for (the import over real files is main::import_credentials's test).
#include "logging/sibling_credentials.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "support/process.hpp"

namespace fs = std::filesystem;
using station::Credentials;

namespace {

// All four texts are filled with recognisable values, so a field that the import should have left
// alone can be told from one it replaced or emptied.
Credentials typed() {
  Credentials c;
  c.auto_lookup = true;
  c.qrz_user = "TYPED";
  c.qrz_password = "typed-secret";
  c.hamqth_user = "typed";
  c.hamqth_password = "typed-pass";
  return c;
}

}  // namespace

// For each field the top level is searched before "logbook", and within a level the first key
// before its second spelling. A blank text or a value that is no string gives way to the next
// place. The count is of fields replaced, not of keys seen: "first" and "second" for the same
// password count once.
TEST(SiblingJson, FieldsFoundCountedAndTrimmed) {
  struct Case {
    const char* what;
    const char* json;
    int count;
    Credentials after;
  };
  const Credentials t = typed();
  // Builds the expected result from the typed values. An empty argument means the typed value
  // stays, in line with the import, which does not overwrite a field with a blank.
  const auto with = [&t](std::string qu, std::string qp, std::string hu, std::string hp) {
    Credentials c = t;
    if (!qu.empty()) c.qrz_user = qu;
    if (!qp.empty()) c.qrz_password = qp;
    if (!hu.empty()) c.hamqth_user = hu;
    if (!hp.empty()) c.hamqth_password = hp;
    return c;
  };
  const std::vector<Case> cases = {
      {"nothing of ours", R"({"theme":"dark"})", 0, t},
      {"all four at the top level, trimmed",
       R"({"qrz_xml_user":" q1abc ","qrz_xml_password":" p w ","hamqth_user":"h","hamqth_password":"hp"})", 4,
       with("q1abc", "p w", "h", "hp")},
      {"top level and under logbook",
       R"({"qrz_xml_user":"Q1ABC","logbook":{"qrz_xml_pass":"secret","qrz_xml_user":"LOWER"}})", 2,
       with("Q1ABC", "secret", "", "")},
      {"a blank first key gives way to the second",
       R"({"qrz_xml_password":"   ","qrz_xml_pass":"second","hamqth_password":"","hamqth_pass":"hp2"})", 2,
       with("", "second", "", "hp2")},
      {"the first key wins when both hold text", R"({"qrz_xml_password":"first","qrz_xml_pass":"second"})", 1,
       with("", "first", "", "")},
      {"the top level wins over logbook, even through its second key",
       R"({"qrz_xml_pass":"top","logbook":{"qrz_xml_password":"nested"}})", 1, with("", "top", "", "")},
      {"values that are no strings are skipped",
       R"({"qrz_xml_user":42,"qrz_xml_password":{"a":"b"},"qrz_xml_pass":null,"hamqth_user":["x"],)"
       R"("logbook":{"hamqth_user":"nested"}})",
       1, with("", "", "nested", "")},
      {"a logbook that is no object", R"({"logbook":["qrz_xml_user","Q1ABC"]})", 0, t},
      {"not an object", R"(["qrz_xml_user","Q1ABC"])", 0, t},
      {"a string", R"("qrz_xml_user")", 0, t},
      {"keys are exact", R"({"QRZ_XML_USER":"A","qrz_xml_user ":"B","hamqth_pass ":"C"})", 0, t},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from the typed values again, since the import changes the object it is
    // given.
    Credentials creds = typed();
    EXPECT_EQ(callbook::credentials_from_sibling_json(creds, nlohmann::json::parse(c.json)), c.count);
    EXPECT_EQ(creds, c.after);
  }
}

namespace {

// HOME, USERPROFILE and APPDATA in a temporary tree, the Windows variables first when a test sets them.
class SiblingFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "USERPROFILE", "APPDATA", "XDG_CONFIG_HOME"}) {
      // getenv returns a pointer into the environment, which the setenv and unsetenv calls below
      // may invalidate, so the text is copied at once. The optional keeps an unset variable apart
      // from an empty one.
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    unsetenv("USERPROFILE");
    unsetenv("APPDATA");
    unsetenv("XDG_CONFIG_HOME");
    // The home folder is named but not created, nor are the settings files. The paths are
    // therefore expected whether or not anything exists there.
    setenv("HOME", (root_ / "home").c_str(), 1);
  }
  // The environment belongs to the whole process, so leaving these values in place would send
  // later tests to a deleted folder.
  void TearDown() override {
    for (const auto& [name, value] : saved_)
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    fs::remove_all(root_);
  }
  fs::path tracker_file() { return root_ / "home" / "grid_tracker_morvo_settings.json"; }
  fs::path lumivox_file() { return root_ / "home" / "vantoline_settings.json"; }

  fs::path root_ = test_support::make_temp_dir("quelmar-siblings");
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

// With HOME alone, two files are expected directly in it and the third under .config. Once set,
// USERPROFILE takes the place of HOME and APPDATA that of .config, although HOME still has its
// value. The order of the three files stays the same.
TEST_F(SiblingFiles, FoundThroughTheProfileAndRoamingFolders) {
  EXPECT_EQ(callbook::sibling_settings_files(),
            (std::vector<fs::path>{tracker_file(), root_ / "home" / ".config" / "Ferrodesk" / "ferrodesk_settings.json",
                                   lumivox_file()}));
  setenv("USERPROFILE", (root_ / "profil").c_str(), 1);
  setenv("APPDATA", (root_ / "roaming").c_str(), 1);
  EXPECT_EQ(callbook::sibling_settings_files(),
            (std::vector<fs::path>{root_ / "profil" / "grid_tracker_morvo_settings.json",
                                   root_ / "roaming" / "Ferrodesk" / "ferrodesk_settings.json",
                                   root_ / "profil" / "vantoline_settings.json"}));
}
