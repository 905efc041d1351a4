// The weather workshop's page, headless: the decoding section (its texts, which buttons act when,
// the progress and carrier lines, a decode started and ended by clicks), the passes section with its
// message line, table and download button, the recording guide, the picture view, the four groups
// of the page and the page content registered on the weather page.
#include "weather/meteo_panel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <imgui_internal.h>

#include "core/time.hpp"
#include "support/process.hpp"
#include "ui/frame_harness.hpp"
#include "ui/panel_registry.hpp"
#include "weather/meteor_elements.hpp"

using namespace ui;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Owns a fresh temporary folder and deletes it with its contents at the end of the test. The
// error_code form of remove_all reports failure without throwing, which matters inside a
// destructor. Don't copy it: the first copy destroyed would delete the folder under the other.
struct TempFolder {
  fs::path path{test_support::make_temp_dir("quelmar-meteo-panel")};
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Fills only the two fields that progress_text is tested on; the others keep their defaults.
meteor_lrpt::LrptStatus status_of(std::string attempt, float progress) {
  meteor_lrpt::LrptStatus s;
  s.attempt = std::move(attempt);
  s.progress = progress;
  return s;
}

TEST(MeteoSection, ProgressAndCarrierTexts) {
  // Progress is a fraction shown as a whole percentage, so 0.426 becomes 43 %. The attempt text is
  // used as it stands: a trailing space gives two spaces before the dot, and an empty one still
  // leaves the separator.
  EXPECT_EQ(meteo::progress_text(status_of("OQPSK (essai 1/2)", 0.426f)), "OQPSK (essai 1/2) · 43 %");
  EXPECT_EQ(meteo::progress_text(status_of("QPSK ", 1.0f)), "QPSK  · 100 %");
  EXPECT_EQ(meteo::progress_text(status_of("", 0.0f)), " · 0 %");

  struct Case {
    float offset;
    bool carrier, code;
    float error_rate;
    std::uint64_t frames, packets, corrections;
    const char* line;
  };
  // The offset is rounded to whole hertz and always signed, zero included: 1234.4 gives +1234 and
  // −5.6 gives −6. The error rate is a fraction shown with one decimal, so 0.0123 gives 1.2 %. The
  // carrier and code states are worded independently, as the last case shows, and the nouns stay
  // plural even for 1.
  for (const Case c :
       {Case{1234.4f, true, true, 0.0123f, 10, 20, 30,
             "Porteuse +1234 Hz accrochée · code synchronisé (erreurs 1.2 %) · 10 trames valides · 20 paquets image · "
             "30 corrections RS"},
        Case{-5.6f, false, false, 0.5f, 0, 0, 0,
             "Porteuse -6 Hz en recherche · code non synchronisé (erreurs 50.0 %) · 0 trames valides · 0 paquets image "
             "· "
             "0 corrections RS"},
        Case{0.0f, true, false, 0.0f, 1, 2, 3,
             "Porteuse +0 Hz accrochée · code non synchronisé (erreurs 0.0 %) · 1 trames valides · 2 paquets image · 3 "
             "corrections RS"}}) {
    meteor_lrpt::LrptStatus s;
    s.carrier_offset_hz = c.offset;
    s.carrier_locked = c.carrier;
    s.code_locked = c.code;
    s.code_error_rate = c.error_rate;
    s.frames_ok = c.frames;
    s.image_packets = c.packets;
    s.rs_corrections = c.corrections;
    EXPECT_EQ(meteo::carrier_line(s), c.line);
  }
  EXPECT_EQ(meteo::modulation_text(meteo::MeteoModulation::Auto), "Auto (OQPSK puis QPSK)");
  EXPECT_EQ(meteo::modulation_text(meteo::MeteoModulation::Oqpsk), "72k OQPSK · Meteor-M2 3 / M2 4");
  EXPECT_EQ(meteo::modulation_text(meteo::MeteoModulation::Qpsk), "72k QPSK · anciens Meteor");
}

// Draws only the decoding section of a workshop in a headless window. Tests change the workshop's
// fields directly, draw a frame, then ask the probe what that frame contained. Nothing takes in a
// worker's answer unless the test itself calls poll.
class Section : public ::testing::Test {
 protected:
  // Draws exactly one frame. The probe answers for the last frame, so draw again after changing
  // the workshop and before asking what is shown.
  void draw() {
    h.window_frame([&] { meteo::decode_section(w, h.context().repaint()); });
  }
  bool shown(std::string_view label) { return probe::find(label).has_value(); }
  // True does not mean that the button acted: the tests below get true for buttons that must do
  // nothing. The effect has to be checked on the workshop itself.
  bool click(std::string_view label) {
    return h.click_label(label, [&] { draw(); });
  }
  std::optional<std::string> progress_label() {
    // The progress bar's text is read from its probe label, after the 17 characters of the prefix.
    // An empty result means that no bar was drawn.
    for (const auto& [label, r] : probe::all_last_frame())
      if (label.starts_with("##meteo-progress:")) return label.substr(17);
    return std::nullopt;
  }
  // A decode that runs until the test sends its answer.
  core::Sender<meteo::DecodeResult> running() {
    // The section takes a present decode_rx to mean that a decode is running. The caller must keep
    // the returned sender, since dropping it would close the channel.
    auto [tx, rx] = core::make_channel<meteo::DecodeResult>(1);
    w.decode_rx = std::move(rx);
    return std::move(tx);
  }

