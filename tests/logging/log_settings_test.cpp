// The import of the sibling program's log settings, from documents and from the file in a
// temporary user profile folder.
#include "logging/log_settings.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/file.hpp"
#include "logging/qso_log.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using station::LogSettings;
using station::LogTarget;

namespace {

// Expected when nothing was counted, even if a tick was taken from the file.
constexpr const char* kNone = "Aucun réglage de log trouvé dans Lumivox.";

// Sets the variable for the life of the object, or unsets it for a null value.
class ScopedEnv {
 public:
  // The old value is copied into a string before the change, since the pointer from getenv may not
  // survive setenv. The name is kept only as a pointer and must outlive the object; the callers
  // pass literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // A variable that did not exist before is removed again rather than left empty, which is why the
  // old value is optional.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Returns the number of settings counted. EXPECT is used because ASSERT needs a function returning
// void; a document that does not parse gives 0 but still fails the test, even where 0 is the
// expected count.
std::size_t import_text(LogSettings& s, std::string_view json) {
  auto doc = core::json::parse(json);
  EXPECT_TRUE(doc.has_value()) << json;
  return doc ? logbook::import_sibling_log_settings(s, *doc) : 0;
}

TEST(LogImport, TextsAreTrimmedAndCountedWhenNotBlank) {
  LogSettings s;
  // Set beforehand to show that a key absent from the document leaves its field alone.
  s.clublog_api = "kept";
  EXPECT_EQ(import_text(s, R"({"logbook":{"f_cl_email":"a@b.c","f_cl_pass":" pw "}})"), 2u);
  EXPECT_EQ(s.clublog_email, "a@b.c");
  EXPECT_EQ(s.clublog_password, "pw");
  EXPECT_EQ(s.clublog_api, "kept");

  LogSettings all;
  // Fifteen keys go in and twelve count: the last three are neither stored nor counted.
  EXPECT_EQ(import_text(all, R"({"logbook":{"f_eq_user":"u","f_eq_pass":"p","f_eq_nick":"n","f_cl_email":"e",
      "f_cl_pass":"cp","f_cl_apikey":"ck","f_wl_url":"https://w","f_wl_apikey":"wk","qrz_api_key":"qk",
      "f_lotw_tqsl":"/opt/tqsl","f_lotw_station":"Home","f_lotw_pass":"lp",
      "adif_path":"/x.adi","wavelog_station":"3","f_wl_station":"4"}})"),
            12u);
  LogSettings expected;
  expected.eqsl_user = "u", expected.eqsl_password = "p", expected.eqsl_nickname = "n";
  expected.clublog_email = "e", expected.clublog_password = "cp", expected.clublog_api = "ck";
  expected.wavelog_url = "https://w", expected.wavelog_key = "wk", expected.qrz_key = "qk";
  expected.lotw_tqsl = "/opt/tqsl", expected.lotw_station = "Home", expected.lotw_password = "lp";
  // The whole structure is compared, so a value landing in the wrong field would show too.
  EXPECT_EQ(all, expected);  // the ADIF path and the Wavelog station are never imported

  // Blank strings and other types change nothing.
  LogSettings other;
  EXPECT_EQ(import_text(other, R"({"logbook":{"f_eq_user":"  ","f_eq_pass":5,"f_eq_nick":null,
      "f_cl_email":true,"f_cl_pass":["x"],"f_cl_apikey":{"a":"b"}}})"),
            0u);
  EXPECT_EQ(other, LogSettings{});
}

