/*
 * Reads and writes text layers, their styles and their fonts as JSON. A layer's field list calls
 * the style and font functions for its nested values, and the style has a list of its own, so a
 * layer is read or written in one pass over the text. Fonts are stored by name.
 */
#include "records/text_layer.hpp"

namespace records {

namespace {

using K = KeyClass;

// All nine keys are Defaulted, so {} is a valid style, and a partial one takes the other values
// from TextStyle{}.
constexpr std::array<FieldRule<TextStyle>, 9> kStyleFields{{
    field<&TextStyle::bold>("bold", K::Defaulted),
    field<&TextStyle::italic>("italic", K::Defaulted),
    field<&TextStyle::underline>("underline", K::Defaulted),
    field<&TextStyle::shadow>("shadow", K::Defaulted),
    field<&TextStyle::shadow_color>("shadow_color", K::Defaulted),
    field<&TextStyle::outline>("outline", K::Defaulted),
    field<&TextStyle::outline_color>("outline_color", K::Defaulted),
    field<&TextStyle::outline_width>("outline_width", K::Defaulted),
    field<&TextStyle::fill>("fill", K::Defaulted),
}};

// An object may leave out style and font, but an array may not: they come first and the required
// text sits at index 2, so all seven elements are needed. A style that is present replaces the
// layer's default style as a whole, not key by key.
constexpr std::array<FieldRule<TextLayer>, 7> kLayerFields{{
    field<&TextLayer::style, read_text_style_map, write_text_style_json>("style", K::Defaulted),
    field<&TextLayer::font, read_text_font, write_text_font>("font", K::Defaulted),
    field<&TextLayer::text>("text", K::Required),
    field<&TextLayer::x>("x", K::Required),
    field<&TextLayer::y>("y", K::Required),
    field<&TextLayer::size>("size", K::Required),
    field<&TextLayer::color>("color", K::Required),
}};

}  // namespace

std::optional<TextFont> text_font_from_name(std::string_view name) {
  return enum_from_name<TextFont>(name, kTextFontNames);
}

// The font's number is the index into kTextFontNames, so both must list the fonts in the same
// order.
std::string_view text_font_name(TextFont font) { return kTextFontNames[static_cast<std::size_t>(font)]; }

// Accepts a name string or an object such as {"Name": null}; the next two readers check the first
// character and accept one form each.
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

void write_text_style_json(const TextStyle& s, Writer& w) { write_struct(w, s, kStyleFields); }

void write_text_layer_json(const TextLayer& l, Writer& w) { write_struct(w, l, kLayerFields); }

}  // namespace records
