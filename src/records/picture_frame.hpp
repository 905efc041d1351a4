// Picture frame `PictureFrame` and clipart `Clipart` of a composition, and `ImageFit`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_json.hpp"

namespace records {

enum class ImageFit { Cover, Contain, Stretch };
inline constexpr std::array<std::string_view, 3> kImageFitNames{"Cover", "Contain", "Stretch"};

struct PictureFrame {
  ImageFit fit = ImageFit::Cover;
  float x = 0.52f;
  float y = 0.30f;
  float width = 0.42f;
  float height = 0.42f;
  Color border{235, 235, 235};
  float border_width = 3.0f;
  std::optional<std::string> picture;
  bool empty = false;
  bool operator==(const PictureFrame&) const = default;
};

struct Clipart {
  std::string name;
  std::vector<std::uint8_t> png;  // the PNG file's bytes
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  bool operator==(const Clipart&) const = default;
};

std::optional<ImageFit> image_fit_from_name(std::string_view name);
std::string_view image_fit_name(ImageFit fit);
core::Result<ImageFit> read_image_fit(Reader& r);
core::Result<ImageFit> image_fit_from_json_string(Reader& r);
core::Result<ImageFit> image_fit_from_json_object(Reader& r);
// One member: the key, then the variant name as a string.
void write_image_fit(ImageFit fit, Writer& w);
void write_image_fit_field(Writer& w, std::string_view key, ImageFit fit);

core::Result<PictureFrame> read_picture_frame_map(Reader& r);
core::Result<Clipart> read_clipart_map(Reader& r);
void write_picture_frame_json(const PictureFrame& frame, Writer& w);
void write_clipart_json(const Clipart& clipart, Writer& w);
// The same writers under the names of the pretty form; the writer's style decides the form.
inline void write_image_fit_field_pretty(Writer& w, std::string_view key, ImageFit fit) {
  write_image_fit_field(w, key, fit);
}
inline void write_picture_frame_json_pretty(const PictureFrame& frame, Writer& w) {
  write_picture_frame_json(frame, w);
}
inline void write_clipart_json_pretty(const Clipart& clipart, Writer& w) { write_clipart_json(clipart, w); }

}  // namespace records
