#include "records/text_layer.hpp"

namespace records {

namespace {

using K = KeyClass;

constexpr std::array<FieldRule<TextStyle>, 9> kStyleFields{{
    {"bold", K::Defaulted, [](Reader& r, TextStyle& s) { return read_into(r, s.bold); }},
    {"italic", K::Defaulted, [](Reader& r, TextStyle& s) { return read_into(r, s.italic); }},
    {"underline", K::Defaulted, [](Reader& r, TextStyle& s) { return read_into(r, s.underline); }},
    {"shadow", K::Defaulted, [](Reader& r, TextStyle& s) { return read_into(r, s.shadow); }},
    {"shadow_color", K::Defaulted, [](Reader& r, TextStyle& s) { return read_into(r, s.shadow_color); }},
    {"outline", K::Defaulted, [](Reader& r, TextStyle& s) { return read_into(r, s.outline); }},
    {"outline_color", K::Defaulted, [](Reader& r, TextStyle& s) { return read_into(r, s.outline_color); }},
    {"outline_width", K::Defaulted, [](Reader& r, TextStyle& s) { return read_into(r, s.outline_width); }},
    {"fill", K::Defaulted,
     [](Reader& r, TextStyle& s) -> core::Status {
       auto list = read_color_list(r);
       if (!list) return core::fail(list.error());
       s.fill = std::move(*list);
       return {};
     }},
}};

constexpr std::array<FieldRule<TextLayer>, 7> kLayerFields{{
    {"style", K::Defaulted,
     [](Reader& r, TextLayer& l) -> core::Status {
       auto s = read_text_style_map(r);
       if (!s) return core::fail(s.error());
       l.style = std::move(*s);
       return {};
     }},
    {"font", K::Defaulted,
     [](Reader& r, TextLayer& l) -> core::Status {
       auto f = read_text_font(r);
       if (!f) return core::fail(f.error());
       l.font = *f;
       return {};
     }},
    {"text", K::Required, [](Reader& r, TextLayer& l) { return read_into(r, l.text); }},
    {"x", K::Required, [](Reader& r, TextLayer& l) { return read_into(r, l.x); }},
    {"y", K::Required, [](Reader& r, TextLayer& l) { return read_into(r, l.y); }},
    {"size", K::Required, [](Reader& r, TextLayer& l) { return read_into(r, l.size); }},
    {"color", K::Required, [](Reader& r, TextLayer& l) { return read_into(r, l.color); }},
}};

}  // namespace

std::optional<TextFont> text_font_from_name(std::string_view name) {
  return enum_from_name<TextFont>(name, kTextFontNames);
}

std::string_view text_font_name(TextFont font) { return kTextFontNames[static_cast<std::size_t>(font)]; }

core::Result<TextFont> read_text_font(Reader& r) { return read_enum<TextFont>(r, kTextFontNames); }
core::Result<TextFont> text_font_from_json_string(Reader& r) { return read_enum_string<TextFont>(r, kTextFontNames); }
core::Result<TextFont> text_font_from_json_object(Reader& r) { return read_enum_object<TextFont>(r, kTextFontNames); }

void write_text_font(TextFont font, Writer& w) { w.string(text_font_name(font)); }

core::Result<TextStyle> read_text_style_map(Reader& r) {
  return read_struct(r, "TextStyle", kStyleFields, TextStyle{});
}

core::Result<TextLayer> read_text_layer_map(Reader& r) {
  return read_struct(r, "TextLayer", kLayerFields, TextLayer{});
}

void write_text_style_json(const TextStyle& s, Writer& w) {
  w.begin_object();
  w.key("bold");
  w.boolean(s.bold);
  w.key("italic");
  w.boolean(s.italic);
  w.key("underline");
  w.boolean(s.underline);
  w.key("shadow");
  w.boolean(s.shadow);
  w.key("shadow_color");
  write_color(w, s.shadow_color);
  w.key("outline");
  w.boolean(s.outline);
  w.key("outline_color");
  write_color(w, s.outline_color);
  w.key("outline_width");
  w.f32(finite_or(s.outline_width, TextStyle{}.outline_width));
  w.key("fill");
  write_color_list(w, s.fill);
  w.end_object();
}

void write_text_layer_json(const TextLayer& l, Writer& w) {
  w.begin_object();
  w.key("style");
  write_text_style_json(l.style, w);
  w.key("font");
  write_text_font(l.font, w);
  w.key("text");
  w.string(l.text);
  w.key("x");
  w.f32(finite_or(l.x, TextLayer{}.x));
  w.key("y");
  w.f32(finite_or(l.y, TextLayer{}.y));
  w.key("size");
  w.f32(finite_or(l.size, TextLayer{}.size));
  w.key("color");
  write_color(w, l.color);
  w.end_object();
}

}  // namespace records
