// Start-up, frames and saving of the application object, headless, with a temporary storage file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <imgui_internal.h>

#include "app_harness.hpp"
#include "profile/station_json.hpp"
#include "profile/station_value.hpp"
#include "profile/station_write.hpp"
#include "shell/station_app.hpp"
#include "support/process.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace fs = std::filesystem;
using namespace quelmar;

namespace {

// Each test gets its own directory, and `start()` can seed the storage file before the application
// reads it. The application is destroyed before the GUI whose storage it was given, and the
// directory is removed after both.
class App : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override { dir_ = test_support::make_temp_dir("quelmar-app"); }
  void TearDown() override {
    app_.reset();
    gui_.reset();
    fs::remove_all(dir_);
  }

  // Starts the application on a storage file that holds `stored` under "station-v1" (or nothing).
  StationApp& start(std::optional<std::string> stored, std::optional<fs::path> file = {}) {
    const fs::path f = file.value_or(dir_ / "ui-state.ron");
    // The profile is written through a separate `Storage` that is idle and destroyed before
    // `start_app` opens the same file, so the application finds it on disk as a previous session
    // would have left it.
    if (stored) {
      Storage s(f);
      s.set_string(kStationKey, *stored);
      s.flush();
      s.wait_idle();
    }
    start_app(f);
    return *app_;
  }

  // Clicks the save button and lets the frames run until the write is answered.
  void click_save() {
    ASSERT_TRUE(click("💾  Enregistrer le profil"));
    // The write happens in the background. Once it is finished, one more frame is needed for the
    // application to take the answer and set its status.
    gui_->storage->wait_idle();
    frames(1);
  }

  // Reads through a second `Storage`, so the result comes from the file and not from values held
  // in memory. It does not flush: the caller must have requested the write. Missing and unreadable
  // profiles both give nullopt.
  std::optional<station::Station> stored_on_disk() {
    gui_->storage->wait_idle();
    Storage reread(gui_->storage->file());
    auto text = reread.get_string(kStationKey);
    if (!text) return std::nullopt;
    auto st = station::read_station_json(*text);
    if (!st) return std::nullopt;
    return *st;
  }

  static std::string text_of(const station::Station& s) { return station::station_json(s); }

  // An armed pass running, holding `held` as the user's own values.
  static void hold(StationApp& app, const station::HeldPassFields& held) {
    // Fills in the saved values alone. What the pass itself has put into the station is set by
    // each test on `app.station`.
    arming::RunningPass running;
    running.pass.name = "ISS (ZARYA)";
    running.saved_satellite_id = held.satellite_id;
    running.saved_doppler_nominal = held.doppler_nominal;
    running.saved_doppler_auto = held.doppler_auto;
    running.saved_pass_record = held.pass_record;
    app.arming.running = std::move(running);
  }

  fs::path dir_;
};

}  // namespace

TEST_F(App, FirstStartWithoutProfile) {
  auto& app = start(std::nullopt);
  EXPECT_EQ(app.status.text(), "Station à configurer");
  ASSERT_EQ(app.journal.size(), 1u);
  EXPECT_EQ(app.journal.lines()[0], "Quelmar 0.47.0 • Initialisation. Aucune liaison radio ouverte.");
  EXPECT_EQ(app.page, Page::Overview);
  EXPECT_TRUE(app.station.iss_437) << "les valeurs par défaut reçoivent aussi la migration";
  // The whole station is compared, so a start may alter nothing but the migration mark.
  auto expected = station::default_station();
  expected.iss_437 = true;
  EXPECT_EQ(app.station, expected);
  const auto& logo = gui_->textures.entries.at("quelmar-logo");
  EXPECT_EQ(logo.width, 256);
  EXPECT_EQ(logo.height, 256);
  EXPECT_TRUE(logo.linear);
  EXPECT_EQ(app.logo_texture, *gui_->textures.find("quelmar-logo"));
  EXPECT_EQ(app.sstv_rx.status, "Écoute RX arrêtée");
  EXPECT_TRUE(app.sstv_rx.export_path.starts_with("reception-"));
  EXPECT_TRUE(app.sstv_rx.export_path.ends_with(".bmp"));
  // The time in the name varies, so its length is compared with a sample: 10 characters of prefix,
  // 15 of date and time, 4 of extension, 29 in all.
  EXPECT_EQ(app.sstv_rx.export_path.size(), std::string("reception-20261221-170000.bmp").size());
  EXPECT_FALSE(app.land_outlines.rings.empty());
  EXPECT_FALSE(gui_->storage->get_string(kStationKey)) << "rien n’est écrit au démarrage";
}

