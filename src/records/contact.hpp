// Correspondent records: `Contact` and the correspondents' file content `ContactStore`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/record_json.hpp"

namespace records {

struct Contact {
  // The JSON form, in this order.
  std::string qth;
  std::string callsign;
  std::string locator;
  std::string other;
  std::string report;
  std::string name;
  std::string dx_locator;
  std::string country;
  // Memory only (the pass texts of the template variables): never written, empty after a read.
  std::string sat;
  std::string orbit;
  std::string elev;
};

struct ContactStore {
  Contact current;
  std::vector<Contact> recent;
};

void write_contact_json(const Contact& contact, Writer& w);
void write_contact_store(const ContactStore& store, Writer& w);
std::string write_contact_store_json(const ContactStore& store);  // pretty text

core::Result<ContactStore> read_contact_store_map(Reader& r);
core::Result<ContactStore> read_contact_store_map(std::string_view text);
core::Result<Contact> read_contact_map(Reader& r);
core::Result<std::vector<Contact>> read_contact_list(Reader& r);

Contact clone_contact(const Contact& contact);
// All eleven texts equal byte for byte.
bool contact_equals(const Contact& a, const Contact& b);

}  // namespace records
