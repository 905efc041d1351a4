// The weather workshop without a window: product names and run folders, the PNG files, the decode
// job's attempts over generated passes (through the poll, as the page drives it), and the poll's
// element, pass and dialog steps fed by answers put in their channels.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <imgui.h>

#include "core/time.hpp"
#include "image/image_load.hpp"
#include "support/lrpt_pass.hpp"
#include "support/process.hpp"
#include "weather/meteo.hpp"

using namespace ui;

namespace {

namespace fs = std::filesystem;
namespace lrpt = test_support::lrpt;
using namespace std::chrono_literals;

struct TempFolder {
  fs::path path{test_support::make_temp_dir("quelmar-meteo")};
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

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

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

sstv::RgbPicture picture_of(std::size_t w, std::size_t h, std::uint8_t seed) {
  sstv::RgbPicture p{w, h, std::vector<std::uint8_t>(w * h * 3)};
  for (std::size_t i = 0; i < p.rgb.size(); ++i) p.rgb[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return p;
}

sstv::RgbPicture read_png(const fs::path& path) {
  const auto bytes = file_bytes(path);
  auto decoded = image::decode_image_rgb_full(bytes);
  EXPECT_TRUE(decoded.has_value()) << path;
  return decoded ? *decoded : sstv::RgbPicture{};
}

TEST(MeteoNames, SlugsAndFileNames) {
  struct Case {
    const char* title;
    const char* slug;
  };
  for (const Case c : {Case{"Couleurs naturelles 221 (jour)", "Couleurs_naturelles_221__jour"},
                       Case{"Canal 1 · visible 0,5–0,7 µm", "Canal_1___visible_0_5_0_7__m"},
                       Case{"Infrarouge canal 5 (nuages en blanc)", "Infrarouge_canal_5__nuages_en_blanc"},
                       Case{"«·–µ»", ""}, Case{"", ""}, Case{"__a__b__", "a__b"}, Case{"Été", "t"}}) {
    EXPECT_EQ(meteo::product_slug(c.title), c.slug) << c.title;
  }
  EXPECT_EQ(meteo::product_file_name(1, "Couleurs naturelles 221 (jour)"), "01-Couleurs_naturelles_221__jour.png");
  EXPECT_EQ(meteo::product_file_name(1, "«·»"), "01-.png");
  EXPECT_EQ(meteo::product_file_name(11, "x"), "11-x.png");
  EXPECT_EQ(meteo::product_file_name(100, "x"), "100-x.png");
}

TEST(MeteoNames, LabelsAndBaseFolder) {
  struct Case {
    const char* typed;
    const char* label;
  };
  for (const Case c : {Case{"/srv/iq/pass.wav", "pass"}, Case{"  \"/srv/iq/pass.wav\"  ", "pass"},
                       Case{"\t\"\"/srv/iq/pass.wav\"\"\n", "pass"}, Case{"/srv/iq/pass 12.wav", "pass 12"},
                       Case{"/srv/iq/pass.2.wav", "pass.2"}, Case{"/srv/iq/sans-extension", "sans-extension"},
                       Case{"", "LRPT"}, Case{"\"\"", "LRPT"}, Case{"/", "LRPT"}, Case{"/srv/iq/", "LRPT"},
                       Case{"/srv/\xff\xfe.wav", "\xEF\xBF\xBD\xEF\xBF\xBD"}}) {
    EXPECT_EQ(meteo::run_label(c.typed), c.label) << c.typed;
  }
  EXPECT_EQ(meteo::clean_iq_path("  \"/a b/c.wav\" "), "/a b/c.wav");
  EXPECT_EQ(meteo::meteo_base_folder("/home/op/Quelmar/SSTV"), fs::path("/home/op/Quelmar/Meteo"));
  EXPECT_EQ(meteo::meteo_base_folder("SSTV"), fs::path("Meteo"));
  // A data folder named with a closing separator (as a shell completes it) still gets "Meteo" beside it.
  EXPECT_EQ(meteo::meteo_base_folder("/home/op/Quelmar/SSTV/"), fs::path("/home/op/Quelmar/Meteo"));
  EXPECT_EQ(meteo::meteo_base_folder("/home/op/Quelmar/SSTV//"), fs::path("/home/op/Quelmar/Meteo"));
  EXPECT_EQ(meteo::meteo_base_folder("SSTV/"), fs::path("Meteo"));
}

TEST(MeteoSaving, ElevenProductsReadBackEqualInTheirRunFolder) {
  const TempFolder dir;
  std::vector<meteor_lrpt::LrptImage> products;
  for (int i = 0; i < 11; ++i)
    products.push_back({fmt::format("Produit {} (essai)", i + 1), picture_of(37 + i, 5 + i, static_cast<std::uint8_t>(i))});
  const auto now = core::now();
  const auto out = meteo::save_products(products, dir.path / "Meteo", "pass 12", now);
  ASSERT_TRUE(out.folder.has_value()) << out.text;
  const fs::path expected = dir.path / "Meteo" / (core::format_time(core::to_local(now), "%Y%m%d-%H%M%S") + "-pass 12");
  EXPECT_EQ(*out.folder, expected);
  EXPECT_EQ(out.text, "11 images enregistrées dans " + expected.string());
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(expected)) names.insert(e.path().filename().string());
  ASSERT_EQ(names.size(), 11u);
  for (std::size_t i = 0; i < products.size(); ++i) {
    const std::string name = fmt::format("{:02}-Produit_{}__essai.png", i + 1, i + 1);
    ASSERT_TRUE(names.contains(name)) << name;
    EXPECT_EQ(read_png(expected / name), products[i].picture) << name;
  }
}

TEST(MeteoSaving, FailuresKeepWhatWasWrittenAndSayWhy) {
  const TempFolder dir;
  std::vector<meteor_lrpt::LrptImage> products{{"A", picture_of(8, 8, 1)}, {"B", picture_of(8, 8, 2)}, {"C", {}}};
  products[2].picture = sstv::RgbPicture{8, 8, std::vector<std::uint8_t>(10)};  // a broken buffer

  // "Meteo" under a plain file cannot be created.
  std::ofstream(dir.path / "fichier") << "x";
  const auto blocked = meteo::save_products(products, dir.path / "fichier" / "Meteo", "LRPT", core::now());
  EXPECT_FALSE(blocked.folder.has_value());
  EXPECT_TRUE(blocked.text.starts_with("Images décodées mais non enregistrées : ")) << blocked.text;
  EXPECT_GT(blocked.text.size(), std::string("Images décodées mais non enregistrées : ").size());

  // The third write fails: the first two stay.
  const auto partial = meteo::save_products(products, dir.path / "Meteo", "LRPT", core::now());
  EXPECT_FALSE(partial.folder.has_value());
  EXPECT_TRUE(partial.text.starts_with("Images décodées mais non enregistrées : ")) << partial.text;
  std::set<std::string> names;
  for (const auto& run : fs::directory_iterator(dir.path / "Meteo"))
    for (const auto& e : fs::directory_iterator(run)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"01-A.png", "02-B.png"}));
}

