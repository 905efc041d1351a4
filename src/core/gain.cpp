/*
 * Turns decibels into amplitude factors: 20 dB gives 10.
 */
#include "core/gain.hpp"

#include <algorithm>
#include <cmath>

namespace core {

float gain_from_db(double db) {
  if (!std::isfinite(db)) db = 0.0;
  return static_cast<float>(std::pow(10.0, db / 20.0));
}

float receive_gain_from_db(double db) {
  // Done before the clamp, which would turn +infinity into 40 dB.
  if (!std::isfinite(db)) db = 0.0;
  return gain_from_db(std::clamp(db, 0.0, 40.0));
}

}  // namespace core
