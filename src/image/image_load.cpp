/*
 * Decodes PNG, JPEG and BMP bytes into 8-bit RGB or RGBA pictures, choosing the decoder by the
 * leading bytes and not by a file name. Sizes and memory are held to caps: for PNG, libpng
 * allocates through a counting allocator, while for JPEG the markers are walked first and the
 * decoder's memory is estimated before it starts. BMP goes to its own decoder with the same kind
 * of limits. Loading from a path reads the file, decodes it and shrinks the result to the fit box,
 * whereas the full and RGBA variants keep the original size. Failures come back as results
 * carrying a text for the user.
 */
#include "image/image_load.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "core/file.hpp"
#include "image/bmp_decode.hpp"

namespace image {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::string_view kPngDamaged = "Fichier PNG endommagé ou illisible";
constexpr std::string_view kJpegDamaged = "Fichier JPEG endommagé ou illisible";
constexpr std::size_t kPngChunkMax = std::size_t{8} << 20;  // one ancillary chunk

core::Result<RgbPicture> failure(std::string_view text) { return core::fail(std::string(text)); }

// Reads four bytes, most significant first; the caller must have checked that at + 4 is within b.
// Widening before the shift keeps a high top byte from overflowing int. 00 00 02 80 gives 640.
std::uint32_t be32(Bytes b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Input shorter than the signature is no match, so empty input matches no format.
bool starts_with(Bytes b, std::initializer_list<std::uint8_t> magic) {
  if (b.size() < magic.size()) return false;
  std::size_t i = 0;
  for (std::uint8_t m : magic)
    if (b[i++] != m) return false;
  return true;
}

// ---- PNG -------------------------------------------------------------------------------------

// Everything the libpng calls touch lives here, outside the frame that calls setjmp.
struct PngJob {
  Bytes in;
  // Never exceeds in.size(), which lets png_read_bytes subtract the two without wrapping.
  std::size_t pos = 0;
  std::size_t used = 0;  // bytes held by libpng and the output
  bool over_budget = false;
  bool rgba = false;  // keep alpha: four bytes a pixel in out.rgb
  DecodeCaps caps;
  RgbPicture out;
  // Pointers into out.rgb, valid only while that vector is not resized.
  std::vector<png_bytep> rows;
};

// Room in front of each block for its size. Using the strictest fundamental alignment as the
// offset keeps the pointer handed to libpng as well aligned as malloc's own.
constexpr std::size_t kAllocHeader = alignof(std::max_align_t);

// Since `used` never passes max_bytes, the subtraction cannot wrap. With a cap of 100 and 90 in
// use, a request for 16 exceeds the remaining 10 and is refused.
png_voidp png_budget_malloc(png_structp png, png_alloc_size_t size) {
  auto* job = static_cast<PngJob*>(png_get_mem_ptr(png));
  if (size > job->caps.max_bytes - job->used) {
    job->over_budget = true;
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + kAllocHeader));
  // over_budget stays false here, so a real shortage of memory is not reported as a picture over
  // the cap.
  if (!block) return nullptr;
  *reinterpret_cast<std::size_t*>(block) = size;
  job->used += size;
  return block + kAllocHeader;
}

// Accepts only pointers from png_budget_malloc, because it steps back to the stored size to give
// those bytes back to the budget. The job must therefore outlive the libpng structs.
void png_budget_free(png_structp png, png_voidp ptr) {
  if (!ptr) return;
  auto* job = static_cast<PngJob*>(png_get_mem_ptr(png));
  auto* block = static_cast<unsigned char*>(ptr) - kAllocHeader;
  job->used -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}

void png_read_bytes(png_structp png, png_bytep data, png_size_t size) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  // libpng expects exactly `size` bytes or no return at all; png_error does not return but jumps
  // to run_png's setjmp.
  if (size > job->in.size() - job->pos) png_error(png, "truncated");
  std::copy_n(job->in.data() + job->pos, size, data);
  job->pos += size;
}

