// The "Satellites & Doppler" page of the real program under a private X server: with an empty
// catalogue, with a catalogue typed into the paste box and its passes, with an armed pass running
// (elements made so that the satellite is above the station now) and with recorded passes (sheets
// in "Passages" beside a temporary data folder). Each state is checked at 1360 × 900 and 1000 × 700,
// scrolled from top to bottom, for its French texts and for overlaps; screenshots are kept beside the
// test program (satellites-*.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "app_window.hpp"
#include "records/pass_record.hpp"
#include "support/elements.hpp"
#include "support/layout.hpp"
#include "support/wav.hpp"
#include "tracking/catalogue.hpp"
#include "tracking/locator_frequency.hpp"
#include "tracking/pass_sheets.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kWheelUp = 4, kWheelDown = 5;
constexpr int kSatellitesPage = 1;

// The ISS's element set with its node and mean anomaly replaced.
std::string moved_iss(std::chrono::system_clock::time_point epoch, double raan, double anomaly) {
  const std::string base = test_support::iss_catalogue(epoch);
  const auto first = base.find('\n');
  const auto second = base.find('\n', first + 1);
  std::string line2 = base.substr(second + 1, base.find('\n', second + 1) - second - 1);
  line2.replace(17, 8, fmt::format("{:8.4f}", raan));
  line2.replace(43, 8, fmt::format("{:8.4f}", anomaly));
  return base.substr(0, second + 1) + test_support::with_checksum(line2) + "\n";
}

// An element set whose satellite stays above JN18DU (15° at least) for the next three minutes; its
// lowest elevation over them in `low_out`.
std::string iss_above_paris(core::TimePoint now, double& low_out) {
  const auto paris = *tracking::locator_to_lat_lon("JN18DU");
  const auto epoch = std::chrono::time_point_cast<std::chrono::system_clock::duration>(now - 1h);
  std::string best;
  double best_low = -90;
  for (int raan = 0; raan < 360; raan += 3) {
    for (int anomaly = 0; anomaly < 360; anomaly += 4) {
      const std::string text = moved_iss(epoch, raan, anomaly);
      const auto satellite = tracking::parse_catalogue(text);
      if (!satellite) continue;
      double low = 90;
      for (const auto at : {now, now + 90s, now + 180s}) {
        const auto look = orbit::look_angles(satellite->front(), at, paris.first, paris.second);
        low = std::min(low, look ? look->elevation : -90.0);
      }
      if (low > best_low) {
        best_low = low;
        best = text;
      }
    }
  }
  low_out = best_low;
  return best_low > 15 ? best : std::string();
}

bool overlap(const test_support::Placed& a, const test_support::Placed& b) {
  return a.x0 < b.x1 - 0.5f && b.x0 < a.x1 - 0.5f && a.y0 < b.y1 - 0.5f && b.y0 < a.y1 - 0.5f;
}
bool inside(const test_support::Placed& a, const test_support::Placed& b) {
  return a.x0 >= b.x0 && a.x1 <= b.x1 && a.y0 >= b.y0 && a.y1 <= b.y1;
}

