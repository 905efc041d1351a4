// Hostile templates and clipart bytes into the renderer: arbitrary template text through the
// template reader (a fixed busy template when it is refused), then hostile clipart bytes, alone and
// written over a valid PNG, with background, correspondent and frame pictures of odd sizes. The
// result always has the clamped size; never a crash or a write outside a picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "composer/sstv_cliparts.hpp"
#include "composer/template_render.hpp"
#include "image/font_face.hpp"
#include "library/builtin_templates.hpp"
#include "records/template.hpp"

namespace {

// A cursor over the fuzzer's bytes: data and size move together, and an exhausted input yields
// zeros, so an input of any length drives the whole test.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  // Gives fewer than n bytes when fewer are left. The span points into the fuzzer's buffer and
  // owns nothing.
  std::span<const std::uint8_t> take(std::size_t n) {
    n = std::min(n, size);
    const std::span<const std::uint8_t> out(data, n);
    data += n;
    size -= n;
    return out;
  }
};

const image::FontFace& sans() {
  static const image::FontFace font = image::default_font();
  return font;
}

// Encoded once and kept, as the fuzzer calls the entry point many times. The caller copies it
// before overwriting bytes.
const std::vector<std::uint8_t>& valid_png() {
  static const std::vector<std::uint8_t> png = [] {
    image::RgbaPicture p{9, 7, std::vector<std::uint8_t>(9 * 7 * 4)};
    for (std::size_t i = 0; i < p.rgba.size(); ++i) p.rgba[i] = static_cast<std::uint8_t>(i * 37);
    return *sstv_cliparts::encode_clipart_png(p);
  }();
  return png;
}

// The low four bits give a width of 0 to 15, the high four a height of 0 to 45 in steps of 3: 0x52
// makes 2 by 15. Either side can be zero, so empty pictures are tried too.
image::RgbPicture odd_picture(std::uint8_t code) {
  const std::size_t w = code & 15, h = (code >> 4) * 3;
  return image::RgbPicture::filled(w, h, code, 255 - code, 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const std::uint8_t mode = in.byte();
  const std::size_t length = std::size_t{in.byte()} << 8 | in.byte();
  const std::span<const std::uint8_t> text = in.take(length);
  auto read = records::read_template_map(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  // mode serves twice: its remainder picks the fallback template, and its low three bits choose
  // the clipart bytes, the background and the correspondent below. Mode 6 means template 6,
  // overwritten PNGs and both pictures.
  records::Template tmpl = read ? std::move(*read) : sstv_composer::builtin_templates()[mode % 9];

  const std::span<const std::uint8_t> hostile(in.data, in.size);
  records::Clipart raw;
  raw.png.assign(hostile.begin(), hostile.end());
  raw.x = 0.7f, raw.y = 0.6f, raw.width = 0.5f, raw.height = 0.5f;
  records::Clipart overwritten = raw;
  overwritten.png = valid_png();
  // Bytes go in pairs, position then value; an odd last byte is ignored. A position is one byte,
  // so changes fall within the first 256 bytes of the PNG.
  for (std::size_t i = 0; i + 1 < hostile.size(); i += 2)
    overwritten.png[hostile[i] % overwritten.png.size()] = hostile[i + 1];
  // The template's own cliparts keep their places and sizes and get only new bytes. The two
  // inserted next make sure both variants are present even when the template has no clipart.
  for (records::Clipart& c : tmpl.cliparts) c.png = (mode & 1) ? raw.png : overwritten.png;
  tmpl.cliparts.insert(tmpl.cliparts.begin(), {raw, overwritten});

  const image::RgbPicture background = odd_picture(mode);
  const image::RgbPicture correspondent = odd_picture(static_cast<std::uint8_t>(mode * 7));
  sstv_composer::FramePictures pictures;
  // The picture depends only on the length of its key: 10 gives code 130, so 2 by 24. Frames
  // sharing a key share one entry.
  for (const records::PictureFrame& f : tmpl.frames)
    if (f.picture) pictures.emplace(*f.picture, odd_picture(static_cast<std::uint8_t>(f.picture->size() * 13)));

  const image::RgbPicture p =
      sstv_composer::render_template(tmpl, records::Contact{}, sans(), (mode & 2) ? &background : nullptr,
                                     (mode & 4) ? &correspondent : nullptr, pictures, core::TimePoint{});
  const auto [w, h] = sstv_composer::canvas_size(tmpl);
  // The size is worked out a second time from the template and must agree with the picture, at
  // three bytes a pixel.
  if (p.width != w || p.height != h || p.rgb.size() != std::size_t{w} * h * 3) std::abort();
  if (w < 160 || w > 800 || h < 120 || h > 616) std::abort();
  return 0;
}
