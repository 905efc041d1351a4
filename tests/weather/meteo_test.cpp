// The weather workshop's logic without a window: product names and run folders, the PNG files, the
// attempts and their texts, empty and cut recordings, and the warning of a recording that becomes
// unreadable part-way.
#include "weather/meteo.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "core/time.hpp"
#include "weather/meteo_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace meteo_files;

// Each row pairs a title with its expected slug: ASCII letters and digits stay, any other
// character becomes one underscore, and underscores at both ends are trimmed.
TEST(MeteoNames, SlugsAndFileNames) {
  struct Case {
    const char* title;
    const char* slug;
  };
  // Replacement goes by character, not by byte: the three-byte dash in "0,5–0,7" gives a single
  // underscore. Inner runs are kept, so " · " gives three, while "Été" turns into "_t_" and is
  // trimmed to "t".
  for (const Case c : {Case{"Couleurs naturelles 221 (jour)", "Couleurs_naturelles_221__jour"},
                       Case{"Canal 1 · visible 0,5–0,7 µm", "Canal_1___visible_0_5_0_7__m"},
                       Case{"Infrarouge canal 5 (nuages en blanc)", "Infrarouge_canal_5__nuages_en_blanc"},
                       Case{"«·–µ»", ""}, Case{"", ""}, Case{"__a__b__", "a__b"}, Case{"Été", "t"}}) {
    EXPECT_EQ(meteo::product_slug(c.title), c.slug) << c.title;
  }
  EXPECT_EQ(meteo::product_file_name(1, "Couleurs naturelles 221 (jour)"), "01-Couleurs_naturelles_221__jour.png");
  // A title with nothing usable still gets a file name, because the number and the hyphen don't
  // depend on the slug.
  EXPECT_EQ(meteo::product_file_name(1, "«·»"), "01-.png");
  EXPECT_EQ(meteo::product_file_name(11, "x"), "11-x.png");
  // Two digits are a minimum width: 1 is padded to "01", 100 is not shortened.
  EXPECT_EQ(meteo::product_file_name(100, "x"), "100-x.png");
}

TEST(MeteoNames, LabelsAndBaseFolder) {
  struct Case {
    const char* typed;
    const char* label;
  };
  // The label is the file name without its last extension, after blanks and quotes, even doubled
  // ones, are stripped. Input that leaves no file name, such as "/" or a path ending in a
  // separator, falls back to "LRPT". The bytes 0xFF and 0xFE are not valid UTF-8, and each becomes
  // one U+FFFD.
  for (const Case c : {Case{"/srv/iq/pass.wav", "pass"}, Case{"  \"/srv/iq/pass.wav\"  ", "pass"},
                       Case{"\t\"\"/srv/iq/pass.wav\"\"\n", "pass"}, Case{"/srv/iq/pass 12.wav", "pass 12"},
                       Case{"/srv/iq/pass.2.wav", "pass.2"}, Case{"/srv/iq/sans-extension", "sans-extension"},
                       Case{"", "LRPT"}, Case{"\"\"", "LRPT"}, Case{"/", "LRPT"}, Case{"/srv/iq/", "LRPT"},
                       Case{"/srv/\xff\xfe.wav", "\xEF\xBF\xBD\xEF\xBF\xBD"}}) {
    EXPECT_EQ(meteo::run_label(c.typed), c.label) << c.typed;
  }
  EXPECT_EQ(meteo::clean_iq_path("  \"/a b/c.wav\" "), "/a b/c.wav");
  // The last component is replaced, so "Meteo" lands beside the given folder and not inside it. A
  // bare relative name has no parent and gives just "Meteo".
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
  // Every product gets its own title and different picture arguments, so that files written under
  // each other's names would not compare equal below.
  for (int i = 0; i < 11; ++i)
    products.push_back(
        {fmt::format("Produit {} (essai)", i + 1), picture_of(37 + i, 5 + i, static_cast<std::uint8_t>(i))});
  // The same instant goes to the save and into the expected folder name, so a second ticking over
  // in between cannot break the comparison.
  const auto now = core::now();
  const auto out = meteo::save_products(products, dir.path / "Meteo", "pass 12", now);
  ASSERT_TRUE(out.folder.has_value()) << out.text;
  // The folder name carries local time, and the label keeps its space because it is not turned
  // into a slug.
  const fs::path expected = dir.path / "Meteo" / (core::format_time(core::to_local(now), "%Y%m%d-%H%M%S") + "-pass 12");
  EXPECT_EQ(*out.folder, expected);
  EXPECT_EQ(out.text, "11 images enregistrées dans " + expected.string());
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(expected)) names.insert(e.path().filename().string());
  // Together with the name checks below, the exact count shows that nothing else, such as a
  // leftover temporary file, stays in the folder.
  ASSERT_EQ(names.size(), 11u);
  for (std::size_t i = 0; i < products.size(); ++i) {
    // For the first product, "Produit 1 (essai)" gives "01-Produit_1__essai.png": the space and
    // the opening parenthesis become two underscores, and the closing one is trimmed.
    const std::string name = fmt::format("{:02}-Produit_{}__essai.png", i + 1, i + 1);
    ASSERT_TRUE(names.contains(name)) << name;
    EXPECT_EQ(read_png(expected / name), products[i].picture) << name;
  }
}