  // The order of these members matters: w is built from dir.path, so dir comes first. Destruction
  // runs backwards, so the workshop goes before its folder is deleted and before the harness whose
  // context holds its textures.
  frames::Harness h;
  TempFolder dir;
  meteo::MeteoWorkshop w = meteo::new_workshop(dir.path / "Quelmar" / "SSTV");
};

TEST_F(Section, WhatIsShownAndWhen) {
  draw();
  for (const char* text : {"Décoder un enregistrement", "Parcourir…", "Décoder", "##meteo-iq", "##meteo-modulation",
                           "Enregistrer en IQ (baseband) centré sur 137,900 MHz, 250 kHz à 2 MHz d’échantillonnage, de "
                           "l’apparition à la disparition du satellite. Le décalage de fréquence et le Doppler sont "
                           "corrigés automatiquement."})
    EXPECT_TRUE(shown(text)) << text;
  EXPECT_FALSE(shown("Arrêter"));
  EXPECT_FALSE(shown("Ouvrir le dossier des images"));
  EXPECT_FALSE(progress_label());
  EXPECT_EQ(probe::find("##meteo-iq")->width(), 460);

  // Progress and carrier lines while a decode runs.
  auto tx = running();
  // Written straight into the view. No poll runs in this test, so nothing replaces it between
  // frames.
  w.status_view = status_of("OQPSK (essai 1/2)", 0.25f);
  w.status_view->frames_ok = 7;
  draw();
  EXPECT_EQ(progress_label(), "OQPSK (essai 1/2) · 25 %");
  EXPECT_TRUE(shown(meteo::carrier_line(*w.status_view)));
  EXPECT_TRUE(shown("Arrêter"));

  // Ended without pictures: both lines go, the status line says why.
  w.decode_rx.reset();
  // status_view is left as it was on purpose: the two lines must vanish because no decode runs and
  // there are no pictures, not because the status is gone.
  w.status_text = "Décodage arrêté.";
  draw();
  EXPECT_FALSE(progress_label());
  EXPECT_FALSE(shown(meteo::carrier_line(*w.status_view)));
  EXPECT_FALSE(shown("Arrêter"));
  EXPECT_TRUE(shown("Décodage arrêté."));

  // With pictures they stay, and the folder button comes with the folder.
  std::vector<meteor_lrpt::LrptImage> products{{"Canal 1", sstv::RgbPicture::filled(16, 8, 1, 2, 3)}};
  // Pictures alone bring the progress line back, still without a decode running. The folder button
  // depends on output_folder, which is not set until after the next check.
  w.pictures = meteo::make_pictures(products, h.context());
  draw();
  EXPECT_TRUE(progress_label());
  EXPECT_FALSE(shown("Ouvrir le dossier des images"));
  w.output_folder = dir.path;
  draw();
  EXPECT_TRUE(shown("Ouvrir le dossier des images"));
}

TEST_F(Section, WhichButtonsAct) {
  // "Décoder" needs a path that is more than white space.
  for (const char* path : {"", "   ", "\t"}) {
    // The click goes through in each case, so the proof is that no receiver appears in the
    // workshop.
    w.iq_path = path;
    draw();
    ASSERT_TRUE(click("Décoder"));
    EXPECT_FALSE(w.decode_rx.has_value()) << '"' << path << '"';
  }
  // Nor while a decode runs; "Arrêter" raises its stop flag.
  w.iq_path = "/srv/iq/pass.wav";
  auto tx = running();
  // Both are taken before the click, so the checks below refer to the job that was running and not
  // to whatever a second start might have put in its place.
  const auto status = w.decode_status;
  const auto stop = w.stop_flag;
  draw();
  ASSERT_TRUE(click("Décoder"));
  EXPECT_EQ(w.decode_status, status);
  EXPECT_FALSE(stop->load());
  ASSERT_TRUE(click("Arrêter"));
  EXPECT_TRUE(stop->load());
  // Stopping is only a request. The receiver stays in place and the decode still counts as running
  // until its answer is handled.
  EXPECT_TRUE(w.decode_rx.has_value());

  // "Parcourir…" only while no dialog is open.
  auto [ptx, prx] = core::make_channel<meteo::PickerAnswer>(1);
  // The test keeps the sending end. If the click opened another dialog, the receiver stored here
  // would be replaced and destroyed, and ptx would report a closed channel.
  w.picker_rx = std::move(prx);
  draw();
  ASSERT_TRUE(click("Parcourir…"));
  EXPECT_FALSE(ptx.is_closed()) << "the open dialog's channel was replaced";

  // The modulation combo lists the three choices in order and sets the one clicked.
  ASSERT_TRUE(click("##meteo-modulation"));
  // The list opened by the click needs a frame of its own before its entries can be found.
  draw();
  const auto auto_entry = probe::find("Auto (OQPSK puis QPSK)"), oqpsk = probe::find("72k OQPSK · Meteor-M2 3 / M2 4"),
             qpsk = probe::find("72k QPSK · anciens Meteor");
  ASSERT_TRUE(auto_entry && oqpsk && qpsk);
  // Smaller y is higher on the screen, so this checks the order from top to bottom.
  EXPECT_LT(auto_entry->min.y, oqpsk->min.y);
  EXPECT_LT(oqpsk->min.y, qpsk->min.y);
  ASSERT_TRUE(click("72k QPSK · anciens Meteor"));
  EXPECT_EQ(w.modulation, meteo::MeteoModulation::Qpsk);
}

// Begins from the state left by a finished decode, with pictures, a folder and a status text, and
// starts a new one. The first half checks what the click clears by itself; the second lets the job
// end on a missing file.
TEST_F(Section, StartingADecodeRemovesThePicturesAndTheFolderButtonAtOnce) {
  std::vector<meteor_lrpt::LrptImage> products{{"A", sstv::RgbPicture::filled(16, 8, 1, 2, 3)},
                                               {"B", sstv::RgbPicture::filled(16, 8, 4, 5, 6)}};
  w.pictures = meteo::make_pictures(products, h.context());
  w.output_folder = dir.path;
  w.status_text = "2 images enregistrées dans …";
  // The file doesn't exist, so the job starts but can only end in an error, with no picture to
  // show.
  w.iq_path = "\"" + (dir.path / "absent.wav").string() + "\"";
  draw();
  ASSERT_TRUE(shown("Ouvrir le dossier des images"));
  // The first picture's texture is registered under this name. Seeing it here gives meaning to its
  // absence after the click.
  EXPECT_EQ(h.context().textures().find("meteo-0").has_value(), true);
  // Set inside the callback below. Without it, a callback that never ran would skip all its checks
  // and the test would still pass.
  bool checked = false;
  h.click_label(
      "Décoder", [&] { draw(); },
      [&] {
        // No poll has run in this test yet, so whatever is cleared here was cleared by the click
        // and not by the worker's answer.
        EXPECT_TRUE(w.pictures.empty());
        EXPECT_FALSE(w.output_folder.has_value());
        EXPECT_TRUE(w.status_text.empty());
        EXPECT_FALSE(h.context().textures().find("meteo-0").has_value()) << "textures released";
        checked = true;
      });
  EXPECT_TRUE(checked);
  draw();
  EXPECT_FALSE(shown("Ouvrir le dossier des images"));
  // The missing file ends the job with the reader's text.
  station::Station profile;
  // The worker answers from its own thread, and poll takes the answer in on this one. The loop
  // waits about 2.5 s at most (500 × 5 ms), so a job that never ends fails the check below instead
  // of hanging the test.
  for (int i = 0; i < 500 && w.decode_rx; ++i) {
    std::this_thread::sleep_for(5ms);
    meteo::poll(w, h.context(), profile);
  }
  EXPECT_FALSE(w.decode_rx.has_value());
  EXPECT_FALSE(w.status_text.empty());
  EXPECT_TRUE(w.pictures.empty());
}

// The weather folder's registration: the page content at its slot on the weather page only, drawn
// through the registry as the page router asks for it, on the workshop it was registered with.
TEST(MeteoPanels, TheWorkshopIsDrawnOnTheWeatherPage) {
  frames::Harness h;
  const TempFolder dir;
  meteo::MeteoWorkshop w = meteo::new_workshop(dir.path / "Quelmar" / "SSTV");
  station::Station profile;
  // Declared after the workshop and the profile, so it is destroyed before them. The registered
  // panel goes on using the workshop it was given, which must therefore live as long as the
  // registry.
  ui::PanelRegistry panels;
  meteo::register_panels(panels, w, profile);

  const ui::Panel* panel = panels.find(ui::Page::WeatherWorkshop, ui::slots::kWeatherWorkshop);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->page, ui::Page::WeatherWorkshop);
  EXPECT_EQ(panels.others(ui::Page::WeatherWorkshop, {}).size(), 1u);
  EXPECT_EQ(panels.find(std::nullopt, ui::slots::kWeatherWorkshop), nullptr) << "not a place on every page";
  EXPECT_EQ(panels.find(ui::Page::SstvWorkshop, ui::slots::kWeatherWorkshop), nullptr);