class SatellitePageWindow : public app_window::AppWindow {
 protected:
  // The data folder one level down, so that "Passages" lands in the test's own folder.
  void start(const station::Station& profile) {
    make_data("quelmar-satellites");
    data_folder_ = data_ + "/données";
    fs::create_directories(data_folder_);
    store_in_data_folder(profile);
    launch({{"QUELMAR_DATA_DIR", data_folder_}}, 1360, 900);
    if (HasFatalFailure()) return;
    open_page();
  }
  // The profile where the program reads it: the storage file of its data folder.
  void store_in_data_folder(const station::Station& profile) {
    ui::Storage stored(fs::path(data_folder_) / "ui-state.ron");
    stored.set_string("station-v1", station::station_json(profile));
    stored.flush();
    stored.wait_idle();
  }
  void open_page() {
    const auto pill = settled_place([](const test_support::Layout& l) {
      std::optional<test_support::Placed> leftmost;
      for (const auto& p : l.items)
        if (p.label == "Satellites & Doppler" && (!leftmost || p.x0 < leftmost->x0)) leftmost = p;
      return leftmost;
    });
    ASSERT_TRUE(pill);
    click(*pill);
    ASSERT_TRUE(layout_when(
        [](const test_support::Layout& l) { return l.page == kSatellitesPage && l.find("Catalogue orbital"); }));
  }
  // Texts seen anywhere on the page while it is scrolled from top to bottom at this size, every
  // position checked for overlaps below the top bar; screenshots "satellites-{name}-{w}-{i}.png".
  std::vector<std::string> walk_page(const std::string& name, int width, int height) {
    resize(width, height);
    std::this_thread::sleep_for(500ms);
    settle(4);
    for (int k = 0; k < 40; ++k) conn_->click(win_, width * 2 / 3, height / 2, kWheelUp);
    settle(4);
    std::vector<std::string> seen;
    float top = 0;
    std::string previous;
    for (int i = 1; i <= 15; ++i) {
      conn_->move_pointer(win_, width - 5, height - 5);
      settle(3);
      shot(fmt::format("satellites-{}-{}-{}.png", name, width, i));
      auto l = test_support::read_layout(layout_);
      if (i == 1) {
        const auto kicker = l.find("SUIVI ORBITAL");
        EXPECT_TRUE(kicker) << name;
        if (kicker) top = kicker->y0 - 20 * l.zoom;
      }
      std::string labels;
      std::vector<test_support::Placed> below;
      for (const auto& p : l.items) {
        seen.push_back(p.label);
        labels += p.label + fmt::format("@{:.0f}", p.y0);
        if (p.y0 >= top) below.push_back(p);
      }
      // The globe view is the surface its own texts and controls lie on: they are left out, and
      // nothing else may overlap it.
      std::vector<test_support::Placed> views, items;
      for (const auto& p : below) (p.label == "##globe-area" ? views : items).push_back(p);
      std::erase_if(items, [&](const test_support::Placed& p) {
        return std::any_of(views.begin(), views.end(), [&](const test_support::Placed& v) { return inside(p, v); });
      });
      for (const auto& v : views)
        for (const auto& p : items)
          if (p.label != "##card" && overlap(p, v))
            ADD_FAILURE() << name << " " << width << " (" << i << ") : « " << p.label << " » / vue du globe";
      l.items = std::move(items);
      for (const auto& fault : test_support::layout_faults(l, static_cast<float>(width)))
        ADD_FAILURE() << name << " " << width << " × " << height << " (" << i << ") : " << fault;
      if (labels == previous) break;  // the wheel moves nothing any more: the bottom
      previous = labels;
      for (int k = 0; k < 10; ++k) conn_->click(win_, width * 2 / 3, height / 2, kWheelDown);
      settle(3);
    }
    return seen;
  }
  static bool has(const std::vector<std::string>& seen, std::string_view label) {
    return std::find(seen.begin(), seen.end(), label) != seen.end();
  }
  static bool has_prefix(const std::vector<std::string>& seen, std::string_view prefix) {
    return std::any_of(seen.begin(), seen.end(), [&](const std::string& s) { return s.starts_with(prefix); });
  }
  // Both sizes; the texts seen at both.
  void both_sizes(const std::string& name, const std::function<void(const std::vector<std::string>&)>& check) {
    for (const auto& [w, h] : {std::pair{1360, 900}, std::pair{1000, 700}}) {
      SCOPED_TRACE(fmt::format("{} × {}", w, h));
      check(walk_page(name, w, h));
    }
  }

  std::string data_folder_;
};

station::Station base_profile() {
  station::Station profile;
  profile.locator = "JN18DU";
  profile.rig_follow = false;
  profile.alerts = false;
  profile.arm_satellites.clear();
  return profile;
}

TEST_F(SatellitePageWindow, EmptyCatalogue) {
  ASSERT_NO_FATAL_FAILURE(start(base_profile()));
  both_sizes("vide", [](const std::vector<std::string>& seen) {
    for (const char* text :
         {"Catalogue orbital", "Satellites SSTV (ISS, SakhaCube)", "Satellites radioamateurs",
          "Charger un catalogue pour commencer", "Importer un catalogue TLE ou OMM/JSON",
          "Passages armés (réception automatique)",
          "Ajouter un ou plusieurs satellites du catalogue pour armer leurs passages.", "Armer le prochain passage",
          "##arm-add-face:Charger un catalogue", "Enregistrement des passages", "Enregistrer l’audio de chaque passage",
          "Aucun passage enregistré."})
      EXPECT_TRUE(has(seen, text)) << text;
    for (const char* text : {"Satellite suivi", "Correction Doppler (réception)", "Ouvrir le dossier des passages"})
      EXPECT_FALSE(has(seen, text)) << text;
  });
  EXPECT_EQ(close(), 0);
}

