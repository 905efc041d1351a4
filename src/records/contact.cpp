/*
 * Reads and writes correspondents and their store as JSON, using one field table per record type
 * for both directions. The store's table calls the contact functions for its nested values, so a
 * change to the contact's keys also changes the store's file. The text overloads wrap the Reader
 * and Writer forms for whole documents.
 */
#include "records/contact.hpp"

namespace records {

namespace {

using K = KeyClass;

// A member of Contact takes part in the JSON only when it is listed here; the last three texts of
// the struct are left out on purpose of the memory-only rule.
constexpr std::array<FieldRule<Contact>, 8> kContactFields{{
    field<&Contact::qth>("qth", K::Defaulted),
    field<&Contact::callsign>("callsign", K::Defaulted),
    field<&Contact::locator>("locator", K::Defaulted),
    field<&Contact::other>("other", K::Defaulted),
    field<&Contact::report>("report", K::Defaulted),
    field<&Contact::name>("name", K::Defaulted),
    field<&Contact::dx_locator>("dx_locator", K::Defaulted),
    field<&Contact::country>("country", K::Defaulted),
}};

// Both entries hold nested records, so they give their own read and write functions. A failed read
// returns the inner error before the store's member is touched.
constexpr std::array<FieldRule<ContactStore>, 2> kStoreFields{{
    {"current", K::Required,
     [](Reader& r, ContactStore& s) -> core::Status {
       auto c = read_contact_map(r);
       if (!c) return core::fail(c.error());
       s.current = std::move(*c);
       return {};
     },
     [](Writer& w, const ContactStore& s) { write_contact_json(s.current, w); }},
    {"recent", K::Defaulted,
     [](Reader& r, ContactStore& s) -> core::Status {
       auto list = read_contact_list(r);
       if (!list) return core::fail(list.error());
       s.recent = std::move(*list);
       return {};
     },
     [](Writer& w, const ContactStore& s) {
       // With no recent contacts the loop writes nothing and the result is an empty array.
       w.begin_array();
       for (const auto& c : s.recent) write_contact_json(c, w);
       w.end_array();
     }},
}};

}  // namespace

void write_contact_json(const Contact& c, Writer& w) { write_struct(w, c, kContactFields); }

void write_contact_store(const ContactStore& s, Writer& w) { write_struct(w, s, kStoreFields); }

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

// Includes the three memory-only texts. A contact with sat set therefore differs from the same
// contact written and read back, where sat is empty.
bool contact_equals(const Contact& a, const Contact& b) {
  return a.qth == b.qth && a.callsign == b.callsign && a.locator == b.locator && a.other == b.other &&
         a.report == b.report && a.name == b.name && a.dx_locator == b.dx_locator && a.country == b.country &&
         a.sat == b.sat && a.orbit == b.orbit && a.elev == b.elev;
}

}  // namespace records
