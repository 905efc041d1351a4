// The logbooks, callbook, tracker and notifications cards in headless frames: their buttons, the
// port's limits, the tests of the notification channels and the masking of the credentials.
#include "shell/service_cards.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include <fmt/format.h>
#include <imgui_internal.h>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/system.hpp"
#include "logging/qso_log_panel.hpp"
#include "support/process.hpp"
#include "ui/frame_harness.hpp"
#include "ui/headless.hpp"

namespace fs = std::filesystem;
using namespace quelmar::main;
using ui::probe::find;

namespace {

// A card is drawn alone, in a window whose fixed place and size in_window() sets before each
// drawing, and a headless Gui runs it frame by frame. The tests draw a few frames so that the
// probe knows where the widgets lie, click or drag them, move the pointer away, and read the
// variables the card received by reference along with the recorded labels. Notifications end in a
// channel whose queue the test inspects. Masking is checked on the vertices of the draw data,
// since the probe's labels alone do not tell what is on screen.
template <class F>
auto in_window(F&& draw) {
  return [draw = std::forward<F>(draw)] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1300, 880));
    ImGui::Begin("carte", nullptr, ImGuiWindowFlags_NoDecoration);
    draw();
    ImGui::End();
  };
}

// The body is called n times, so it is passed on as it is and not forwarded. Several frames let
// the layout settle before positions are read.
template <class F>
void frames_of(headless::Gui& g, F&& body, int n = 3) {
  for (int i = 0; i < n; ++i) g.frame(body);
}

}  // namespace

TEST(ServiceCards, LogbooksButtonOpensTheWindowAgainAfterItClosed) {
  headless::Gui g(std::nullopt);
  bool open = false;
  std::string import_message;
  station::Station station = station::default_station();
  // The card, and the settings window as the per-frame update shows it while the flag is set.
  const auto body = [&] {
    // The wrapper is built and called at once, since the settings window has to follow in the same
    // frame but outside the card's window.
    in_window([&] { logbooks_card(open); })();
    if (open) qso_log::show_log_settings_window(open, import_message, station);
  };
  frames_of(g, body);
  // The second round shows that closing the window resets the flag, so the button can set it
  // again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(frames::click(kLogSettingsButton, [&] { g.frame(body); }));
    EXPECT_TRUE(open);
    frames::away();
    frames_of(g, body);
    // ImGui identifies the window by the part from "###" on, so the visible title is not what
    // matters for the lookup.
    ImGuiWindow* window = ImGui::FindWindowByName("Réglages des logs###log-settings");
    ASSERT_NE(window, nullptr);
    // ImGui keeps a window it has once seen, so a pointer alone does not prove that the window is
    // drawn now.
    EXPECT_TRUE(window->Active);
    // The window's own close control, at the right end of its title bar.
    frames::click(
        ImVec2(window->Pos.x + window->Size.x - ImGui::GetFontSize() * 0.5f - ImGui::GetStyle().FramePadding.x,
               window->Pos.y + ImGui::GetFrameHeight() * 0.5f),
        [&] { g.frame(body); });
    frames::away();
    frames_of(g, body);
    EXPECT_FALSE(open);
  }
}

TEST(ServiceCards, TrackerPortStaysWithinItsRange) {
  headless::Gui g(std::nullopt);
  bool enabled = true;
  std::string path;
  // Drags beyond either end stop at 1024 or 65535. The last case would be 65580 and has to stop
  // there without wrapping round in 16 bits. A port of 80, below the range, stays as it is when
  // nobody drags it.
  const struct {
    std::uint16_t start;
    float dx;
    std::uint16_t end;
  } cases[] = {{2237, -4000, 1024}, {2237, 70000, 65535}, {80, 0, 80}, {1030, -50, 1024}, {65530, 50, 65535}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    std::uint16_t port = c.start;
    const auto body = in_window([&] { tracker_card(enabled, port, path, ""); });
    frames_of(g, body);
    // Looked up again for each case, after the frames that drew the new port.
    const auto at = find("##tracker-port");
    ASSERT_TRUE(at);
    if (c.dx != 0) {
      // Many frames so that the whole distance is taken whatever the drag speed.
      frames::drag(at->center(), ImVec2(at->center().x + c.dx, at->center().y), 40, [&] { g.frame(body); });
    }
    frames::away();
    frames_of(g, body);
    EXPECT_EQ(port, c.end);
  }
}

