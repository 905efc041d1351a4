// Gallery thumbnails: a picture reduced to exactly 160 × 124 by area averaging.
#pragma once

#include <cstddef>

#include "image/picture.hpp"

namespace image {

inline constexpr std::size_t kThumbnailWidth = 160;
inline constexpr std::size_t kThumbnailHeight = 124;

// Each output pixel is the mean of the source area it covers (fractional edges weighted);
// the proportions are not kept. An empty picture gives a black one of that size.
RgbPicture area_average(const RgbPicture& picture, std::size_t width, std::size_t height);
inline RgbPicture thumbnail_picture(const RgbPicture& picture) {
  return area_average(picture, kThumbnailWidth, kThumbnailHeight);
}

}  // namespace image
