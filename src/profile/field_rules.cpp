/*
 * Converts a JSON number, held as unsigned, negative or floating, to float or double, and names
 * the log targets in the error for an unknown one. Numbers too large for a float become infinities
 * here instead of errors.
 */
#include "profile/field_rules.hpp"

#include <cmath>

#include "profile/station.hpp"

namespace station::detail {

std::string unknown_variant(std::string_view name) {
  return core::json::unknown_variant(name, std::span<const std::string_view>(kLogTargetNames));
}

float f32_from(const Number& n) {
  switch (n.kind) {
    case NumberClass::Unsigned: return static_cast<float>(n.u);
    case NumberClass::Negative: return static_cast<float>(n.i);
    case NumberClass::Float: break;
  }
  const double d = n.f;
  // Half a unit in the last place above the largest float: from there on the value rounds to infinity.
  const double limit = static_cast<double>(std::numeric_limits<float>::max()) + std::ldexp(1.0, 103);
  const float inf = std::numeric_limits<float>::infinity();
  if (std::fabs(d) >= limit) return d > 0 ? inf : -inf;
  // The largest float is 2^128 - 2^104 and limit is 2^128 - 2^103. Values between them round to
  // the largest float, chosen by hand because the language does not define a cast from beyond the
  // float range.
  if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
    return d > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
  return static_cast<float>(d);
}

double f64_from(const Number& n) {
  switch (n.kind) {
    case NumberClass::Unsigned: return static_cast<double>(n.u);
    case NumberClass::Negative: return static_cast<double>(n.i);
    case NumberClass::Float: return n.f;
  }
  return 0.0;
}

}  // namespace station::detail
