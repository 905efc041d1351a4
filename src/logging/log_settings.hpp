// The import of the log settings from the sibling program's settings document.
#pragma once

#include <cstddef>

#include "core/json_text.hpp"
#include "profile/station.hpp"

namespace logbook {

// Copies what the "logbook" object of the document holds into `settings`, in place: non-blank
// texts (trimmed), hosts with their ports given as strings of 0..65535, and ticks, which are only
// ever added. Returns the number of texts and hosts taken; ports and ticks do not count.
// A document without a "logbook" object changes nothing.
std::size_t import_sibling_log_settings(station::LogSettings& settings, const core::json::Value& document);

}  // namespace logbook
