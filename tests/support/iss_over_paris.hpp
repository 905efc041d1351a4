// An ISS element set that places the station over Paris now: for tests of passes that must run on
// today's clock. Header-only: the tests that use it link the tracking library.
#pragma once

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "core/time.hpp"
#include "support/elements.hpp"
#include "tracking/catalogue.hpp"
#include "tracking/locator_frequency.hpp"
#include "tracking/orbit.hpp"

namespace test_support {

// The ISS set with its epoch at `now` and its node and mean anomaly chosen so that it stays above 15°
// over Paris (JN18DU) from `now` for `seconds`; empty when no choice does.
inline std::string iss_over_paris(core::TimePoint now, int seconds) {
  const auto paris = *tracking::locator_to_lat_lon("JN18DU");
  const std::string lines = iss_catalogue(now);
  const auto second = lines.find("\n2 ") + 1;
  for (int node = 0; node < 360; node += 3) {
    for (int anomaly = 0; anomaly < 360; anomaly += 2) {
      std::string line2 = lines.substr(second, 69);
      line2.replace(17, 8, fmt::format("{:8.4f}", static_cast<double>(node)));
      line2.replace(43, 8, fmt::format("{:8.4f}", static_cast<double>(anomaly)));
      const std::string text = lines.substr(0, second) + with_checksum(line2) + "\n";
      const auto catalogue = tracking::parse_catalogue(text);
      if (!catalogue) return {};
      bool high = true;
      for (int s = 0; s <= seconds && high; s += 15) {
        const auto seen =
            orbit::look_angles(catalogue->front(), now + std::chrono::seconds(s), paris.first, paris.second);
        high = seen && seen->elevation >= 15.0;
      }
      if (high) return text;
    }
  }
  return {};
}

}  // namespace test_support