  bool drawn = false;
  // Draws one frame through the registry and keeps its answer in drawn. The same callable serves
  // as the redraw function for the clicks below.
  const auto page = [&] {
    h.window_frame([&] { drawn = panels.draw(ui::Page::WeatherWorkshop, ui::slots::kWeatherWorkshop, h.context()); });
  };
  // Set after the registration, so finding this text in the frame shows that the panel works on
  // this very object and not on a copy taken earlier.
  w.status_text = "Décodage arrêté.";
  page();
  EXPECT_TRUE(drawn);
  EXPECT_TRUE(probe::find("Décoder un enregistrement").has_value());
  EXPECT_TRUE(probe::find("Décodage arrêté.").has_value()) << "the registered workshop is the one drawn";
  ASSERT_TRUE(h.click_label("##meteo-modulation", page));
  page();
  ASSERT_TRUE(h.click_label("72k OQPSK · Meteor-M2 3 / M2 4", page));
  // The choice made in the drawn panel reaches the same workshop, so the link works in both
  // directions.
  EXPECT_EQ(w.modulation, meteo::MeteoModulation::Oqpsk);
}

// ---- Texts of the page ---------------------------------------------------------------------------

// The guide, the notes and the section texts, character for character.
TEST(MeteoTexts, AsTheUserReadsThem) {
  // The texts are written out in full here instead of being read from the constants, so a change
  // of wording has to be made in both places. Neighbouring literals join into one item and only a
  // comma ends it: a missing comma would silently merge two items.
  const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> guide{
      {"1. Matériel",
       {"Clé RTL-SDR (V3 ou V4) et antenne 137 MHz : QFH, ou V-dipôle (2 brins de 53,4 cm ouverts à 120°, à plat, "
        "pointe vers le nord ou le sud).",
        "Antenne dégagée vers le ciel, câble coaxial le plus court possible ; un préampli LNA 137 MHz aide beaucoup "
        "(alimenté par le bias-T de la clé).",
        "Un transceiver (IC-705, IC-7300…) ne convient pas : son filtre est bien plus étroit que les 120 kHz du "
        "signal LRPT."}},
      {"2. Réglages de SDR++ (menu Source)",
       {"Source : RTL-SDR, fréquence 137,900 MHz (137,100 MHz si le satellite a basculé sur la fréquence de secours).",
        "Échantillonnage : 1,024 MHz (environ 4 Go pour 15 minutes) ou 250 kHz (environ 1 Go).",
        "Gain manuel vers 35–40 dB, AGC désactivé ; cocher Bias-T seulement si un préampli est alimenté par le câble.",
        "Cocher « IQ correction » pour effacer la raie parasite au centre du spectre."}},
      {"3. Réglages de l’enregistreur (menu Recorder)",
       {"Mode : Baseband (et non Audio).", "Format : WAV, échantillons Int16.",
        "Noter le dossier d’enregistrement indiqué dans le module."}},
      {"4. Pendant le passage",
       {"Choisir un passage du tableau ci-dessus, de préférence au-dessus de 30° d’élévation maximale.",
        "Lancer l’enregistrement (Record) quand le satellite se lève et l’arrêter quand il disparaît.",
        "Le signal apparaît comme une bosse plate d’environ 120 kHz de large qui dérive lentement : c’est le "
        "Doppler, rien à corriger à la main."}},
      {"5. Décodage",
       {"Choisir le fichier .wav ci-dessous avec « Parcourir… », laisser la modulation sur « Auto » et cliquer "
        "« Décoder ».",
        "Le décodeur retrouve seul la porteuse, suit le Doppler et produit les images en couleur et infrarouge, "
        "enregistrées dans le dossier Meteo.",
        "Si « non synchronisé » reste affiché : signal trop faible (antenne, gain, élévation) ou passage en mode 80k "
        "entrelacé, pas encore pris en charge."}},
  };
  // Asserted before the loop, which uses one index for both lists and would otherwise run past the
  // shorter one.
  ASSERT_EQ(meteo::kGuideSections.size(), guide.size());
  for (std::size_t i = 0; i < guide.size(); ++i) {
    EXPECT_EQ(meteo::kGuideSections[i].title, guide[i].first);
    // Lengths are compared as well as contents, so a missing or extra item fails even when the
    // others match.
    EXPECT_TRUE(std::ranges::equal(meteo::kGuideSections[i].items, guide[i].second)) << guide[i].first;
  }
  // Each constant is paired with its expected text. Spaces count: the bullet begins with two.
  const std::pair<std::string_view, std::string_view> texts[] = {
      {meteo::kGuideTitle, "Guide : enregistrer un passage avec SDR++ et une clé RTL-SDR"},
      {meteo::kGuideBullet, "  •"},
      {meteo::kGuideNote,
       "Autres logiciels : SDR# (Baseband recorder, WAV 16 bits) ou SatDump (enregistrement baseband en WAV) "
       "produisent aussi des fichiers lisibles ici."},
      {meteo::kPassesTitle, "Prochains passages Meteor-M (LRPT 137,900 / 137,100 MHz)"},
      {meteo::kDownloadButton, "Télécharger les orbites (CelesTrak)"},
      {meteo::kPassesNote,
       "Plus l’élévation maximale est haute, meilleure est l’image. Antenne 137 MHz (QFH, V-dipôle) et clé SDR "
       "nécessaires : un transceiver HF/VHF ne laisse pas passer les 120 kHz du signal."},
      {meteo::kLocatorMessage, "Renseigner un locator valide dans Ma station pour calculer les passages."},
      {meteo::kNoElementsMessage, "Télécharger les orbites pour afficher les passages."},
      {meteo::kFitWidth, "Ajuster à la largeur"},
      {meteo::kRealSize, "Taille réelle (1568 px)"},
  };
  for (const auto& [constant, text] : texts) EXPECT_EQ(constant, text);
  // The order is part of the check, because each row of the table is an array of four texts in
  // this same order.
  EXPECT_TRUE(std::ranges::equal(
      meteo::kPassColumns,
      std::array<std::string_view, 4>{"Satellite", "Début (heure locale)", "Fin", "Élévation max."}));
}

