// Hostile fonts, texts and numbers into the text drawing: random font bytes, or the embedded font
// with bytes overwritten; invalid UTF-8; NaN, infinite and huge sizes, positions and outline
// widths; every style. Never a crash, a write outside the picture or a changed picture size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "assets/assets.hpp"
#include "image/font_face.hpp"
#include "image/text_draw.hpp"
#include "library/styled_text.hpp"

namespace {

// Reads the input front to back; past its end every read gives zeros.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  float number() {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = bits << 8 | byte();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  std::string_view text(std::size_t n) {
    n = std::min(n, size);
    const std::string_view t(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return t;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const std::uint8_t mode = in.byte();
  const float s = in.number(), x = in.number(), y = in.number();
  const std::uint8_t flags = in.byte();
  records::TextStyle style;
  style.bold = flags & 1;
  style.italic = flags & 2;
  style.underline = flags & 4;
  style.shadow = flags & 8;
  style.outline = flags & 16;
  style.outline_width = in.number();
  for (std::uint8_t n = in.byte() % 5; n > 0; --n) style.fill.push_back({in.byte(), in.byte(), in.byte()});
  const std::string_view text = in.text(in.byte());

  // The font: the embedded Sans as it is, the rest of the input as a font file, or the embedded
  // Sans with bytes overwritten at offsets taken from the input.
  image::FontFace font;
  const std::span<const std::uint8_t> sans = assets::font_sans();
  if (mode % 3 == 0) {
    font = image::default_font();
  } else if (mode % 3 == 1) {
    auto parsed = image::FontFace::parse_owned(std::vector<std::uint8_t>(in.data, in.data + in.size));
    if (!parsed) return 0;
    font = std::move(*parsed);
  } else {
    std::vector<std::uint8_t> bytes(sans.begin(), sans.end());
    while (in.size >= 4) {
      const std::size_t at = (std::size_t{in.byte()} << 16 | std::size_t{in.byte()} << 8 | in.byte()) % bytes.size();
      bytes[at] = in.byte();
    }
    auto parsed = image::FontFace::parse_owned(std::move(bytes));
    if (!parsed) return 0;
    font = std::move(*parsed);
  }

  image::RgbPicture picture = image::RgbPicture::filled(48, 24, 1, 2, 3);
  sstv_text_style::draw_styled_text(picture, font, text, x, y, s, {200, 100, 50}, style);
  (void)image::measure_text_width(font, text, s);
  if (picture.width != 48 || picture.height != 24 || picture.rgb.size() != 48 * 24 * 3) std::abort();
  return 0;
}
