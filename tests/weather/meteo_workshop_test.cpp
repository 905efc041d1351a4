// The weather workshop's state without a window: the decode job's attempts over generated passes
// (through the poll, as the page drives it), the products as textures, the poll's element, pass
// and dialog steps fed by answers put in their channels, and the element download against a
// loopback server with its two-hour gate.
#include "weather/meteo_workshop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <imgui.h>

#include "core/time.hpp"
#include "support/http_server.hpp"
#include "support/lrpt_pass.hpp"
#include "weather/meteo_files.hpp"
#include "weather/meteor_elements.hpp"

namespace {

namespace fs = std::filesystem;
namespace lrpt = test_support::lrpt;
using namespace meteo_files;
using namespace std::chrono_literals;

// A GUI context with a recording texture registry, inside an ImGui context (the poll asks for
// repaints and uploads textures only).
struct Frame {
  Frame() {
    ctx = ImGui::CreateContext();
    gui = std::make_unique<ui::GuiContext>(repaint, textures, nullptr);
  }
  ~Frame() {
    gui.reset();
    ImGui::DestroyContext(ctx);
  }
  ImGuiContext* ctx = nullptr;
  ui::RecordingTextures textures;
  ui::RepaintHandle repaint;
  std::unique_ptr<ui::GuiContext> gui;
};

// A short QPSK pass (three channels, five products) written once for the decode tests.
class MeteoPass : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempFolder;
    write_qpsk_pass(folder->path / "pass 12.wav");
    lrpt::generate_pass({.channels = lrpt::test_pictures(6, 4),
                         .signal_s = 4.0,
                         .channel = {.es_n0_db = 0.0, .lead_s = 0.2, .seed = 5}},
                        folder->path / "bruit.wav");
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }

  // Runs the workshop's decode from "Décoder" to its answer through the poll, noting every attempt
  // text the status showed.
  struct Run {
    std::vector<std::string> attempts;  // distinct, in order
    int frames = 0;
  };
  Run decode(meteo::MeteoWorkshop& w, Frame& f, bool stop_at_once = false) {
    Run r;
    meteo::start_decode(w);
    EXPECT_TRUE(w.decode_rx.has_value()) << w.status_text;
    if (stop_at_once) w.stop_flag->store(true);
    station::Station profile;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while ((w.decode_rx || !w.pending_products.empty()) && std::chrono::steady_clock::now() < deadline) {
      meteo::poll(w, *f.gui, profile);
      ++r.frames;
      // The first frames may copy the fresh status before the job has labelled it.
      if (w.status_view && !w.status_view->attempt.empty() &&
          (r.attempts.empty() || r.attempts.back() != w.status_view->attempt))
        r.attempts.push_back(w.status_view->attempt);
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_FALSE(w.decode_rx.has_value());
    return r;
  }
  meteo::MeteoWorkshop workshop() {
    auto w = meteo::new_workshop(data.path / "Quelmar" / "SSTV");
    return w;
  }

  static TempFolder* folder;
  TempFolder data;
};
TempFolder* MeteoPass::folder = nullptr;

