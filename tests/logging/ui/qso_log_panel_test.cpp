// The QSO log's two windows in headless frames: the dialog's fields, refusals, ticks and sends, and
// the log settings with their masked fields, the Log4OM warning, the ports and the two imports.
#include "logging/qso_log_panel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/udp_listener.hpp"
#include "ui/frame_harness.hpp"
#include "ui/widgets.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using station::LogTarget;

namespace {

// Drives the log dialog and the log settings through headless ImGui frames, then checks what was
// drawn (labels, rectangles, colours) and the state behind it. The Panels fixture owns one form
// and one station, and both windows edit that same station, so a tick or a typed port shows up in
// station_.logbooks. Clicks and checks look widgets up among those the probe recorded, so a test
// draws frames before it looks for anything. A send runs as a job kept in form_.job, which
// until_sent() polls between frames; GatedOnline holds such a job open for as long as a test needs
// it.
constexpr int kEnter = 13;

// Binds a listener to learn its port, then destroys it on return. The number is not reserved, so a
// test that must receive keeps its own UdpListener alive and points tracker_port at it.
std::uint16_t free_udp_port() {
  test_support::UdpListener probe;
  return probe.port();
}

// Online arm that answers once the test opens its gate, counting its calls.
class GatedOnline {
 public:
  // The lambda captures this, so the gate must outlive any send made through it. It blocks its
  // caller until open(), which works because the send runs off the test's thread: otherwise the
  // click would never return and open() would never be reached.
  logbook::OnlineSender sender() {
    return [this](LogTarget, std::string_view, const station::LogSettings&,
                  const logbook::QsoRecord&) -> logbook::Outcome {
      std::unique_lock lock(mutex_);
      // Counted before the wait, so calls() also includes a send still held at the gate. The wait
      // releases the mutex, which lets open() and calls() take it meanwhile.
      ++calls_;
      changed_.wait(lock, [&] { return open_; });
      return logbook::Outcome("QSO ajouté");
    };
  }
  // The gate never closes again: later sends pass straight through, as the second send in
  // OneSendAtATime relies on.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Guards both open_ and calls_, which the sending thread and the test's thread share.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int calls_ = 0;
};

class Panels : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tells ImGui which KeysDown slot means Enter, so that type_into() can press it. GetIO needs a
    // live context; h_ is a member and so is built before SetUp runs.
    ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kEnter;
    // Process id and test name together keep tests run in parallel from sharing a log.adi.
    dir_ = fs::temp_directory_path() / ("qso-log-ui-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so leftovers of an earlier run are cleared first;
    // RefusalsAreSingleRedLines would fail on an old log.adi.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    station_.callsign = "Q2XYZ";
    station_.logbooks.adif_path = (dir_ / "log.adi").string();
    station_.tracker_port = free_udp_port();
    records::Contact c;
    // Given in lower case; TicksEditTheProfileAndTargetsGoInTableOrder expects Q1ABC in the
    // result, so the change to capitals is covered too.
    c.other = "q1abc";
    c.name = "Zoé";
    form_ = qso_log::open_dialog(c, std::nullopt, "", 145'800'000);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The dialog's content alone, or with the log settings window's content beside it.
  void frame() {
    h_.frame([&] {
      // Fixed places side by side: the dialog spans x from 0 to 680 and the settings from 680 to
      // 1360. ImportMessagesAreKeptApart uses x = 680 to tell which window drew a text.
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(680, 900));
      ImGui::Begin("##dialog", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      qso_log::qso_window(form_, station_, tracker_, online_);
      ImGui::End();
      // The dialog is drawn first, so for a label present once in each window, index 0 is the
      // dialog's and index 1 the settings window's.
      if (!with_settings_) return;
      ImGui::SetNextWindowPos(ImVec2(680, 0));
      ImGui::SetNextWindowSize(ImVec2(680, 900));
      ImGui::Begin("##settings", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      qso_log::log_settings_panel(settings_message_, station_.tracker_port, station_.logbooks);
      ImGui::End();
    });
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  frames::OneFrame one() {
    return [this] { frame(); };
  }
  // The index picks among equal labels in drawing order. A failed ASSERT leaves only this helper,
  // not the calling test, which goes on with the failure recorded. The extra frame lets the checks
  // that follow see the effect of the click.
  void click(std::string_view label, std::size_t index = 0) {
    ASSERT_TRUE(frames::click(label, one(), index)) << "not drawn: " << label;
    frames::away();
    frame();
  }
  void type_into(std::string_view id, const char* text) {
    const auto r = ui::probe::find(id);
    ASSERT_TRUE(r) << "not drawn: " << id;
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;  // a drag field turns into a text field
    frames::click(r->center(), one());
    // Released before the text is queued, because ImGui's text field drops typed characters while
    // Ctrl is held.
    io.KeyCtrl = false;
    io.AddInputCharactersUTF8(text);
    frame();
    // Down for one frame and up in the next, which counts as a single press and commits the value.
    io.KeysDown[kEnter] = true;
    frame();
    io.KeysDown[kEnter] = false;
    frames::away();
    frames(2);
  }
  // Frames until the dialog's send is over.
  void until_sent() {
    // Bounds the wait: a send that never ends makes the test fail on its later checks instead of
    // hanging.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (form_.job && std::chrono::steady_clock::now() < deadline) {
      (void)qso_log::poll_results(form_);
      frame();
      std::this_thread::sleep_for(5ms);
    }
    frame();
  }
  bool drawn(std::string_view text) { return ui::probe::find(text).has_value(); }
  // Looks for the colour only inside the text's own rectangle, so the same colour elsewhere in the
  // window does not count. A text that was not drawn gives false.
  bool drawn_in(std::string_view text, ImU32 colour) {
    const auto r = ui::probe::find(text);
    return r && frames::Harness::drew_colour_in(colour, *r);
  }

  frames::Harness h_;
  fs::path dir_;
  station::Station station_;
  tracker_link::TrackerLink tracker_;
  qso_log::QsoLogState form_;
  // Left as constructed except in OneSendAtATime, which puts its gate here.
  logbook::OnlineSender online_;
  bool with_settings_ = false;
  // Import message of the settings window; the dialog keeps its own in form_.import_message.
  std::string settings_message_;
};

TEST_F(Panels, DialogFieldsTargetsAndButton) {
  frames(3);
  for (const char* text : {"Indicatif",
                           "Prénom",
                           "QTH",
                           "Locator",
                           "Report envoyé",
                           "Report reçu",
                           "Fréquence",
                           "Mode",
                           "Date UTC",
                           "Satellite",
                           "Envoyer vers",
                           "Tracker Morvo",
                           "Fichier ADIF",
                           "HRD Logbook",
                           "N1MM+",
                           "DXLog",
                           "Win-Test",
                           "WinRef",
                           "Log4OM",
                           "Log32",
                           "eQSL",
                           "ClubLog",
                           "WaveLog",
                           "QRZ.com",
                           "LoTW",
                           "Réglages des logs",
                           "Envoyer vers les logs cochés"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(drawn(text));
  }
  // The target boxes follow the tracker's box, in their fixed order, wrapping within the window.
  float x = -1, y = -1;
  for (const char* text : {"Tracker Morvo", "Fichier ADIF", "HRD Logbook", "N1MM+", "DXLog", "Win-Test", "WinRef",
                           "Log4OM", "Log32", "eQSL", "ClubLog", "WaveLog", "QRZ.com", "LoTW"}) {
    const auto r = ui::probe::find(text);
    ASSERT_TRUE(r) << text;
    // Reading order: a box sits on a lower row, or on the same row further right. After one at
    // (120, 100), both (240, 100) and (10, 125) pass, while (10, 100) fails. Starting from -1 lets
    // the first box pass.
    EXPECT_TRUE(r->min.y > y || (r->min.y == y && r->min.x > x)) << text;
    EXPECT_LE(r->max.x, 680) << text;
    x = r->min.x;
    y = r->min.y;
  }
  // The settings window draws this same sentence, so the check needs with_settings_ to stay false.
  EXPECT_FALSE(
      drawn("Adresses et identifiants des logs. Les journaux où envoyer chaque QSO se cochent dans « "
            "Logger le QSO… »."));  // the section is closed
}

TEST_F(Panels, RefusalsAreSingleRedLines) {
  station_.logbooks.selected = {LogTarget::Adif};
  struct Case {
    const char* call;
    const char* date;
    bool tracker;
    bool adif;
    const char* line;
  } cases[] = {
      {"Q1ABC", "2024-05-01T12:34", true, true, "✖ QSO : Date / heure UTC : AAAA-MM-JJ HH:MM"},
      {" / ", "2024-05-01 12:34", true, true, "✖ QSO : Indicatif du correspondant à renseigner"},
      {"Q1ABC", "2024-05-01 12:34", false, false, "✖ Logs : aucun log coché"},
  };
  frames(2);
  // Each case breaks one thing: a T between date and time, a callsign with nothing but a slash and
  // spaces, or no target at all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    form_.call = c.call;
    form_.date_time = c.date;
    form_.send_to_tracker = c.tracker;
    station_.logbooks.selected = c.adif ? std::vector{LogTarget::Adif} : std::vector<LogTarget>{};
    click("Envoyer vers les logs cochés");
    // The same form goes through all the cases, so a size of one also shows that a new refusal
    // replaces the previous one.
    ASSERT_EQ(form_.results.size(), 1u);
    EXPECT_TRUE(drawn_in(c.line, qso_log::kFailureColour));
    EXPECT_FALSE(form_.job);
  }
  // The first two cases had the ADIF target ticked, so a refusal must come before anything is
  // written.
  EXPECT_FALSE(fs::exists(dir_ / "log.adi"));
}

// Ticked LoTW, then the ADIF file: the ADIF file is sent first; the ticks are the profile's.
TEST_F(Panels, TicksEditTheProfileAndTargetsGoInTableOrder) {
  station_.logbooks.selected = {LogTarget::Adif};
  form_.send_to_tracker = false;
  frames(2);
  // Already ticked, so this click removes it. Ticking it again below appends it behind LoTW, which
  // is why the vector ends up in click order.
  click("Fichier ADIF");
  EXPECT_TRUE(station_.logbooks.selected.empty());
  click("LoTW");
  click("Fichier ADIF");
  EXPECT_EQ(station_.logbooks.selected, (std::vector<LogTarget>{LogTarget::Lotw, LogTarget::Adif}));
  click("Tracker Morvo");
  EXPECT_TRUE(form_.send_to_tracker);

  // Takes over from the port picked in SetUp, where nobody listens. It must be in place before the
  // click and stay alive until receive().
  test_support::UdpListener tracker;
  station_.tracker_port = tracker.port();
  click("Envoyer vers les logs cochés");
  until_sent();
  ASSERT_EQ(form_.results.size(), 3u);
  EXPECT_EQ(form_.results[0], (qso_log::TargetResult{"Tracker Morvo", true, "Tracker : QSO Q1ABC envoyé"}));
  EXPECT_EQ(form_.results[1].label, "Fichier ADIF");
  EXPECT_EQ(form_.results[2].label, "LoTW");
  // The outcome texts are taken from the results, so only the mark, the label and the colour are
  // fixed here.
  const std::string adif_line = "✔ Fichier ADIF : " + form_.results[1].text;
  const std::string lotw_line = "✖ LoTW : " + form_.results[2].text;
  EXPECT_TRUE(drawn_in("✔ Tracker Morvo : Tracker : QSO Q1ABC envoyé", qso_log::kSuccessColour));
  EXPECT_TRUE(drawn_in(adif_line, qso_log::kSuccessColour));
  EXPECT_TRUE(drawn_in(lotw_line, qso_log::kFailureColour));
  EXPECT_LT(ui::probe::find(adif_line)->min.y, ui::probe::find(lotw_line)->min.y);
  EXPECT_TRUE(tracker.receive());
}

TEST_F(Panels, OneSendAtATime) {
  GatedOnline gate;
  online_ = gate.sender();
  station_.logbooks.selected = {LogTarget::Qrz};
  station_.logbooks.qrz_key = "k";
  form_.send_to_tracker = false;
  frames(2);
  click("Envoyer vers les logs cochés");
  // Cannot be over yet: the sender is still blocked at the gate, so the checks on a running send
  // do not depend on timing.
  ASSERT_TRUE(form_.job);
  EXPECT_TRUE(drawn("Envoi en cours…"));
  // The click helper still succeeds, since a disabled button is drawn; only the count of calls
  // shows that nothing was started.
  click("Envoyer vers les logs cochés");  // disabled
  click("Envoyer vers les logs cochés");
  // Must come before until_sent(), which would otherwise wait out its whole deadline.
  gate.open();
  until_sent();
  EXPECT_EQ(gate.calls(), 1);
  EXPECT_EQ(form_.results, (std::vector<qso_log::TargetResult>{{"QRZ.com", true, "QSO ajouté"}}));
  EXPECT_FALSE(drawn("Envoi en cours…"));
  click("Envoyer vers les logs cochés");  // enabled again
  until_sent();
  EXPECT_EQ(gate.calls(), 2);
}

TEST_F(Panels, SettingsWindowRows) {
  with_settings_ = true;
  frames(3);
  for (const char* text :
       {"Adresses et identifiants des logs. Les journaux où envoyer chaque QSO se cochent dans « Logger le QSO… ».",
        "Reprendre les réglages de Lumivox",
        "Fichier ADIF",
        "HRD Logbook",
        "N1MM+",
        "DXLog",
        "Win-Test",
        "WinRef",
        "Log4OM",
        "Log32",
        "UDP ADIF",
        "Config › Other › Broadcast Data",
        "Options › UDP Logger",
        "UDP ADIF entrant",
        "eQSL",
        "ClubLog",
        "WaveLog",
        "QRZ.com logbook",
        "LoTW",
        "##adif-path",
        "##eqsl-password",
        "##clublog-api",
        "##wavelog-key",
        "##qrz-key",
        "##lotw-password"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(drawn(text));
  }
  const auto adif = ui::probe::find("##adif-path");
  ASSERT_TRUE(adif);
  EXPECT_NEAR(adif->max.x - adif->min.x, 380, 1);
  const auto secret = ui::probe::find("##eqsl-password");
  EXPECT_NEAR(secret->max.x - secret->min.x, 150, 1);
}

TEST_F(Panels, PortWarningOnlyForLog4omOnLoopbackAtTheTrackerPort) {
  with_settings_ = true;
  struct Case {
    const char* host;
    std::uint16_t log4om;
    std::uint16_t tracker;
    bool shown;
  } cases[] = {
      {"127.0.0.1", 2237, 2237, true},
      {"127.0.0.1", 2237, 2238, false},
      {"127.0.0.1", 2300, 2237, false},
      {"localhost", 2237, 2237, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    station_.logbooks.log4om = {c.host, c.log4om};
    station_.tracker_port = c.tracker;
    frames(2);
    EXPECT_EQ(drawn_in(qso_log::kPortWarning, qso_log::kWarningColour), c.shown);
    if (!c.shown) continue;
    // Between the Log4OM row and the Log32 row.
    const auto warning = ui::probe::find(qso_log::kPortWarning);
    // Index 1 is the row in the settings window; index 0 is the tick box of the same name in the
    // dialog.
    EXPECT_GT(warning->min.y, ui::probe::find("Log4OM", 1)->max.y);
    EXPECT_LT(warning->max.y, ui::probe::find("Log32", 1)->min.y);
  }
}

TEST_F(Panels, PortsStayWithinRange) {
  with_settings_ = true;
  frames(3);
  struct Case {
    // Out-of-range input is clamped, not wrapped: 70000 cut to 16 bits would give 4464, but 65535
    // is kept.
    const char* typed;
    std::uint16_t kept;
  } cases[] = {{"0", 1}, {"70000", 65535}, {"2334", 2334}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Acts on the first field recorded as ##port, which the check below ties to the HRD row.
    type_into("##port", c.typed);
    EXPECT_EQ(station_.logbooks.hrd.port, c.kept);
  }
  station_.logbooks.n1mm.port = 0;  // as an import may leave it
  // Nothing is typed here: drawing the panel is enough to raise a stored 0 to 1.
  frames(2);
  EXPECT_EQ(station_.logbooks.n1mm.port, 1);
}

// The masked fields draw the same whatever the secret; a plain field would not.
TEST_F(Panels, SecretsAreMasked) {
  with_settings_ = true;
  const auto draw_with = [&](const std::string& secret, const std::string& user) {
    auto& s = station_.logbooks;
    // All six secrets change together, so a single unmasked field is enough to alter the drawing.
    s.eqsl_password = s.clublog_password = s.clublog_api = s.wavelog_key = s.qrz_key = s.lotw_password = secret;
    s.eqsl_user = user;
    frames(2);
    std::vector<ImVec2> uvs;
    const ImDrawData* d = ImGui::GetDrawData();
    // Texture coordinates say which glyph of the font atlas a vertex shows, so they reveal the
    // characters drawn whatever their position.
    for (int l = 0; l < d->CmdListsCount; ++l)
      for (const auto& v : d->CmdLists[l]->VtxBuffer) uvs.push_back(v.uv);
    return uvs;
  };
  const auto same = [](const std::vector<ImVec2>& a, const std::vector<ImVec2>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
    return true;
  };
  const auto first = draw_with("s3cretAB", "user");
  // Both secrets have eight characters; a different length would change the number of mask
  // characters and so the vertex count.
  EXPECT_TRUE(same(first, draw_with("ZZzz9988", "user")));
  EXPECT_FALSE(same(first, draw_with("s3cretAB", "resu")));  // the measure sees a plain field's text
  // Meaningful because the last draw used s3cretAB: a label recorded with the secret in it would
  // be found here.
  for (const auto& [label, rect] : ui::probe::all_last_frame()) EXPECT_EQ(label.find("s3cret"), std::string::npos);
}

// Sets an environment variable for the length of a scope, then puts back the earlier value, or
// removes the variable if it was not set. The environment belongs to the whole process, so the
// change is visible beyond this test's objects.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied at once, because the pointer from getenv may no longer hold after setenv. A variable
    // set to an empty text still fills old_, and so differs from an unset one.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Kept as a bare pointer, so the name must outlive the object; a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(Panels, ImportMessagesAreKeptApart) {
  ScopedEnv profile("USERPROFILE", dir_.string());
  {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // import reads it. Its two entries give the count of 2 in the message, and the spaces around
    // the e-mail must be gone after the import.
    std::ofstream(dir_ / "vantoline_settings.json") << R"({"logbook": {"f_cl_email": " a@b.fr ", "f_cl_pass": "pw"}})";
  }
  with_settings_ = true;
  frames(2);
  click("Réglages des logs");  // opens the dialog's section
  // With the section open, the button exists in both windows; the positions checked below confirm
  // which index belongs to which.
  ASSERT_EQ(ui::probe::count("Reprendre les réglages de Lumivox"), 2u);
  const auto dialog_button = ui::probe::find("Reprendre les réglages de Lumivox", 0);
  const auto window_button = ui::probe::find("Reprendre les réglages de Lumivox", 1);
  ASSERT_LT(dialog_button->min.x, 680);
  ASSERT_GE(window_button->min.x, 680);

  click("Reprendre les réglages de Lumivox", 1);
  EXPECT_EQ(settings_message_, "2 réglages repris de Lumivox.");
  EXPECT_EQ(form_.import_message, "");
  EXPECT_EQ(ui::probe::count("2 réglages repris de Lumivox."), 1u);
  EXPECT_GE(ui::probe::find("2 réglages repris de Lumivox.")->min.x, 680);
  EXPECT_EQ(station_.logbooks.clublog_email, "a@b.fr");

  // Makes the second import fail, so the two windows hold different messages and neither may
  // overwrite the other.
  fs::remove(dir_ / "vantoline_settings.json");
  click("Reprendre les réglages de Lumivox", 0);
  // Only the start is compared; the reason in brackets is left open and shown if the check fails.
  EXPECT_TRUE(form_.import_message.starts_with("Réglages Lumivox illisibles (")) << form_.import_message;
  EXPECT_EQ(settings_message_, "2 réglages repris de Lumivox.");
  EXPECT_TRUE(drawn(form_.import_message));
  EXPECT_LT(ui::probe::find(form_.import_message)->min.x, 680);
}

}  // namespace