// An error handler must not return to libpng. The message is dropped, as the user sees only the
// general text.
[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

// 0: decoded; 1: libpng failed; 2: over the memory budget. Only plain locals past setjmp.
int run_png(PngJob& job) {
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet, &job,
                                             png_budget_malloc, png_budget_free);
  if (!png) return 1;
  png_infop info = png_create_info_struct(png);
  // Any later libpng error resumes here. The pixel and row vectors belong to the caller's job, so
  // the jump skips no destructor of theirs.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return job.over_budget ? 2 : 1;
  }
  png_set_read_fn(png, &job, png_read_bytes);
  png_set_user_limits(png, static_cast<png_uint_32>(job.caps.max_side), static_cast<png_uint_32>(job.caps.max_side));
  png_set_chunk_malloc_max(png, kPngChunkMax);
  png_set_chunk_cache_max(png, 128);
  // Ancillary chunks carry nothing we use: skip them unread (text, profiles, unknown).
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Fuzzing builds accept wrong checksums, so that altered input still reaches the decoding code.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int colour = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  // From here to png_read_update_info, the transformations bring every colour type and depth to
  // 8-bit RGB or RGBA. They must be requested before that call, which works out the resulting row
  // size. A 1-bit grey value of 1 becomes 255, and a 16-bit sample keeps only its high byte.
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (depth == 16) png_set_strip_16(png);
  if (job.rgba) {
    // Turns a palette's or a single colour's transparency into a real alpha channel.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);  // only where there is no alpha yet
  } else {
    png_set_strip_alpha(png);  // also the alpha that a palette's tRNS expands to
  }
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Lets libpng merge the passes of an interlaced file into full rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t stride = std::size_t{width} * (job.rgba ? 4 : 3);
  // libpng writes rowbytes into each row, so a layout other than the expected one would run over
  // the buffer. A 640-pixel RGB row must be 1920 bytes.
  if (png_get_rowbytes(png, info) != stride) png_error(png, "layout");
  const std::size_t bytes = stride * height;
  // The output does not pass through the counting allocator, so it is tested by hand, together
  // with one pointer a row. The flag is set before png_error so that the setjmp branch returns 2
  // rather than 1.
  if (bytes + std::size_t{height} * sizeof(png_bytep) > job.caps.max_bytes - job.used) {
    job.over_budget = true;
    png_error(png, "budget");
  }
  job.used += bytes;
  job.out.width = width;
  job.out.height = height;
  job.out.rgb.resize(bytes);
  job.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) job.rows[y] = job.out.rgb.data() + y * stride;
  png_read_image(png, job.rows.data());
  // png_read_end is not called, so a file that lacks only its closing chunk still decodes.
  png_destroy_read_struct(&png, &info, nullptr);
  return 0;
}

core::Result<RgbPicture> decode_png(Bytes in, bool rgba = false, const DecodeCaps& caps = {}) {
  // The header's size is checked here, so the text can name it.
  if (in.size() < 24) return failure(kPngDamaged);
  // The 8-byte signature, which callers have already matched, is followed by 4 bytes of chunk
  // length and 4 of chunk type. That puts the width at 16 and the height at 20, and explains the
  // minimum of 24 bytes.
  const std::uint32_t width = be32(in, 16), height = be32(in, 20);
  if (width > caps.max_side || height > caps.max_side) return core::fail(too_large_text(width, height, caps.max_side));
  // Owned by this frame, which no longjmp crosses, so its vectors are destroyed normally after a
  // failure too.
  PngJob job;
  job.in = in;
  job.rgba = rgba;
  job.caps = caps;
  switch (run_png(job)) {
    case 0: return std::move(job.out);
    case 2: return core::fail(too_much_memory_text(caps.max_bytes));
    default: return failure(kPngDamaged);
  }
}

// ---- JPEG ------------------------------------------------------------------------------------

struct JpegFrame {
  // Taken from the first frame header; decode_jpeg refuses a zero in either.
  std::uint32_t width = 0, height = 0;
  bool found = false;
  bool progressive = false;
  bool ended = false;  // the end-of-picture marker was reached
  int scans = 0;
  std::size_t first_scan_components = 0;
  struct Component {
    // Horizontal and vertical sampling factors.
    int h = 1, v = 1;
  };
  std::vector<Component> components;
};

