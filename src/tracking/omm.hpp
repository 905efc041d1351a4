// OMM element records in JSON, as the element service publishes them: a JSON array of records or
// one record. Numbers may be JSON numbers or strings holding them; OBJECT_NAME and OBJECT_ID may
// be absent or null; unknown keys are skipped; a key given twice, a missing key or anything after
// the value is an error, in the strict JSON reader's words and positions.
#pragma once

#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "tracking/elements.hpp"

namespace omm {

core::Result<std::vector<elements::OrbitalElements>> read(std::string_view text);

}  // namespace omm
