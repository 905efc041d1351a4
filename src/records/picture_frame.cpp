#include "records/picture_frame.hpp"

namespace records {

namespace {

using K = KeyClass;

constexpr std::array<FieldRule<PictureFrame>, 9> kFrameFields{{
    {"fit", K::Defaulted,
     [](Reader& r, PictureFrame& f) -> core::Status {
       auto fit = read_image_fit(r);
       if (!fit) return core::fail(fit.error());
       f.fit = *fit;
       return {};
     }},
    {"x", K::Defaulted, [](Reader& r, PictureFrame& f) { return read_into(r, f.x); }},
    {"y", K::Defaulted, [](Reader& r, PictureFrame& f) { return read_into(r, f.y); }},
    {"width", K::Defaulted, [](Reader& r, PictureFrame& f) { return read_into(r, f.width); }},
    {"height", K::Defaulted, [](Reader& r, PictureFrame& f) { return read_into(r, f.height); }},
    {"border", K::Defaulted, [](Reader& r, PictureFrame& f) { return read_into(r, f.border); }},
    {"border_width", K::Defaulted, [](Reader& r, PictureFrame& f) { return read_into(r, f.border_width); }},
    {"picture", K::Defaulted, [](Reader& r, PictureFrame& f) { return read_into(r, f.picture); }},
    {"empty", K::Defaulted, [](Reader& r, PictureFrame& f) { return read_into(r, f.empty); }},
}};

core::Result<std::vector<std::uint8_t>> read_bytes(Reader& r) {
  return read_list<std::uint8_t>(r, [](Reader& rr) { return rr.read_u8(); });
}

constexpr std::array<FieldRule<Clipart>, 6> kClipartFields{{
    {"name", K::Required, [](Reader& r, Clipart& c) { return read_into(r, c.name); }},
    {"png", K::Required,
     [](Reader& r, Clipart& c) -> core::Status {
       auto bytes = read_bytes(r);
       if (!bytes) return core::fail(bytes.error());
       c.png = std::move(*bytes);
       return {};
     }},
    {"x", K::Required, [](Reader& r, Clipart& c) { return read_into(r, c.x); }},
    {"y", K::Required, [](Reader& r, Clipart& c) { return read_into(r, c.y); }},
    {"width", K::Required, [](Reader& r, Clipart& c) { return read_into(r, c.width); }},
    {"height", K::Required, [](Reader& r, Clipart& c) { return read_into(r, c.height); }},
}};

}  // namespace

std::optional<ImageFit> image_fit_from_name(std::string_view name) {
  return enum_from_name<ImageFit>(name, kImageFitNames);
}

std::string_view image_fit_name(ImageFit fit) { return kImageFitNames[static_cast<std::size_t>(fit)]; }

core::Result<ImageFit> read_image_fit(Reader& r) { return read_enum<ImageFit>(r, kImageFitNames); }
core::Result<ImageFit> image_fit_from_json_string(Reader& r) { return read_enum_string<ImageFit>(r, kImageFitNames); }
core::Result<ImageFit> image_fit_from_json_object(Reader& r) { return read_enum_object<ImageFit>(r, kImageFitNames); }

void write_image_fit_field(Writer& w, std::string_view key, ImageFit fit) {
  w.key(key);
  w.string(image_fit_name(fit));
}

core::Result<PictureFrame> read_picture_frame_map(Reader& r) {
  return read_struct(r, "PictureFrame", kFrameFields, PictureFrame{});
}

core::Result<Clipart> read_clipart_map(Reader& r) { return read_struct(r, "Clipart", kClipartFields, Clipart{}); }

void write_picture_frame_json(const PictureFrame& f, Writer& w) {
  w.begin_object();
  write_image_fit_field(w, "fit", f.fit);
  w.key("x");
  w.f32(finite_or(f.x, PictureFrame{}.x));
  w.key("y");
  w.f32(finite_or(f.y, PictureFrame{}.y));
  w.key("width");
  w.f32(finite_or(f.width, PictureFrame{}.width));
  w.key("height");
  w.f32(finite_or(f.height, PictureFrame{}.height));
  w.key("border");
  write_color(w, f.border);
  w.key("border_width");
  w.f32(finite_or(f.border_width, PictureFrame{}.border_width));
  w.key("picture");
  if (f.picture)
    w.string(*f.picture);
  else
    w.null();
  w.key("empty");
  w.boolean(f.empty);
  w.end_object();
}

void write_clipart_json(const Clipart& c, Writer& w) {
  w.begin_object();
  w.key("name");
  w.string(c.name);
  w.key("png");
  w.begin_array();
  for (auto b : c.png) w.unsigned_int(b);
  w.end_array();
  w.key("x");
  w.f32(finite_or(c.x, Clipart{}.x));
  w.key("y");
  w.f32(finite_or(c.y, Clipart{}.y));
  w.key("width");
  w.f32(finite_or(c.width, Clipart{}.width));
  w.key("height");
  w.f32(finite_or(c.height, Clipart{}.height));
  w.end_object();
}

}  // namespace records
