#include "records/banner.hpp"

namespace records {

namespace {

using K = KeyClass;

constexpr std::array<FieldRule<Banner>, 14> kFields{{
    {"style", K::Defaulted,
     [](Reader& r, Banner& b) -> core::Status {
       auto s = read_text_style_map(r);
       if (!s) return core::fail(s.error());
       b.style = std::move(*s);
       return {};
     }},
    {"align", K::Defaulted,
     [](Reader& r, Banner& b) -> core::Status {
       auto a = read_text_align(r);
       if (!a) return core::fail(a.error());
       b.align = *a;
       return {};
     }},
    {"font", K::Defaulted,
     [](Reader& r, Banner& b) -> core::Status {
       auto f = read_text_font(r);
       if (!f) return core::fail(f.error());
       b.font = *f;
       return {};
     }},
    {"text", K::Required, [](Reader& r, Banner& b) { return read_into(r, b.text); }},
    {"x", K::Required, [](Reader& r, Banner& b) { return read_into(r, b.x); }},
    {"y", K::Required, [](Reader& r, Banner& b) { return read_into(r, b.y); }},
    {"width", K::Required, [](Reader& r, Banner& b) { return read_into(r, b.width); }},
    {"height", K::Required, [](Reader& r, Banner& b) { return read_into(r, b.height); }},
    {"color", K::Required, [](Reader& r, Banner& b) { return read_into(r, b.color); }},
    {"text_color", K::Required, [](Reader& r, Banner& b) { return read_into(r, b.text_color); }},
    {"opacity", K::Required, [](Reader& r, Banner& b) { return read_into(r, b.opacity); }},
    {"size", K::Required, [](Reader& r, Banner& b) { return read_into(r, b.size); }},
    {"gradient", K::Defaulted,
     [](Reader& r, Banner& b) -> core::Status {
       auto list = read_color_list(r);
       if (!list) return core::fail(list.error());
       b.gradient = std::move(*list);
       return {};
     }},
    {"vertical", K::Defaulted, [](Reader& r, Banner& b) { return read_into(r, b.vertical); }},
}};

}  // namespace

std::optional<TextAlign> text_align_from_name(std::string_view name) {
  return enum_from_name<TextAlign>(name, kTextAlignNames);
}

std::string_view text_align_name(TextAlign align) { return kTextAlignNames[static_cast<std::size_t>(align)]; }

core::Result<TextAlign> read_text_align(Reader& r) { return read_enum<TextAlign>(r, kTextAlignNames); }
core::Result<TextAlign> text_align_from_json_string(Reader& r) {
  return read_enum_string<TextAlign>(r, kTextAlignNames);
}
core::Result<TextAlign> text_align_from_json_object(Reader& r) {
  return read_enum_object<TextAlign>(r, kTextAlignNames);
}

void write_text_align_field(Writer& w, std::string_view key, TextAlign align) {
  w.key(key);
  w.string(text_align_name(align));
}

core::Result<Banner> read_banner_map(Reader& r) { return read_struct(r, "Banner", kFields, Banner{}); }

void write_banner_json(const Banner& b, Writer& w) {
  w.begin_object();
  w.key("style");
  write_text_style_json(b.style, w);
  write_text_align_field(w, "align", b.align);
  w.key("font");
  write_text_font(b.font, w);
  w.key("text");
  w.string(b.text);
  w.key("x");
  w.f32(finite_or(b.x, Banner{}.x));
  w.key("y");
  w.f32(finite_or(b.y, Banner{}.y));
  w.key("width");
  w.f32(finite_or(b.width, Banner{}.width));
  w.key("height");
  w.f32(finite_or(b.height, Banner{}.height));
  w.key("color");
  write_color(w, b.color);
  w.key("text_color");
  write_color(w, b.text_color);
  w.key("opacity");
  w.f32(finite_or(b.opacity, Banner{}.opacity));
  w.key("size");
  w.f32(finite_or(b.size, Banner{}.size));
  w.key("gradient");
  write_color_list(w, b.gradient);
  w.key("vertical");
  w.boolean(b.vertical);
  w.end_object();
}

}  // namespace records
