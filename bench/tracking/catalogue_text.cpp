/*
 * Builds a JSON array of numbered records from one format string, then fills each record's last
 * string with 'x' up to a computed byte budget, so the total length does not depend on how many
 * digits the values take.
 */
#include "catalogue_text.hpp"

#include <fmt/format.h>

namespace bench_tracking {

std::string catalogue_text() {
  std::string text = "[\n";
  for (int i = 0; i < 1000; ++i) {
    const bool deep = i % 10 == 0;
    std::string r = fmt::format(
        "  {{\n    \"OBJECT_NAME\": \"SAT {}\",\n    \"OBJECT_ID\": \"2024-{:03}A\",\n"
        "    \"EPOCH\": \"2024-05-02T11:52:57.123456\",\n    \"MEAN_MOTION\": {},\n    \"ECCENTRICITY\": {},\n"
        "    \"INCLINATION\": {},\n    \"RA_OF_ASC_NODE\": {},\n    \"ARG_OF_PERICENTER\": 270.0229,\n"
        "    \"MEAN_ANOMALY\": {},\n    \"EPHEMERIS_TYPE\": 0,\n    \"CLASSIFICATION_TYPE\": \"U\",\n"
        "    \"NORAD_CAT_ID\": {},\n    \"ELEMENT_SET_NO\": 999,\n    \"REV_AT_EPOCH\": 45185,\n"
        "    \"BSTAR\": 0.00030538,\n    \"MEAN_MOTION_DOT\": 0.00016717,\n    \"MEAN_MOTION_DDOT\": 0,\n"
        "    \"COMMENT\": \"",
        i, i % 1000, deep ? 2.00813614 : 14.0 + (i % 17) * 0.1, deep ? 0.7069051 : 0.0001 * (i % 50),
        deep ? 64.5968 : 40.0 + i % 60, (i * 37) % 360, (i * 53) % 360, 40000 + i);
    const std::string tail = i == 999 ? "\"\n  }\n]" : "\"\n  },\n";
    // The opening bracket and newline take 2 bytes, leaving 1,999,998: 1999 for each record, and
    // the remainder of 998 goes to the last one, which gets 2997.
    const std::size_t budget = (2'000'000 - 2) / 1000 + (i == 999 ? (2'000'000 - 2) % 1000 : 0);
    r.append(budget - r.size() - tail.size(), 'x');
    text += r + tail;
  }
  return text;
}

}  // namespace bench_tracking