TEST(ServiceCards, TrackerStatusLineOnlyWhenThereIsOne) {
  headless::Gui g(std::nullopt);
  bool enabled = false;
  std::uint16_t port = 2237;
  std::string path;
  const std::string note_start = "Même carte que Lumivox et Ferrodesk (port 2237).";
  // Draws the card with this status and returns the top of the note under it and the number of
  // labels recorded, from which the effect of the status line can be told.
  const auto note_top = [&](std::string_view status) {
    const auto body = in_window([&] { tracker_card(enabled, port, path, status); });
    frames_of(g, body);
    const auto all = ui::probe::all_last_frame();
    std::optional<float> top;
    std::size_t labels = 0;
    for (const auto& [name, rect] : all) {
      if (name.starts_with(note_start)) top = rect.min.y;
      ++labels;
    }
    // Without the note the 0 returned below would make the comparisons meaningless.
    EXPECT_TRUE(top);
    return std::pair(top.value_or(0), labels);
  };
  const auto [empty_top, empty_count] = note_top("");
  const auto [shown_top, shown_count] = note_top("Tracker : spot Q1ABC envoyé");
  EXPECT_TRUE(find("Tracker : spot Q1ABC envoyé"));
  // Exactly one label more, and the note further down: the status takes a line of its own above
  // the note.
  EXPECT_EQ(shown_count, empty_count + 1);
  EXPECT_GT(shown_top, empty_top);
  // Draws without a status again, so that the old text leaves the record and the positions below
  // are those of the empty case.
  note_top("");
  EXPECT_FALSE(find("Tracker : spot Q1ABC envoyé"));
  const auto row_bottom = find("##tracker-path")->max.y;
  // The note starts one item spacing under the path row: an empty status leaves no blank line
  // behind.
  EXPECT_NEAR(note_top("").first - row_bottom, ImGui::GetStyle().ItemSpacing.y, 0.5f);
}

TEST(ServiceCards, NotificationTests) {
  // The system's name depends on the platform, so the text is built from the same constant as the
  // card's.
  const std::string system_test = fmt::format("Test {} en cours d’envoi…", core::kSystemName);
  const struct {
    // All three buttons carry the same label; the number picks one in drawing order.
    std::size_t button;  // the "Tester" of the system, Discord, Telegram
    // Spaces alone count as a missing webhook, and Telegram needs both the token and the chat:
    // either one without the other is refused.
    std::string webhook, token, chat;
    std::string message;
    bool queued;
  } cases[] = {
      {0, "", "", "", system_test, true},
      {1, "", "", "", "Discord : renseigner les identifiants d’abord.", false},
      {1, "   ", "", "", "Discord : renseigner les identifiants d’abord.", false},
      {1, "https://discord.com/api/webhooks/1/abc", "", "", "Test Discord en cours d’envoi…", true},
      {2, "", "123:abc", "", "Telegram : renseigner les identifiants d’abord.", false},
      {2, "", "", "42", "Telegram : renseigner les identifiants d’abord.", false},
      {2, "", "123:abc", "42", "Test Telegram en cours d’envoi…", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    headless::Gui g(std::nullopt);
    auto [jobs, queue] = core::make_channel<notify::NotificationJob>();
    station::Station station = station::default_station();
    station.notify_toast = station.notify_discord = station.notify_telegram = false;  // a test does not need them
    station.discord_webhook = c.webhook;
    station.telegram_token = c.token;
    station.telegram_chat = c.chat;
    // An old text, so that a card which leaves the message alone fails the comparison.
    std::string message = "ancien message";
    const auto body = in_window([&] { notifications_card(station, jobs, message); });
    frames_of(g, body);
    ASSERT_TRUE(frames::click("Tester", [&] { g.frame(body); }, c.button));
    EXPECT_EQ(message, c.message);
    // A refused test leaves the queue empty; the second read further down checks that one click
    // queued no more than one job.
    const auto job = queue.try_recv();
    EXPECT_EQ(job.has_value(), c.queued);
    if (job) {
      EXPECT_EQ(job->title, "Quelmar : test de notification");
    }
    EXPECT_FALSE(queue.try_recv());
    // Testing a channel works while it is switched off and does not switch it on.
    EXPECT_FALSE(station.notify_toast || station.notify_discord || station.notify_telegram);
    frames::away();
    frames_of(g, body);
    EXPECT_TRUE(find(c.message));  // the message line keeps its text
  }
}

TEST(ServiceCards, ImportButtonReportsOnTheStatusLine) {
  const fs::path home = test_support::make_temp_dir("quelmar-cards");
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  // The variables that can lead to the user's own settings are removed, then HOME is pointed at
  // the temporary folder, so the import finds just the file written here.
  for (const char* name : {"HOME", "USERPROFILE", "APPDATA", "XDG_CONFIG_HOME"}) {
    const char* v = std::getenv(name);
    // Copied into a string before unsetenv, after which the pointer from getenv may no longer be
    // valid.
    saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    unsetenv(name);
  }
  setenv("HOME", home.c_str(), 1);
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // click.
  std::ofstream(home / "vantoline_settings.json") << R"({"hamqth_user":"Q1ABC","hamqth_pass":"tres-secret"})";
  headless::Gui g(std::nullopt);
  station::Credentials callbook;
  quelmar::StatusLine status;
  const auto body = in_window([&] { callbook_card(callbook, status); });
  frames_of(g, body);
  ASSERT_TRUE(frames::click(kImportButton, [&] { g.frame(body); }));
  // The two fields are the HamQTH user and password; the file holds nothing for QRZ.com.
  EXPECT_EQ(status.text(), "Identifiants repris (2 champs) : QRZ.com absent · HamQTH prêt");
  EXPECT_EQ(callbook.hamqth_password, "tres-secret");
  // A variable that was absent is removed again and not set to an empty text, which a program can
  // tell apart.
  for (const auto& [name, value] : saved)
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  fs::remove_all(home);
}

namespace {

// The texture coordinates of the glyph quads drawn inside `area`.
std::set<std::pair<float, float>> glyph_corners(const ui::probe::Rect& area) {
  // Works on the draw data of the last rendered frame, so it has to be called before another frame
  // changes them. A set is enough, as repeated characters share the same coordinates.
  std::set<std::pair<float, float>> uvs;
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if (v.pos.x < area.min.x || v.pos.x > area.max.x || v.pos.y < area.min.y || v.pos.y > area.max.y) continue;
      // Filled shapes such as the field's background use the white pixel of the font texture and
      // are not glyphs.
      if (v.uv.x == white.x && v.uv.y == white.y) continue;
      uvs.emplace(v.uv.x, v.uv.y);
    }
  return uvs;
}

// The four corners of the character in the font texture, in the form glyph_corners() collects
// them. It needs a current font, hence the frame opened around its calls.
std::set<std::pair<float, float>> corners_of(ImWchar c) {
  const ImFontGlyph* glyph = ImGui::GetFont()->FindGlyph(c);
  return {{glyph->U0, glyph->V0}, {glyph->U1, glyph->V0}, {glyph->U0, glyph->V1}, {glyph->U1, glyph->V1}};
}

}  // namespace