TEST(LogImport, HostsCountAndPortsComeOnlyFromStrings) {
  // The 2333 in the refused rows is the port a new LogSettings already holds, so it means "left
  // unchanged". A port is accepted as a string of ASCII digits, with blanks around it and one
  // leading plus allowed, up to 65535. "70000" is refused rather than wrapped, which would have
  // given 4464.
  struct Case {
    const char* port_json;
    std::uint16_t port;
  } cases[] = {
      {R"("2334")", 2334},  {R"(" 2334 ")", 2334}, {R"("+2334")", 2334}, {R"("0")", 0},    {R"("65535")", 65535},
      {R"("00080")", 80},   {R"(2334)", 2333},  // a JSON number is ignored
      {R"("70000")", 2333}, {R"("65536")", 2333},  {R"("-1")", 2333},    {R"("+")", 2333}, {R"("")", 2333},
      {R"("12a")", 2333},   {R"("2 334")", 2333},  {R"("++1")", 2333},   {R"("٣")", 2333}, {R"(null)", 2333},
  };
  for (const auto& c : cases) {
    LogSettings s;
    const std::string doc = std::string(R"({"logbook":{"hrd_ip":"  192.168.1.5 ","hrd_port":)") + c.port_json + "}}";
    // The count is 1 in every row, for the host alone, whether the port was accepted or not.
    EXPECT_EQ(import_text(s, doc), 1u) << c.port_json;
    EXPECT_EQ(s.hrd.host, "192.168.1.5");
    EXPECT_EQ(s.hrd.port, c.port) << c.port_json;
  }

  LogSettings s;
  EXPECT_EQ(import_text(s, R"({"logbook":{"f_n1mm_ip":"a","f_n1mm_port":"1","f_dxlog_ip":"b","f_dxlog_port":"2",
      "f_wt_ip":"c","f_wt_port":"3","f_wr_ip":"d","f_wr_port":"4","f_l4_ip":"e","f_l4_port":"5",
      "f_l32_ip":"f","f_l32_port":"6","hrd_port":"7"}})"),
            6u);  // ports never count, a port without its host still applies
  EXPECT_EQ(s.n1mm, (station::Udp{"a", 1}));
  EXPECT_EQ(s.dxlog, (station::Udp{"b", 2}));
  EXPECT_EQ(s.wintest, (station::Udp{"c", 3}));
  EXPECT_EQ(s.winref, (station::Udp{"d", 4}));
  EXPECT_EQ(s.log4om, (station::Udp{"e", 5}));
  EXPECT_EQ(s.log32, (station::Udp{"f", 6}));
  // Only a port was given here, so the default host stays beside the new port 7.
  EXPECT_EQ(s.hrd, (station::Udp{"127.0.0.1", 7}));
}

TEST(LogImport, TicksAreOnlyAddedAndNeverCount) {
  LogSettings s;
  s.selected = {LogTarget::Qrz, LogTarget::Hrd};
  // Only a true boolean adds a tick: 1 and "true" are ignored, and false does not remove Hrd. Qrz,
  // already ticked, is not added twice, and the new ones go after the existing ones, which keep
  // their places.
  EXPECT_EQ(import_text(s, R"({"logbook":{"logsel_qrz":true,"logsel_eqsl":true,"logsel_hrd":false,
      "logsel_lotw":1,"logsel_n1mm":"true","logsel_adif":true,"logsel_clublog":true,"logsel_wavelog":true}})"),
            0u);
  EXPECT_EQ(s.selected, (std::vector<LogTarget>{LogTarget::Qrz, LogTarget::Hrd, LogTarget::Eqsl, LogTarget::ClubLog,
                                                LogTarget::WaveLog}));

  LogSettings every;
  // Emptied first so that the list compared below shows the import's order alone, whatever a new
  // LogSettings has ticked.
  every.selected.clear();
  import_text(every, R"({"logbook":{"logsel_lotw":true,"logsel_qrz":true,"logsel_wavelog":true,"logsel_clublog":true,
      "logsel_eqsl":true,"logsel_log32":true,"logsel_log4om":true,"logsel_winref":true,"logsel_wintest":true,
      "logsel_dxlog":true,"logsel_n1mm":true,"logsel_hrd":true}})");
  // Added in the order of the sibling's keys as listed, not the document's.
  EXPECT_EQ(every.selected,
            (std::vector<LogTarget>{LogTarget::Hrd, LogTarget::N1mm, LogTarget::DxLog, LogTarget::WinTest,
                                    LogTarget::WinRef, LogTarget::Log4om, LogTarget::Log32, LogTarget::Eqsl,
                                    LogTarget::ClubLog, LogTarget::WaveLog, LogTarget::Qrz, LogTarget::Lotw}));
}

TEST(LogImport, DocumentsWithoutALogbookObjectChangeNothing) {
  // The settings are read only from an object named "logbook" inside a root object: the same key
  // at the root, under another name or inside an array is not found.
  for (const char* doc : {R"([{"logbook":{"f_cl_email":"a"}}])", R"({"logbook":"f_cl_email"})", R"({"logbook":null})",
                          R"({"other":{"f_cl_email":"a"}})", R"("text")", "42", "{}", R"({"f_cl_email":"a"})"}) {
    LogSettings s;
    EXPECT_EQ(import_text(s, doc), 0u) << doc;
    EXPECT_EQ(s, LogSettings{}) << doc;
  }
  // A repeated key: the last one holds, as in any JSON object reader that keeps one member.
  LogSettings s;
  // The count is 1 and not 2, because the first object is already gone when the import reads the
  // document.
  EXPECT_EQ(import_text(s, R"({"logbook":{"f_cl_email":"a"},"logbook":{"f_cl_email":"b"}})"), 1u);
  EXPECT_EQ(s.clublog_email, "b");
}