// ---- Passes ----------------------------------------------------------------------------------------

// The computer's zone set for a test, put back after it.
class ParisTime {
 public:
  // Saves the old zone as a string before setenv, since the pointer from getenv may not survive
  // the change. tzset then makes the C library read the new value.
  ParisTime() {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", "Europe/Paris", 1);
    tzset();
  }
  // Runs even when an ASSERT leaves the test early, so a failed test can't pass the Paris zone on
  // to the next ones.
  ~ParisTime() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Empty means that TZ was not set at all, which is not the same as set to an empty string; the
  // destructor treats the two differently.
  std::optional<std::string> saved_;
};

// The date must exist, because the optional result is dereferenced unchecked.
core::TimePoint utc(int y, int mo, int d, int h, int mi) {
  return *core::from_date_time(core::DateTime{.year = y, .month = mo, .day = d, .hour = h, .minute = mi});
}

// Makes a pass by hand, with no orbit computed. An empty los stands for a pass that has not ended
// when the computed window closes.
meteo::MeteoPass pass_at(std::string satellite, core::TimePoint aos, std::optional<core::TimePoint> los,
                         double max_elevation = 42.4, bool started_above = false) {
  return {std::move(satellite),
          {.max_elevation = max_elevation, .aos = aos, .los = los, .started_above = started_above}};
}

