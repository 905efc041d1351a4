/*
 * Reads and writes whole composition templates as JSON, handing layers, banners, frames and
 * cliparts to the readers and writers of their own records. All reads go through read_template_map
 * on a Reader, and all writes through write_template, both driven by one field list. The group is
 * optional and is stored as a variant name or null.
 */
#include "records/template.hpp"

namespace records {

namespace {

using K = KeyClass;

void write_group_name(Writer& w, TemplateGroup group) { w.string(template_group_name(group)); }

// The order is the file's order and also gives the positions in array form. There layers, at index
// 8, is the last required element, so an array needs at least nine; banners, background_fit and
// frames may be left off the end. In object form a missing background or group reads as none.
constexpr std::array<FieldRule<Template>, 12> kFields{{
    list_field<&Template::cliparts, read_clipart_map, write_clipart_json>("cliparts", K::Defaulted),
    field<&Template::id>("id", K::Required),
    field<&Template::name>("name", K::Required),
    field<&Template::group, read_or_null<read_template_group>, write_or_null<write_group_name, TemplateGroup>>(
        "group", K::Defaulted),
    field<&Template::width>("width", K::Required),
    field<&Template::height>("height", K::Required),
    field<&Template::color>("color", K::Required),
    field<&Template::background>("background", K::Optional),
    list_field<&Template::layers, read_text_layer_map, write_text_layer_json>("layers", K::Required),
    list_field<&Template::banners, read_banner_map, write_banner_json>("banners", K::Defaulted),
    field<&Template::background_fit, read_image_fit, write_image_fit>("background_fit", K::Defaulted),
    list_field<&Template::frames, read_picture_frame_map, write_picture_frame_json>("frames", K::Defaulted),
}};

}  // namespace

std::optional<TemplateGroup> template_group_from_name(std::string_view name) {
  return enum_from_name<TemplateGroup>(name, kTemplateGroupNames);
}

// The group's number indexes the table, Reply being 1, so the enum and its names must stay in
// step.
std::string_view template_group_name(TemplateGroup group) {
  return kTemplateGroupNames[static_cast<std::size_t>(group)];
}

core::Result<TemplateGroup> read_template_group(Reader& r) { return read_enum<TemplateGroup>(r, kTemplateGroupNames); }
core::Result<TemplateGroup> template_group_from_json_string(Reader& r) {
  return read_enum_string<TemplateGroup>(r, kTemplateGroupNames);
}
core::Result<TemplateGroup> template_group_from_json_object(Reader& r) {
  return read_enum_object<TemplateGroup>(r, kTemplateGroupNames);
}

void write_template_group_field(Writer& w, std::string_view key, const std::optional<TemplateGroup>& group) {
  w.key(key);
  write_or_null<write_group_name, TemplateGroup>(w, group);
}

core::Result<Template> read_template_map(Reader& r) { return read_struct(r, "Template", kFields, Template{}); }

core::Result<Template> read_template_map(std::string_view text) {
  // The lambda picks the Reader overload; the bare name is overloaded and could not be deduced as
  // a template argument.
  return read_whole(text, [](Reader& r) { return read_template_map(r); });
}

void write_template(const Template& t, Writer& w) { write_struct(w, t, kFields); }

// The style is fixed to Compact and the members keep list order, so equal templates give equal
// texts to compare.
core::Result<std::string> template_to_compact_json(const Template& t) {
  Writer w(core::json::Style::Compact);
  write_template(t, w);
  return w.take();
}

// Returns a separate copy with its own vectors and strings, so edits to one leave the other as it
// was.
Template clone_template(const Template& t) { return t; }

}  // namespace records