// Walks the markers up to the end of the picture: the frame header and the number of scans,
// which decide how much memory the decoder will take.
bool scan_jpeg(Bytes in, JpegFrame& frame) {
  // Skips the two-byte start marker, which callers have already matched.
  std::size_t pos = 2;
  while (pos + 1 < in.size()) {
    if (in[pos] != 0xff) {
      ++pos;  // stray bytes between segments: the decoder skips them with a warning
      continue;
    }
    std::uint8_t marker = in[pos + 1];
    pos += 2;
    if (marker == 0xff) {
      // Steps back one so that the second 0xff is read again as the possible start of a marker.
      --pos;  // fill byte
      continue;
    }
    if (marker == 0xd9) {
      frame.ended = true;
      break;
    }
    // These markers stand alone, with no length field after them.
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;
    if (pos + 2 > in.size()) return false;
    // The length counts its own two bytes but not the marker, so anything under 2 is malformed and
    // pos + length lands on the next marker.
    const std::size_t length = (std::size_t{in[pos]} << 8) | in[pos + 1];
    if (length < 2 || pos + length > in.size()) return false;
    // 0xc0 to 0xcf are frame headers except for three: Huffman tables (c4), a reserved code (c8)
    // and arithmetic coding conditioning (cc).
    const bool sof = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (sof && !frame.found) {
      // Eight bytes cover the length, precision, height, width and component count. Each component
      // adds three more, so three components need at least 17.
      if (length < 8) return false;
      frame.found = true;
      frame.progressive = marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce;
      frame.height = (std::uint32_t{in[pos + 3]} << 8) | in[pos + 4];
      frame.width = (std::uint32_t{in[pos + 5]} << 8) | in[pos + 6];
      const std::size_t count = in[pos + 7];
      if (count == 0 || length < 8 + 3 * count) return false;
      for (std::size_t i = 0; i < count; ++i) {
        // The high half is the horizontal factor and the low half the vertical one: 0x21 gives 2
        // and 1. A zero is raised to 1.
        const std::uint8_t hv = in[pos + 9 + 3 * i];
        frame.components.push_back({std::max(1, hv >> 4), std::max(1, hv & 0x0f)});
      }
    }
    // The first byte after a scan's length is its number of components.
    if (marker == 0xda && frame.scans == 0) frame.first_scan_components = length > 2 ? in[pos + 2] : 0;
    pos += length;
    if (marker == 0xda) {
      ++frame.scans;
      // Entropy-coded data runs to the next marker that is neither a stuffed byte nor a restart.
      while (pos + 1 < in.size() &&
             !(in[pos] == 0xff && in[pos + 1] != 0 && !(in[pos + 1] >= 0xd0 && in[pos + 1] <= 0xd7)))
        ++pos;
    }
  }
  // True even when the data stops before the end marker; the caller checks `ended` separately.
  return frame.found;
}

// What libjpeg allocates for this frame, with the output buffer of `pixel_bytes` a pixel.
std::size_t jpeg_memory(const JpegFrame& f, std::size_t pixel_bytes) {
  int hmax = 1, vmax = 1;
  for (const auto& c : f.components) hmax = std::max(hmax, c.h), vmax = std::max(vmax, c.v);
  // A coding unit covers 8 × hmax by 8 × vmax pixels, and partial units count as whole ones. With
  // hmax 2, a width of 640 gives 40 units and 641 gives 41.
  const std::size_t mcus_x = (f.width + 8 * hmax - 1) / (8 * hmax);
  const std::size_t mcus_y = (f.height + 8 * vmax - 1) / (8 * vmax);
  // The decoder keeps every coefficient when the first scan leaves out a component.
  const bool whole_image = f.progressive || f.scans > 1 || f.first_scan_components < f.components.size();
  // The output picture plus a fixed allowance of 1 MiB.
  std::size_t total = std::size_t{f.width} * f.height * pixel_bytes + (std::size_t{1} << 20);
  for (const auto& c : f.components) {
    const std::size_t blocks_x = mcus_x * c.h;
    // Either all rows of coefficients or just one row of coding units. For a 640 × 480 picture
    // with 2 × 2 luma sampling, luma alone takes 80 × 60 × 64 × 2 = 614400 bytes in the first case
    // and 20480 in the second.
    total += blocks_x * (whole_image ? mcus_y * c.v : c.v) * 64 * sizeof(short);  // coefficients
    total += blocks_x * 8 * vmax * 8 * 3;                                         // sample rows
  }
  return total;
}

