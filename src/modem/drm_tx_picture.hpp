// The picture file of a digital transmission: the picture fitted into 800 × 600 (never enlarged),
// encoded as JPEG, and named after the UTC time and the station callsign.
//
//   auto file = drm_tx::encode_picture_jpeg(picture, choice, "q1aaa/p", core::now());
//   file->name   // "20250303140509-Q1AAA-P.jpg"
//   file->bytes  // the JPEG file
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "image/picture.hpp"
#include "profile/station.hpp"

namespace drm_tx {

inline constexpr std::size_t kPictureMaxWidth = 800;
inline constexpr std::size_t kPictureMaxHeight = 600;

struct EncodedPicture {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// Size the picture is sent at: scaled by min(800 / w, 600 / h, 1), sides truncated.
std::pair<std::size_t, std::size_t> fitted_picture_size(std::size_t width, std::size_t height);

// The quality clamped to 10..95.
int clamp_jpeg_quality(int quality);

// "%Y%m%d%H%M%S-CALL.jpg": CALL is the trimmed, upper-cased callsign reduced to letters, digits and
// "/", each "/" made "-"; "QUELMAR" when nothing is left.
std::string picture_file_name(std::string_view callsign, core::TimePoint utc);

// Fits the picture (triangle filter) and encodes it; the encoder's text on failure.
core::Result<std::vector<std::uint8_t>> fit_and_encode_jpeg(const sstv::RgbPicture& picture, int quality);

// fit_and_encode_jpeg at choice.quality, named from `utc` (the time of the call).
core::Result<EncodedPicture> encode_picture_jpeg(const sstv::RgbPicture& picture, const station::Choice& choice,
                                                 std::string_view callsign, core::TimePoint utc);

}  // namespace drm_tx
