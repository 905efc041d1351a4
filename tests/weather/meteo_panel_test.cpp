// The weather workshop's decoding section, headless: its texts, which buttons act when, the progress
// and carrier lines, a decode started and ended by clicks, and the page content registered on the
// weather page.
#include "weather/meteo_panel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/process.hpp"
#include "ui/frame_harness.hpp"
#include "ui/panel_registry.hpp"

using namespace ui;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct TempFolder {
  fs::path path{test_support::make_temp_dir("quelmar-meteo-panel")};
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

meteor_lrpt::LrptStatus status_of(std::string attempt, float progress) {
  meteor_lrpt::LrptStatus s;
  s.attempt = std::move(attempt);
  s.progress = progress;
  return s;
}

TEST(MeteoSection, ProgressAndCarrierTexts) {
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

class Section : public ::testing::Test {
 protected:
  void draw() {
    h.window_frame([&] { meteo::decode_section(w, h.context().repaint()); });
  }
  bool shown(std::string_view label) { return probe::find(label).has_value(); }
  bool click(std::string_view label) {
    return h.click_label(label, [&] { draw(); });
  }
  std::optional<std::string> progress_label() {
    for (const auto& [label, r] : probe::all_last_frame())
      if (label.starts_with("##meteo-progress:")) return label.substr(17);
    return std::nullopt;
  }
  // A decode that runs until the test sends its answer.
  core::Sender<meteo::DecodeResult> running() {
    auto [tx, rx] = core::make_channel<meteo::DecodeResult>(1);
    w.decode_rx = std::move(rx);
    return std::move(tx);
  }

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
  w.status_view = status_of("OQPSK (essai 1/2)", 0.25f);
  w.status_view->frames_ok = 7;
  draw();
  EXPECT_EQ(progress_label(), "OQPSK (essai 1/2) · 25 %");
  EXPECT_TRUE(shown(meteo::carrier_line(*w.status_view)));
  EXPECT_TRUE(shown("Arrêter"));

  // Ended without pictures: both lines go, the status line says why.
  w.decode_rx.reset();
  w.status_text = "Décodage arrêté.";
  draw();
  EXPECT_FALSE(progress_label());
  EXPECT_FALSE(shown(meteo::carrier_line(*w.status_view)));
  EXPECT_FALSE(shown("Arrêter"));
  EXPECT_TRUE(shown("Décodage arrêté."));

  // With pictures they stay, and the folder button comes with the folder.
  std::vector<meteor_lrpt::LrptImage> products{{"Canal 1", sstv::RgbPicture::filled(16, 8, 1, 2, 3)}};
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
    w.iq_path = path;
    draw();
    ASSERT_TRUE(click("Décoder"));
    EXPECT_FALSE(w.decode_rx.has_value()) << '"' << path << '"';
  }
  // Nor while a decode runs; "Arrêter" raises its stop flag.
  w.iq_path = "/srv/iq/pass.wav";
  auto tx = running();
  const auto status = w.decode_status;
  const auto stop = w.stop_flag;
  draw();
  ASSERT_TRUE(click("Décoder"));
  EXPECT_EQ(w.decode_status, status);
  EXPECT_FALSE(stop->load());
  ASSERT_TRUE(click("Arrêter"));
  EXPECT_TRUE(stop->load());
  EXPECT_TRUE(w.decode_rx.has_value());

  // "Parcourir…" only while no dialog is open.
  auto [ptx, prx] = core::make_channel<meteo::PickerAnswer>(1);
  w.picker_rx = std::move(prx);
  draw();
  ASSERT_TRUE(click("Parcourir…"));
  EXPECT_FALSE(ptx.is_closed()) << "the open dialog's channel was replaced";

  // The modulation combo lists the three choices in order and sets the one clicked.
  ASSERT_TRUE(click("##meteo-modulation"));
  draw();
  const auto auto_entry = probe::find("Auto (OQPSK puis QPSK)"), oqpsk = probe::find("72k OQPSK · Meteor-M2 3 / M2 4"),
             qpsk = probe::find("72k QPSK · anciens Meteor");
  ASSERT_TRUE(auto_entry && oqpsk && qpsk);
  EXPECT_LT(auto_entry->min.y, oqpsk->min.y);
  EXPECT_LT(oqpsk->min.y, qpsk->min.y);
  ASSERT_TRUE(click("72k QPSK · anciens Meteor"));
  EXPECT_EQ(w.modulation, meteo::MeteoModulation::Qpsk);
}

TEST_F(Section, StartingADecodeRemovesThePicturesAndTheFolderButtonAtOnce) {
  std::vector<meteor_lrpt::LrptImage> products{{"A", sstv::RgbPicture::filled(16, 8, 1, 2, 3)},
                                               {"B", sstv::RgbPicture::filled(16, 8, 4, 5, 6)}};
  w.pictures = meteo::make_pictures(products, h.context());
  w.output_folder = dir.path;
  w.status_text = "2 images enregistrées dans …";
  w.iq_path = "\"" + (dir.path / "absent.wav").string() + "\"";
  draw();
  ASSERT_TRUE(shown("Ouvrir le dossier des images"));
  EXPECT_EQ(h.context().textures().find("meteo-0").has_value(), true);
  bool checked = false;
  h.click_label(
      "Décoder", [&] { draw(); },
      [&] {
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
  ui::PanelRegistry panels;
  meteo::register_panels(panels, w, profile);

  const ui::Panel* panel = panels.find(ui::Page::WeatherWorkshop, ui::slots::kWeatherWorkshop);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->page, ui::Page::WeatherWorkshop);
  EXPECT_EQ(panels.others(ui::Page::WeatherWorkshop, {}).size(), 1u);
  EXPECT_EQ(panels.find(std::nullopt, ui::slots::kWeatherWorkshop), nullptr) << "not a place on every page";
  EXPECT_EQ(panels.find(ui::Page::SstvWorkshop, ui::slots::kWeatherWorkshop), nullptr);

  bool drawn = false;
  const auto page = [&] {
    h.window_frame([&] { drawn = panels.draw(ui::Page::WeatherWorkshop, ui::slots::kWeatherWorkshop, h.context()); });
  };
  w.status_text = "Décodage arrêté.";
  page();
  EXPECT_TRUE(drawn);
  EXPECT_TRUE(probe::find("Décoder un enregistrement").has_value());
  EXPECT_TRUE(probe::find("Décodage arrêté.").has_value()) << "the registered workshop is the one drawn";
  ASSERT_TRUE(h.click_label("##meteo-modulation", page));
  page();
  ASSERT_TRUE(h.click_label("72k OQPSK · Meteor-M2 3 / M2 4", page));
  EXPECT_EQ(w.modulation, meteo::MeteoModulation::Oqpsk);
}

}  // namespace
