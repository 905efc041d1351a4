// The credential import over real settings files in a temporary home (the path variables set by
// the test), and the reading of one file's bytes.
#include "shell/credential_import.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/process.hpp"

namespace fs = std::filesystem;
using station::Credentials;

namespace {

// Runs the callbook credential import against settings files written into a temporary folder, then
// feeds raw byte strings to the one-file reader. The fixture points the home and application-data
// variables into that folder before each test and restores them afterwards, so the tracker,
// Ferrodesk and Lumivox files are found below root_. The table test compares both results of an
// import: the returned French report and the Credentials it changed in place. This constant is the
// whole report expected when no file gives a field.
constexpr std::string_view kNothing = "Aucun identifiant QRZ / HamQTH trouvé dans le Tracker, Ferrodesk ou Lumivox.";

// Fills every text field, so a case that starts from it shows which fields an import overwrites
// and which it leaves alone.
Credentials typed() {
  Credentials c;
  c.auto_lookup = true;
  c.qrz_user = "F4OLD";
  c.qrz_password = "ancien";
  c.hamqth_user = "old";
  c.hamqth_password = "vieux";
  return c;
}

class CredentialImport : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "USERPROFILE", "APPDATA", "XDG_CONFIG_HOME"}) {
      const char* v = std::getenv(name);
      // The value is copied at once because a later setenv may invalidate the pointer from getenv.
      // Nullopt records a variable that was absent, which is not the same as an empty one.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    // A value from the machine running the tests must not lead the import to real settings.
    unsetenv("XDG_CONFIG_HOME");
    // No test writes under this folder, so a lookup that went through HOME would find nothing and
    // the cases expecting fields would fail.
    setenv("HOME", (root_ / "ailleurs").c_str(), 1);  // the Windows variables win over HOME
    setenv("USERPROFILE", (root_ / "profil").c_str(), 1);
    setenv("APPDATA", (root_ / "roaming").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_)
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    fs::remove_all(root_);
  }
  void write(const fs::path& path, const std::string& text) {
    // The folders behind the three paths do not exist at first, and ofstream does not create them.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  fs::path tracker() { return root_ / "profil" / "grid_tracker_morvo_settings.json"; }
  fs::path ferrodesk() { return root_ / "roaming" / "Ferrodesk" / "ferrodesk_settings.json"; }
  fs::path lumivox() { return root_ / "profil" / "vantoline_settings.json"; }

  // Made by the member initialiser, so it exists before SetUp builds the variables from it; gtest
  // constructs a new fixture, and so a new folder, for each test.
  fs::path root_ = test_support::make_temp_dir("quelmar-import");
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST_F(CredentialImport, FilesInATemporaryHome) {
  struct File {
    int which;  // 0 tracker, 1 Ferrodesk, 2 Lumivox
    std::string text;
  };
  // Replaces all four texts but keeps the lookup flag of typed(), so a case restates the old value
  // of a field that must not change.
  const auto with = [](std::string qu, std::string qp, std::string hu, std::string hp) {
    Credentials c = typed();
    c.qrz_user = std::move(qu);
    c.qrz_password = std::move(qp);
    c.hamqth_user = std::move(hu);
    c.hamqth_password = std::move(hp);
    return c;
  };
  const struct {
    const char* what;
    std::vector<File> files;
    Credentials start;
    // The number counts values taken, not distinct fields. In the override case the tracker gives
    // a user and a password, the broken file nothing and Lumivox a user again: 2 + 0 + 1 = 3.
    std::string report;
    Credentials after;
  } cases[] = {
      {"the tracker file alone",
       {{0, R"({"qrz_xml_user":"Q1ABC","qrz_xml_pass":"s3cret"})"}},
       Credentials{},
       "Identifiants repris (2 champs) : QRZ.com prêt · HamQTH absent",
       [] {
         Credentials c;
         c.qrz_user = "Q1ABC";
         c.qrz_password = "s3cret";
         return c;
       }()},
      {"a blank value is skipped",
       {{0, R"({"qrz_xml_user":"   ","hamqth_user":"\t","hamqth_password":"mdp-hq"})"}},
       typed(),
       "Identifiants repris (1 champs) : QRZ.com prêt · HamQTH prêt",
       with("F4OLD", "ancien", "old", "mdp-hq")},
      {"a key only under logbook",
       {{1, R"({"logbook":{"hamqth_user":" Q2DEF "}})"}},
       Credentials{},
       "Identifiants repris (1 champs) : QRZ.com absent · HamQTH prêt",
       [] {
         Credentials c;
         // The file holds " Q2DEF " with blanks around it; the stored value is trimmed.
         c.hamqth_user = "Q2DEF";
         return c;
       }()},
      {"a number is skipped",
       {{2, R"({"qrz_xml_user":12345,"qrz_xml_password":"mdp-qrz"})"}},
       typed(),
       "Identifiants repris (1 champs) : QRZ.com prêt · HamQTH prêt",
       with("F4OLD", "mdp-qrz", "old", "vieux")},
      {"two files give the same field: counted twice, the later wins",
       {{0, R"({"qrz_xml_user":"Q1ABC"})"}, {2, R"({"qrz_xml_user":"Q3GHI"})"}},
       Credentials{},
       "Identifiants repris (2 champs) : QRZ.com prêt · HamQTH absent",
       [] {
         Credentials c;
         c.qrz_user = "Q3GHI";
         return c;
       }()},
      {"only a HamQTH password: the report's words follow the user names",
       {{2, R"({"hamqth_pass":"hp"})"}},
       Credentials{},
       "Identifiants repris (1 champs) : QRZ.com absent · HamQTH absent",
       [] {
         Credentials c;
         c.hamqth_password = "hp";
         return c;
       }()},
      {"the later file overrides one field, the earlier one keeps the other",
       {{0, R"({"qrz_xml_user":"Q1ABC","logbook":{"qrz_xml_pass":"mdp-tracker"}})"},
        {1, "{ pas du JSON"},
        {2, R"({"qrz_xml_user":" Q2DEF "})"}},
       typed(),
       "Identifiants repris (3 champs) : QRZ.com prêt · HamQTH prêt",
       with("Q2DEF", "mdp-tracker", "old", "vieux")},
      {"no file", {}, typed(), std::string(kNothing), typed()},
      {"bad files beside a good one",
       {{0, "{ pas du JSON"}, {1, "{\"qrz_xml_user\":\"\xff\xfe\"}"}, {2, R"({"hamqth_pass":"x"})"}},
       typed(),
       "Identifiants repris (1 champs) : QRZ.com prêt · HamQTH prêt",
       with("F4OLD", "ancien", "old", "x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture, so files left by the previous case would add to the count.
    // Removing a file that is absent is no error.
    for (const auto& p : {tracker(), ferrodesk(), lumivox()}) fs::remove(p);
    for (const auto& f : c.files) write(f.which == 0 ? tracker() : f.which == 1 ? ferrodesk() : lumivox(), f.text);
    // The import edits its argument, so each case works on a copy of its constant start value.
    Credentials creds = c.start;
    const std::string report = quelmar::main::import_credentials(creds);
    EXPECT_EQ(report, c.report);
    EXPECT_EQ(creds, c.after);
    for (const auto* secret : {&creds.qrz_password, &creds.hamqth_password}) {
      // Searching for an empty text finds it at position 0, which would fail the check for a
      // password that was never set.
      if (!secret->empty()) {
        EXPECT_EQ(report.find(*secret), std::string::npos);
      }
    }
  }
}

TEST_F(CredentialImport, AFolderOrPipeUnderTheNameContributesNothing) {
  fs::create_directories(tracker());
  fs::create_directories(lumivox().parent_path());
  // Nobody opens this pipe for writing, so a plain blocking open for reading would wait forever
  // and the test would hang instead of failing.
  ASSERT_EQ(::mkfifo(lumivox().c_str(), 0600), 0);
  Credentials c = typed();
  EXPECT_EQ(quelmar::main::import_credentials(c), kNothing);
  EXPECT_EQ(c, typed());
}

TEST(SiblingSettingsBytes, OnlyValidShallowJsonCounts) {
  // The enclosing object is a level too: depth 2 gives "x":[[]] inside the braces, three levels in
  // all. That is why kSiblingJsonDepth - 1 brackets are accepted and one more is refused.
  const auto nested = [](int depth) {
    return R"({"qrz_xml_user":"Q1ABC","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  const struct {
    const char* what;
    std::string bytes;
    // Fields taken. Zero is expected even where a good user name stands before the fault, because
    // a document is refused as a whole.
    int count;
  } cases[] = {
      {"plain", R"({"qrz_xml_user":"Q1ABC"})", 1},
      {"not UTF-8 outside the fields", "{\"qrz_xml_user\":\"Q1ABC\",\"n\":\"\xc3\x28\"}", 0},
      {"a lone continuation byte", "{\"qrz_xml_user\":\"Q1ABC\x80\"}", 0},
      {"nesting at the limit", nested(quelmar::main::kSiblingJsonDepth - 1), 1},
      {"nesting past the limit", nested(quelmar::main::kSiblingJsonDepth), 0},
      {"brackets inside strings do not count", R"({"qrz_xml_user":"[[[[{{{{\"[[[[","h":"]]]]"})", 1},
      {"wrong type at the top", R"(["qrz_xml_user","Q1ABC"])", 0},
      {"empty", "", 0},
      {"truncated", R"({"qrz_xml_user":"Q1AB)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Credentials creds;
    EXPECT_EQ(quelmar::main::read_sibling_settings(creds, c.bytes), c.count);
    // Each accepted case supplies the user name, so this also shows that a refused document leaves
    // nothing behind in creds.
    EXPECT_EQ(creds.qrz_user.empty(), c.count == 0);
  }
}
