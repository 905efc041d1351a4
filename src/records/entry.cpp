/*
 * Reads and writes the gallery entry and its optional pass link as JSON. Each type has one table
 * that drives both directions, and the entry's table reaches the link's functions through its pass
 * key. The string overloads handle a complete text, while the Reader and Writer forms work inside
 * a larger document.
 */
#include "records/entry.hpp"

namespace records {

namespace {

using K = KeyClass;

constexpr std::array<FieldRule<PassLink>, 6> kPassLinkFields{{
    field<&PassLink::satellite>("satellite", K::Defaulted),
    field<&PassLink::norad>("norad", K::Defaulted),
    field<&PassLink::orbit>("orbit", K::Defaulted),
    field<&PassLink::elevation_start>("elevation_start", K::Defaulted),
    field<&PassLink::elevation_end>("elevation_end", K::Defaulted),
    field<&PassLink::recording>("recording", K::Defaulted),
}};

// All keys are Required except pass, the one optional member. Its reader accepts null as no link,
// and its writer is wrapped so that an empty optional has a form too.
constexpr std::array<FieldRule<Entry>, 11> kEntryFields{{
    field<&Entry::id>("id", K::Required),
    field<&Entry::title>("title", K::Required),
    field<&Entry::date>("date", K::Required),
    field<&Entry::mode>("mode", K::Required),
    field<&Entry::width>("width", K::Required),
    field<&Entry::height>("height", K::Required),
    field<&Entry::lines>("lines", K::Required),
    field<&Entry::complete>("complete", K::Required),
    field<&Entry::favorite>("favorite", K::Required),
    field<&Entry::note>("note", K::Required),
    field<&Entry::pass, read_optional_pass_link, write_or_null<write_pass_link_json, PassLink>>("pass", K::Defaulted),
}};

}  // namespace

void write_pass_link_json(const PassLink& link, Writer& w) { write_struct(w, link, kPassLinkFields); }

void write_entry(const Entry& e, Writer& w) { write_struct(w, e, kEntryFields); }

// Only the layout is chosen here; the keys and their order come from write_entry.
std::string write_entry_json(const Entry& entry) {
  Writer w(core::json::Style::Pretty);
  write_entry(entry, w);
  return w.take();
}

core::Result<PassLink> read_pass_link_map(Reader& r) { return read_struct(r, "PassLink", kPassLinkFields, PassLink{}); }

core::Result<std::optional<PassLink>> read_optional_pass_link(Reader& r) { return read_or_null<read_pass_link_map>(r); }

core::Result<Entry> read_entry_map(Reader& r) { return read_struct(r, "Entry", kEntryFields, Entry{}); }

// The lambda selects the Reader overload, which shares this function's name.
core::Result<Entry> read_entry_map(std::string_view text) {
  return read_whole(text, [](Reader& r) { return read_entry_map(r); });
}

}  // namespace records