TEST_F(MeteoPass, AutoOnAQpskPassKeepsTheSecondAttemptsProductsAndSavesThem) {
  Frame f;
  auto w = workshop();
  w.iq_path = " \"" + (folder->path / "pass 12.wav").string() + "\" ";
  const Run r = decode(w, f);
  EXPECT_EQ(r.attempts, (std::vector<std::string>{"OQPSK (essai 1/2)", "QPSK (essai 2/2)"}));
  ASSERT_EQ(w.pictures.size(), 5u) << w.status_text;
  EXPECT_EQ(w.selected_picture, 0u);
  EXPECT_EQ(w.pictures[0].title, "Couleurs naturelles 221 (jour)");
  EXPECT_TRUE(w.status_view->code_locked);
  EXPECT_GT(w.status_view->image_packets, 0u);
  EXPECT_EQ(w.status_view->progress, 1.0f);

  ASSERT_TRUE(w.output_folder.has_value()) << w.status_text;
  EXPECT_EQ(w.output_folder->parent_path(), data.path / "Quelmar" / "Meteo");
  EXPECT_TRUE(w.output_folder->filename().string().ends_with("-pass 12"));
  EXPECT_EQ(w.status_text, "5 images enregistrées dans " + w.output_folder->string());
  for (std::size_t i = 0; i < w.pictures.size(); ++i) {
    const auto& p = w.pictures[i];
    EXPECT_EQ(read_png(*w.output_folder / meteo::product_file_name(i + 1, p.title)), p.picture) << p.title;
    const auto& tex = f.textures.entries.at(fmt::format("meteo-{}", i));
    EXPECT_EQ(tex.width, static_cast<int>(p.picture.width));
    EXPECT_EQ(tex.height, static_cast<int>(p.picture.height));
    EXPECT_TRUE(tex.linear);
    EXPECT_EQ(p.texture.id(), tex.id);
  }
  EXPECT_EQ(f.textures.live(), 5u);

  // A single attempt names its modulation with a trailing blank; the new products replace the
  // old ones and their textures.
  w.modulation = meteo::MeteoModulation::Qpsk;
  const Run single = decode(w, f);
  EXPECT_EQ(single.attempts, (std::vector<std::string>{"QPSK "}));
  EXPECT_EQ(w.pictures.size(), 5u);
  EXPECT_EQ(f.textures.live(), 5u);
  EXPECT_EQ(f.textures.releases, 5);
}

TEST_F(MeteoPass, StopDuringTheFirstAttemptEndsEverything) {
  Frame f;
  auto w = workshop();
  w.iq_path = (folder->path / "pass 12.wav").string();
  const Run r = decode(w, f, true);
  EXPECT_EQ(w.status_text, "Décodage arrêté.");
  EXPECT_EQ(r.attempts, (std::vector<std::string>{"OQPSK (essai 1/2)"}));
  EXPECT_TRUE(w.pictures.empty());
  EXPECT_FALSE(w.output_folder.has_value());
  EXPECT_FALSE(fs::exists(data.path / "Quelmar" / "Meteo"));
}

TEST_F(MeteoPass, NoImageAtZeroDecibelsAndAnUnreadableFileAtOnce) {
  Frame f;
  auto w = workshop();
  w.iq_path = (folder->path / "bruit.wav").string();
  const Run r = decode(w, f);
  EXPECT_EQ(r.attempts, (std::vector<std::string>{"OQPSK (essai 1/2)", "QPSK (essai 2/2)"}));
  EXPECT_EQ(w.status_text,
            "Aucune image : 0 trames valides, porteuse non accrochée. Vérifier que l’enregistrement est "
            "un IQ centré sur 137,9 ou 137,1 MHz pendant un passage.");
  EXPECT_TRUE(w.pictures.empty());

  // Not a WAV: the reader's text after the first attempt only.
  const fs::path text = data.path / "notes.wav";
  std::ofstream(text) << "pas un enregistrement";
  w.iq_path = text.string();
  const Run bad = decode(w, f);
  const auto expected = meteor_lrpt::open_iq_wav(text.string());
  ASSERT_FALSE(expected.has_value());
  EXPECT_EQ(w.status_text, expected.error());
  EXPECT_EQ(bad.attempts, (std::vector<std::string>{"OQPSK (essai 1/2)"}));
  EXPECT_FALSE(w.output_folder.has_value());
}

// "Meteo" cannot be made: the pictures are shown all the same, with no folder.
TEST_F(MeteoPass, PicturesShownWhenTheirFolderCannotBeMade) {
  Frame f;
  auto w = workshop();
  fs::create_directories(data.path / "Quelmar");
  std::ofstream(data.path / "Quelmar" / "Meteo") << "un fichier à la place du dossier";
  w.iq_path = (folder->path / "pass 12.wav").string();
  w.modulation = meteo::MeteoModulation::Qpsk;
  decode(w, f);
  EXPECT_EQ(w.pictures.size(), 5u);
  EXPECT_FALSE(w.output_folder.has_value());
  EXPECT_TRUE(w.status_text.starts_with("Images décodées mais non enregistrées : ")) << w.status_text;
}