TEST(MeteoPassTable, RowsFromTheListAtNow) {
  const ParisTime paris;
  // Paris is one hour ahead of UTC in winter, so now is 11:30 local time. The running pass ends at
  // 11:35, and the one starting 47 h later begins on 29 December at 10:30.
  const auto now = utc(2026, 12, 27, 10, 30);
  std::vector<meteo::MeteoPass> passes{
      pass_at("Meteor-M2 3", now - 1h, now - 50min),               // over
      pass_at("Meteor-M2 4", now - 20min, now, 10.0),              // ends now: over
      pass_at("Meteor-M2 3", now - 5min, now + 5min, 61.6, true),  // running since the start
      pass_at("Meteor-M2 4", now + 47h, std::nullopt, 12.5),       // outlasts the window
  };
  auto rows = meteo::pass_rows(passes, now);
  // Two of the four are left out. A pass whose end equals now already counts as over, so the
  // comparison is strict.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::array<std::string, 4>{"Meteor-M2 3", "en cours", "27/12 11:35", "62°"}));
  // A pass without an end shows a dash. Elevations are rounded to whole degrees: 61.6 gives 62,
  // and the exact half 12.5 gives 12.
  EXPECT_EQ(rows[1], (std::array<std::string, 4>{"Meteor-M2 4", "29/12 10:30", "—", "12°"}));

  // Twelve coming passes after the finished ones: the first eight.
  for (int i = 0; i < 12; ++i)
    passes.push_back(pass_at(i % 2 ? "Meteor-M2 4" : "Meteor-M2 3", now + std::chrono::hours(2 + i),
                             now + std::chrono::hours(2 + i) + 12min, 20.0 + i));
  rows = meteo::pass_rows(passes, now);
  // The limit counts only passes that are not over. Two of the earlier ones remain, which leaves
  // six places for the twelve new ones, i = 0 to 5.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0][1], "en cours");
  // This pass starts 47 h ahead, yet it stays before those starting in 2 h. The rows follow the
  // order of the list given, so sorting has to be done beforehand.
  EXPECT_EQ(rows[1][2], "—") << "never hidden";
  EXPECT_EQ(rows[2], (std::array<std::string, 4>{"Meteor-M2 3", "27/12 13:30", "27/12 13:42", "20°"}));
  // Here i is 5: it starts 7 h after 11:30, at 18:30, lasts 12 minutes and peaks at 20 + 5
  // degrees.
  EXPECT_EQ(rows[7], (std::array<std::string, 4>{"Meteor-M2 4", "27/12 18:30", "27/12 18:42", "25°"}));
  // Later, the rows move up as passes end.
  rows = meteo::pass_rows(passes, now + 3h);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0][2], "—");
  EXPECT_EQ(rows[1][1], "27/12 14:30");
}

class Passes : public ::testing::Test {
 protected:
  void SetUp() override {
    http::set_loopback_only(true);
    w.endpoints.elements = "http://127.0.0.1:1";  // nothing listens
    // Keeps the sender and does no work. The channel stays open as long as launched holds it, so a
    // started computation remains pending until the fixture ends.
    w.pass_launcher = [this](core::Sender<meteo::MeteoPassResult> tx, std::string, std::string, double, float, float) {
      launched.push_back(std::move(tx));
    };
  }
  void TearDown() override { http::set_loopback_only(false); }
  void draw() {
    h.window_frame([&] { meteo::passes_section(w, profile, h.context(), now); });
  }
  bool shown(std::string_view label) { return probe::find(label).has_value(); }
  std::size_t rows_drawn() {
    // The table gives its row count in a probe label, after the 18 characters of the prefix.
    for (const auto& [label, r] : probe::all_last_frame())
      if (label.starts_with("##meteo-pass-rows:")) return std::stoul(label.substr(18));
    // Says that no table was drawn. The tests expect at most eight rows, so 99 can't be mistaken
    // for a real count and the comparison fails.
    return 99;
  }

  frames::Harness h;
  meteo::MeteoWorkshop w = meteo::new_workshop("Quelmar/SSTV");
  station::Station profile;
  std::vector<core::Sender<meteo::MeteoPassResult>> launched;
  // Taken from the real clock, because poll is given no time of its own. It then stays fixed for
  // the whole test, so frames drawn later still see the same moment.
  core::TimePoint now = core::now();
};

// Three conditions are tried in order: no usable locator, then no elements, then nothing to list.
// Passes or a running computation silence only the third; the first two show in spite of them.
TEST_F(Passes, TheMessageLineTheFirstThatApplies) {
  const std::string none_15 = "Aucun passage au-dessus de 15° dans les 48 h (ou orbites de plus de 14 jours).";
  const std::string none_10 = "Aucun passage au-dessus de 10° dans les 48 h (ou orbites de plus de 14 jours).";
  struct Case {
    const char* locator;
    const char* elements;
    float min_elevation;
    bool passes, computing;
    std::string message;  // empty: none
  };
  // Locators of four or six characters are accepted, in lower case and with spaces around them
  // too, while five, eight and none are refused. The second case has everything wrong at once, and
  // the locator message wins.
  const Case cases[] = {
      {"JN18d", "[]", 10, false, false, std::string(meteo::kLocatorMessage)},
      {"", "", 10, true, true, std::string(meteo::kLocatorMessage)},
      {"JN18DU00", "[]", 10, false, false, std::string(meteo::kLocatorMessage)},
      {"JN18du", "", 10, true, false, std::string(meteo::kNoElementsMessage)},
      {" jn18 ", "", 10, false, true, std::string(meteo::kNoElementsMessage)},
      {"JN18du", "[]", 15, false, false, none_15},
      {"JN18", "[]", 10, false, false, none_10},
      {"JN18du", "[]", 10, false, true, ""},
      {"JN18du", "[]", 10, true, false, ""},
  };
  // Every message is looked for in every case, so a second one shown beside the right one is
  // caught.
  const std::string all[] = {std::string(meteo::kLocatorMessage), std::string(meteo::kNoElementsMessage), none_10,
                             none_15};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} / {} / {} / {}", c.locator, c.elements, c.passes, c.computing));
    profile.locator = c.locator;
    profile.meteo_orbital_data = c.elements;
    profile.min_elevation = c.min_elevation;
    w.passes.clear();
    if (c.passes) w.passes.push_back(pass_at("Meteor-M2 3", now + 1h, now + 1h + 10min));
    // Declared outside the if below so that the sender lives until the end of this case. Inside
    // it, the channel would already be closed when the section is drawn.
    std::optional<core::Sender<meteo::MeteoPassResult>> tx;
    // Removes the receiver of the previous case, which would otherwise make this one look as if it
    // were computing.
    w.pass_rx.reset();
    if (c.computing) {
      auto [t, r] = core::make_channel<meteo::MeteoPassResult>(1);
      tx = std::move(t);
      w.pass_rx = std::move(r);
    }
    EXPECT_EQ(meteo::passes_message(w, profile), c.message);
    draw();
    // When no message is expected, c.message is empty and equals none of the four, so each of them
    // must be absent.
    for (const auto& m : all) EXPECT_EQ(shown(m), m == c.message) << m;
    EXPECT_EQ(rows_drawn(), c.passes ? 1u : 0u) << "the table in every case";
    EXPECT_TRUE(shown("Satellite"));
    EXPECT_TRUE(shown(meteo::kPassesTitle));
    EXPECT_TRUE(shown(meteo::kPassesNote));
    // The busy indicator turns while a computation runs.
    EXPECT_EQ(shown("##meteo-busy"), c.computing);
  }
}

