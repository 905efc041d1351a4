/*
 * Converts banners to and from JSON through one table that both directions share, so a key is
 * declared once for reading and writing. Reading begins with a default Banner and lets the table's
 * rules fill it. The alignment helpers translate between enumerators and their names with
 * kTextAlignNames, and the table uses them for its align key.
 */
#include "records/banner.hpp"

namespace records {

namespace {

using K = KeyClass;

// Style, align and font name their own read and write functions; the other members use the field
// helper's defaults. An entry beyond the declared 14 does not compile, so the size changes with
// the list.
constexpr std::array<FieldRule<Banner>, 14> kFields{{
    field<&Banner::style, read_text_style_map, write_text_style_json>("style", K::Defaulted),
    field<&Banner::align, read_text_align, write_text_align>("align", K::Defaulted),
    field<&Banner::font, read_text_font, write_text_font>("font", K::Defaulted),
    field<&Banner::text>("text", K::Required),
    field<&Banner::x>("x", K::Required),
    field<&Banner::y>("y", K::Required),
    field<&Banner::width>("width", K::Required),
    field<&Banner::height>("height", K::Required),
    field<&Banner::color>("color", K::Required),
    field<&Banner::text_color>("text_color", K::Required),
    field<&Banner::opacity>("opacity", K::Required),
    field<&Banner::size>("size", K::Required),
    field<&Banner::gradient>("gradient", K::Defaulted),
    field<&Banner::vertical>("vertical", K::Defaulted),
}};

}  // namespace

std::optional<TextAlign> text_align_from_name(std::string_view name) {
  return enum_from_name<TextAlign>(name, kTextAlignNames);
}

// The enumerator's value is the index, so align must be one of the three declared values.
std::string_view text_align_name(TextAlign align) { return kTextAlignNames[static_cast<std::size_t>(align)]; }

core::Result<TextAlign> read_text_align(Reader& r) { return read_enum<TextAlign>(r, kTextAlignNames); }
core::Result<TextAlign> text_align_from_json_string(Reader& r) {
  return read_enum_string<TextAlign>(r, kTextAlignNames);
}
core::Result<TextAlign> text_align_from_json_object(Reader& r) {
  return read_enum_object<TextAlign>(r, kTextAlignNames);
}

void write_text_align(TextAlign align, Writer& w) { w.string(text_align_name(align)); }

void write_text_align_field(Writer& w, std::string_view key, TextAlign align) {
  w.key(key);
  write_text_align(align, w);
}

core::Result<Banner> read_banner_map(Reader& r) { return read_struct(r, "Banner", kFields, Banner{}); }

void write_banner_json(const Banner& b, Writer& w) { write_struct(w, b, kFields); }

}  // namespace records