TEST(MeteoPoll, AJobThatEndsWithoutAnswerLeavesTheWorkshopIdle) {
  Frame f;
  station::Station profile;
  meteo::MeteoWorkshop w;
  {
    auto [tx, rx] = core::make_channel<meteo::DecodeResult>(1);
    w.decode_rx = std::move(rx);
  }
  meteo::poll(w, *f.gui, profile);
  EXPECT_FALSE(w.decode_rx.has_value());
  EXPECT_EQ(w.status_text, "Décodage interrompu : la tâche s’est arrêtée sans réponse.");
  {
    auto [tx, rx] = core::make_channel<meteo::DownloadAnswer>(1);
    w.download_rx = std::move(rx);
  }
  meteo::poll(w, *f.gui, profile);
  EXPECT_FALSE(w.download_rx.has_value());
  EXPECT_EQ(w.status_text, "Téléchargement des orbites : la tâche s’est arrêtée sans réponse");
  {
    auto [tx, rx] = core::make_channel<meteo::MeteoPassResult>(1);
    w.pass_rx = std::move(rx);
  }
  meteo::poll(w, *f.gui, profile);
  EXPECT_FALSE(w.pass_rx.has_value());
  EXPECT_EQ(w.status_text, "Calcul des passages interrompu : la tâche s’est arrêtée sans réponse.");

  // While a decode runs the poll asks for a frame within 200 ms and copies the status.
  auto [tx, rx] = core::make_channel<meteo::DecodeResult>(1);
  w.decode_rx = std::move(rx);
  w.decode_status->value.attempt = "QPSK ";
  w.decode_status->value.progress = 0.5f;
  const auto before = std::chrono::steady_clock::now();
  meteo::poll(w, *f.gui, profile);
  ASSERT_TRUE(f.repaint.deadline().has_value());
  EXPECT_LE(*f.repaint.deadline() - before, 200ms + 50ms);
  ASSERT_TRUE(w.status_view.has_value());
  EXPECT_EQ(w.status_view->attempt, "QPSK ");
  EXPECT_TRUE(w.decode_rx.has_value());
}

TEST(MeteoPoll, FileDialogAnswers) {
  Frame f;
  station::Station profile;
  struct Case {
    const char* what;
    std::optional<meteo::PickerAnswer> answer;  // none: the thread ended without one
    const char* path;
    const char* status;
  };
  using Choice = std::optional<fs::path>;
  for (const auto& c :
       {Case{"choisi", meteo::PickerAnswer(Choice(fs::path("/srv/iq/pass 3.wav"))), "/srv/iq/pass 3.wav", ""},
        Case{"annulé", meteo::PickerAnswer(Choice()), "avant", ""}, Case{"sans réponse", std::nullopt, "avant", ""},
        Case{"sans zenity", meteo::PickerAnswer(core::fail(std::string("Boîte de dialogue impossible"))), "avant",
             "Boîte de dialogue impossible"}}) {
    SCOPED_TRACE(c.what);
    meteo::MeteoWorkshop w;
    w.iq_path = "avant";
    auto [tx, rx] = core::make_channel<meteo::PickerAnswer>(1);
    w.picker_rx = std::move(rx);
    meteo::poll(w, *f.gui, profile);
    EXPECT_TRUE(w.picker_rx.has_value()) << "no answer yet";
    if (c.answer) tx.send(*c.answer);
    {
      auto gone = std::move(tx);
    }
    meteo::poll(w, *f.gui, profile);
    EXPECT_FALSE(w.picker_rx.has_value());
    EXPECT_EQ(w.iq_path, c.path);
    EXPECT_EQ(w.status_text, c.status);
  }
}

