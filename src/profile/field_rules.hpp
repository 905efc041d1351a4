// Conversions of JSON numbers into the profile's field types, and the error texts that name
// what was found and what was expected. Shared by the text and the value-tree readers.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/result.hpp"

namespace station::detail {

// A JSON number in one of its three forms.
struct Number {
  enum class Kind { Unsigned, Negative, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;  // Unsigned
  std::int64_t i = 0;   // Negative
  double f = 0.0;       // Float
};

// Shortest text that reads back to the same double; a whole value keeps ".0".
std::string float_text(double value);
// "integer `5`", "floating point `4532.0`".
std::string found_number(const Number& n);
// "string " and the text between double quotes, quotes, backslashes and controls escaped.
std::string found_string(std::string_view text);

inline std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
inline std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
inline std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}
inline std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }
// "unknown variant `{}`, expected one of `Adif`, `Hrd`, …".
std::string unknown_variant(std::string_view name);

template <class T>
constexpr std::string_view type_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, float>) return "f32";
  else if constexpr (std::is_same_v<T, double>) return "f64";
}

// An integer field: fractions and exponents are the wrong kind, out-of-range integers the wrong value.
template <class T>
core::Result<T> integer_from(const Number& n) {
  using L = std::numeric_limits<T>;
  switch (n.kind) {
    case Number::Kind::Float:
      return core::fail(invalid_type(found_number(n), type_name<T>()));
    case Number::Kind::Unsigned:
      if (n.u > static_cast<std::uint64_t>(L::max())) return core::fail(invalid_value(found_number(n), type_name<T>()));
      return static_cast<T>(n.u);
    case Number::Kind::Negative:
      if constexpr (std::is_unsigned_v<T>) {
        return core::fail(invalid_value(found_number(n), type_name<T>()));
      } else {
        if (n.i < static_cast<std::int64_t>(L::min())) return core::fail(invalid_value(found_number(n), type_name<T>()));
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
