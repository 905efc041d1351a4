// The template gallery in headless frames over a library in a temporary data folder: categories,
// pages, columns, the previews (made once per id, the background photo read only from a bare name in
// "backgrounds"), the overlay over the picture to send, opening in the editor and retiring.
#include "composer/template_mosaic.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <fmt/format.h>

#include "composer/template_list.hpp"
#include "composer/template_preview.hpp"
#include "image/image_export.hpp"
#include "library/builtin_templates.hpp"
#include "library/gallery_storage.hpp"
#include "library/template_store.hpp"
#include "support/process.hpp"
#include "ui/frame_harness.hpp"

namespace fs = std::filesystem;
namespace tools = sstv_template_tools;
using tools::MosaicPurpose;

namespace {

class TemplateMosaic : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-mosaic");
    library_ = sstv_library::LibraryState(sstv_library::open_library(dir_ / "data"));
    library_.status.clear();
    composer_ = sstv_composer::open_composer();
    sstv_composer::start_composition(composer_);
  }
  void TearDown() override {
    composer_ = {};
    library_ = {};
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void frame() {
    h_.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(width_, 2400));
      ImGui::Begin("##mosaic", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      laid_ |= tools::show_template_mosaic(composer_, library_, view_, h_.context(), purpose_);
      ImGui::End();
    });
  }
  bool click(std::string_view label, std::size_t index = 0) {
    frame();
    frame();
    const bool hit = frames::click(label, [this] { frame(); }, index);
    frame();
    return hit;
  }
  bool shows(std::string_view label) {
    frame();
    return ui::probe::find(label).has_value();
  }
  // The cards drawn in the last frame, by their picture buttons.
  std::vector<std::string> cards() const {
    std::vector<std::string> ids;
    for (const auto& [label, rect] : ui::probe::all_last_frame())
      if (label.starts_with("##card:")) ids.push_back(label.substr(7));
    return ids;
  }
  std::size_t columns() const {
    std::set<float> xs;
    for (const auto& [label, rect] : ui::probe::all_last_frame())
      if (label.starts_with("##card:")) xs.insert(rect.min.x);
    return xs.size();
  }
  void add_template(const std::string& id, const std::string& name, std::optional<records::TemplateGroup> group) {
    records::Template t = records::clone_template(library_.templates.front());
    t.id = id;
    t.name = name;
    t.group = group;
    t.background.reset();
    ASSERT_TRUE(sstv_library::save_template(library_, t, std::nullopt, false));
  }
  int uploads(const std::string& key) {
    auto& t = static_cast<ui::RecordingTextures&>(h_.context().textures());
    return t.entries.contains(key) ? t.entries.at(key).uploads : 0;
  }
  const records::Template* stored(std::string_view id) const {
    const auto it =
        std::find_if(library_.templates.begin(), library_.templates.end(), [&](const auto& t) { return t.id == id; });
    return it == library_.templates.end() ? nullptr : &*it;
  }
  void write_png(const fs::path& path, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const auto p = image::RgbPicture::filled(40, 30, r, g, b);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << *image::encode_png(40, 30, p.rgb);
  }

  fs::path dir_;
  sstv_library::LibraryState library_;
  sstv_composer::ComposerState composer_;
  sstv_library::GalleryView view_;
  MosaicPurpose purpose_ = MosaicPurpose::Overlay;
  float width_ = 1100;
  bool laid_ = false;
  frames::Harness h_{ImVec2(1400, 2400)};
};

TEST_F(TemplateMosaic, ThirteenTemplatesMakeTwoPages) {
  const std::size_t builtins = library_.templates.size();
  for (std::size_t i = builtins; i < 13; ++i) add_template(fmt::format("u{}", i), fmt::format("Perso {}", i), {});
  ASSERT_EQ(library_.templates.size(), 13u);
  EXPECT_TRUE(shows("13 éléments · page 1/2"));
  EXPECT_EQ(cards().size(), 12u);
  ASSERT_TRUE(click("▶"));
  EXPECT_EQ(view_.template_page, 1u);
  EXPECT_TRUE(shows("13 éléments · page 2/2"));
  ASSERT_EQ(cards().size(), 1u);
  EXPECT_EQ(cards().front(), library_.templates.back().id);
  // The last page: "▶" does nothing; "◀" goes back.
  ASSERT_TRUE(click("▶"));
  EXPECT_EQ(view_.template_page, 1u);
  ASSERT_TRUE(click("◀"));
  EXPECT_EQ(view_.template_page, 0u);
}