// An answer sent just before its thread ends is never taken for a job that ended without one,
// however the poll's look at the channel falls between the send and the thread's end.
TEST(MeteoPoll, AnAnswerSentAsItsThreadEndsIsTaken) {
  Frame f;
  station::Station profile;
  int lost_paths = 0, lost_decodes = 0;
  for (int i = 0; i < 10000; ++i) {
    meteo::MeteoWorkshop w;
    auto [ptx, prx] = core::make_channel<meteo::PickerAnswer>(1);
    auto [dtx, drx] = core::make_channel<meteo::DecodeResult>(1);
    w.picker_rx = std::move(prx);
    w.decode_rx = std::move(drx);
    std::thread job([ptx = std::move(ptx), dtx = std::move(dtx)]() mutable {
      ptx.send(meteo::PickerAnswer(std::optional<fs::path>(fs::path("/srv/iq/pass.wav"))));
      {
        auto gone = std::move(ptx);
      }
      dtx.send(core::fail(std::string("Décodage arrêté.")));
    });
    while (w.picker_rx || w.decode_rx) meteo::poll(w, *f.gui, profile);
    job.join();
    lost_paths += w.iq_path != "/srv/iq/pass.wav";
    lost_decodes += w.status_text != "Décodage arrêté.";
  }
  EXPECT_EQ(lost_paths, 0);
  EXPECT_EQ(lost_decodes, 0);
}

// "Parcourir…" through a zenity stand-in first on PATH: one filter, "IQ WAV" for *.wav, and the
// chosen path in the field.
TEST(MeteoPoll, ThePickerAsksForAWavAndFillsThePath) {
  const TempFolder dir;
  const fs::path log = dir.path / "args.txt";
  std::ofstream(dir.path / "zenity") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log.string()
                                     << "'\necho '/srv/iq/pass 7.wav'\n";
  fs::permissions(dir.path / "zenity", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir.path.string() + ":" + old_path).c_str(), 1);
  Frame f;
  station::Station profile;
  meteo::MeteoWorkshop w;
  meteo::start_picker(w);
  ASSERT_TRUE(w.picker_rx.has_value());
  for (int i = 0; i < 1000 && w.picker_rx; ++i) {
    std::this_thread::sleep_for(5ms);
    meteo::poll(w, *f.gui, profile);
  }
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_FALSE(w.picker_rx.has_value());
  EXPECT_EQ(w.iq_path, "/srv/iq/pass 7.wav");
  std::ifstream in(log);
  const std::string args{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(args, "--file-selection\n--file-filter=IQ WAV | *.wav\n");
}

TEST(MeteoPoll, ElementDownloadAnswers) {
  Frame f;
  station::Station profile;
  meteo::MeteoWorkshop w;
  w.pass_key = "ancienne";
  auto [tx, rx] = core::make_channel<meteo::DownloadAnswer>(1);
  w.download_rx = std::move(rx);
  tx.send(std::string("[{\"NORAD_CAT_ID\":57166}]"));
  meteo::poll(w, *f.gui, profile);
  EXPECT_FALSE(w.download_rx.has_value());
  EXPECT_EQ(profile.meteo_orbital_data, "[{\"NORAD_CAT_ID\":57166}]");
  EXPECT_EQ(w.status_text, "Éléments orbitaux Meteor mis à jour.");
  // No locator: step 5 took the new key and started nothing.
  EXPECT_EQ(w.pass_key, meteo::pass_key(profile, core::now()));

  auto [tx2, rx2] = core::make_channel<meteo::DownloadAnswer>(1);
  w.download_rx = std::move(rx2);
  tx2.send(core::fail(std::string("HTTP 503")));
  meteo::poll(w, *f.gui, profile);
  EXPECT_EQ(w.status_text, "Téléchargement des orbites : HTTP 503");
  EXPECT_EQ(profile.meteo_orbital_data, "[{\"NORAD_CAT_ID\":57166}]");
}

core::TimePoint utc(int y, int mo, int d, int h, int mi) {
  return *core::from_date_time(core::DateTime{.year = y, .month = mo, .day = d, .hour = h, .minute = mi});
}

