// The nine built-in templates rendered with fixed variables, a fixed clock and the embedded Sans,
// compared with their committed pictures; the transmit side's render of the editor's template.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "composer/render_fixture.hpp"
#include "composer/sstv_composer.hpp"
#include "composer/template_render.hpp"
#include "core/file.hpp"
#include "image/font_face.hpp"
#include "image/image_export.hpp"
#include "image/image_load.hpp"
#include "library/builtin_templates.hpp"

namespace {

namespace fs = std::filesystem;
using composer_test::at;
using composer_test::cut;
using image::RgbPicture;

// Golden pictures are named after the template's id, so renaming a template also means renaming
// its picture.
fs::path golden_path(const std::string& id) {
  return fs::path(QUELMAR_FIXTURES_DIR) / "composer" / ("builtin-" + id + ".png");
}

// The frame of "reply-picture": x0 = round(0.52 × 320), y0 = round(0.30 × 256), 134 × 108, border 3.
constexpr std::size_t kFrameX = 166, kFrameY = 77, kFrameW = 134, kFrameH = 108, kBorder = 3;

// Checks the border pixel by pixel, then compares the inside with the placeholder drawn at 128 ×
// 102, the frame less 3 pixels on each side. The pattern therefore starts inside the border and is
// not cropped by it. A failed ASSERT leaves only this function, and the calling test goes on.
void expect_placeholder_frame(const RgbPicture& p) {
  for (std::size_t y = kFrameY; y < kFrameY + kFrameH; ++y)
    for (std::size_t x = kFrameX; x < kFrameX + kFrameW; ++x) {
      const bool border = x < kFrameX + kBorder || x >= kFrameX + kFrameW - kBorder || y < kFrameY + kBorder ||
                          y >= kFrameY + kFrameH - kBorder;
      if (border) {
        ASSERT_EQ(at(p, x, y), (composer_test::Rgb{235, 235, 235})) << x << "," << y;
      }
    }
  EXPECT_EQ(cut(p, kFrameX + kBorder, kFrameY + kBorder, kFrameW - 2 * kBorder, kFrameH - 2 * kBorder),
            sstv_composer::placeholder_pattern(kFrameW - 2 * kBorder, kFrameH - 2 * kBorder));
}

}  // namespace

TEST(BuiltinRender, GoldenPictures) {
  const image::FontFace font = image::default_font();
  // Setting the variable to any value, even an empty one, makes the test write the pictures
  // instead of comparing them.
  const bool write = std::getenv("QUELMAR_WRITE_GOLDENS") != nullptr;
  const auto templates = sstv_composer::builtin_templates();
  ASSERT_EQ(templates.size(), 9u);
  for (const records::Template& t : templates) {
    SCOPED_TRACE(t.id);
    // Font, contact and time are all fixed here, because a change in any of them could alter the
    // rendered text and with it the comparison.
    const RgbPicture p = sstv_composer::render_template(t, composer_test::contact(), font, nullptr, nullptr, {},
                                                        composer_test::frozen_time());
    ASSERT_EQ(p.width, 320u);
    ASSERT_EQ(p.height, 256u);
    if (t.id == "reply-picture") expect_placeholder_frame(p);
    if (write) {
      fs::create_directories(golden_path(t.id).parent_path());
      ASSERT_TRUE(image::save_image_by_extension(golden_path(t.id), 320, 256, p.rgb));
      // In writing mode the comparison is skipped, so such a run says nothing about whether the
      // old pictures still matched.
      continue;
    }
    const auto bytes = core::read_file(golden_path(t.id));
    ASSERT_TRUE(bytes) << bytes.error();
    const auto expected =
        image::decode_image_rgb_full(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    ASSERT_TRUE(expected) << expected.error();
    // PNG is lossless, so the decoded picture can be compared exactly, with no tolerance.
    EXPECT_TRUE(*expected == p) << "differs from " << golden_path(t.id).string();
  }
}

TEST(BuiltinRender, ForTransmission) {
  sstv_composer::ComposerState composer = sstv_composer::open_composer();
  sstv_library::Library library;
  library.default_font = image::default_font();
  const auto templates = sstv_composer::builtin_templates();
  composer.editor_template = templates.back();  // reply-picture
  // The frame check below uses the geometry of this one template, so the test stops here if
  // another template comes last in the list.
  ASSERT_EQ(composer.editor_template.id, "reply-picture");
  // What the canvas holds for the picture to send is not used: frames show the placeholder.
  composer.correspondent_picture.emplace("om", RgbPicture::filled(8, 8, 255, 0, 0));
  composer.frame_pictures.emplace("om", RgbPicture::filled(8, 8, 0, 255, 0));
  const auto now = composer_test::frozen_time();
  const records::Contact variables = composer_test::contact();

  RgbPicture without = sstv_composer::render_for_tx(composer, library, variables, now);
  // Without a background the result must equal a direct render with both picture pointers null, so
  // neither the red nor the green picture may show.
  EXPECT_EQ(without, sstv_composer::render_template(composer.editor_template, variables, library.default_font, nullptr,
                                                    nullptr, {}, now));
  expect_placeholder_frame(without);

  composer.editor_background = composer_test::position_picture(400, 300);
  composer.editor_template.background_fit = records::ImageFit::Contain;
  const RgbPicture with = sstv_composer::render_for_tx(composer, library, variables, now);
  EXPECT_EQ(with, sstv_composer::render_template(composer.editor_template, variables, library.default_font,
                                                 &*composer.editor_background, nullptr, {}, now));
  // Guards against a background that is silently ignored, which would leave both renders alike.
  EXPECT_NE(with, without);
  expect_placeholder_frame(with);
  // Contain: 400 × 300 in 320 × 256 is 320 × 240 at y = 8, below the banner's rows.
  EXPECT_EQ(cut(with, 0, 250, 20, 4), cut(sstv_composer::shaded_background(320, 256, {40, 40, 52}), 0, 250, 20, 4));
}
