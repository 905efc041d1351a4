#include "records/template.hpp"

namespace records {

namespace {

using K = KeyClass;

template <class T, class F>
core::Status read_list_into(Reader& r, std::vector<T>& out, F read_element) {
  auto list = read_list<T>(r, read_element);
  if (!list) return core::fail(list.error());
  out = std::move(*list);
  return {};
}

constexpr std::array<FieldRule<Template>, 12> kFields{{
    {"cliparts", K::Defaulted,
     [](Reader& r, Template& t) { return read_list_into(r, t.cliparts, [](Reader& rr) { return read_clipart_map(rr); }); }},
    {"id", K::Required, [](Reader& r, Template& t) { return read_into(r, t.id); }},
    {"name", K::Required, [](Reader& r, Template& t) { return read_into(r, t.name); }},
    {"group", K::Defaulted,
     [](Reader& r, Template& t) -> core::Status {
       auto null = r.read_null();
       if (!null) return core::fail(null.error());
       if (*null) {
         t.group.reset();
         return {};
       }
       auto g = read_template_group(r);
       if (!g) return core::fail(g.error());
       t.group = *g;
       return {};
     }},
    {"width", K::Required, [](Reader& r, Template& t) { return read_into(r, t.width); }},
    {"height", K::Required, [](Reader& r, Template& t) { return read_into(r, t.height); }},
    {"color", K::Required, [](Reader& r, Template& t) { return read_into(r, t.color); }},
    {"background", K::Optional, [](Reader& r, Template& t) { return read_into(r, t.background); }},
    {"layers", K::Required,
     [](Reader& r, Template& t) { return read_list_into(r, t.layers, [](Reader& rr) { return read_text_layer_map(rr); }); }},
    {"banners", K::Defaulted,
     [](Reader& r, Template& t) { return read_list_into(r, t.banners, [](Reader& rr) { return read_banner_map(rr); }); }},
    {"background_fit", K::Defaulted,
     [](Reader& r, Template& t) -> core::Status {
       auto fit = read_image_fit(r);
       if (!fit) return core::fail(fit.error());
       t.background_fit = *fit;
       return {};
     }},
    {"frames", K::Defaulted,
     [](Reader& r, Template& t) {
       return read_list_into(r, t.frames, [](Reader& rr) { return read_picture_frame_map(rr); });
     }},
}};

}  // namespace

std::optional<TemplateGroup> template_group_from_name(std::string_view name) {
  return enum_from_name<TemplateGroup>(name, kTemplateGroupNames);
}

std::string_view template_group_name(TemplateGroup group) {
  return kTemplateGroupNames[static_cast<std::size_t>(group)];
}

core::Result<TemplateGroup> read_template_group(Reader& r) {
  return read_enum<TemplateGroup>(r, kTemplateGroupNames);
}
core::Result<TemplateGroup> template_group_from_json_string(Reader& r) {
  return read_enum_string<TemplateGroup>(r, kTemplateGroupNames);
}
core::Result<TemplateGroup> template_group_from_json_object(Reader& r) {
  return read_enum_object<TemplateGroup>(r, kTemplateGroupNames);
}

void write_template_group_field(Writer& w, std::string_view key, const std::optional<TemplateGroup>& group) {
  w.key(key);
  if (group)
    w.string(template_group_name(*group));
  else
    w.null();
}

core::Result<Template> read_template_map(Reader& r) { return read_struct(r, "Template", kFields, Template{}); }

core::Result<Template> read_template_map(std::string_view text) {
  return read_whole(text, [](Reader& r) { return read_template_map(r); });
}

void write_template(const Template& t, Writer& w) {
  w.begin_object();
  w.key("cliparts");
  w.begin_array();
  for (const auto& c : t.cliparts) write_clipart_json(c, w);
  w.end_array();
  w.key("id");
  w.string(t.id);
  w.key("name");
  w.string(t.name);
  write_template_group_field(w, "group", t.group);
  w.key("width");
  w.unsigned_int(t.width);
  w.key("height");
  w.unsigned_int(t.height);
  w.key("color");
  write_color(w, t.color);
  w.key("background");
  if (t.background)
    w.string(*t.background);
  else
    w.null();
  w.key("layers");
  w.begin_array();
  for (const auto& l : t.layers) write_text_layer_json(l, w);
  w.end_array();
  w.key("banners");
  w.begin_array();
  for (const auto& b : t.banners) write_banner_json(b, w);
  w.end_array();
  write_image_fit_field(w, "background_fit", t.background_fit);
  w.key("frames");
  w.begin_array();
  for (const auto& f : t.frames) write_picture_frame_json(f, w);
  w.end_array();
  w.end_object();
}

core::Result<std::string> template_to_compact_json(const Template& t) {
  Writer w(core::json::Style::Compact);
  write_template(t, w);
  return w.take();
}

Template clone_template(const Template& t) { return t; }

}  // namespace records