TEST(MeteoPoll, PassKeyAndComputations) {
  station::Station profile;
  profile.locator = "JN18du";
  EXPECT_EQ(meteo::pass_key(profile, utc(2026, 12, 27, 9, 59)), "JN18du|10|0|2026122709");
  profile.min_elevation = 12.5f;
  profile.meteo_orbital_data = "abc";
  EXPECT_EQ(meteo::pass_key(profile, utc(2026, 1, 2, 23, 0)), "JN18du|12.5|3|2026010223");

  Frame f;
  struct Started {
    core::Sender<meteo::MeteoPassResult> tx;
    std::string elements, key;
    double min_elevation;
    float lat, lon;
  };
  std::vector<Started> started;
  meteo::MeteoWorkshop w;
  w.pass_launcher = [&](core::Sender<meteo::MeteoPassResult> tx, std::string elements, std::string key, double el,
                        float lat, float lon) { started.push_back({std::move(tx), elements, key, el, lat, lon}); };
  const auto t0 = utc(2026, 12, 27, 10, 30);
  meteo::poll(w, *f.gui, profile, t0);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].key, "JN18du|12.5|3|2026122710");
  EXPECT_EQ(started[0].elements, "abc");
  EXPECT_EQ(started[0].min_elevation, 12.5);
  EXPECT_NEAR(started[0].lat, 48.854168f, 1e-4);
  EXPECT_NEAR(started[0].lon, 2.2916667f, 1e-4);
  EXPECT_TRUE(w.pass_rx.has_value());
  meteo::poll(w, *f.gui, profile, t0);
  EXPECT_EQ(started.size(), 1u) << "one computation at a time";

  // A new element text arrives while it runs: its result is discarded and the next one starts in
  // the same frame.
  auto [dtx, drx] = core::make_channel<meteo::DownloadAnswer>(1);
  w.download_rx = std::move(drx);
  dtx.send(std::string("abcdef"));
  meteo::poll(w, *f.gui, profile, t0);
  EXPECT_EQ(w.pass_key, "");
  EXPECT_EQ(started.size(), 1u);
  const meteo::MeteoPass pass{"Meteor-M2 3", {.max_elevation = 40.0, .aos = t0 + 1h, .los = t0 + 1h + 10min}};
  started[0].tx.send({started[0].key, std::vector<meteo::MeteoPass>{pass}});
  meteo::poll(w, *f.gui, profile, t0);
  EXPECT_TRUE(w.passes.empty());
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1].key, "JN18du|12.5|6|2026122710");
  EXPECT_EQ(w.pass_key, started[1].key);

  // Its own result is taken; an error text goes to the status line.
  started[1].tx.send({started[1].key, std::vector<meteo::MeteoPass>{pass, pass}});
  meteo::poll(w, *f.gui, profile, t0);
  EXPECT_EQ(w.passes.size(), 2u);
  EXPECT_EQ(started.size(), 2u);

  // The hour changes while the next one runs: its result is taken, then the list is emptied and a
  // new computation starts in the same frame.
  const auto t1 = utc(2026, 12, 27, 11, 0);
  w.pass_key = "autre";
  meteo::poll(w, *f.gui, profile, t0);
  ASSERT_EQ(started.size(), 3u);
  started[2].tx.send({started[2].key, core::fail(std::string("Le catalogue doit contenir 1 à 1000 satellites"))});
  meteo::poll(w, *f.gui, profile, t1);
  EXPECT_EQ(w.status_text, "Le catalogue doit contenir 1 à 1000 satellites");
  ASSERT_EQ(started.size(), 4u);
  EXPECT_EQ(started[3].key, "JN18du|12.5|6|2026122711");

  // Without a valid locator the hourly change empties the list and starts nothing.
  started[3].tx.send({started[3].key, std::vector<meteo::MeteoPass>{pass}});
  meteo::poll(w, *f.gui, profile, t1);
  EXPECT_EQ(w.passes.size(), 1u);
  profile.locator = "";
  meteo::poll(w, *f.gui, profile, t1);
  EXPECT_TRUE(w.passes.empty());
  EXPECT_EQ(w.pass_key, "|12.5|6|2026122711");
  w.passes.push_back(pass);
  meteo::poll(w, *f.gui, profile, utc(2026, 12, 27, 12, 0));
  EXPECT_TRUE(w.passes.empty());
  EXPECT_EQ(w.pass_key, "|12.5|6|2026122712");
  EXPECT_FALSE(w.pass_rx.has_value());
  EXPECT_EQ(started.size(), 4u);
  // Nor without elements.
  profile.locator = "JN18";
  profile.meteo_orbital_data.clear();
  meteo::poll(w, *f.gui, profile, utc(2026, 12, 27, 12, 0));
  EXPECT_FALSE(w.pass_rx.has_value());
  EXPECT_EQ(started.size(), 4u);
}

