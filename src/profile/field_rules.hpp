// Conversions of JSON numbers into the profile's field types, and the error texts that name
// what was found and what was expected. Shared by the text and the value-tree readers.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json_text.hpp"
#include "core/result.hpp"

namespace station::detail {

// A JSON number in one of its three forms, and the namers of what was found, from the JSON reader.
using Number = core::json::Number;
using NumberClass = core::json::NumberClass;
inline std::string found_number(const Number& n) { return n.found(); }
using core::json::duplicate_field;
using core::json::found_string;
using core::json::invalid_length;
using core::json::invalid_type;
using core::json::invalid_value;

// "unknown variant `{}`, expected one of `Adif`, `Hrd`, …".
std::string unknown_variant(std::string_view name);

template <class T>
constexpr std::string_view type_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<T, float>)
    return "f32";
  else if constexpr (std::is_same_v<T, double>)
    return "f64";
}

// An integer field: fractions and exponents are the wrong kind, out-of-range integers the wrong value.
template <class T>
core::Result<T> integer_from(const Number& n) {
  using L = std::numeric_limits<T>;
  switch (n.kind) {
    case NumberClass::Float: return core::fail(invalid_type(found_number(n), type_name<T>()));
    case NumberClass::Unsigned:
      if (n.u > static_cast<std::uint64_t>(L::max())) return core::fail(invalid_value(found_number(n), type_name<T>()));
      return static_cast<T>(n.u);
    case NumberClass::Negative:
      if constexpr (std::is_unsigned_v<T>) {
        return core::fail(invalid_value(found_number(n), type_name<T>()));
      } else {
        if (n.i < static_cast<std::int64_t>(L::min()))
          return core::fail(invalid_value(found_number(n), type_name<T>()));
        return static_cast<T>(n.i);
      }
  }
  return core::fail(invalid_type(found_number(n), type_name<T>()));
}

// Any number: integers straight to the nearest value; a double rounded to single precision,
// beyond the single-precision range an infinity of its sign.
float f32_from(const Number& n);
double f64_from(const Number& n);

}  // namespace station::detail
