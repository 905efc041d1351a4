// Composition template `Template` with its group `TemplateGroup`; its parts are text layers,
// banners, picture frames and cliparts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/banner.hpp"
#include "records/picture_frame.hpp"
#include "records/record_json.hpp"
#include "records/text_layer.hpp"

namespace records {

enum class TemplateGroup { Cq, Reply, Info, End };
inline constexpr std::array<std::string_view, 4> kTemplateGroupNames{"Cq", "Reply", "Info", "End"};

struct Template {
  std::vector<Clipart> cliparts;
  std::string id;
  std::string name;
  std::optional<TemplateGroup> group;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Color color{0, 0, 0};
  std::optional<std::string> background;
  std::vector<TextLayer> layers;
  std::vector<Banner> banners;
  ImageFit background_fit = ImageFit::Cover;
  std::vector<PictureFrame> frames;
  bool operator==(const Template&) const = default;
};

std::optional<TemplateGroup> template_group_from_name(std::string_view name);
std::string_view template_group_name(TemplateGroup group);
core::Result<TemplateGroup> read_template_group(Reader& r);
core::Result<TemplateGroup> template_group_from_json_string(Reader& r);
core::Result<TemplateGroup> template_group_from_json_object(Reader& r);
// One member: the key, then the variant name as a string, or null for none.
void write_template_group_field(Writer& w, std::string_view key, const std::optional<TemplateGroup>& group);
inline void write_template_group_field_pretty(Writer& w, std::string_view key,
                                              const std::optional<TemplateGroup>& group) {
  write_template_group_field(w, key, group);
}

core::Result<Template> read_template_map(Reader& r);
// A whole template file: the record, then nothing but whitespace.
core::Result<Template> read_template_map(std::string_view text);
// The twelve members in order, compact or pretty as the writer's style says.
void write_template(const Template& t, Writer& w);
// The compact text that tells whether a composition changed. Cannot fail for a record in memory.
core::Result<std::string> template_to_compact_json(const Template& t);
Template clone_template(const Template& t);

}  // namespace records