TEST(MeteoPictures, TexturesAboveTheGpuLimitAreScaledDown) {
  Frame f;
  f.textures.largest = 100;
  std::vector<meteor_lrpt::LrptImage> products{{"Grand", picture_of(50, 250, 1)}, {"Petit", picture_of(40, 30, 2)}};
  const auto pictures = meteo::make_pictures(products, *f.gui);
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(f.textures.entries.at("meteo-0").width, 20);
  EXPECT_EQ(f.textures.entries.at("meteo-0").height, 100);
  EXPECT_EQ(pictures[0].texture_width, 20);
  EXPECT_EQ(pictures[0].texture_height, 100);
  EXPECT_EQ(pictures[0].picture, products[0].picture) << "the picture keeps its full size";
  EXPECT_EQ(f.textures.entries.at("meteo-1").width, 40);
  EXPECT_EQ(f.textures.entries.at("meteo-1").height, 30);
}

// "Télécharger les orbites (CelesTrak)" against a loopback server, from the press to the poll that
// stores the text: what replaces the stored elements, what leaves them, and the two-hour gate.
class MeteoDownload : public testing::Test {
 protected:
  void SetUp() override {
    http::set_loopback_only(true);
    ASSERT_TRUE(server.running());
    w.endpoints.elements = server.url();
    profile.meteo_orbital_data = "ancien";
  }
  void TearDown() override { http::set_loopback_only(false); }
  // Pressed at `at`, then polled until the answer is taken.
  void press_and_wait(core::TimePoint at) {
    meteo::request_download(w, profile, at);
    for (int i = 0; i < 2000 && w.download_rx; ++i) {
      std::this_thread::sleep_for(5ms);
      meteo::poll(w, *f.gui, profile);
    }
    EXPECT_FALSE(w.download_rx.has_value());
  }

  test_support::HttpServer server;
  Frame f;
  station::Station profile;
  meteo::MeteoWorkshop w;
};

