// The file preview in headless frames: kinds and facts, the thumbnail made once per content, the
// text excerpt with its "…", and a voice message's duration.
#include "workshop/file_preview.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>

#include "image/image_export.hpp"
#include "radio/voice.hpp"
#include "ui/frame_harness.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

Bytes png_of(std::size_t w, std::size_t h, std::uint8_t red) {
  const auto rgb = image::RgbPicture::filled(w, h, red, 20, 20);
  const auto png = image::encode_png(static_cast<int>(w), static_cast<int>(h), rgb.rgb);
  return bytes_of(*png);
}

// The cache lives across frames as it would in a workshop, so a test can see what is reused and
// what is made again. turbo selects which workshop's texture name is used.
struct Preview {
  frames::Harness gui;
  drm_workshop::FilePreviewCache cache;
  bool turbo = false;

  // The harness records textures instead of drawing them; the cast to a reference throws if it
  // were given another kind.
  ui::RecordingTextures& textures() { return dynamic_cast<ui::RecordingTextures&>(gui.context().textures()); }
  void frame(std::string_view name, const Bytes& bytes) {
    gui.window_frame([&] { drm_workshop::file_preview(gui.context(), turbo, name, bytes, cache); });
  }
  bool shows(std::string_view label) { return ui::probe::find(label).has_value(); }
};

// The name stays f.bin throughout, so the kind can only come from the bytes.
TEST(FilePreviewSection, KindsAndFacts) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::string facts;
    std::string icon;
  };
  // A minimal Ogg start: a page header of 27 bytes and one segment entry put the codec's mark at
  // offset 28. An Ogg container alone does not make a voice message; this one holds Vorbis, so it
  // counts as a binary file.
  Bytes vorbis(58, 0);
  std::memcpy(vorbis.data(), "OggS", 4);
  std::memcpy(vorbis.data() + 28, "\x01vorbis", 7);
  // Sizes round up to the next Ko: 8 bytes give 1, 1025 give 2, and only an empty file gives 0. An
  // empty file counts as text.
  const Case cases[] = {
      {"text", bytes_of("Bonjour\n"), "1 Ko (8 octets) · texte", "📝"},
      {"empty", {}, "0 Ko (0 octets) · texte", "📝"},
      {"Ogg Vorbis", vorbis, "1 Ko (58 octets) · fichier binaire (ZIP, PDF, programme…)", "📦"},
      {"1025 bytes", Bytes(1025, 0), "2 Ko (1025 octets) · fichier binaire (ZIP, PDF, programme…)", "📦"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Preview p;
    p.frame("f.bin", c.bytes);
    EXPECT_TRUE(p.shows("f.bin"));
    EXPECT_TRUE(p.shows(c.facts));
    EXPECT_TRUE(p.shows(c.icon));
    EXPECT_FALSE(p.shows("##drm-file-thumbnail"));
  }
}

TEST(FilePreviewSection, ThumbnailOncePerContent) {
  Preview p;
  const Bytes wide = png_of(64, 8, 250);
  p.frame("photo.png", wide);
  p.frame("photo.png", wide);
  // This reference ends with its entry, which goes when the thumbnail is released further down, so
  // it may be read only before that.
  const auto& entry = p.textures().entries.at("drm-file-preview");
  EXPECT_EQ(entry.uploads, 1) << "decoded once while the tag stays";
  EXPECT_EQ(entry.width, 200);
  EXPECT_EQ(entry.height, 150);
  EXPECT_TRUE(entry.linear);
  const auto thumb = ui::probe::find("##drm-file-thumbnail");
  ASSERT_TRUE(thumb);
  EXPECT_FLOAT_EQ(thumb->width(), 200);
  EXPECT_FLOAT_EQ(thumb->height(), 150);
  // A picture in one flat colour compresses to under 1,024 bytes, which the fixed 1 Ko here and in
  // the next text relies on.
  EXPECT_TRUE(p.shows(fmt::format("1 Ko ({} octets) · image", wide.size())));

  // Another file of the same name and size: its own preview, not the previous thumbnail.
  Bytes text(wide.size(), 'x');
  p.frame("photo.png", text);
  EXPECT_FALSE(p.shows("##drm-file-thumbnail"));
  EXPECT_TRUE(p.shows(fmt::format("1 Ko ({} octets) · texte", text.size())));
  EXPECT_FALSE(p.textures().entries.contains("drm-file-preview")) << "the old thumbnail is released";

  // The Turbo workshop uses a texture name of its own, so the two previews cannot overwrite each
  // other.
  Preview turbo;
  turbo.turbo = true;
  turbo.frame("photo.png", wide);
  EXPECT_TRUE(turbo.textures().entries.contains("drm-file-preview-turbo"));
}

// Ten lines are the limit, and the line end after the tenth does not count as an eleventh. Text
// after it does, and brings the "…".
TEST(FilePreviewSection, TextExcerptAndEllipsis) {
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += fmt::format("ligne {}\r\n", i);
  Preview p;
  p.frame("notes.txt", bytes_of(ten));
  EXPECT_TRUE(p.shows("ligne 1"));
  EXPECT_TRUE(p.shows("ligne 10"));
  EXPECT_FALSE(p.shows("…"));
  p.frame("notes.txt", bytes_of(ten + "ligne 11"));
  EXPECT_FALSE(p.shows("ligne 11"));
  EXPECT_TRUE(p.shows("…"));
  // Two lines only, so here it is the length of the text that cuts the excerpt, not the number of
  // lines.
  p.frame("long.txt", bytes_of("court\n" + std::string(5000, 'a')));
  EXPECT_TRUE(p.shows("…"));
  p.frame("vide.txt", {});
  EXPECT_FALSE(p.shows("…"));
}

TEST(FilePreviewSection, VoiceMessageDuration) {
  // 96,000 samples at 48,000 per second are the 2 s expected below.
  const std::vector<float> two(96'000, 0.1f);
  const auto ogg = voice::encode_message(two, 48'000, 6000);
  ASSERT_TRUE(ogg);
  Preview p;
  p.frame("20240101-F4ABC-vocal.ogg", *ogg);
  EXPECT_TRUE(p.shows("🎤"));
  EXPECT_TRUE(
      p.shows(fmt::format("{} Ko ({} octets) · message vocal", drm_workshop::size_kb(ogg->size()), ogg->size())));
  EXPECT_TRUE(p.shows("Durée : 2 s"));

  // A voice signature over a stream that cannot be read: no duration line.
  Bytes broken(36, 0);
  // 28 + 8 = 36 bytes: the buffer ends right after the Opus mark. That is enough to name the kind,
  // but nothing is left to work out a duration from.
  std::memcpy(broken.data(), "OggS", 4);
  std::memcpy(broken.data() + 28, "OpusHead", 8);
  p.frame("casse.ogg", broken);
  EXPECT_TRUE(p.shows("1 Ko (36 octets) · message vocal"));
  // Looks for the start of the text, so a duration line with any value would make the test fail.
  bool duration = false;
  for (const auto& [text, rect] : ui::probe::all_last_frame()) duration = duration || text.starts_with("Durée");
  EXPECT_FALSE(duration);
}

}  // namespace