TEST_F(SatellitePageWindow, PastedCatalogueAndItsPasses) {
  ASSERT_NO_FATAL_FAILURE(start(base_profile()));
  click_label("Importer un catalogue TLE ou OMM/JSON");
  ASSERT_TRUE(layout_with("##orbital-paste"));
  click_label("##orbital-paste");
  // Line by line, with the Return key between them (xdotool types no line feed into the window).
  // Return is held for a while: a tap shorter than a frame of a loaded machine is not seen, and the
  // blank lines its repeat may add are skipped by the reader.
  const std::map<std::string, std::string> display{{"DISPLAY", x_->display()}};
  std::string catalogue = test_support::iss_catalogue(std::chrono::system_clock::now() - 2h);
  for (std::size_t start = 0; start < catalogue.size();) {
    const std::size_t end = catalogue.find('\n', start);
    ASSERT_EQ(type_text(catalogue.substr(start, end - start)), 0);
    ASSERT_EQ(test_support::run({"xdotool", "keydown", "Return"}, display, 10s).status, 0);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(test_support::run({"xdotool", "keyup", "Return"}, display, 10s).status, 0);
    start = end + 1;
  }
  settle(3);
  click_label("Charger les données collées");
  const auto loaded = layout_with("1 satellites chargés");
  if (!loaded) {
    shot("satellites-collage-echec.png");
    for (const auto& p : test_support::read_layout(layout_).items)
      if (p.label.find("Import") != std::string::npos || p.label.find("atalogue") != std::string::npos)
        ADD_FAILURE() << p.label;
  }
  ASSERT_TRUE(loaded);
  // The passes come from the worker; the grid lies below the fold.
  std::this_thread::sleep_for(3s);
  both_sizes("catalogue", [](const std::vector<std::string>& seen) {
    for (const char* text :
         {"Satellite suivi", "##tracked-face:ISS (ZARYA)", "Correction Doppler (réception)",
          "Fréquence nominale du satellite", "ISS SSTV 437,550 MHz", "Pas de recalage", "500 Hz",
          "Corriger automatiquement le poste pendant les passages", "Passages sur 48 h • seuil 10° • heures UTC",
          "Entrée au-dessus du seuil", "Sortie", "Élévation max. ≈", "##arm-add-face:ISS (ZARYA)"})
      EXPECT_TRUE(has(seen, text)) << text;
    EXPECT_TRUE(has_prefix(seen, "NORAD 25544 • époque "));
    EXPECT_FALSE(has(seen, "Aucun passage calculé au-dessus du seuil."));
    EXPECT_TRUE(has_prefix(seen, "##tracking-pass-rows:")) << "the pass grid";
    EXPECT_FALSE(has(seen, "##tracking-pass-rows:0")) << "no pass in the grid";
  });
  EXPECT_EQ(close(), 0);
}

TEST_F(SatellitePageWindow, RunningArmedPass) {
  double low = 0;
  const std::string above = iss_above_paris(core::now() + 20s, low);
  ASSERT_FALSE(above.empty()) << "no element set above the station: " << low << "°";
  station::Station profile = base_profile();
  profile.orbital_data = above;
  profile.satellite_id = 25544;
  profile.arm_satellites = {{.norad = 25544, .name = "ISS (ZARYA)", .frequency = 437'550'000, .auto_arm = true}};
  ASSERT_NO_FATAL_FAILURE(start(profile));
  // The pass computation runs on a worker, and the armed card lies below the fold.
  std::this_thread::sleep_for(3s);
  both_sizes("passage-arme", [](const std::vector<std::string>& seen) {
    for (const char* text : {"Arrêter le passage armé", "En cours : ISS (ZARYA)", "en cours",
                             "VISIBLE AU-DESSUS DU SEUIL", "AOS (UTC)", "État", "au-dessus du seuil", "Retirer"})
      EXPECT_TRUE(has(seen, text)) << text;
    EXPECT_FALSE(has(seen, "Désarmer"));
  });
  EXPECT_EQ(close(), 0);
}

TEST_F(SatellitePageWindow, RecordedPasses) {
  make_data("quelmar-satellites");
  const fs::path folder = fs::path(data_) / "Passages";
  fs::create_directories(folder);
  const std::vector<std::pair<std::string, int>> recorded = {{"20250307-184205_ISS-ZARYA_el43", 2},
                                                             {"20250306-101010_ISS-ZARYA_el12", 0}};
  for (const auto& [stem, images] : recorded) {
    records::PassRecord sheet;
    sheet.satellite = "ISS (ZARYA)";
    sheet.norad = 25544;
    sheet.orbit = 49871;
    sheet.aos = stem.starts_with("20250307") ? "2025-03-07T18:42:05Z" : "2025-03-06T10:10:10Z";
    sheet.los = sheet.aos;
    sheet.maximum = 41.6;
    sheet.predicted_maximum = stem.ends_with("43") ? 43.2 : 12.0;
    sheet.wav = stem + ".wav";
    sheet.audio_start = sheet.aos;
    sheet.sample_rate = 8000;
    sheet.duration_s = 1;
    sheet.images.resize(static_cast<std::size_t>(images));
    ASSERT_TRUE(passes::write_pass_sheet(folder, sheet));
    ASSERT_TRUE(test_support::write_mono_wav(folder / sheet.wav, std::vector<float>(8000, 0.0f), 8000));
  }
  data_folder_ = data_ + "/données";
  fs::create_directories(data_folder_);
  store_in_data_folder(base_profile());
  launch({{"QUELMAR_DATA_DIR", data_folder_}}, 1360, 900);
  if (HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(open_page());
  both_sizes("enregistrements", [](const std::vector<std::string>& seen) {
    for (const char* text : {"07/03 18:42:05", "06/03 10:10:10", "ISS (ZARYA) · orbite 49871", "43°", "42°", "1 s",
                             "Redécoder ce passage", "Ouvrir le dossier des passages", "Élév. max", "Durée", "Images"})
      EXPECT_TRUE(has(seen, text)) << text;
    EXPECT_FALSE(has(seen, "Aucun passage enregistré."));
  });
  EXPECT_EQ(close(), 0);
}

}  // namespace