// A locator of five characters: the locator message, and no computation even with elements.
TEST_F(Passes, AFiveCharacterLocatorStartsNothing) {
  profile.locator = "JN18d";
  // The elements are complete and fresh, which leaves the locator as the only reason for not
  // starting.
  profile.meteo_orbital_data = meteor_elements::weather_group(now);
  meteo::poll(w, h.context(), profile);
  EXPECT_TRUE(launched.empty());
  EXPECT_FALSE(w.pass_rx.has_value());
  draw();
  EXPECT_TRUE(shown(meteo::kLocatorMessage));
  profile.locator = "JN18du";
  meteo::poll(w, h.context(), profile);
  // The sixth character is the only change since the last poll, and it is enough to start one
  // computation.
  EXPECT_EQ(launched.size(), 1u);
}

TEST_F(Passes, TheTableShowsAtMostEightComingPasses) {
  const ParisTime paris;
  profile.locator = "JN18du";
  profile.meteo_orbital_data = "[]";
  // Already over, so it must neither appear nor use up one of the eight rows.
  w.passes.push_back(pass_at("Meteor-M2 3", now - 2h, now - 1h));
  for (int i = 0; i < 12; ++i)
    w.passes.push_back(pass_at("Meteor-M2 4", now + std::chrono::hours(1 + i), std::nullopt));
  // Index 1 is the first coming pass. Its start is an hour away, yet the flag alone makes its row
  // read “en cours”.
  w.passes[1].pass.started_above = true;
  draw();
  draw();  // the table's columns take their widths from the first frame
  EXPECT_EQ(rows_drawn(), 8u);
  EXPECT_EQ(probe::count("Meteor-M2 4"), 8u);
  EXPECT_EQ(probe::count("Meteor-M2 3"), 0u);
  EXPECT_EQ(probe::count("en cours"), 1u);
  // None of the coming passes has an end, so each of the eight rows shows one dash.
  EXPECT_EQ(probe::count("—"), 8u);
  // Columns left to right, the header above the rows.
  const auto sat = probe::find("Satellite"), start = probe::find("Début (heure locale)"), end = probe::find("Fin"),
             el = probe::find("Élévation max.");
  ASSERT_TRUE(sat && start && end && el);
  // The right edge of one header is compared with the left edge of the next, so overlapping
  // columns fail as well as swapped ones.
  EXPECT_LT(sat->max.x, start->min.x);
  EXPECT_LT(start->max.x, end->min.x);
  EXPECT_LT(end->max.x, el->min.x);
  EXPECT_LT(sat->max.y, probe::find("Meteor-M2 4")->min.y);
}

// Follows one download from the press to its failure, as nothing listens at the address, then
// presses again. The profile's meteo_fetch time carries the two-hour rule from one press to the
// next.
TEST_F(Passes, TheDownloadButtonAndItsBusyIndicator) {
  profile.locator = "JN18du";
  draw();
  EXPECT_FALSE(shown("##meteo-busy"));
  ASSERT_TRUE(h.click_label(meteo::kDownloadButton, [&] { draw(); }));
  ASSERT_TRUE(w.download_rx.has_value());
  // The time is stored at the press, before the outcome is known. A download that fails therefore
  // also starts the two hours, as the last press below shows.
  EXPECT_EQ(profile.meteo_fetch, core::unix_seconds(now));
  draw();
  EXPECT_TRUE(shown("##meteo-busy"));
  // Disabled while it runs: the press changes nothing.
  w.status_text.clear();
  // The text was emptied just before. A press that reached the two-hour check would have written
  // its refusal there, so an empty text shows that the button was really disabled.
  ASSERT_TRUE(h.click_label(meteo::kDownloadButton, [&] { draw(); }));
  EXPECT_TRUE(w.status_text.empty());
  // Waits about 10 s at most for the answer, which arrives from another thread and is taken in by
  // poll.
  for (int i = 0; i < 2000 && w.download_rx; ++i) {
    std::this_thread::sleep_for(5ms);
    meteo::poll(w, h.context(), profile);
  }
  EXPECT_TRUE(w.status_text.starts_with("Téléchargement des orbites : ")) << w.status_text;
  draw();
  EXPECT_FALSE(shown("##meteo-busy"));
  // Pressed again within two hours.
  ASSERT_TRUE(h.click_label(meteo::kDownloadButton, [&] { draw(); }));
  // The fixture's now has not moved, so this press comes 0 s after the stored one, well inside the
  // two hours.
  EXPECT_FALSE(w.download_rx.has_value());
  EXPECT_EQ(w.status_text, "Orbites déjà téléchargées il y a moins de 2 h.");
}

// ---- Guide -----------------------------------------------------------------------------------------