// What the shell found wrong with the data folder (read-only, no lock) is the status at start and a
// journal line right after the first, whatever the profile gave.
TEST_F(App, AFolderNoteIsTheStatusAndAJournalLine) {
  const std::string note =
      "Dossier de données /donnees en lecture seule (permission refusée) : rien n’y sera enregistré.";
  // Runs once without a profile and once with truncated JSON, because both outcomes have a status
  // of their own that the note must replace.
  for (const std::optional<std::string>& stored : {std::optional<std::string>(), std::optional<std::string>("{")}) {
    SCOPED_TRACE(stored ? "unreadable profile" : "no profile");
    app_.reset();
    gui_.reset();
    // Built by hand instead of through `start()`, since the note is passed in the
    // `CreationContext`.
    gui_ = std::make_unique<headless::Gui>(dir_ / "ui-state.ron", ImVec2(1360, 900));
    if (stored) {
      gui_->storage->set_string(kStationKey, *stored);
    }
    CreationContext creation{*gui_->gui, gui_->storage.get(), note};
    app_ = main::app_new(creation, {std::make_unique<secret_store::MemoryStore>(), {}});
    EXPECT_EQ(app_->status.text(), note);
    // At least two lines, not exactly two: an unreadable profile may add its own line, but the
    // note has to come right after the first.
    ASSERT_GE(app_->journal.size(), 2u);
    EXPECT_EQ(app_->journal.lines()[0], "Quelmar 0.47.0 • Initialisation. Aucune liaison radio ouverte.");
    EXPECT_EQ(app_->journal.lines()[1], note);
  }
}

TEST_F(App, UnreadableProfileIsKeptAsideWithTheReadersText) {
  // Well-formed JSON with text where the port number belongs, so it is the profile reader that
  // refuses it and not the JSON syntax.
  const std::string broken = R"({"callsign":"F4ABC","port":"pas un nombre"})";
  auto& app = start(broken);
  // The expected message is taken from the reader itself, so this test does not depend on its
  // wording.
  const auto reader = station::read_station_json(broken);
  ASSERT_FALSE(reader);
  const std::string prefix = "Profil illisible : " + reader.error();
  ASSERT_TRUE(app.status.text().starts_with(prefix)) << app.status.text();
  auto expected = station::default_station();
  expected.iss_437 = true;
  EXPECT_EQ(app.station, expected);
  // The copy is on disk before any save, under the key the status names.
  gui_->storage->wait_idle();
  Storage reread(gui_->storage->file());
  std::string kept_key;
  for (const auto& key : {std::string("station-v1.illisible-")}) {
    const auto pos = app.status.text().find(key);
    ASSERT_NE(pos, std::string::npos) << app.status.text();
    // The key ends in a suffix of 15 characters that changes from run to run, so it is cut out of
    // the status: 21 characters of prefix plus 15 make 36.
    kept_key = app.status.text().substr(pos, key.size() + 15);
  }
  EXPECT_EQ(reread.get_string(kept_key), broken);
  EXPECT_NE(app.status.text().find(gui_->storage->file().string()), std::string::npos);
  // A save replaces "station-v1" but not the copy.
  app.save(*gui_->storage);
  gui_->storage->flush();
  gui_->storage->wait_idle();
  Storage after(gui_->storage->file());
  EXPECT_EQ(after.get_string(kept_key), broken);
  EXPECT_NE(after.get_string(kStationKey), broken);
}