// All limits are checked on the scanned header before TurboJPEG is even created, so an oversized
// picture costs no decoder memory.
core::Result<RgbPicture> decode_jpeg(Bytes in, const DecodeCaps& caps = {}) {
  JpegFrame frame;
  if (!scan_jpeg(in, frame) || !frame.ended || frame.width == 0 || frame.height == 0) return failure(kJpegDamaged);
  if (frame.width > caps.max_side || frame.height > caps.max_side)
    return core::fail(too_large_text(frame.width, frame.height, caps.max_side));
  const bool cmyk = frame.components.size() == 4;
  if (jpeg_memory(frame, cmyk ? 4 : 3) > caps.max_bytes) return core::fail(too_much_memory_text(caps.max_bytes));

  tjhandle tj = tjInitDecompress();
  if (!tj) return failure(kJpegDamaged);
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  // The codec must agree with scan_jpeg on size and colour kind, because the memory check and the
  // output buffer rely on the scanned values.
  if (tjDecompressHeader3(tj, in.data(), static_cast<unsigned long>(in.size()), &width, &height, &subsampling,
                          &colourspace) != 0 ||
      static_cast<std::uint32_t>(width) != frame.width || static_cast<std::uint32_t>(height) != frame.height ||
      cmyk != (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK)) {
    tjDestroy(tj);
    return failure(kJpegDamaged);
  }
  RgbPicture out;
  out.width = frame.width;
  out.height = frame.height;
  out.rgb.resize(out.width * out.height * (cmyk ? 4 : 3));
  const int rc = tjDecompress2(tj, in.data(), static_cast<unsigned long>(in.size()), out.rgb.data(), width, 0, height,
                               cmyk ? TJPF_CMYK : TJPF_RGB, 0);
  tjDestroy(tj);
  // The codec's warnings (data cut short or corrupt) would leave part of the picture grey: refused.
  if (rc != 0) return failure(kJpegDamaged);
  if (cmyk) {
    // Adobe's CMYK JPEGs store the inks inverted: each channel is already value × K / 255.
    const std::size_t n = out.width * out.height;
    // Packs four bytes into three within the same buffer. Writing at 3i never reaches pixels still
    // to be read from 4i + 4 on, and the three results are computed before the first is stored,
    // since source and target overlap at the start. An ink byte of 200 with K = 128 gives 25600 /
    // 255 = 100.
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* p = out.rgb.data() + 4 * i;
      const unsigned k = p[3];
      const std::uint8_t r = static_cast<std::uint8_t>(p[0] * k / 255), g = static_cast<std::uint8_t>(p[1] * k / 255),
                         b = static_cast<std::uint8_t>(p[2] * k / 255);
      out.rgb[3 * i] = r, out.rgb[3 * i + 1] = g, out.rgb[3 * i + 2] = b;
    }
    out.rgb.resize(n * 3);
    out.rgb.shrink_to_fit();
  }
  return out;
}

}  // namespace

std::string too_large_text(std::uint64_t width, std::uint64_t height, std::size_t max_side) {
  return fmt::format("Image trop grande : {} × {} pixels (au plus {} de côté)", width, height, max_side);
}

std::string too_much_memory_text(std::size_t max_bytes) {
  // The default cap has a fixed text; other caps are named in whole MiB, rounded down.
  if (max_bytes == kMaxDecodeBytes) return std::string(kTooMuchMemory);
  return fmt::format("Image trop lourde à décoder (plus de {} Mio de mémoire)", max_bytes >> 20);
}

