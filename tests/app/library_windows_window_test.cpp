// The library windows' contents in the real program under a private X server, over a prepared data
// folder (received pictures and a photo with their sidecars, a user template, a legacy "received"
// folder): the template gallery lays the user's template over the picture to send, seen on the
// canvas; the canvas menu's new frame opens the reply pick, whose received picture fills it; the
// photo and RX galleries show their own pictures; the files left on disk are checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "library/gallery_storage.hpp"
#include "library/library.hpp"
#include "library/template_store.hpp"
#include "sstv_window.hpp"

namespace {

using namespace std::chrono_literals;
using namespace sstv_window;
namespace fs = std::filesystem;

constexpr const char* kReceived = "20250314-071500-000000001-0001";
constexpr const char* kPhoto = "20250314-071500-000000002-0002";
constexpr const char* kLegacy = "20240101-101010-000000003-0003";
constexpr const char* kTemplate = "zz-magenta";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool magenta(std::uint32_t c) { return red(c) > 170 && green(c) < 70 && blue(c) > 170; }

class LibraryWindows : public SstvWorkbenchWindow {
 protected:
  records::Entry entry(const char* id, const char* mode) {
    records::Entry e;
    e.id = id;
    e.title = fmt::format("Image {}", id + 24);
    e.mode = mode;
    e.date = "2025-03-14 07:15:00";
    e.width = 320;
    e.height = 256;
    e.lines = 256;
    e.complete = true;
    return e;
  }
  void prepare() {
    sstv_library::Library library;
    library.data_dir = data_;
    ASSERT_TRUE(sstv_library::store_entry(library, entry(kReceived, "Martin 1"),
                                          sstv::RgbPicture::filled(320, 256, 230, 120, 20)));
    ASSERT_TRUE(
        sstv_library::store_entry(library, entry(kPhoto, "Import"), sstv::RgbPicture::filled(320, 256, 20, 60, 220)));
    // The old layout: pictures in "received", moved to "history" by the first start.
    sstv_library::Library old;
    old.data_dir = fs::path(data_) / "ancien";
    ASSERT_TRUE(
        sstv_library::store_entry(old, entry(kLegacy, "Robot 36"), sstv::RgbPicture::filled(320, 256, 30, 200, 30)));
    fs::rename(old.data_dir / "history", fs::path(data_) / "received");
    fs::remove_all(old.data_dir);

    records::Template t;
    t.id = kTemplate;
    t.name = "Magenta";
    t.group = records::TemplateGroup::Info;
    t.width = 320;
    t.height = 256;
    t.color = {220, 30, 220};
    ASSERT_TRUE(sstv_library::save_template(library, t, std::nullopt, false));
    for (const char* f : {"history", "rero", "template"})
      for (const auto& e : fs::directory_iterator(fs::path(data_) / f))
        before_[e.path().lexically_relative(data_).string()] = read_file(e.path());
  }
  // The share of the canvas's pixels that match.
  template <class Match>
  double canvas_share(const test_support::Image& img, const test_support::Placed& r, Match match) {
    const int n = count_in(img, r.x0 + 2, r.y0 + 2, std::min<float>(r.x1, img.width) - 2,
                           std::min<float>(r.y1, img.height) - 2, match);
    return n / std::max(1.0, static_cast<double>((r.x1 - r.x0 - 4) * (r.y1 - r.y0 - 4)));
  }
  std::map<std::string, std::string> before_;
};

TEST_F(LibraryWindows, TemplateLaidFromTheGalleryAndEachGalleryItsOwnPictures) {
  make_data();
  ASSERT_NO_FATAL_FAILURE(prepare());
  rest_ = {5, 5};
  ASSERT_NO_FATAL_FAILURE(launch({{"QUELMAR_DATA_DIR", data_}}, 1400, 1000));
  ASSERT_NO_FATAL_FAILURE(open_sstv_page());
  const auto canvas = layout_showing("##composition-canvas").find("##composition-canvas");
  ASSERT_TRUE(canvas);
  EXPECT_LT(canvas_share(shot("library-windows-start.png"), *canvas, magenta), 0.05);

  click_label("Galerie templates");
  ASSERT_TRUE(layout_with("Cliquer un template pour le superposer à l’image à envoyer.")) << "la galerie";
  ASSERT_TRUE(layout_with(fmt::format("##card:{}", kTemplate)));
  EXPECT_TRUE(layout_with("Ouvrir l’éditeur de templates"));
  settle();
  shot("library-windows-templates.png");
  // The user's template comes last of ten, below the window's fold: the category brings it up.
  click_label("Infos");
  settle();
  shot("library-windows-templates-infos.png");
  click_label(fmt::format("##card:{}", kTemplate));
  EXPECT_TRUE(wait_for([&] { return has_label_starting("Template « Magenta » superposé à l’image à envoyer."); }, 10s));
  settle();
  const auto laid = layout_showing("##composition-canvas").find("##composition-canvas");
  ASSERT_TRUE(laid);
  const double share = canvas_share(shot("library-windows-template-laid.png"), *laid, magenta);
  RecordProperty("magenta_share", std::to_string(share));
  EXPECT_GT(share, 0.4) << "the template's colour on the canvas";

  // The canvas menu adds a frame and opens the reply pick; the received picture picked fills it.
  {
    const std::map<std::string, std::string> env{{"DISPLAY", x_->display()}};
    conn_->move_pointer(win_, static_cast<int>(laid->cx()), static_cast<int>(laid->cy()));
    settle(2);
    ASSERT_EQ(test_support::run({"xdotool", "mousedown", "3"}, env, 20s).status, 0);
    settle(2);
    ASSERT_EQ(test_support::run({"xdotool", "mouseup", "3"}, env, 20s).status, 0);
    settle(2);
  }
  click_label("🖼 Ajouter une image reçue (cadre)…");
  ASSERT_TRUE(layout_with(fmt::format("vignette:{}", kReceived))) << "la fenêtre du cadre";
  settle();
  shot("library-windows-reply-pick.png");
  EXPECT_FALSE(test_support::read_layout(layout_file()).find(fmt::format("vignette:{}", kPhoto)));
  click_label(fmt::format("vignette:{}", kReceived));
  EXPECT_TRUE(wait_for([&] { return has_label_starting("Image placée dans le cadre 1."); }, 10s));
  settle();
  EXPECT_FALSE(test_support::read_layout(layout_file()).find(fmt::format("vignette:{}", kReceived)))
      << "the reply pick closed";

  click_label("Galerie photos");
  ASSERT_TRUE(layout_with("Cliquez une photo pour la placer dans l’image à envoyer à droite du RX."));
  ASSERT_TRUE(layout_with(fmt::format("vignette:{}", kPhoto))) << "la photo";
  settle();
  shot("library-windows-photos.png");
  EXPECT_FALSE(test_support::read_layout(layout_file()).find(fmt::format("vignette:{}", kReceived)));

  click_label("Galerie RX");
  ASSERT_TRUE(layout_with(fmt::format("vignette:{}", kReceived)));
  ASSERT_TRUE(layout_with(fmt::format("vignette:{}", kLegacy))) << "migrated from received";
  settle();
  shot("library-windows-rx.png");

  // On disk: the migration done with the old folder kept, no marker, the stored files untouched.
  const fs::path data = data_;
  EXPECT_TRUE(fs::exists(data / "history" / fmt::format("{}.png", kLegacy)));
  EXPECT_TRUE(fs::exists(data / "history" / fmt::format("{}.json", kLegacy)));
  EXPECT_TRUE(fs::exists(data / "received" / fmt::format("{}.png", kLegacy)));
  EXPECT_TRUE(fs::exists(data / sstv_library::kMigrationMarker));
  for (const auto& e : fs::recursive_directory_iterator(data)) EXPECT_NE(e.path().extension(), ".removed") << e.path();
  for (const auto& [path, bytes] : before_) EXPECT_EQ(read_file(data / path), bytes) << path;
  EXPECT_TRUE(fs::exists(data / "template" / "cq.json")) << "built-in templates on disk";
  if (fs::exists(data / "correspondants.json")) {
    std::ifstream in(data / "correspondants.json");
    EXPECT_FALSE(nlohmann::json::parse(in, nullptr, false).is_discarded());
  }
}

}  // namespace