TEST(MeteoSaving, FailuresKeepWhatWasWrittenAndSayWhy) {
  const TempFolder dir;
  std::vector<meteor_lrpt::LrptImage> products{{"A", picture_of(8, 8, 1)}, {"B", picture_of(8, 8, 2)}, {"C", {}}};
  // An 8 by 8 RGB picture needs 8 × 8 × 3 = 192 bytes and this buffer holds 10, which makes the
  // third write fail after two good ones.
  products[2].picture = sstv::RgbPicture{8, 8, std::vector<std::uint8_t>(10)};  // a broken buffer

  // "Meteo" under a plain file cannot be created.
  std::ofstream(dir.path / "fichier") << "x";
  const auto blocked = meteo::save_products(products, dir.path / "fichier" / "Meteo", "LRPT", core::now());
  EXPECT_FALSE(blocked.folder.has_value());
  EXPECT_TRUE(blocked.text.starts_with("Images décodées mais non enregistrées : ")) << blocked.text;
  // The reason after the prefix comes from the failure itself, so the test asks only that there is
  // one and not how it reads.
  EXPECT_GT(blocked.text.size(), std::string("Images décodées mais non enregistrées : ").size());

  // The third write fails: the first two stay.
  const auto partial = meteo::save_products(products, dir.path / "Meteo", "LRPT", core::now());
  // A folder is returned only when the whole save succeeded; here it is absent although two files
  // are on disk.
  EXPECT_FALSE(partial.folder.has_value());
  EXPECT_TRUE(partial.text.starts_with("Images décodées mais non enregistrées : ")) << partial.text;
  std::set<std::string> names;
  // The failed save returns no folder, so the files are found by walking the run folders under
  // "Meteo".
  for (const auto& run : fs::directory_iterator(dir.path / "Meteo"))
    for (const auto& e : fs::directory_iterator(run)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"01-A.png", "02-B.png"}));
}

TEST(MeteoDecode, AttemptsAndTheirTexts) {
  // In these lists true stands for OQPSK and false for QPSK; Auto tries OQPSK first.
  EXPECT_EQ(meteo::attempts_for(meteo::MeteoModulation::Auto), (std::vector<bool>{true, false}));
  EXPECT_EQ(meteo::attempts_for(meteo::MeteoModulation::Oqpsk), (std::vector<bool>{true}));
  EXPECT_EQ(meteo::attempts_for(meteo::MeteoModulation::Qpsk), (std::vector<bool>{false}));
  EXPECT_EQ(meteo::attempt_text(true, 1, 2), "OQPSK (essai 1/2)");
  EXPECT_EQ(meteo::attempt_text(false, 2, 2), "QPSK (essai 2/2)");
  // A single attempt shows no counter, but the space after the modulation name remains part of the
  // text.
  EXPECT_EQ(meteo::attempt_text(true, 1, 1), "OQPSK ");
  EXPECT_EQ(meteo::attempt_text(false, 1, 1), "QPSK ");
  EXPECT_EQ(meteo::no_image_text({.frames_ok = 12, .code_locked = true}),
            "Aucune image : 12 trames valides, porteuse trouvée. Vérifier que l’enregistrement "
            "est un IQ centré sur 137,9 ou 137,1 MHz pendant un passage.");
}

