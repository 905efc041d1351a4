/*
 * Moves the correspondents between the QSO context and their file, and words the last reception
 * for display. Reading replaces the current and recent contacts only when a store was obtained,
 * and sends any problem to the library's status. Choosing a correspondent normalises the call,
 * updates the recent list in memory, then writes both together.
 */
#include "workbench/qso_context.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/text_case.hpp"
#include "library/contacts_file.hpp"

namespace sstv_qso {

using sstv_library::Library;

void read_contacts(QsoContext& qso, Library& library) {
  auto read = contacts_file::read_contacts(library.data_dir);
  // The problem and the store are looked at separately, so a result holding both reports the one
  // and still loads the other.
  if (read.problem) library.status = std::move(*read.problem);
  if (!read.store) return;
  qso.current_contact = std::move(read.store->current);
  qso.recent_contacts = std::move(read.store->recent);
}

core::Status write_contacts_file(const QsoContext& qso, const Library& library,
                                 const sstv_library::SafeWriteSteps& steps) {
  return contacts_file::write_contacts_file(library.data_dir, {qso.current_contact, qso.recent_contacts}, steps);
}

core::Status write_contacts_file(const QsoContext& qso, const Library& library) {
  return write_contacts_file(qso, library, sstv_library::system_safe_write_steps());
}

core::Status set_correspondent_call(QsoContext& qso, const Library& library) {
  auto& current = qso.current_contact;
  current.other = text_case::to_upper(core::trim(current.other));
  if (current.other.empty()) return core::fail(std::string(kEmptyCall));
  // Old entries for this call go before the new one is inserted; the other order would erase the
  // new one as well.
  std::erase_if(qso.recent_contacts,
                [&](const records::Contact& c) { return core::iequals_ascii(c.other, current.other); });
  qso.recent_contacts.insert(qso.recent_contacts.begin(), records::clone_contact(current));
  if (qso.recent_contacts.size() > contacts_file::kMaxRecentContacts)
    qso.recent_contacts.resize(contacts_file::kMaxRecentContacts);
  // The list is already changed here, so a failed write returns its error while memory keeps the
  // new order.
  return write_contacts_file(qso, library);
}

std::vector<records::Contact> clone_recent_contacts(const std::vector<records::Contact>& list) {
  std::vector<records::Contact> copy;
  copy.reserve(list.size());
  for (const auto& c : list) copy.push_back(records::clone_contact(c));
  return copy;
}

std::string reception_text(const LastReception& reception) {
  const std::string when = core::format_time(core::to_utc(reception.time), "%d/%m/%Y à %H:%M");
  // A frequency of 145,800,000 Hz reads " sur 145.800 MHz".
  const std::string where =
      reception.frequency ? fmt::format(" sur {:.3f} MHz", static_cast<double>(*reception.frequency) / 1e6) : "";
  return fmt::format("Image reçue le {} UTC{}", when, where);
}

}  // namespace sstv_qso