TEST_F(TemplateMosaic, InferredGroupCountsInItsCategory) {
  add_template("zz-fin", "Ma Fin de QSO", std::nullopt);
  ASSERT_FALSE(stored("zz-fin")->group);
  const std::size_t ends =
      static_cast<std::size_t>(std::count_if(library_.templates.begin(), library_.templates.end(), [](const auto& t) {
        return tools::effective_group(t) == records::TemplateGroup::End;
      }));
  ASSERT_TRUE(click("Fin de QSO"));
  EXPECT_EQ(view_.template_category, 3);
  EXPECT_TRUE(shows(fmt::format("{} éléments · page 1/1", ends)));
  const auto shown = cards();
  EXPECT_NE(std::find(shown.begin(), shown.end(), "zz-fin"), shown.end());
  EXPECT_EQ(shown.size(), ends);
}

TEST_F(TemplateMosaic, CategorySwitchReturnsToTheFirstPage) {
  for (int i = 0; i < 13; ++i)
    add_template(fmt::format("cq-{:02}", i), fmt::format("Appel {}", i), records::TemplateGroup::Cq);
  ASSERT_TRUE(click("CQ"));
  ASSERT_TRUE(click("▶"));
  ASSERT_EQ(view_.template_page, 1u);
  ASSERT_TRUE(click("Infos"));
  EXPECT_EQ(view_.template_category, 2);
  EXPECT_EQ(view_.template_page, 0u);
  EXPECT_TRUE(shows(fmt::format("{} éléments · page 1/1", cards().size())));
}

