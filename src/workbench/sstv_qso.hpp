// The correspondents of the QSO under way: the current one and the remembered ones (both kept in
// the picture library), the callsigns heard by FSK-ID, callbook answers, the pass context, and the
// QSO panel that edits them. The file "correspondants.json" is written by contacts_file.hpp.
//
//   sstv_qso::on_fsk_id(library, "F4XYZ");         // a heard call becomes the correspondent
//   sstv_qso::apply_callbook_result(library, "F4XYZ", answer, /*overwrite=*/false);
//   sstv_qso::commit_contact_edit(library);        // the panel, once per frame; saves what changed
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "library/contacts_file.hpp"
#include "library/library.hpp"
#include "core/callsign.hpp"
#include "records/contact.hpp"
#include "records/entry.hpp"

namespace sstv_qso {

inline constexpr std::string_view kNewReport = "595";
inline constexpr std::string_view kEmptyCall = "Saisir l’indicatif du correspondant.";

// `other` trimmed and upper-cased, then the current correspondent first in the remembered list
// (no other entry with that call in any letter case, at most 100) and the file written. An empty
// call returns kEmptyCall and changes nothing else.
core::Status set_correspondent_call(sstv_library::Library& library);

// A callsign decoded by FSK-ID. The station's own call and a text that is not a callsign change
// nothing; a new call takes the remembered fields of that correspondent (report "595" when none)
// and asks for an automatic lookup while no name is known. Reports "FSK-ID reçu : …" in `status`.
void on_fsk_id(sstv_library::Library& library, std::string_view call);

// Folds a callbook answer about `call` into the current correspondent: dropped silently when the
// correspondent has changed since; an empty field always takes the answer's value, a filled one
// only with `overwrite` and a value that is not blank.
void apply_callbook_result(sstv_library::Library& library, std::string_view call,
                           const core::Result<callsign::CallbookResult>& answer, bool overwrite);

// The pass whose values fill {SAT}, {ORBIT} and {ELEV}; the variables are refreshed only when it
// changed.
void set_pass_context(sstv_library::Library& library, const std::optional<records::PassLink>& pass);

std::vector<records::Contact> clone_recent_contacts(const std::vector<records::Contact>& list);

// ---- The QSO panel --------------------------------------------------------------------------------

// The panel in its frame, every frame; "correspondants.json" is saved in the frame in which the
// current correspondent changed.
void commit_contact_edit(sstv_library::Library& library);
// Its three lines: call, name and report; QTH, locator and country; the actions.
void contact_panel(sstv_library::Library& library);
void contact_row_call(records::Contact& contact);
void contact_row_place(records::Contact& contact);
void contact_actions(sstv_library::Library& library);
// The entries of the recall list; a click sets `chosen` to that entry's index.
void recent_contacts_list(const std::vector<records::Contact>& list, std::optional<std::size_t>& chosen);

// "Image reçue le {} UTC{}" for the reception, with " sur {:.3} MHz" when its frequency is known.
std::string reception_text(const sstv_library::LastReception& reception);

}  // namespace sstv_qso
