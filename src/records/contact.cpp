#include "records/contact.hpp"

namespace records {

namespace {

using K = KeyClass;

constexpr std::array<FieldRule<Contact>, 8> kContactFields{{
    {"qth", K::Defaulted, [](Reader& r, Contact& c) { return read_into(r, c.qth); }},
    {"callsign", K::Defaulted, [](Reader& r, Contact& c) { return read_into(r, c.callsign); }},
    {"locator", K::Defaulted, [](Reader& r, Contact& c) { return read_into(r, c.locator); }},
    {"other", K::Defaulted, [](Reader& r, Contact& c) { return read_into(r, c.other); }},
    {"report", K::Defaulted, [](Reader& r, Contact& c) { return read_into(r, c.report); }},
    {"name", K::Defaulted, [](Reader& r, Contact& c) { return read_into(r, c.name); }},
    {"dx_locator", K::Defaulted, [](Reader& r, Contact& c) { return read_into(r, c.dx_locator); }},
    {"country", K::Defaulted, [](Reader& r, Contact& c) { return read_into(r, c.country); }},
}};

constexpr std::array<FieldRule<ContactStore>, 2> kStoreFields{{
    {"current", K::Required,
     [](Reader& r, ContactStore& s) -> core::Status {
       auto c = read_contact_map(r);
       if (!c) return core::fail(c.error());
       s.current = std::move(*c);
       return {};
     }},
    {"recent", K::Defaulted,
     [](Reader& r, ContactStore& s) -> core::Status {
       auto list = read_contact_list(r);
       if (!list) return core::fail(list.error());
       s.recent = std::move(*list);
       return {};
     }},
}};

}  // namespace

void write_contact_json(const Contact& c, Writer& w) {
  w.begin_object();
  w.key("qth");
  w.string(c.qth);
  w.key("callsign");
  w.string(c.callsign);
  w.key("locator");
  w.string(c.locator);
  w.key("other");
  w.string(c.other);
  w.key("report");
  w.string(c.report);
  w.key("name");
  w.string(c.name);
  w.key("dx_locator");
  w.string(c.dx_locator);
  w.key("country");
  w.string(c.country);
  w.end_object();
}

void write_contact_store(const ContactStore& s, Writer& w) {
  w.begin_object();
  w.key("current");
  write_contact_json(s.current, w);
  w.key("recent");
  w.begin_array();
  for (const auto& c : s.recent) write_contact_json(c, w);
  w.end_array();
  w.end_object();
}

std::string write_contact_store_json(const ContactStore& store) {
  Writer w(core::json::Style::Pretty);
  write_contact_store(store, w);
  return w.take();
}

core::Result<Contact> read_contact_map(Reader& r) { return read_struct(r, "Contact", kContactFields, Contact{}); }

core::Result<std::vector<Contact>> read_contact_list(Reader& r) {
  return read_list<Contact>(r, [](Reader& rr) { return read_contact_map(rr); });
}

core::Result<ContactStore> read_contact_store_map(Reader& r) {
  return read_struct(r, "ContactStore", kStoreFields, ContactStore{});
}

core::Result<ContactStore> read_contact_store_map(std::string_view text) {
  return read_whole(text, [](Reader& r) { return read_contact_store_map(r); });
}

Contact clone_contact(const Contact& contact) { return contact; }

bool contact_equals(const Contact& a, const Contact& b) {
  return a.qth == b.qth && a.callsign == b.callsign && a.locator == b.locator && a.other == b.other &&
         a.report == b.report && a.name == b.name && a.dx_locator == b.dx_locator && a.country == b.country &&
         a.sat == b.sat && a.orbit == b.orbit && a.elev == b.elev;
}

}  // namespace records
