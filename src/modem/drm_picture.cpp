#include "modem/drm_picture.hpp"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/text.hpp"
#include "image/image_load.hpp"

namespace drm_picture {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t kJp2Signature[] = {0x00, 0x00, 0x00, 0x0c, 0x6a, 0x50, 0x20, 0x20};
constexpr std::uint8_t kCodestreamStart[] = {0xff, 0x4f, 0xff, 0x51};

bool starts_with(Bytes b, std::span<const std::uint8_t> magic) {
  return b.size() >= magic.size() && std::equal(magic.begin(), magic.end(), b.begin());
}

std::uint32_t be16(Bytes b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }
std::uint32_t be32(Bytes b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// ---- caps, read from the headers before OpenJPEG allocates anything ---------------------------

struct Jp2Parts {
  Bytes header;      // contents of the "jp2h" box
  Bytes codestream;  // contents of the "jp2c" box
};

// Top-level boxes of a JP2 file; nothing when a box length is inconsistent.
std::optional<Jp2Parts> find_jp2_parts(Bytes file) {
  Jp2Parts parts;
  std::size_t pos = 0;
  while (pos + 8 <= file.size()) {
    std::uint64_t length = be32(file, pos);
    const std::uint32_t type = be32(file, pos + 4);
    std::size_t header = 8;
    if (length == 1) {
      if (pos + 16 > file.size()) return std::nullopt;
      length = (std::uint64_t{be32(file, pos + 8)} << 32) | be32(file, pos + 12);
      header = 16;
    } else if (length == 0) {
      length = file.size() - pos;
    }
    if (length < header || length > file.size() - pos) return std::nullopt;
    const Bytes body = file.subspan(pos + header, static_cast<std::size_t>(length) - header);
    if (type == 0x6a703268 && parts.header.empty()) parts.header = body;          // "jp2h"
    if (type == 0x6a703263 && parts.codestream.empty()) parts.codestream = body;  // "jp2c"
    pos += static_cast<std::size_t>(length);
  }
  if (parts.codestream.empty()) return std::nullopt;
  return parts;
}

// Columns of a palette box in the JP2 header: OpenJPEG expands the indexed component into that
// many full-size components.
std::uint64_t palette_columns(Bytes header) {
  std::size_t pos = 0;
  while (pos + 8 <= header.size()) {
    const std::uint64_t length = be32(header, pos);
    const std::uint32_t type = be32(header, pos + 4);
    if (length < 8 || length > header.size() - pos) break;
    if (type == 0x70636c72 && length >= 11) return header[pos + 10];  // "pclr": NE(2) NPC(1)
    pos += static_cast<std::size_t>(length);
  }
  return 0;
}

// Code-block area (log2, in samples) one COD or COC segment allows at its smallest, precinct
// limits included; `at` is the segment's first byte after its length.
int code_block_log2(Bytes cs, std::size_t at, std::size_t end, bool coc, std::uint32_t components) {
  if (coc) at += components < 257 ? 1 : 2;  // component index
  if (at >= end) return 0;
  const bool precincts = cs[at] & 1;
  at += coc ? 1 : 5;  // style; for COD also progression, layers and transform
  if (at + 5 > end) return 0;
  const int levels = std::min<int>(cs[at], 32);
  const int xcb = (cs[at + 1] & 0x0f) + 2, ycb = (cs[at + 2] & 0x0f) + 2;
  int smallest = 24;
  for (int r = 0; r <= levels; ++r) {
    int px = 15, py = 15;
    if (precincts) {
      const std::size_t i = at + 5 + static_cast<std::size_t>(r);
      if (i >= end) return 0;
      px = cs[i] & 0x0f, py = cs[i] >> 4;
    }
    // Below the full-resolution band split, a band's code-blocks fit in half a precinct.
    const int bx = r == 0 ? px : std::max(px - 1, 0), by = r == 0 ? py : std::max(py - 1, 0);
    smallest = std::min(smallest, std::min(xcb, bx) + std::min(ycb, by));
  }
  return smallest;
}

// Smallest code-block area (log2) of the coding styles in the main header and every tile-part
// header. OpenJPEG keeps a structure per code-block of the tile it decodes, so tiny code-blocks
// cost far more than the samples themselves. A header that cannot be walked counts as the worst.
int smallest_code_block_log2(Bytes cs, std::uint32_t components) {
  int smallest = 12;                  // the default 64 × 64
  std::size_t pos = 4 + be16(cs, 4);  // past SOC and SIZ
  bool in_tile = false;
  std::size_t tile_end = 0;
  while (pos + 4 <= cs.size()) {
    if (cs[pos] != 0xff) return 0;
    const std::uint8_t marker = cs[pos + 1];
    if (marker == 0xd9) break;               // EOC
    if (marker == 0x93) {                    // SOD: skip the tile-part's data
      if (!in_tile || tile_end == 0) break;  // the last tile-part runs to the end
      pos = tile_end;
      in_tile = false;
      continue;
    }
    const std::size_t length = be16(cs, pos + 2);
    if (length < 2 || pos + 2 + length > cs.size()) return 0;
    if (marker == 0x90) {  // SOT
      if (length != 10) return 0;
      const std::size_t psot = be32(cs, pos + 6);
      if (psot != 0 && psot < 14) return 0;
      in_tile = true;
      tile_end = psot == 0 ? 0 : pos + psot;
    } else if (marker == 0x52 || marker == 0x53) {
      smallest = std::min(smallest, code_block_log2(cs, pos + 4, pos + 2 + length, marker == 0x53, components));
    }
    pos += 2 + length;
  }
  return smallest;
}

// The SIZ marker right after SOC: size, tiles and components against the loader's caps, with an
// estimate of what OpenJPEG will allocate for them.
bool within_caps(Bytes cs, std::uint64_t palette) {
  if (!starts_with(cs, kCodestreamStart) || cs.size() < 42) return false;
  const std::uint64_t xsiz = be32(cs, 8), ysiz = be32(cs, 12), xo = be32(cs, 16), yo = be32(cs, 20);
  const std::uint64_t xt = be32(cs, 24), yt = be32(cs, 28), xto = be32(cs, 32), yto = be32(cs, 36);
  const std::uint32_t count = be16(cs, 40);
  if (xo >= xsiz || yo >= ysiz || xt == 0 || yt == 0 || xto > xo || yto > yo || count == 0) return false;
  const std::uint64_t width = xsiz - xo, height = ysiz - yo;
  if (width > image::kMaxSide || height > image::kMaxSide) return false;
  if (cs.size() < 42 + 3 * std::size_t{count}) return false;
  const std::uint64_t tiles = ceil_div(xsiz - xto, xt) * ceil_div(ysiz - yto, yt);
  if (tiles > 65535) return false;
  // Per sample: the picture's component and the tile's, and the code-block share.
  const double per_sample = 8.0 + 256.0 / std::ldexp(1.0, smallest_code_block_log2(cs, count));
  double bytes = static_cast<double>(tiles) * (8192.0 + 2048.0 * count) +
                 static_cast<double>(width * height) * (3.0 + 4.0 * static_cast<double>(palette)) + 1048576.0;
  for (std::uint32_t c = 0; c < count; ++c) {
    const std::uint64_t dx = cs[42 + 3 * c + 1], dy = cs[42 + 3 * c + 2];
    if (dx == 0 || dy == 0) return false;
    const std::uint64_t cw = ceil_div(xsiz, dx) - ceil_div(xo, dx), ch = ceil_div(ysiz, dy) - ceil_div(yo, dy);
    bytes += static_cast<double>(cw * ch) * per_sample;
  }
  return bytes <= static_cast<double>(image::kMaxDecodeBytes);
}

// ---- OpenJPEG --------------------------------------------------------------------------------

struct MemoryStream {
  Bytes data;
  std::size_t pos = 0;
};

OPJ_SIZE_T stream_read(void* buffer, OPJ_SIZE_T size, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  const std::size_t n = std::min<std::size_t>(size, s->data.size() - s->pos);
  if (n == 0) return static_cast<OPJ_SIZE_T>(-1);
  std::memcpy(buffer, s->data.data() + s->pos, n);
  s->pos += n;
  return n;
}

OPJ_OFF_T stream_skip(OPJ_OFF_T count, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  const auto room = static_cast<OPJ_OFF_T>(s->data.size() - s->pos);
  const OPJ_OFF_T step = std::clamp<OPJ_OFF_T>(count, -static_cast<OPJ_OFF_T>(s->pos), room);
  s->pos = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(s->pos) + step);
  return step;
}

OPJ_BOOL stream_seek(OPJ_OFF_T to, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  if (to < 0 || static_cast<std::uint64_t>(to) > s->data.size()) return OPJ_FALSE;
  s->pos = static_cast<std::size_t>(to);
  return OPJ_TRUE;
}

void quiet(const char*, void*) {}

struct Decoder {
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  ~Decoder() {
    if (image) opj_image_destroy(image);
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
  }
};

// One component sample as 8 bits, whatever its precision and sign.
std::uint8_t to_8bit(const opj_image_comp_t& c, OPJ_INT32 v) {
  const int prec = std::clamp<int>(static_cast<int>(c.prec), 1, 31);
  std::int64_t x = v;
  if (c.sgnd) x += std::int64_t{1} << (prec - 1);
  const std::int64_t top = (std::int64_t{1} << prec) - 1;
  x = std::clamp<std::int64_t>(x, 0, top);
  if (prec > 8) return static_cast<std::uint8_t>(x >> (prec - 8));
  return static_cast<std::uint8_t>(x * 255 / top);
}

std::optional<sstv::RgbPicture> decode_jpeg2000(Bytes bytes) {
  OPJ_CODEC_FORMAT format = OPJ_CODEC_JP2;
  std::uint64_t palette = 0;
  Bytes codestream;
  if (starts_with(bytes, kCodestreamStart)) {
    format = OPJ_CODEC_J2K;
    codestream = bytes;
  } else {
    // Without the signature box OpenJPEG refuses the file; the box walk refuses it first.
    if (!starts_with(bytes, kJp2Signature)) return std::nullopt;
    const auto parts = find_jp2_parts(bytes);
    if (!parts) return std::nullopt;
    codestream = parts->codestream;
    palette = palette_columns(parts->header);
  }
  if (!within_caps(codestream, palette)) return std::nullopt;

  Decoder d;
  d.codec = opj_create_decompress(format);
  if (!d.codec) return std::nullopt;
  opj_set_info_handler(d.codec, quiet, nullptr);
  opj_set_warning_handler(d.codec, quiet, nullptr);
  opj_set_error_handler(d.codec, quiet, nullptr);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  if (!opj_setup_decoder(d.codec, &params)) return std::nullopt;
  // A codestream cut short is a damaged file, not a picture with grey tiles.
  opj_decoder_set_strict_mode(d.codec, OPJ_TRUE);

  MemoryStream source{bytes};
  d.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  if (!d.stream) return std::nullopt;
  opj_stream_set_user_data(d.stream, &source, nullptr);
  opj_stream_set_user_data_length(d.stream, bytes.size());
  opj_stream_set_read_function(d.stream, stream_read);
  opj_stream_set_skip_function(d.stream, stream_skip);
  opj_stream_set_seek_function(d.stream, stream_seek);

  if (!opj_read_header(d.stream, d.codec, &d.image) || !d.image) return std::nullopt;
  if (!opj_decode(d.codec, d.stream, d.image) || !opj_end_decompress(d.codec, d.stream)) return std::nullopt;

  const opj_image_t& img = *d.image;
  if (img.x1 <= img.x0 || img.y1 <= img.y0 || img.numcomps == 0 || !img.comps) return std::nullopt;
  const std::size_t width = img.x1 - img.x0, height = img.y1 - img.y0;
  if (width > image::kMaxSide || height > image::kMaxSide) return std::nullopt;

  std::uint32_t alpha = 0;
  for (std::uint32_t i = 0; i < img.numcomps; ++i) alpha += img.comps[i].alpha ? 1 : 0;
  std::uint32_t colours = img.numcomps - alpha;
  switch (img.color_space) {
    case OPJ_CLRSPC_GRAY: colours = 1; break;
    case OPJ_CLRSPC_SRGB:
    case OPJ_CLRSPC_SYCC:
    case OPJ_CLRSPC_EYCC: colours = 3; break;
    case OPJ_CLRSPC_CMYK: colours = 4; break;
    default: break;
  }
  const std::uint32_t m = colours + (alpha ? 1 : 0);
  if (m == 0 || m > img.numcomps) return std::nullopt;
  // Grey (with or without alpha) repeats component 0; otherwise components 0, 1, 2.
  const std::uint32_t used[3] = {0, m >= 3 ? 1u : 0u, m >= 3 ? 2u : 0u};
  for (std::uint32_t k : used) {
    const opj_image_comp_t& c = img.comps[k];
    if (!c.data || c.w == 0 || c.h == 0) return std::nullopt;
  }

  sstv::RgbPicture out;
  out.width = width;
  out.height = height;
  out.rgb.resize(width * height * 3);
  for (int ch = 0; ch < 3; ++ch) {
    const opj_image_comp_t& c = img.comps[used[ch]];
    // A subsampled component covers the picture with fewer samples.
    for (std::size_t y = 0; y < height; ++y) {
      const std::size_t cy = std::min<std::size_t>(y * c.h / height, c.h - 1);
      const OPJ_INT32* row = c.data + cy * c.w;
      std::uint8_t* dst = out.rgb.data() + y * width * 3 + ch;
      for (std::size_t x = 0; x < width; ++x)
        dst[x * 3] = to_8bit(c, row[std::min<std::size_t>(x * c.w / width, c.w - 1)]);
    }
  }
  return out;
}

bool is_jpeg2000(std::string_view name, Bytes bytes) {
  return starts_with(bytes, kJp2Signature) || starts_with(bytes, kCodestreamStart) ||
         core::ends_with(core::to_lower_ascii(name), ".jp2");
}

}  // namespace

std::optional<sstv::RgbPicture> decode_picture(std::string_view name, Bytes bytes) {
  if (is_jpeg2000(name, bytes)) return decode_jpeg2000(bytes);
  auto picture = image::decode_image_rgb_full(bytes);
  if (!picture) return std::nullopt;
  return std::move(*picture);
}

}  // namespace drm_picture