// A long reader's text: whole in the journal, shortened in the top bar and whole again on hover.
TEST_F(App, UnreadableProfileTextGoesToTheJournalWhole) {
  // 300 characters inside the refused value make the message far too long for the top bar.
  const std::string broken = R"({"callsign":"F4ABC","port":")" + std::string(300, 'x') + R"("})";
  auto& app = start(broken);
  const std::string status = app.status.text();
  ASSERT_TRUE(status.starts_with("Profil illisible : ")) << status;
  ASSERT_NE(status.find(std::string(300, 'x')), std::string::npos);
  ASSERT_EQ(app.journal.size(), 2u);
  EXPECT_EQ(app.journal.lines()[1], status);
  frames(3);
  std::optional<ui::probe::Rect> shown;
  // The shortened label is recognised by its beginning and its final ellipsis, because where it is
  // cut depends on the font and the space left.
  for (const auto& [text, rect] : ui::probe::all_last_frame())
    if (text.starts_with("Profil illisible : ") && text.ends_with("…")) shown = rect;
  ASSERT_TRUE(shown) << "statut raccourci";
  EXPECT_LE(shown->max.x, ImGui::GetIO().DisplaySize.x);
  EXPECT_FALSE(ui::probe::find(status)) << "le statut entier ne tient pas dans la barre";
  frames::move(shown->center());
  frames(3);
  // "##Tooltip_00" is the name Dear ImGui gives its first tooltip window, which is why this test
  // needs the internal header.
  const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_TRUE(tip);
  // ImGui keeps windows that are no longer shown, so finding the tooltip is not enough. Its last
  // active frame must be the current one.
  EXPECT_EQ(tip->LastFrameActive, ImGui::GetFrameCount()) << "le texte entier au survol";
  EXPECT_EQ(app.status.text(), status) << "le statut lui-même reste entier";
}

// A profile without the `iss_437` mark has 145800000 replaced by 437550000, in the nominal
// frequency and in armed entries of satellite 25544. In the fourth case one of three entries
// changes: 145825000 is another frequency and 43017 another satellite. The status mentions the
// move only when a value changed.
TEST_F(App, ProfileOutcomesAndIssMigration) {
  auto base = station::default_station();
  base.callsign = "F4ABC";
  struct Case {
    const char* what;
    bool iss_437;
    std::uint64_t nominal;
    std::vector<station::ArmedSatellite> armed;
    std::string status;
    std::uint64_t nominal_after;
    std::vector<std::uint64_t> armed_after;
  } cases[] = {
      {"déjà migré", true, 145800000, {{25544, "ISS", 145800000, true}}, "Profil chargé", 145800000, {145800000}},
      {"rien à changer", false, 437550000, {}, "Profil chargé", 437550000, {}},
      {"nominal 145,8",
       false,
       145800000,
       {},
       "Profil chargé · ISS SSTV passée de 145,800 à 437,550 MHz",
       437550000,
       {}},
      {"entrée armée ISS",
       false,
       437550000,
       {{25544, "ISS", 145800000, true}, {25544, "ISS", 145825000, false}, {43017, "AO-91", 145800000, true}},
       "Profil chargé · ISS SSTV passée de 145,800 à 437,550 MHz",
       437550000,
       {437550000, 145825000, 145800000}},
      {"autres seulement",
       false,
       436795000,
       {{43017, "AO-91", 145800000, true}, {25544, "ISS", 437800000, true}},
       "Profil chargé",
       436795000,
       {145800000, 437800000}},
  };
  for (const auto& c : cases) {
    auto profile = base;
    profile.iss_437 = c.iss_437;
    profile.doppler_nominal = c.nominal;
    profile.arm_satellites = c.armed;
    auto& app = start(text_of(profile));
    EXPECT_EQ(app.status.text(), c.status) << c.what;
    // The mark is set in every case, even when no value changed, so the next start leaves the
    // frequencies alone. The first case shows this: a marked profile keeps 145800000.
    EXPECT_TRUE(app.station.iss_437) << c.what;
    EXPECT_EQ(app.station.doppler_nominal, c.nominal_after) << c.what;
    ASSERT_EQ(app.station.arm_satellites.size(), c.armed_after.size()) << c.what;
    for (std::size_t i = 0; i < c.armed_after.size(); ++i)
      EXPECT_EQ(app.station.arm_satellites[i].frequency, c.armed_after[i]) << c.what << " #" << i;
    EXPECT_EQ(app.station.callsign, "F4ABC");
    // The application and GUI are closed before the file is deleted, so nothing of this profile
    // carries over into the next case.
    app_.reset();
    gui_.reset();
    fs::remove(dir_ / "ui-state.ron");
  }
}

