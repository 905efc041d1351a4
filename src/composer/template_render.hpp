// A template turned into the RGB picture of a preview, an export or a transmission: shaded
// background, background photo, frames, banners, cliparts and text layers, in this order, every
// number of the template clamped first, so any template renders and nothing is drawn outside.
//
//   image::RgbPicture picture = sstv_composer::render_template(tmpl, contact, library.default_font,
//                                                              background, nullptr, frame_pictures);
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/time.hpp"
#include "image/font_face.hpp"
#include "image/picture.hpp"
#include "records/contact.hpp"
#include "records/template.hpp"

namespace sstv_composer {

// The pictures named by the frames' `picture` fields, by picture id.
using FramePictures = std::map<std::string, image::RgbPicture, std::less<>>;

inline constexpr std::uint32_t kMinWidth = 160, kMaxWidth = 800, kMinHeight = 120, kMaxHeight = 616;
inline constexpr std::size_t kMaxFrames = 9, kMaxBanners = 8, kMaxLayers = 12;
inline constexpr std::size_t kMaxBannerChars = 240;

// The template's width held to 160..800 and its height to 120..616.
std::pair<std::uint32_t, std::uint32_t> canvas_size(const records::Template& tmpl);

// The whole render. `background` and `correspondent` may be null; `utc_now` is what {UTC} shows.
image::RgbPicture render_template(const records::Template& tmpl, const records::Contact& variables,
                                  const image::Font& default_font, const image::RgbPicture* background,
                                  const image::RgbPicture* correspondent, const FramePictures& frame_pictures,
                                  core::TimePoint utc_now);
// The same with the banners, cliparts and text layers drawn in `bands` row bands, one thread each
// (the calling thread draws the first), joined before it returns. Each band draws every step
// clipped to its rows, so the picture is the same for any count; render_template uses 1 below
// 200 000 pixels, else up to 4.
image::RgbPicture render_template_in_bands(const records::Template& tmpl, const records::Contact& variables,
                                           const image::Font& default_font, const image::RgbPicture* background,
                                           const image::RgbPicture* correspondent, const FramePictures& frame_pictures,
                                           core::TimePoint utc_now, std::size_t bands);
// The same at the current time.
image::RgbPicture render_template(const records::Template& tmpl, const records::Contact& variables,
                                  const image::Font& default_font, const image::RgbPicture* background,
                                  const image::RgbPicture* correspondent, const FramePictures& frame_pictures);

// Row y is the colour times (1 − y / H) × 0.45 + 0.55, truncated.
image::RgbPicture shaded_background(std::uint32_t width, std::uint32_t height, records::Color color);

// `source` fitted into the whole of `target` (Cover crops, Contain centres, Stretch scales);
// a source with a zero side draws nothing.
void draw_fitted_picture(image::RgbPicture& target, const image::RgbPicture& source, records::ImageFit fit);

// The rectangle cut out of `picture`, held inside it.
image::RgbPicture crop_picture(const image::RgbPicture& picture, std::size_t x, std::size_t y, std::size_t width,
                               std::size_t height);

// Coloured noise from a hash of each pixel's position: the same box always looks the same.
image::RgbPicture placeholder_pattern(std::size_t width, std::size_t height);

// The first nine frames (empty ones counted, not drawn): border colour, then the frame's picture,
// the correspondent's, or the placeholder in the inner box.
void draw_frames(image::RgbPicture& canvas, const records::Template& tmpl, const image::RgbPicture* correspondent,
                 const FramePictures& frame_pictures);

// The first eight banners: the colour or gradient over the canvas at the banner's opacity, then
// its one line of text fitted between the margins.
void draw_banners(image::RgbPicture& canvas, const records::Template& tmpl, const records::Contact& variables,
                  const image::Font& default_font, core::TimePoint utc_now);

// The text with the control characters (U+0000–U+001F, U+007F–U+009F) dropped, at most 240
// characters kept.
std::string banner_text(std::string_view text);

// Cell i of a cols × rows mosaic: the i-th chosen picture, or an empty frame past the list.
records::PictureFrame mosaic_cell_frame(std::size_t index, std::size_t cols, std::size_t rows,
                                        std::span<const std::string> picture_ids);

}  // namespace sstv_composer
