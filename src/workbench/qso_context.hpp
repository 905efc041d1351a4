// The QSO under way without its panel: the current correspondent and the remembered ones, the
// pending callbook lookup, the pass context and the last reception, and the store of the
// correspondents, "correspondants.json" under the library's data folder (contacts_file.hpp).
//
//   sstv_qso::read_contacts(qso, library);                 // start-up; a failure goes to library.status
//   if (auto s = sstv_qso::set_correspondent_call(qso, library); !s) …  // remembered and written
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "library/gallery_storage.hpp"
#include "library/library.hpp"
#include "records/contact.hpp"
#include "records/entry.hpp"

namespace sstv_qso {

// A received picture with the callsign it came from, as the QSO panel and the QSO log read it.
struct LastReception {
  std::string callsign;
  core::TimePoint time{};                  // UTC
  std::optional<std::uint64_t> frequency;  // Hz
};

struct QsoContext {
  // Correspondents ("correspondants.json"): the current one is the source of the template variables.
  records::Contact current_contact = [] {
    records::Contact c;
    c.report = "595";
    return c;
  }();
  std::vector<records::Contact> recent_contacts;  // newest first, at most 100
  std::optional<std::string> pending_lookup;      // callsign waiting for a callbook lookup
  bool pending_lookup_auto = false;
  std::optional<records::PassLink> pass_context;
  std::optional<LastReception> last_reception;  // absent at start-up, cleared by "Nouveau QSO"
  std::string report_note;                      // why the correspondent's report was last proposed
  // Raised by the QSO panel, cleared by the shell when it opens the QSO log or the log settings.
  bool qso_log_requested = false;
  bool log_settings_requested = false;
};

// Start-up: "correspondants.json" of the library's data folder into `qso`; a failure to read it is
// told in the library's `status` and leaves the defaults.
void read_contacts(QsoContext& qso, sstv_library::Library& library);

// Creates the data folder when needed and writes the store (the memory-only pass texts are not
// stored). The first failing step's text, without prefix; the previous file is then intact.
core::Status write_contacts_file(const QsoContext& qso, const sstv_library::Library& library);
core::Status write_contacts_file(const QsoContext& qso, const sstv_library::Library& library,
                                 const sstv_library::SafeWriteSteps& steps);

inline constexpr std::string_view kNewReport = "595";
inline constexpr std::string_view kEmptyCall = "Saisir l’indicatif du correspondant.";

// `other` trimmed and upper-cased, then the current correspondent first in the remembered list
// (no other entry with that call in any letter case, at most 100) and the file written. An empty
// call returns kEmptyCall and changes nothing else.
core::Status set_correspondent_call(QsoContext& qso, const sstv_library::Library& library);

std::vector<records::Contact> clone_recent_contacts(const std::vector<records::Contact>& list);

// "Image reçue le {} UTC{}" for the reception, with " sur {:.3} MHz" when its frequency is known.
std::string reception_text(const LastReception& reception);

}  // namespace sstv_qso