// Gives each test two separate folders, so that a file in the profile and one in the home can hold
// different settings and show which was read.
class LogImportFile : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = test_support::make_temp_dir("quelmar-profile");
    home_ = test_support::make_temp_dir("quelmar-home");
  }
  // Runs after the test body, when the ScopedEnv objects have already put the variables back, so
  // the environment does not point at deleted folders.
  void TearDown() override {
    fs::remove_all(profile_);
    fs::remove_all(home_);
  }
  void write(const fs::path& dir, std::string_view bytes) {
    // Binary mode keeps the bytes exactly as given. The temporary stream closes at the end of the
    // statement, so the file is complete before the import opens it, and each write replaces the
    // earlier content.
    std::ofstream(dir / "vantoline_settings.json", std::ios::binary) << bytes;
  }
  fs::path profile_, home_;
};

TEST_F(LogImportFile, UserProfileFirstThenHome) {
  write(profile_, R"({"logbook":{"f_cl_email":"a@b.c","f_cl_pass":"pw"}})");
  write(home_, R"({"logbook":{"f_eq_user":"home"}})");
  LogSettings s;
  {
    ScopedEnv up("USERPROFILE", profile_.c_str());
    ScopedEnv home("HOME", home_.c_str());
    EXPECT_EQ(qso_log::sibling_settings_path(), profile_ / "vantoline_settings.json");
    EXPECT_EQ(qso_log::import_sibling_log_file(s), "2 réglages repris de Lumivox.");
    EXPECT_EQ(s.clublog_email, "a@b.c");
    // Still empty although the home file sets it: the two files are not merged, the profile's is
    // used alone.
    EXPECT_EQ(s.eqsl_user, "");
  }
  {
    // With USERPROFILE unset the path falls back to HOME. The settings carry over from the block
    // above, yet the message counts only what this import took.
    ScopedEnv up("USERPROFILE", nullptr);
    ScopedEnv home("HOME", home_.c_str());
    EXPECT_EQ(qso_log::import_sibling_log_file(s), "1 réglages repris de Lumivox.");
    EXPECT_EQ(s.eqsl_user, "home");
  }
}

TEST_F(LogImportFile, BadFilesAreReportedAndChangeNothing) {
  ScopedEnv up("USERPROFILE", profile_.c_str());
  const std::string path = (profile_ / "vantoline_settings.json").string();
  const std::string prefix = "Réglages Lumivox illisibles (" + path + ") : ";
  LogSettings s;
  // A tick that the files do not set makes the starting state distinct, so settings reset to their
  // defaults would be noticed.
  s.selected.push_back(LogTarget::Hrd);
  const LogSettings before = s;

  // Nothing has been written yet, so this has to stay ahead of the loop to meet a missing file.
  EXPECT_EQ(qso_log::import_sibling_log_file(s), prefix + core::errno_text(ENOENT));
  // Syntax errors carry the parser's position: {"logbook": is 11 bytes long, hence column 11, and
  // an empty file stops at column 0. A byte order mark is not skipped and fails at the first
  // column. Invalid UTF-8 has its own message, and a readable document that yields no counted
  // setting gives kNone.
  struct Case {
    const char* bytes;
    std::string message;
  } cases[] = {
      {"{\"logbook\":", prefix + "EOF while parsing a value at line 1 column 11"},
      {"\xEF\xBB\xBF{}", prefix + "expected value at line 1 column 1"},
      {"{\"logbook\":{\"f_cl_email\":\"\xFF\"}}", prefix + "le fichier n’est pas du texte UTF-8 valide"},
      {"", prefix + "EOF while parsing a value at line 1 column 0"},
      {R"([1,2])", kNone},
      {R"({"logbook":"x"})", kNone},
      {R"({"logbook":{"f_cl_email":" ","logsel_qrz":true}})", kNone},
  };
  for (const auto& c : cases) {
    write(profile_, c.bytes);
    // Each row starts from a fresh copy, so the tick taken in the last one cannot leak into
    // another.
    LogSettings t = before;
    EXPECT_EQ(qso_log::import_sibling_log_file(t), c.message) << c.bytes;
    LogSettings expected = before;
    if (std::string_view(c.bytes).find("logsel_qrz") != std::string_view::npos)
      expected.selected.push_back(LogTarget::Qrz);  // a tick is taken though it does not count
    EXPECT_EQ(t, expected) << c.bytes;
  }
  // The file has to go first, since a directory cannot be created under a name already in use.
  // Reading the directory then fails with EISDIR, which is reported like the other errors.
  fs::remove(profile_ / "vantoline_settings.json");
  fs::create_directory(profile_ / "vantoline_settings.json");
  EXPECT_EQ(qso_log::import_sibling_log_file(s), prefix + core::errno_text(EISDIR));
  // The same object went through both system errors, the missing file and the directory, and
  // neither changed it.
  EXPECT_EQ(s, before);
}

}  // namespace
