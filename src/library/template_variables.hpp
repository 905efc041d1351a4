// The variables of template texts ("{CALL} de {MYCALL}"), replaced by the current correspondent's
// values each time a text is rendered or measured.
#pragma once

#include <string>
#include <string_view>

#include "core/time.hpp"
#include "records/contact.hpp"

namespace sstv_composer {

// Replaces, in this order and each on the previous result, {MYCALL} {LOCATOR} {CALL} {RST} {NAME}
// {SAT} {ORBIT} {ELEV} by the contact's texts, then {UTC} by "%Y-%m-%d %H:%M UTC". Exact,
// case-sensitive, non-overlapping; an inserted value is not scanned again by its own replacement.
// The first form reads the clock once per call.
std::string substitute_variables(const records::Contact& contact, std::string_view text);
std::string substitute_variables(const records::Contact& contact, std::string_view text, core::TimePoint utc_now);

}  // namespace sstv_composer