// The end texts of recordings without a pair and of cut ones, through the decode job: nothing to
// decode at once (one attempt of the two), or the attempt's text; then what the recording lacked.
TEST(MeteoDecode, EmptyAndCutRecordingsSaySo) {
  namespace lrpt = test_support::lrpt;
  const TempFolder dir;
  const std::string nothing = "Rien à décoder : l’enregistrement ne contient aucun échantillon IQ.";
  const std::string no_image =
      "Aucune image : 0 trames valides, porteuse non accrochée. Vérifier que l’enregistrement est un IQ centré sur "
      "137,9 ou 137,1 MHz pendant un passage.";
  std::vector<std::uint8_t> noise;
  std::vector<float> samples(2 * 50000);
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<float>((k * 7919) % 601) / 1500.0f - 0.2f;
  lrpt::append_samples(noise, samples, lrpt::WavSamples::Int16);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string text;
    std::size_t runs;
  };
  const auto with = [](std::vector<std::uint8_t> head, std::span<const std::uint8_t> body) {
    head.insert(head.end(), body.begin(), body.end());
    return head;
  };
  // As 16-bit samples the noise takes 200000 bytes, four per pair. Cutting 1001 leaves 198999,
  // which is 49749 whole pairs and 3 bytes over, hence the mid-sample notice. The span only views
  // the vector, so the noise must stay unchanged until the cases are built.
  const auto cut = std::span<const std::uint8_t>(noise).first(noise.size() - 1001);
  // The announced pairs are the declared bytes divided by four: 4000 gives 1000. A declared size
  // of 0xFFFFFFFF is not taken as a promise of data, so that case expects no truncation notice.
  const Case cases[] = {
      {"0 data bytes", lrpt::wav_header({}, 0), nothing, 1},
      {"0xFFFFFFFF and no data", lrpt::wav_header({.declared_data = 0xFFFFFFFFu}, 0), nothing, 1},
      {"announces 1000 pairs, holds none", lrpt::wav_header({.declared_data = 4000}, 0),
       nothing + " · enregistrement tronqué : l’en-tête annonce 1000 paires IQ, le fichier en contient 0", 1},
      {"noise, cut mid-sample", with(lrpt::wav_header({}, noise.size()), cut),
       no_image + " · enregistrement tronqué : l’en-tête annonce 50000 paires IQ, le fichier en contient 49749, "
                  "coupé au milieu d’un échantillon",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases reuse one path. Opening the stream truncates the previous recording, and the
    // temporary stream closes at the end of its statement, so the bytes are on file before
    // decoding starts.
    const auto path = dir.path / "r.wav";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    std::size_t runs = 0;
    // Wrapping the decoder lets the test count the attempts really made: an empty recording stops
    // after the first, noise goes through both.
    const meteo::DecodeRun run = [&](bool oqpsk) {
      ++runs;
      return meteor_lrpt::decode_recording(path.string(), oqpsk, nullptr, nullptr);
    };
    std::string warning;
    const auto products = meteo::run_attempts(run, meteo::attempts_for(meteo::MeteoModulation::Auto), nullptr, warning);
    ASSERT_FALSE(products.has_value());
    EXPECT_EQ(products.error(), c.text);
    EXPECT_EQ(runs, c.runs);
  }
}

// The short QPSK pass, written once.
class MeteoPass : public testing::Test {
 protected:
  // Runs once before the tests of this fixture, which then share the recording and should only
  // read it.
  static void SetUpTestSuite() {
    folder = new TempFolder;
    write_qpsk_pass(folder->path / "pass 12.wav");
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }

  static TempFolder* folder;
  // Unlike the shared folder, this one is created anew for every test, so saved pictures don't mix
  // between tests.
  TempFolder data;
};
TempFolder* MeteoPass::folder = nullptr;

// A recording in memory that fails with an input error from byte `fail_at` on.
class FailingSource final : public meteor_lrpt::IqSource {
 public:
  FailingSource(std::vector<std::uint8_t> bytes, std::uint64_t fail_at) : bytes_(std::move(bytes)), fail_at_(fail_at) {}
  // Reports the full length even though the end cannot be read, so the reader meets an input error
  // there and not a shorter recording.
  std::uint64_t size() const override { return bytes_.size(); }
  std::optional<std::size_t> read_at(std::uint64_t offset, void* out, std::size_t count, std::string& error) override {
    const std::uint64_t end = std::min<std::uint64_t>(offset + count, bytes_.size());
    // A read that reaches past the limit fails whole, without handing over its readable part. With
    // a limit of 750, reading 100 bytes at 700 fails, while 50 bytes at 700 succeed.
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
    // Each attempt opens a new source with its own copy of the bytes, since the reader takes
    // ownership of it. Failure starts at three quarters of the file.
    auto reader =
        meteor_lrpt::open_iq_source(std::make_unique<FailingSource>(bytes, bytes.size() * 3 / 4), "pass 12.wav");
    if (!reader) return core::fail(reader.error());
    return meteor_lrpt::decode_reader(*reader, oqpsk, nullptr, nullptr);
  };
  auto status = std::make_shared<core::Locked<meteor_lrpt::LrptStatus>>();
  std::string warning;
  auto products = meteo::run_attempts(run, meteo::attempts_for(meteo::MeteoModulation::Auto), status, warning);
  ASSERT_TRUE(products.has_value()) << products.error();
  EXPECT_EQ(products->size(), 5u);
  // The status still holds the text of the last attempt, which shows that OQPSK came first without
  // a picture and QPSK gave the products.
  EXPECT_EQ(status->value.attempt, "QPSK (essai 2/2)");
  // The warning carries its own leading separator, so it can be appended directly to whichever
  // text comes before it.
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
  // The same failing source yields the same warning, so the text from the first run serves as the
  // expected ending here.
  EXPECT_TRUE(none.error().ends_with(warning)) << none.error();
}

}  // namespace