TEST(MeteoGuide, ClosedAtFirstThenEverySectionInOrder) {
  frames::Harness h;
  const auto draw = [&] { h.window_frame([&] { meteo::recording_guide(meteo::kGuideSections); }); };
  draw();
  EXPECT_TRUE(probe::find(meteo::kGuideTitle).has_value());
  EXPECT_FALSE(probe::find("1. Matériel").has_value());
  ASSERT_TRUE(h.click_label(meteo::kGuideTitle, draw));
  draw();
  // The lower edge of the last text found. Each title and item must begin at or below it, which
  // proves the order on the screen and that no two texts overlap.
  float y = probe::find(meteo::kGuideTitle)->max.y;
  std::size_t items = 0;
  for (const auto& section : meteo::kGuideSections) {
    const auto title = probe::find(section.title);
    ASSERT_TRUE(title) << section.title;
    EXPECT_GT(title->min.y, y);
    y = title->max.y;
    for (const auto item : section.items) {
      const auto at = probe::find(item);
      ASSERT_TRUE(at) << item;
      EXPECT_GE(at->min.y, y);
      y = at->max.y;
      // Its bullet on the same line, at its left.
      const auto bullet = probe::find(meteo::kGuideBullet, items++);
      ASSERT_TRUE(bullet);
      EXPECT_LT(bullet->max.x, at->min.x);
      EXPECT_NEAR(bullet->min.y, at->min.y, 1.0f);
    }
  }
  // The five sections hold 3 + 4 + 3 + 3 + 3 items. The exact count rules out a stray bullet
  // beyond those paired above.
  EXPECT_EQ(probe::count(meteo::kGuideBullet), 16u);
  const auto note = probe::find(meteo::kGuideNote);
  ASSERT_TRUE(note);
  EXPECT_GT(note->min.y, y);
  EXPECT_FALSE(probe::find(std::string(probe::kCutWord) + std::string(meteo::kGuideNote)));
  // Closed again by a second click.
  ASSERT_TRUE(h.click_label(meteo::kGuideTitle, draw));
  draw();
  EXPECT_FALSE(probe::find("1. Matériel").has_value());
}

// ---- Picture view ----------------------------------------------------------------------------------

TEST(MeteoPictureView, ThumbnailAndPictureSizes) {
  struct Thumb {
    int w, h;
    float tw, th;
  };
  // The width is always 120 and the height follows the proportions up to 160: 1568×784 gives 60,
  // while 1568×5000 would give about 383 and is held at 160. A width of zero gives the full 160
  // instead of a division by zero.
  for (const Thumb c : {Thumb{1568, 1568, 120, 120}, Thumb{1568, 5000, 120, 160}, Thumb{1568, 784, 120, 60},
                        Thumb{300, 400, 120, 160}, Thumb{0, 10, 120, 160}, Thumb{10, 0, 120, 0}}) {
    const ImVec2 t = meteo::thumbnail_size(c.w, c.h);
    EXPECT_FLOAT_EQ(t.x, c.tw) << c.w << "×" << c.h;
    EXPECT_FLOAT_EQ(t.y, c.th) << c.w << "×" << c.h;
  }
  struct Shown {
    int w, h;
    bool fit;
    float available, sw, sh;
  };
  // Fitting scales both sides by available / width, but never above 1: 392 / 1568 is a quarter, so
  // 5000 becomes 1250. Without fitting, the room is ignored. A negative room or an empty picture
  // gives 0×0.
  for (const Shown c :
       {Shown{1568, 1568, true, 784, 784, 784}, Shown{1568, 5000, true, 392, 392, 1250},
        Shown{400, 300, true, 800, 400, 300},  // never enlarged
        Shown{1568, 1568, false, 784, 1568, 1568}, Shown{1568, 100, true, -5, 0, 0}, Shown{0, 0, true, 800, 0, 0}}) {
    const ImVec2 s = meteo::picture_size(c.w, c.h, c.fit, c.available);
    EXPECT_FLOAT_EQ(s.x, c.sw) << c.w << "×" << c.h << " " << c.fit << " " << c.available;
    EXPECT_FLOAT_EQ(s.y, c.sh) << c.w << "×" << c.h << " " << c.fit << " " << c.available;
  }
}

class PictureView : public ::testing::Test {
 protected:
  // The window size is fixed so that a picture 1568 wide can't fit at real size, which the
  // scrolling tests rely on.
  PictureView() : h(ImVec2(1000, 700)) {
    std::vector<meteor_lrpt::LrptImage> products{
        {"Couleurs naturelles 221 (jour)", sstv::RgbPicture::filled(8, 8, 1, 2, 3)},
        {"Canal 1 · visible", sstv::RgbPicture::filled(8, 8, 4, 5, 6)},
        {"Bande", sstv::RgbPicture::filled(8, 8, 7, 8, 9)}};
    // The actual pictures are only 8×8. The sizes recorded beside them are overwritten just below,
    // so the layout behaves as for a full pass without any large image being made.
    w.pictures = meteo::make_pictures(products, h.context());
    // Texture sizes of full passes.
    for (auto& p : w.pictures) p.texture_width = 1568;
    w.pictures[0].texture_height = 1568;
    w.pictures[1].texture_height = 1568;
    w.pictures[2].texture_height = 5000;
  }
  void draw() {
    h.window_frame([&] { meteo::image_view(w.pictures, w.selected_picture, w.fit_width); });
  }
  // The picture's scroll area of the last frame.
  static ImGuiWindow* picture_area() {
    // Looks through ImGui's internal window list. A child window's name also contains its
    // parent's, hence the search inside the name. WasActive skips windows left over from earlier
    // frames, and also one that has just appeared, so draw twice before calling this.
    for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
      if (std::string_view(win->Name).find("##meteo-picture") != std::string_view::npos && win->WasActive) return win;
    return nullptr;
  }

  frames::Harness h;
  const TempFolder dir;
  meteo::MeteoWorkshop w = meteo::new_workshop(dir.path / "Quelmar" / "SSTV");
};