TEST(ServiceCards, CredentialsAreDrawnAsBulletsOnly) {
  headless::Gui g(std::nullopt);
  station::Station station = station::default_station();
  station.callbook.qrz_password = "qrz-s3cret";
  station.callbook.hamqth_password = "hamqth-s3cret";
  station.discord_webhook = "https://discord.com/api/webhooks/9/zz";
  station.telegram_token = "123:tok";
  station.telegram_chat = "4242";
  auto [jobs, queue] = core::make_channel<notify::NotificationJob>();
  std::string message;
  quelmar::StatusLine status;
  const auto body = in_window([&] {
    callbook_card(station.callbook, status);
    notifications_card(station, jobs, message);
  });
  frames_of(g, body);
  // The chat number is not among the masked fields; it is checked apart, as text drawn in clear.
  const struct {
    const char* field;
    const std::string* secret;
  } fields[] = {{"##qrz-password", &station.callbook.qrz_password},
                {"##hamqth-password", &station.callbook.hamqth_password},
                {"##discord-webhook", &station.discord_webhook},
                {"##telegram-token", &station.telegram_token}};
  ImGui::NewFrame();  // for the font's glyphs
  const auto bullet = corners_of(0x2022);
  const auto star = corners_of('*');
  ImGui::EndFrame();
  // A character missing from the font is replaced by the fallback glyph. If both were missing they
  // would look the same, and the check could not tell a bullet from a star.
  ASSERT_NE(bullet, star);
  // The frame opened for the glyphs did not contain the cards, so they are drawn once more before
  // the vertices are read.
  frames_of(g, body, 1);
  for (const auto& f : fields) {
    SCOPED_TRACE(f.field);
    const auto area = find(f.field);
    ASSERT_TRUE(area);
    const auto drawn = glyph_corners(*area);
    // Without this an empty field would pass, as the loop below would have nothing to check.
    EXPECT_FALSE(drawn.empty());
    // A single letter of the secret would bring corners that do not belong to the bullet.
    for (const auto& uv : drawn) EXPECT_TRUE(bullet.contains(uv)) << uv.first << "," << uv.second;
  }
  // The user names stay in clear, and no recorded text holds a secret.
  EXPECT_FALSE(glyph_corners(*find("##telegram-chat")).empty());
  // Widgets record their labels in the probe, so a secret passed as a label would be found here.
  for (const auto& [name, rect] : ui::probe::all_last_frame())
    for (const auto& f : fields) EXPECT_EQ(name.find(*f.secret), std::string::npos) << name;
  // Outside these fields, "*" keeps its own glyph.
  ImGui::NewFrame();
  EXPECT_EQ(corners_of('*'), star);
  ImGui::EndFrame();
}