TEST_F(App, ExplicitSaveWritesAtOnceAndSaysSo) {
  auto& app = start(std::nullopt);
  frames(2);
  app.station.callsign = "F4XYZ";
  click_save();
  EXPECT_EQ(app.status.text(), "Profil enregistré");
  auto on_disk = stored_on_disk();
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->callsign, "F4XYZ");
  EXPECT_EQ(*on_disk, app.station);
}

// Without persistence the start is a first start, and the save button neither saves nor speaks.
TEST(AppWithoutStorage, SaveButtonChangesNothing) {
  frames::AppHarness h;
  h.start_app(std::nullopt);
  auto& app = h.app_;
  EXPECT_EQ(app->status.text(), "Station à configurer");
  h.frames(2);
  // A marker text: any message from the button, success or failure, would overwrite it.
  app->status.set("avant");
  auto rect = ui::probe::find("💾  Enregistrer le profil");
  ASSERT_TRUE(rect);
  for (int i = 0; i < 3; ++i) h.click(rect->center());
  EXPECT_EQ(app->status.text(), "avant");
}

TEST_F(App, CredentialsGoToTheProtectedStorageNotToTheFile) {
  auto& app = start(std::nullopt);
  app.station.telegram_token = "123456:secret-du-bot";
  app.station.callbook.qrz_password = "motdepasse";
  app.save(*gui_->storage);
  gui_->storage->flush();
  gui_->storage->wait_idle();
  // Searches the raw text rather than a parsed profile, so a credential would be noticed under any
  // field name.
  const auto text = *Storage(gui_->storage->file()).get_string(kStationKey);
  EXPECT_EQ(text.find("secret-du-bot"), std::string::npos);
  EXPECT_EQ(text.find("motdepasse"), std::string::npos);
  EXPECT_EQ(app.secrets->lookup("telegram_token").value(), std::optional<std::string>("123456:secret-du-bot"));
  EXPECT_EQ(app.station.telegram_token, "123456:secret-du-bot") << "le profil en cours garde la valeur";
}

TEST_F(App, FailedSaveSaysWhy) {
  // An ordinary file takes the place of the parent directory, so the storage file can never be
  // created and the write has to fail.
  std::ofstream(dir_ / "fichier") << "x";
  auto& app = start(std::nullopt, dir_ / "fichier" / "ui-state.ron");
  frames(2);
  click_save();
  EXPECT_TRUE(app.status.text().starts_with("Sauvegarde : ")) << app.status.text();
  EXPECT_NE(app.status.text(), "Profil enregistré");
}

TEST_F(App, SaveDuringAnArmedPassStoresTheUsersOwnValues) {
  auto& app = start(std::nullopt);
  app.station.callsign = "F4ABC";
  // The pass holds the user's 25544, 437550000, false and false. The four assignments below play
  // the values in force during the pass, all different from the held ones, so a mix-up shows in
  // each field.
  hold(app, {25544, 437550000, false, false});
  app.station.satellite_id = 57166;
  app.station.doppler_nominal = 145825000;
  app.station.doppler_auto = true;
  app.station.pass_record = true;
  const auto live = app.station;
  app.save(*gui_->storage);
  gui_->storage->flush();
  auto stored = stored_on_disk();
  ASSERT_TRUE(stored);
  // The stored profile is the live one with exactly four fields put back. Other edits made during
  // the pass, such as the callsign, are saved as they stand.
  auto expected = live;
  expected.satellite_id = 25544;
  expected.doppler_nominal = 437550000;
  expected.doppler_auto = false;
  expected.pass_record = false;
  EXPECT_EQ(*stored, expected);
  EXPECT_EQ(app.station, live) << "le profil en cours n’est pas touché";

  // Once no pass is running, the same save writes the live values without replacing any.
  app.arming.running.reset();
  app.save(*gui_->storage);
  gui_->storage->flush();
  EXPECT_EQ(*stored_on_disk(), live);
}