std::pair<std::size_t, std::size_t> fitted_size(std::size_t width, std::size_t height) {
  if (width <= kFitWidth && height <= kFitHeight) return {width, height};
  // The smaller ratio makes both sides fit while keeping the proportions. For a box of 800 × 600,
  // a 1600 × 900 picture would scale by 0.5 to 800 × 450. Pictures already inside the box are
  // never enlarged.
  const double scale = std::min(static_cast<double>(kFitWidth) / static_cast<double>(width),
                                static_cast<double>(kFitHeight) / static_cast<double>(height));
  auto side = [&](std::size_t v) {
    // Keeps a very thin picture from rounding down to a side of 0.
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::round(static_cast<double>(v) * scale)));
  };
  return {side(width), side(height)};
}

// Takes the picture by value, so one that already fits is moved through without copying its
// pixels.
RgbPicture fit_within(RgbPicture picture) {
  const auto [w, h] = fitted_size(picture.width, picture.height);
  if (w == picture.width && h == picture.height) return picture;
  return sstv::resize_triangle(picture, w, h);
}

core::Result<RgbPicture> decode_image_rgb_full(Bytes bytes) {
  if (starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a})) return decode_png(bytes);
  if (starts_with(bytes, {0xff, 0xd8, 0xff})) return decode_jpeg(bytes);
  if (starts_with(bytes, {'B', 'M'})) return decode_bmp(bytes);
  return failure(kUnknownFormat);
}

core::Result<RgbPicture> decode_image_rgb(Bytes bytes) {
  auto picture = decode_image_rgb_full(bytes);
  if (!picture) return picture;
  // Moves the pixels out of the result, which is not used again.
  return fit_within(std::move(*picture));
}

core::Result<RgbaPicture> decode_png_rgba(Bytes bytes) {
  if (!starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}))
    return core::fail(std::string(kUnknownFormat));
  auto picture = decode_png(bytes, true);
  if (!picture) return core::fail(picture.error());
  // With alpha requested, the decoder's rgb vector already holds four bytes a pixel, so it is
  // handed over as it is.
  return RgbaPicture{picture->width, picture->height, std::move(picture->rgb)};
}

core::Result<RgbaPicture> decode_image_rgba(Bytes bytes, const DecodeCaps& caps) {
  // Starts as the unknown-format failure, which remains if no signature below matches.
  core::Result<RgbPicture> picture = failure(kUnknownFormat);
  if (starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a})) {
    picture = decode_png(bytes, true, caps);
    if (!picture) return core::fail(picture.error());
    // PNG returns early because its pixels already carry alpha; JPEG and BMP go on to be widened
    // from three bytes to four.
    return RgbaPicture{picture->width, picture->height, std::move(picture->rgb)};
  }
  if (starts_with(bytes, {0xff, 0xd8, 0xff})) picture = decode_jpeg(bytes, caps);
  if (starts_with(bytes, {'B', 'M'})) picture = decode_bmp(bytes, caps.max_side, caps.max_bytes);
  if (!picture) return core::fail(picture.error());
  RgbaPicture out{picture->width, picture->height, {}};
  out.rgba.resize(out.width * out.height * 4);
  for (std::size_t i = 0, n = out.width * out.height; i < n; ++i) {
    std::copy_n(picture->rgb.data() + 3 * i, 3, out.rgba.data() + 4 * i);
    // These formats arrive here as plain RGB, so each pixel is made fully opaque.
    out.rgba[4 * i + 3] = 255;
  }
  return out;
}

core::Result<RgbPicture> load_image_rgb(const std::filesystem::path& path) {
  // Non-blocking: a pasted file list may name a pipe or a device, which must not hold the GUI.
  const auto bytes =
      core::read_whole(path, {.max_bytes = kMaxDecodeBytes, .too_big = kFileTooBig, .non_blocking = true});
  if (!bytes) return core::fail(bytes.error());
  // Only a view of the file's bytes, which stay alive in this frame until decoding is done.
  return decode_image_rgb(Bytes(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

}  // namespace image
