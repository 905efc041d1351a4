#include "records/entry.hpp"

namespace records {

namespace {

using K = KeyClass;

constexpr std::array<FieldRule<PassLink>, 6> kPassLinkFields{{
    {"satellite", K::Defaulted, [](Reader& r, PassLink& p) { return read_into(r, p.satellite); }},
    {"norad", K::Defaulted, [](Reader& r, PassLink& p) { return read_into(r, p.norad); }},
    {"orbit", K::Defaulted, [](Reader& r, PassLink& p) { return read_into(r, p.orbit); }},
    {"elevation_start", K::Defaulted, [](Reader& r, PassLink& p) { return read_into(r, p.elevation_start); }},
    {"elevation_end", K::Defaulted, [](Reader& r, PassLink& p) { return read_into(r, p.elevation_end); }},
    {"recording", K::Defaulted, [](Reader& r, PassLink& p) { return read_into(r, p.recording); }},
}};

constexpr std::array<FieldRule<Entry>, 11> kEntryFields{{
    {"id", K::Required, [](Reader& r, Entry& e) { return read_into(r, e.id); }},
    {"title", K::Required, [](Reader& r, Entry& e) { return read_into(r, e.title); }},
    {"date", K::Required, [](Reader& r, Entry& e) { return read_into(r, e.date); }},
    {"mode", K::Required, [](Reader& r, Entry& e) { return read_into(r, e.mode); }},
    {"width", K::Required, [](Reader& r, Entry& e) { return read_into(r, e.width); }},
    {"height", K::Required, [](Reader& r, Entry& e) { return read_into(r, e.height); }},
    {"lines", K::Required, [](Reader& r, Entry& e) { return read_into(r, e.lines); }},
    {"complete", K::Required, [](Reader& r, Entry& e) { return read_into(r, e.complete); }},
    {"favorite", K::Required, [](Reader& r, Entry& e) { return read_into(r, e.favorite); }},
    {"note", K::Required, [](Reader& r, Entry& e) { return read_into(r, e.note); }},
    {"pass", K::Defaulted,
     [](Reader& r, Entry& e) -> core::Status {
       auto link = read_optional_pass_link(r);
       if (!link) return core::fail(link.error());
       e.pass = std::move(*link);
       return {};
     }},
}};

}  // namespace

void write_pass_link_json(const PassLink& link, Writer& w) {
  w.begin_object();
  w.key("satellite");
  w.string(link.satellite);
  w.key("norad");
  w.unsigned_int(link.norad);
  w.key("orbit");
  w.unsigned_int(link.orbit);
  w.key("elevation_start");
  w.f64(finite_or(link.elevation_start, 0.0));
  w.key("elevation_end");
  w.f64(finite_or(link.elevation_end, 0.0));
  w.key("recording");
  w.string(link.recording);
  w.end_object();
}

void write_entry(const Entry& e, Writer& w) {
  w.begin_object();
  w.key("id");
  w.string(e.id);
  w.key("title");
  w.string(e.title);
  w.key("date");
  w.string(e.date);
  w.key("mode");
  w.string(e.mode);
  w.key("width");
  w.unsigned_int(e.width);
  w.key("height");
  w.unsigned_int(e.height);
  w.key("lines");
  w.unsigned_int(e.lines);
  w.key("complete");
  w.boolean(e.complete);
  w.key("favorite");
  w.boolean(e.favorite);
  w.key("note");
  w.string(e.note);
  w.key("pass");
  if (e.pass)
    write_pass_link_json(*e.pass, w);
  else
    w.null();
  w.end_object();
}

std::string write_entry_json(const Entry& entry) {
  Writer w(core::json::Style::Pretty);
  write_entry(entry, w);
  return w.take();
}

core::Result<PassLink> read_pass_link_map(Reader& r) { return read_struct(r, "PassLink", kPassLinkFields, PassLink{}); }

core::Result<std::optional<PassLink>> read_optional_pass_link(Reader& r) {
  auto null = r.read_null();
  if (!null) return core::fail(null.error());
  if (*null) return std::optional<PassLink>();
  auto link = read_pass_link_map(r);
  if (!link) return core::fail(link.error());
  return std::optional<PassLink>(std::move(*link));
}

core::Result<Entry> read_entry_map(Reader& r) { return read_struct(r, "Entry", kEntryFields, Entry{}); }

core::Result<Entry> read_entry_map(std::string_view text) {
  return read_whole(text, [](Reader& r) { return read_entry_map(r); });
}

}  // namespace records