TEST_F(TemplateMosaic, ColumnsFollowTheWidth) {
  const struct {
    float width;
    std::size_t columns;
  } cases[] = {{400, 2}, {1100, 6}, {150, 1}, {1400, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    width_ = c.width;
    frame();
    frame();
    EXPECT_EQ(columns(), c.columns);
  }
  EXPECT_EQ(tools::mosaic_columns(356), 2);
  EXPECT_EQ(tools::mosaic_columns(355.9f), 1);
  EXPECT_EQ(tools::mosaic_page_count(0), 1u);
  EXPECT_EQ(tools::mosaic_page_count(24), 2u);
  EXPECT_EQ(tools::mosaic_page_count(25), 3u);
}

TEST_F(TemplateMosaic, OverlayKeepsTheBackgroundPhoto) {
  composer_.background_photo = image::RgbPicture::filled(32, 24, 9, 8, 7);
  composer_.selection = sstv_composer::ElementRef{};
  composer_.preview_stamp = "rendu";
  add_template("avec-fond", "Avec fond", records::TemplateGroup::Info);
  write_png(library_.data_dir / "backgrounds" / "fond.png", 200, 0, 0);
  records::Template t = records::clone_template(*stored("avec-fond"));
  t.background = "fond.png";
  ASSERT_TRUE(sstv_library::save_template(library_, t, std::nullopt, false));
  const std::uint64_t revision = composer_.list_revision;

  ASSERT_TRUE(click("##card:avec-fond"));
  EXPECT_TRUE(laid_);
  ASSERT_TRUE(composer_.composition);
  EXPECT_EQ(composer_.composition->id, "avec-fond");
  EXPECT_FALSE(composer_.composition->background);
  ASSERT_TRUE(composer_.background_photo);
  EXPECT_EQ(*composer_.background_photo, image::RgbPicture::filled(32, 24, 9, 8, 7));
  EXPECT_FALSE(composer_.selection);
  EXPECT_TRUE(composer_.preview_stamp.empty());
  EXPECT_NE(composer_.list_revision, revision);
  EXPECT_EQ(library_.status, "Template « Avec fond » superposé à l’image à envoyer.");
  // The editor is left alone.
  EXPECT_EQ(composer_.editor_template.id, "cq");
}

TEST_F(TemplateMosaic, EditorOpensThePickedTemplate) {
  purpose_ = MosaicPurpose::Editor;
  const std::string second = library_.templates[1].id;
  ASSERT_TRUE(click("##card:" + second));
  EXPECT_FALSE(laid_);
  EXPECT_EQ(composer_.editor_template.id, second);
  EXPECT_FALSE(composer_.editor_changed);
  // Unsaved changes lock the cards and show the discard row.
  composer_.editor_changed = true;
  EXPECT_TRUE(shows(tools::kDiscardHint));
  ASSERT_TRUE(click("##card:cq"));
  EXPECT_EQ(composer_.editor_template.id, second);
}

TEST_F(TemplateMosaic, RetiredBuiltinShowsTheRestoreHint) {
  purpose_ = MosaicPurpose::Editor;
  const std::string first = library_.templates.front().id;  // the first card
  const std::size_t n = library_.templates.size();
  ASSERT_TRUE(click("Effacer", 0));
  EXPECT_EQ(library_.status, tools::kTemplateRetired);
  EXPECT_EQ(library_.templates.size(), n - 1);
  EXPECT_FALSE(stored(first));
  EXPECT_TRUE(fs::exists(library_.data_dir / "template" / (first + ".removed")));
  EXPECT_TRUE(fs::exists(library_.data_dir / "template" / (first + ".json")));
  frame();
  const auto shown = cards();
  EXPECT_EQ(std::find(shown.begin(), shown.end(), first), shown.end());
}

TEST_F(TemplateMosaic, EachPreviewIsRenderedOncePerIdAndAgainAfterASave) {
  auto& t = static_cast<ui::RecordingTextures&>(h_.context().textures());
  for (int i = 0; i < 5; ++i) frame();
  for (const auto& tmpl : library_.templates) EXPECT_EQ(uploads(tools::preview_texture_key(tmpl.id)), 1) << tmpl.id;
  EXPECT_EQ(t.releases, 0);
  ASSERT_TRUE(t.entries.contains("template-cq"));
  EXPECT_EQ(t.entries.at("template-cq").width, 160);
  EXPECT_EQ(t.entries.at("template-cq").height, 124);
  const ImTextureID first = t.entries.at("template-cq").id;

  sstv_composer::load_template_background(composer_, library_, records::clone_template(*stored("cq")));
  ASSERT_TRUE(sstv_composer::save_template(composer_, library_, false));
  EXPECT_FALSE(t.entries.contains("template-cq"));
  frame();
  frame();
  ASSERT_TRUE(t.entries.contains("template-cq"));
  EXPECT_NE(t.entries.at("template-cq").id, first);
  EXPECT_EQ(uploads("template-cq"), 1);
}

TEST(TemplatePreview, BackgroundOnlyFromABareNameInBackgrounds) {
  const fs::path dir = test_support::make_temp_dir("quelmar-preview");
  sstv_library::Library library = sstv_library::open_library(dir / "data");
  const auto png = [](const fs::path& path) {
    const auto p = image::RgbPicture::filled(40, 30, 250, 0, 0);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << *image::encode_png(40, 30, p.rgb);
  };
  png(library.data_dir / "backgrounds" / "fond.png");
  png(library.data_dir / "dehors.png");
  png(library.data_dir / "backgrounds" / "sous" / "fond.png");
  const struct {
    std::optional<std::string> name;
    bool read;
  } cases[] = {{"fond.png", true},
               {std::nullopt, false},
               {"../dehors.png", false},
               {"sous/fond.png", false},
               {"sous\\fond.png", false},
               {"absent.png", false},
               {(dir / "data" / "dehors.png").string(), false},
               {"..", false},
               {"", false}};
  std::vector<records::Template> builtins = sstv_composer::builtin_templates();
  records::Template t = std::move(builtins.front());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("(none)"));
    t.background = c.name;
    EXPECT_EQ(sstv_composer::preview_background(library, t).has_value(), c.read);
    const image::RgbPicture small = sstv_composer::template_preview(library, t, core::TimePoint{});
    EXPECT_EQ(small.width, 160u);
    EXPECT_EQ(small.height, 124u);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