TEST(MeteoDecode, AttemptsAndTheirTexts) {
  EXPECT_EQ(meteo::attempts_for(meteo::MeteoModulation::Auto), (std::vector<bool>{true, false}));
  EXPECT_EQ(meteo::attempts_for(meteo::MeteoModulation::Oqpsk), (std::vector<bool>{true}));
  EXPECT_EQ(meteo::attempts_for(meteo::MeteoModulation::Qpsk), (std::vector<bool>{false}));
  EXPECT_EQ(meteo::attempt_text(true, 1, 2), "OQPSK (essai 1/2)");
  EXPECT_EQ(meteo::attempt_text(false, 2, 2), "QPSK (essai 2/2)");
  EXPECT_EQ(meteo::attempt_text(true, 1, 1), "OQPSK ");
  EXPECT_EQ(meteo::attempt_text(false, 1, 1), "QPSK ");
  meteor_lrpt::LrptDecoder d;
  d.frames_ok = 12;
  d.code_locked = true;
  EXPECT_EQ(meteo::no_image_text(d), "Aucune image : 12 trames valides, porteuse trouvée. Vérifier que l’enregistrement "
                                     "est un IQ centré sur 137,9 ou 137,1 MHz pendant un passage.");
}

// A short QPSK pass (three channels, five products) written once for the decode tests.
class MeteoPass : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempFolder;
    lrpt::generate_pass({.channels = lrpt::test_pictures(8, 2), .signal_s = 6.0,
                         .channel = {.phase_rad = 1.0, .offset_hz = 2000, .es_n0_db = 12.0, .lead_s = 0.5, .seed = 3}},
                        folder->path / "pass 12.wav");
    lrpt::generate_pass({.channels = lrpt::test_pictures(6, 4), .signal_s = 4.0,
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
  EXPECT_EQ(w.status_text, "Aucune image : 0 trames valides, porteuse non accrochée. Vérifier que l’enregistrement est "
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

// A recording in memory that fails with an input error from byte `fail_at` on.
class FailingSource final : public meteor_lrpt::IqSource {
 public:
  FailingSource(std::vector<std::uint8_t> bytes, std::uint64_t fail_at) : bytes_(std::move(bytes)), fail_at_(fail_at) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::optional<std::size_t> read_at(std::uint64_t offset, void* out, std::size_t count, std::string& error) override {
    const std::uint64_t end = std::min<std::uint64_t>(offset + count, bytes_.size());
    if (end > fail_at_) {
      error = "erreur d’entrée-sortie";
      return std::nullopt;
    }
    std::memcpy(out, bytes_.data() + offset, end - offset);
    return end - offset;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t fail_at_;
};

// A recording that becomes unreadable part-way keeps its products; the reader's warning follows
// the saving text. Both attempts meet it; the first finds no picture.
TEST_F(MeteoPass, AnUnreadableEndWarnsAfterTheSavingText) {
  const auto bytes = file_bytes(folder->path / "pass 12.wav");
  const meteo::DecodeRun run = [&](bool oqpsk) -> core::Result<meteor_lrpt::LrptDecode> {
    auto reader = meteor_lrpt::open_iq_source(std::make_unique<FailingSource>(bytes, bytes.size() * 3 / 4), "pass 12.wav");
    if (!reader) return core::fail(reader.error());
    return meteor_lrpt::decode_reader(*reader, oqpsk, nullptr, nullptr);
  };
  auto status = std::make_shared<core::Locked<meteor_lrpt::LrptStatus>>();
  std::string warning;
  auto products = meteo::run_attempts(run, meteo::attempts_for(meteo::MeteoModulation::Auto), status, warning);
  ASSERT_TRUE(products.has_value()) << products.error();
  EXPECT_EQ(products->size(), 5u);
  EXPECT_EQ(status->value.attempt, "QPSK (essai 2/2)");
  EXPECT_EQ(warning, " · fin de l’enregistrement illisible : Lecture WAV impossible : erreur d’entrée-sortie");
  const auto answer = meteo::save_answer(std::move(*products), warning, data.path / "Meteo", "pass 12", core::now());
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->output_folder.has_value()) << answer->status_text;
  EXPECT_EQ(answer->status_text, fmt::format("5 images enregistrées dans {} · fin de l’enregistrement illisible : "
                                             "Lecture WAV impossible : erreur d’entrée-sortie",
                                             answer->output_folder->string()));

  // Without any picture the warning follows the attempt's text.
  const meteo::DecodeRun offset_only = [&](bool) { return run(true); };
  std::string second;
  const auto none = meteo::run_attempts(offset_only, {true, true}, status, second);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().starts_with("Aucune image : 0 trames valides, porteuse non accrochée.")) << none.error();
  EXPECT_TRUE(none.error().ends_with(warning)) << none.error();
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
  for (const auto& c : {Case{"choisi", meteo::PickerAnswer(Choice(fs::path("/srv/iq/pass 3.wav"))), "/srv/iq/pass 3.wav", ""},
                        Case{"annulé", meteo::PickerAnswer(Choice()), "avant", ""},
                        Case{"sans réponse", std::nullopt, "avant", ""},
                        Case{"sans zenity", meteo::PickerAnswer(core::fail(std::string("Boîte de dialogue impossible"))),
                             "avant", "Boîte de dialogue impossible"}}) {
    SCOPED_TRACE(c.what);
    meteo::MeteoWorkshop w;
    w.iq_path = "avant";
    auto [tx, rx] = core::make_channel<meteo::PickerAnswer>(1);
    w.picker_rx = std::move(rx);
    meteo::poll(w, *f.gui, profile);
    EXPECT_TRUE(w.picker_rx.has_value()) << "no answer yet";
    if (c.answer) tx.send(*c.answer);
    { auto gone = std::move(tx); }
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
      { auto gone = std::move(ptx); }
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

}  // namespace
