/*
 * Turns 8-bit pixel buffers, tightly packed with rows top to bottom, into complete PNG, BMP or
 * JPEG files held in a std::string. The encoders first check that the buffer length matches the
 * stated size, so the loops and codecs behind them can read rows without further bounds checks.
 * Both PNG entry points share one libpng writer, JPEG goes through TurboJPEG, and BMP is written
 * byte by byte. Saving picks an encoder from the file extension and touches the disk only once
 * encoding has succeeded.
 */
#include "image/image_export.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <cstring>

#include "core/file.hpp"
#include "core/text.hpp"

namespace image {

namespace {

constexpr int kPngLevel = 2;

// The sign tests come first because a negative side would turn into a huge size_t. The cast on
// width makes the whole product size_t arithmetic. A 2 × 2 picture must have exactly 12 bytes.
bool size_ok(int width, int height, std::span<const std::uint8_t> rgb) {
  return width > 0 && height > 0 && rgb.size() == static_cast<std::size_t>(width) * height * 3;
}

// Appends the low `bytes` bytes of v, least significant first, whatever the host's byte order: 54
// over 4 bytes gives 36 00 00 00 in hex.
void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The io pointer is the output string that png_write_rgb registers, so that string must outlive
// the write struct.
void png_append(png_structp png, png_bytep data, png_size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

// Replaces libpng's default warning handler, which prints to stderr.
void png_quiet(png_structp, png_const_charp) {}

// One pass at a fast zlib level with the Sub filter: photos compress nearly as well as at the
// default level, several times faster. Only trivially destructible locals live past setjmp.
bool png_write_rgb(std::string& out, int width, int height, const std::uint8_t* rgb, int channels = 3) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, png_quiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // A libpng error in any call below jumps back here with a non-zero value, so this one branch
  // frees both structs for a failed info creation and for a failed write alike. `out` may then
  // hold part of a file, and callers drop it.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, png_append, nullptr);
  png_set_compression_level(png, kPngLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  // Rows are packed without padding: 5 RGB pixels take 15 bytes, 5 RGBA pixels take 20.
  const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  for (int y = 0; y < height; ++y) png_write_row(png, rgb + static_cast<std::size_t>(y) * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

core::Result<std::string> encode_png(int width, int height, std::span<const std::uint8_t> rgb) {
  if (!size_ok(width, height, rgb)) return core::fail("Image vide ou de taille incohérente");
  std::string out;
  // Only a starting guess at the compressed size; the string still grows if the picture compresses
  // badly.
  out.reserve(rgb.size() / 2 + 1024);
  if (!png_write_rgb(out, width, height, rgb.data())) return core::fail("Échec de l'encodage PNG");
  return out;
}

core::Result<std::string> encode_png_rgba(int width, int height, std::span<const std::uint8_t> rgba) {
  // Same test as size_ok, but with four bytes a pixel.
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4)
    return core::fail("Image vide ou de taille incohérente");
  std::string out;
  out.reserve(rgba.size() / 2 + 1024);
  if (!png_write_rgb(out, width, height, rgba.data(), 4)) return core::fail("Échec de l'encodage PNG");
  return out;
}

core::Result<std::string> encode_bmp(int width, int height, std::span<const std::uint8_t> rgb) {
  if (!size_ok(width, height, rgb)) return core::fail("Image vide ou de taille incohérente");
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 gives (15 + 3) & ~3 = 16, so one
  // padding byte a row.
  const std::uint32_t row = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
  const std::uint32_t data = row * static_cast<std::uint32_t>(height);
  std::string out;
  // 54 is the 14-byte file header plus the 40-byte info header, and so also the offset of the
  // pixels written below. A 5 × 2 picture has 32 bytes of pixels and a file size of 86.
  out.reserve(54 + data);
  out += "BM";
  put_le(out, 54 + data, 4);
  put_le(out, 0, 4);
  put_le(out, 54, 4);
  put_le(out, 40, 4);  // BITMAPINFOHEADER
  put_le(out, static_cast<std::uint32_t>(width), 4);
  put_le(out, static_cast<std::uint32_t>(height), 4);  // positive: rows bottom to top
  put_le(out, 1, 2);
  put_le(out, 24, 2);
  put_le(out, 0, 4);
  put_le(out, data, 4);
  put_le(out, 2835, 4);  // 72 dpi
  put_le(out, 2835, 4);
  put_le(out, 0, 4);
  put_le(out, 0, 4);
  // Starts from the last source row to match the positive height in the header, and swaps each
  // pixel to the blue, green, red order BMP uses.
  for (int y = height - 1; y >= 0; --y) {
    const std::uint8_t* src = rgb.data() + static_cast<std::size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      out.push_back(static_cast<char>(src[x * 3 + 2]));
      out.push_back(static_cast<char>(src[x * 3 + 1]));
      out.push_back(static_cast<char>(src[x * 3 + 0]));
    }
    out.append(row - static_cast<std::uint32_t>(width) * 3, '\0');
  }
  return out;
}

core::Result<std::string> encode_jpeg(int width, int height, std::span<const std::uint8_t> rgb, int quality) {
  if (!size_ok(width, height, rgb)) return core::fail("Image vide ou de taille incohérente");
  tjhandle tj = tjInitCompress();
  if (!tj) return core::fail("Échec de l'encodage JPEG");
  // Starting from null lets TurboJPEG allocate the buffer itself, so it has to be released with
  // tjFree on both paths out.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // The 0 after width is the pitch, meaning rows follow each other without padding.
  const int rc = tjCompress2(tj, rgb.data(), width, 0, height, TJPF_RGB, &buf, &size, TJSAMP_420, quality, 0);
  if (rc != 0) {
    tjFree(buf);
    tjDestroy(tj);
    return core::fail("Échec de l'encodage JPEG");
  }
  // Copies the bytes before the codec's buffer is freed.
  std::string out(reinterpret_cast<const char*>(buf), size);
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

core::Status save_image_by_extension(const std::filesystem::path& path, int width, int height,
                                     std::span<const std::uint8_t> rgb) {
  static constexpr const char* kWrongExtension = "Utiliser une extension .png, .bmp ou .jpg";
  // extension() is empty for "name", "name." gives ".", and ".png" alone is a stem.
  const std::string ext = path.filename().extension().string();
  if (ext.size() < 2 || !core::is_valid_utf8(ext)) return core::fail(kWrongExtension);
  // Drops the dot and folds the case, so "photo.JPG" is compared as "jpg".
  const std::string lower = core::to_lower_ascii(ext.substr(1));
  core::Result<std::string> encoded;
  if (lower == "png") {
    encoded = encode_png(width, height, rgb);
  } else if (lower == "bmp") {
    encoded = encode_bmp(width, height, rgb);
  } else if (lower == "jpg" || lower == "jpeg") {
    encoded = encode_jpeg(width, height, rgb);
  } else {
    return core::fail(kWrongExtension);
  }
  if (!encoded) return core::fail(encoded.error());
  return core::replace_file(path, *encoded);
}

}  // namespace image