TEST_F(PictureView, ThumbnailsSelectTheShownPicture) {
  draw();
  // An image button adds the frame padding on both sides of its picture, so each measured size is
  // the thumbnail plus twice the padding.
  const float pad = ImGui::GetStyle().FramePadding.x * 2, pad_y = ImGui::GetStyle().FramePadding.y * 2;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto thumb = probe::find(fmt::format("##meteo-thumb-{}", i));
    ASSERT_TRUE(thumb) << i;
    EXPECT_FLOAT_EQ(thumb->width(), 120 + pad);
    // The third picture is 5000 high and its thumbnail is held at 160; the two square ones give
    // 120.
    EXPECT_FLOAT_EQ(thumb->height(), (i == 2 ? 160 : 120) + pad_y);
    // The title in small text under its button, within its width.
    const auto title = probe::find(w.pictures[i].title);
    ASSERT_TRUE(title) << i;
    EXPECT_GE(title->min.y, thumb->max.y);
    EXPECT_LE(title->max.x, thumb->max.x + 0.5f);
  }
  EXPECT_LT(probe::find("##meteo-thumb-0")->max.x, probe::find("##meteo-thumb-1")->min.x) << "one row";
  // The selected picture's title as a line above its area (drawn twice: under its thumbnail too).
  EXPECT_EQ(probe::count(w.pictures[0].title), 2u);
  EXPECT_EQ(probe::count(w.pictures[2].title), 1u);
  ASSERT_TRUE(h.click_label("##meteo-thumb-2", [&] { draw(); }));
  EXPECT_EQ(w.selected_picture, 2u);
  // A frame after the click, so that the line above the picture is drawn with the new selection.
  draw();
  EXPECT_EQ(probe::count(w.pictures[2].title), 2u);
  // A selection past the list shows no picture.
  w.selected_picture = 3;
  draw();
  EXPECT_FALSE(probe::find("##meteo-picture-image"));
}

TEST_F(PictureView, FitToTheWidthOrRealSize) {
  draw();
  // ImGui works out the scroll range from the content measured in the frame before, so the values
  // below need a second frame.
  draw();
  auto image = probe::find("##meteo-picture-image");
  ASSERT_TRUE(image);
  EXPECT_LT(image->width(), 1000.0f) << "shrunk to the panel";
  // The recorded size is square, so equal sides show that both were reduced by the same factor.
  EXPECT_FLOAT_EQ(image->width(), image->height());
  ImGuiWindow* area = picture_area();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->ScrollMax.x, 0.0f) << "no sideways scrolling";
  EXPECT_GT(area->ScrollMax.y, 0.0f) << "taller than the room left";

  ASSERT_TRUE(h.click_label(meteo::kRealSize, [&] { draw(); }));
  // The view is given the workshop's flag by reference, and the two buttons write straight into
  // it.
  EXPECT_FALSE(w.fit_width);
  draw();
  image = probe::find("##meteo-picture-image");
  EXPECT_FLOAT_EQ(image->width(), 1568.0f);
  area = picture_area();
  ASSERT_NE(area, nullptr);
  EXPECT_GT(area->ScrollMax.x, 0.0f) << "scrolls sideways";

  ASSERT_TRUE(h.click_label(meteo::kFitWidth, [&] { draw(); }));
  EXPECT_TRUE(w.fit_width);
}

// A short picture (a pass of a few hundred lines) at its real size: the area is as tall as the
// picture when the window has room, so only the width scrolls.
TEST_F(PictureView, AShortPictureAtRealSizeScrollsOnlySideways) {
  // 300 is well under the window's 700, so the height fits while the width of 1568 does not.
  w.pictures[0].texture_height = 300;
  w.fit_width = false;
  draw();
  draw();
  const auto image = probe::find("##meteo-picture-image");
  ASSERT_TRUE(image);
  EXPECT_FLOAT_EQ(image->height(), 300.0f);
  ImGuiWindow* area = picture_area();
  ASSERT_NE(area, nullptr);
  EXPECT_GT(area->ScrollMax.x, 0.0f) << "scrolls sideways";
  // The sideways scroll bar takes some height of its own. An area exactly as tall as the picture,
  // with nothing added for the bar, would have to scroll vertically as well.
  EXPECT_EQ(area->ScrollMax.y, 0.0f) << "the whole height in view";
}

// ---- The page --------------------------------------------------------------------------------------

TEST(MeteoPage, ThreeGroupsWithoutPicturesFourWith) {
  frames::Harness h;
  const TempFolder dir;
  meteo::MeteoWorkshop w = meteo::new_workshop(dir.path / "Quelmar" / "SSTV");
  station::Station profile;
  const auto draw = [&] { h.window_frame([&] { meteo::workshop_panel(w, h.context(), profile); }); };
  draw();
  // Each group of the page is drawn in a card carrying this label, so counting labels counts
  // groups.
  EXPECT_EQ(probe::count("##card"), 3u);
  const float passes = probe::find(meteo::kPassesTitle)->min.y, guide = probe::find(meteo::kGuideTitle)->min.y,
              decode = probe::find("Décoder un enregistrement")->min.y;
  EXPECT_LT(passes, guide);
  EXPECT_LT(guide, decode);
  EXPECT_FALSE(probe::find(meteo::kFitWidth));
  // Ten points between two groups.
  EXPECT_FLOAT_EQ(probe::find("##card", 1)->min.y - probe::find("##card", 0)->max.y, 10.0f);

  std::vector<meteor_lrpt::LrptImage> products{{"Canal 1", sstv::RgbPicture::filled(16, 8, 1, 2, 3)}};
  // A list that is no longer empty is all it takes to bring the fourth group; no decode runs and
  // no folder is set.
  w.pictures = meteo::make_pictures(products, h.context());
  draw();
  EXPECT_EQ(probe::count("##card"), 4u);
  const auto fit = probe::find(meteo::kFitWidth);
  ASSERT_TRUE(fit);
  // The picture group comes below the decoding section, last on the page.
  EXPECT_GT(fit->min.y, decode);
}

}  // namespace