TEST_F(MeteoDownload, WhatReplacesTheStoredElementsAndWhatLeavesThem) {
  namespace el = meteor_elements;
  const auto now = core::now();
  const std::string m2_3_only = el::array({el::record(57166, "METEOR-M2 3", now), el::record(33591, "NOAA 19", now)});
  struct Case {
    const char* what;
    test_support::HttpAnswer answer;
    bool stored;
    std::string status{};  // when known
  };
  const Case cases[] = {
      {"57166 seul", {.body = m2_3_only}, true, "Éléments orbitaux Meteor mis à jour."},
      {"ni l’un ni l’autre",
       {.body = el::array({el::record(33591, "NOAA 19", now)})},
       false,
       "Téléchargement des orbites : Meteor-M2 3 / M2 4 absents du catalogue CelesTrak"},
      {"JSON sans éléments", {.body = R"({"error":"aucun"})"}, false},
      {"HTTP 500",
       {.status = 500, .body = m2_3_only},
       false,
       "Téléchargement des orbites : erreur HTTP 500 (Internal Server Error)"},
      {"2 000 002 octets", {.body = m2_3_only + std::string(2'000'002 - m2_3_only.size(), ' ')}, false},
      {"serveur muet", {.body = m2_3_only, .delay = 30s}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.answer("/NORAD/elements/gp.php", c.answer);
    // The silent server's wait is shortened through the endpoints' time-out.
    w.endpoints.timeout = c.answer.delay > 0ms ? std::optional(300ms) : std::nullopt;
    profile.meteo_orbital_data = "ancien";
    profile.meteo_fetch = 0;
    w.pass_key = "clé";
    const auto at = core::now();
    press_and_wait(at);
    EXPECT_EQ(profile.meteo_fetch, core::unix_seconds(at)) << "recorded at the request";
    if (c.stored) {
      EXPECT_EQ(profile.meteo_orbital_data, c.answer.body) << "stored whole";
      EXPECT_NE(w.pass_key, "clé") << "the passes are computed again";
    } else {
      EXPECT_EQ(profile.meteo_orbital_data, "ancien");
      EXPECT_TRUE(w.status_text.starts_with("Téléchargement des orbites : ")) << w.status_text;
      EXPECT_GT(w.status_text.size(), std::string_view("Téléchargement des orbites : ").size());
    }
    if (!c.status.empty()) {
      EXPECT_EQ(w.status_text, c.status);
    }
  }
}

TEST_F(MeteoDownload, OncePerTwoHoursEvenAfterAFailureAndWithTheClockSetBack) {
  server.answer("/NORAD/elements/gp.php", {.status = 500});
  const auto t = core::from_unix_seconds(1'798'000'000);
  press_and_wait(t);  // first use: meteo_fetch is 0
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(w.status_text.starts_with("Téléchargement des orbites : "));

  struct Press {
    std::chrono::seconds after;
    bool starts;
  };
  for (const Press p : {Press{10s, false}, Press{7199s, false}, Press{-100s, false}, Press{-86400s, false}}) {
    SCOPED_TRACE(p.after.count());
    w.status_text.clear();
    meteo::request_download(w, profile, t + p.after);
    EXPECT_FALSE(w.download_rx.has_value());
    EXPECT_EQ(w.status_text, "Orbites déjà téléchargées il y a moins de 2 h.");
    EXPECT_EQ(profile.meteo_fetch, core::unix_seconds(t));
  }
  press_and_wait(t + 7200s);
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(profile.meteo_fetch, core::unix_seconds(t) + 7200);

  // A press while a download runs starts nothing more.
  server.answer("/NORAD/elements/gp.php", {.status = 500, .delay = 300ms});
  profile.meteo_fetch = 0;
  meteo::request_download(w, profile, t + 100000s);
  ASSERT_TRUE(w.download_rx.has_value());
  meteo::request_download(w, profile, t + 200000s);
  EXPECT_EQ(profile.meteo_fetch, core::unix_seconds(t) + 100000);
  while (w.download_rx) {
    std::this_thread::sleep_for(5ms);
    meteo::poll(w, *f.gui, profile);
  }
  EXPECT_EQ(server.request_count(), 3u);
}

// The real pass computation, started by the poll from the stored elements.
TEST(MeteoPoll, PassesComputedFromTheStoredElements) {
  Frame f;
  station::Station profile;
  profile.locator = "JN18du";
  profile.meteo_orbital_data = meteor_elements::weather_group(core::now());
  auto w = meteo::new_workshop("Quelmar/SSTV");
  meteo::poll(w, *f.gui, profile);
  ASSERT_TRUE(w.pass_rx.has_value());
  for (int i = 0; i < 2000 && w.pass_rx; ++i) {
    std::this_thread::sleep_for(5ms);
    meteo::poll(w, *f.gui, profile);
  }
  EXPECT_FALSE(w.pass_rx.has_value());
  EXPECT_FALSE(w.passes.empty()) << w.status_text;
  EXPECT_EQ(w.status_text, "");
}

}  // namespace
