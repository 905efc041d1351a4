/*
 * Turns a picture into the named JPEG bytes that a digital transmission carries.
 * encode_picture_jpeg drives the rest: the target size is computed, the picture is resampled only
 * if that size differs, the quality is clamped, and the name is built last, so an encoder failure
 * returns before any name exists. Nothing is kept between calls.
 */
#include "modem/drm_tx_picture.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "core/text_case.hpp"
#include "image/image_export.hpp"

namespace drm_tx {

std::pair<std::size_t, std::size_t> fitted_picture_size(std::size_t width, std::size_t height) {
  const double w = static_cast<double>(width), h = static_cast<double>(height);
  const double s =
      std::min({static_cast<double>(kPictureMaxWidth) / w, static_cast<double>(kPictureMaxHeight) / h, 1.0});
  // A 1600 × 900 picture gives s = min(0.5, 0.667, 1) = 0.5 and becomes 800 × 450. A zero side
  // divides to infinity, so it never decides the scale.
  if (!(s < 1.0)) return {width, height};
  auto side = [&](double v) { return static_cast<std::size_t>(std::clamp(v * s, 0.0, 4294967295.0)); };
  return {side(w), side(h)};
}

int clamp_jpeg_quality(int quality) { return std::clamp(quality, 10, 95); }

std::string picture_file_name(std::string_view callsign, core::TimePoint utc) {
  std::string call;
  for (char c : text_case::to_upper(core::trim(callsign))) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      call.push_back(c);
    else if (c == '/')
      call.push_back('-');
  }
  if (call.empty()) call = "QUELMAR";
  return core::format_time(core::to_utc(utc), "%Y%m%d%H%M%S") + "-" + call + ".jpg";
}

core::Result<std::vector<std::uint8_t>> fit_and_encode_jpeg(const sstv::RgbPicture& picture, int quality) {
  const auto [w, h] = fitted_picture_size(picture.width, picture.height);
  // `resized` is declared outside the if block because `source` may point to it until the encoder
  // has run; a picture that already fits is encoded without a copy.
  const sstv::RgbPicture* source = &picture;
  sstv::RgbPicture resized;
  if (w != picture.width || h != picture.height) {
    resized = sstv::resize_triangle(picture, w, h);
    source = &resized;
  }
  auto jpeg = image::encode_jpeg(static_cast<int>(source->width), static_cast<int>(source->height), source->rgb,
                                 clamp_jpeg_quality(quality));
  if (!jpeg) return core::fail(std::move(jpeg.error()));
  return std::vector<std::uint8_t>(jpeg->begin(), jpeg->end());
}

core::Result<EncodedPicture> encode_picture_jpeg(const sstv::RgbPicture& picture, const station::Choice& choice,
                                                 std::string_view callsign, core::TimePoint utc) {
  auto bytes = fit_and_encode_jpeg(picture, choice.quality);
  if (!bytes) return core::fail(std::move(bytes.error()));
  return EncodedPicture{picture_file_name(callsign, utc), std::move(*bytes)};
}

}  // namespace drm_tx
