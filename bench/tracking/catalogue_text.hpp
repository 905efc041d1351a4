// The largest catalogue the reader takes: 1000 OMM records in a JSON text of 2,000,000 bytes.
#pragma once

#include <string>

namespace bench_tracking {

// 1000 OMM records with their own NORAD numbers (40000 to 40999), one in ten a Molniya orbit (deep
// space), each record padded with an unknown key so that the text is exactly 2,000,000 bytes.
std::string catalogue_text();

}  // namespace bench_tracking
