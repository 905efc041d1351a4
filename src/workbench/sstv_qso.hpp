// The QSO under way as the window changes it: the callsigns heard by FSK-ID, callbook answers, the
// pass context, and the QSO panel that edits the correspondent. The context and its store are in
// qso_context.hpp; results go to the library's status line, and a change of the variables makes the
// composer render again.
//
//   sstv_qso::read_contacts(qso, library);                    // start-up
//   sstv_qso::on_fsk_id(qso, library, composer, "F4XYZ");    // a heard call becomes the correspondent
//   sstv_qso::apply_callbook_result(qso, library, composer, "F4XYZ", answer, /*overwrite=*/false);
//   sstv_qso::commit_contact_edit(qso, library, composer);   // the panel, once per frame; saves what changed
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "composer/sstv_composer.hpp"
#include "core/callsign.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "library/contacts_file.hpp"
#include "library/library.hpp"
#include "library/library_state.hpp"
#include "records/contact.hpp"
#include "records/entry.hpp"
#include "workbench/qso_context.hpp"

namespace sstv_qso {

// Forces the picture to send and the editor to render again with the new variables, drops the
// "overlay-" previews, then writes the file; a failure goes to `status`.
void save_contacts(QsoContext& qso, sstv_library::LibraryState& library, sstv_composer::ComposerState& composer);

// {SAT}, {ORBIT} and {ELEV} of the current correspondent from the composer's chosen picture or the
// pass context (sstv_library::refresh_pass_variables); the picture to send renders again when they changed.
void refresh_pass_variables(QsoContext& qso, const sstv_library::Library& library,
                            sstv_composer::ComposerState& composer);

// A callsign decoded by FSK-ID. The station's own call and a text that is not a callsign change
// nothing; a new call takes the remembered fields of that correspondent (report "595" when none)
// and asks for an automatic lookup while no name is known. Reports "FSK-ID reçu : …" in `status`.
void on_fsk_id(QsoContext& qso, sstv_library::LibraryState& library, sstv_composer::ComposerState& composer,
               std::string_view call);

// Folds a callbook answer about `call` into the current correspondent: dropped silently when the
// correspondent has changed since; an empty field always takes the answer's value, a filled one
// only with `overwrite` and a value that is not blank.
void apply_callbook_result(QsoContext& qso, sstv_library::LibraryState& library, sstv_composer::ComposerState& composer,
                           std::string_view call, const core::Result<callsign::CallbookResult>& answer, bool overwrite);

// The pass whose values fill {SAT}, {ORBIT} and {ELEV}; the variables are refreshed only when it
// changed.
void set_pass_context(QsoContext& qso, const sstv_library::Library& library, sstv_composer::ComposerState& composer,
                      const std::optional<records::PassLink>& pass);

// ---- The QSO panel --------------------------------------------------------------------------------

// The panel in its frame, every frame; "correspondants.json" is saved in the frame in which the
// current correspondent changed.
void commit_contact_edit(QsoContext& qso, sstv_library::LibraryState& library, sstv_composer::ComposerState& composer);
// Its three lines: call, name and report; QTH, locator and country; the actions.
void contact_panel(QsoContext& qso, sstv_library::LibraryState& library, sstv_composer::ComposerState& composer);
void contact_row_call(records::Contact& contact);
void contact_row_place(records::Contact& contact);
void contact_actions(QsoContext& qso, sstv_library::LibraryState& library, sstv_composer::ComposerState& composer);
// The entries of the recall list; a click sets `chosen` to that entry's index.
void recent_contacts_list(const std::vector<records::Contact>& list, std::optional<std::size_t>& chosen);

}  // namespace sstv_qso