TEST_F(App, ExitEndsTheArmedPassWithTheUsersValues) {
  auto& app = start(std::nullopt);
  // `pass_record` is held as true and the others differ from the live values, so the checks tell
  // restoring from simply clearing.
  hold(app, {25544, 437550000, false, true});
  app.station.satellite_id = 57166;
  app.station.doppler_auto = true;
  app.on_exit();
  EXPECT_EQ(app.station.satellite_id, 25544u);
  EXPECT_FALSE(app.station.doppler_auto);
  EXPECT_TRUE(app.station.pass_record);
  EXPECT_FALSE(app.arming.running);
}

TEST_F(App, FramesRunHeadless) {
  auto& app = start(std::nullopt);
  // The start-up detection reports first (its journal line would come after the test's lines).
  for (int i = 0; i < 1000 && app.rig.detected_devices.in_progress; ++i) {
    frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(app.rig.detected_devices.in_progress);
  for (int i = 0; i < 250; ++i) app.journal.push("ligne " + std::to_string(i));
  struct Gain {
    float db, linear;
  } gains[] = {{55, 100}, {-3, 1}, {20, 10}, {0, 1}};
  // The linear gain is 10^(dB / 20): 20 dB gives 10 and 0 dB gives 1. The two outer values are
  // limited first: 55 dB gives 100, the gain of 40 dB, and -3 dB gives 1, that of 0 dB.
  for (const auto& g : gains) {
    app.station.sstv_rx_gain_db = g.db;
    frames(1);
    EXPECT_NEAR(app.sstv_rx.shared.gain->load(), g.linear, 1e-3) << g.db;
  }
  // 250 lines were pushed and 200 remain. The last one is still "ligne 249", so the oldest lines
  // were the ones dropped.
  EXPECT_EQ(app.journal.size(), 200u);
  EXPECT_EQ(app.journal.lines().back(), "ligne 249");
  app.station.sstv_auto_slant = false;
  frames(1);
  EXPECT_FALSE(app.sstv_rx.shared.auto_slant->load());
  // Every frame asks to be drawn again within a second.
  const auto d = gui_->repaint.deadline();
  ASSERT_TRUE(d);
  EXPECT_LE(*d - SteadyClock::now(), std::chrono::milliseconds(1000));
}

TEST_F(App, PageAccentFollowsThePage) {
  auto& app = start(std::nullopt);
  struct Case {
    int page;
    ImU32 accent;
  } cases[] = {{0, IM_COL32(70, 211, 211, 255)}, {1, IM_COL32(244, 184, 72, 255)}, {5, IM_COL32(166, 136, 255, 255)},
               {8, IM_COL32(255, 214, 64, 255)}, {9, IM_COL32(70, 211, 211, 255)}, {-1, IM_COL32(70, 211, 211, 255)}};
  for (const auto& c : cases) {
    // The cast lets through numbers that name no page. The table expects 9 and -1 to get the same
    // accent as page 0 instead of reading past the known colours.
    app.page = static_cast<Page>(c.page);
    frames(1);
    EXPECT_EQ(ui::page_accent(*gui_->gui), c.accent) << c.page;
  }
}

TEST(ClearColor, PremultipliedInLinearLight) {
  const auto c = main::premultiplied_clear_color();
  // Compared exactly, not with a tolerance: the expected values are divided as doubles and then
  // narrowed to float, and the function has to arrive at the same floats.
  EXPECT_EQ(c[0], static_cast<float>(9.0 / 255.0));
  EXPECT_EQ(c[1], static_cast<float>(9.0 / 255.0));
  EXPECT_EQ(c[2], static_cast<float>(9.0 / 255.0));
  EXPECT_EQ(c[3], static_cast<float>(180.0 / 255.0));
  // A default-constructed application is enough here: neither value needs a GUI, a storage or a
  // loaded profile.
  EXPECT_EQ(StationApp().clear_color(), c);
  EXPECT_EQ(StationApp().auto_save_interval(), std::chrono::seconds(30));
}
