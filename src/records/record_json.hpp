// Shared reading and writing of saved records: the struct reader (object and array forms, key
// classes, duplicate and missing keys), colours, lists and unit enumerations.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_text.hpp"
#include "core/result.hpp"

namespace records {

using core::json::Reader;
using core::json::Writer;

// Colour of the composer records: red, green, blue.
using Color = std::array<std::uint8_t, 3>;

// How a missing key (object form) or a missing element (array form) is taken.
enum class KeyClass {
  Required,   // missing key or element: the read fails
  Defaulted,  // missing key or element: the field keeps the default record's value
  Optional,   // missing key: none (the default); missing element: the read fails
};

template <class R>
struct FieldRule {
  std::string_view key;
  KeyClass key_class;
  core::Status (*read)(Reader&, R&);
};

// Reads one record at the reader's position, in object or array form, starting from `record`
// (the default record, or the defaults of the defaulted fields). `name` is the record's name as
// error texts give it after "struct ".
template <class R, std::size_t N>
core::Result<R> read_struct(Reader& r, std::string_view name, const std::array<FieldRule<R>, N>& fields,
                            R record) {
  auto form = r.open_record("struct " + std::string(name));
  if (!form) return core::fail(form.error());
  if (*form == core::json::Form::Object) {
    std::array<bool, N> seen{};
    core::json::Members members;
    while (true) {
      auto key = r.next_key(members);
      if (!key) return core::fail(key.error());
      if (!*key) break;
      std::size_t index = 0;
      while (index < N && fields[index].key != **key) ++index;
      if (index < N && seen[index]) return core::fail(r.here(core::json::duplicate_field(fields[index].key)));
      if (auto c = r.colon(); !c) return core::fail(c.error());
      if (index == N) {
        if (auto s = r.skip_value(); !s) return core::fail(s.error());
        continue;
      }
      if (auto s = fields[index].read(r, record); !s) return core::fail(s.error());
      seen[index] = true;
    }
    if (auto c = r.close_object(); !c) return core::fail(c.error());
    for (std::size_t i = 0; i < N; ++i)
      if (!seen[i] && fields[i].key_class == KeyClass::Required)
        return core::fail(r.here(core::json::missing_field(fields[i].key)));
    return record;
  }
  core::json::Elements elements;
  bool ended = false;
  for (std::size_t i = 0; i < N; ++i) {
    if (!ended) {
      auto more = r.next_element(elements);
      if (!more) return core::fail(more.error());
      ended = !*more;
    }
    if (ended) {
      if (fields[i].key_class == KeyClass::Defaulted) continue;
      if (auto c = r.close_array(); !c) return core::fail(c.error());
      return core::fail(r.here(core::json::invalid_length(i, core::json::struct_with(name, N))));
    }
    if (auto s = fields[i].read(r, record); !s) return core::fail(s.error());
  }
  if (auto c = r.close_array(); !c) return core::fail(c.error());
  return record;
}

// Reads a whole text holding one record: the record, then nothing but whitespace.
template <class F>
auto read_whole(std::string_view text, F read) -> decltype(read(std::declval<Reader&>())) {
  Reader r(text);
  auto record = read(r);
  if (!record) return record;
  if (auto s = r.finish(); !s) return core::fail(s.error());
  return record;
}

// Field readers: each reads the value by the field's type into `out`.
core::Status read_into(Reader& r, std::string& out);
core::Status read_into(Reader& r, bool& out);
core::Status read_into(Reader& r, std::uint32_t& out);
core::Status read_into(Reader& r, std::uint64_t& out);
core::Status read_into(Reader& r, float& out);
core::Status read_into(Reader& r, double& out);
core::Status read_into(Reader& r, std::optional<std::string>& out);    // null: none
core::Status read_into(Reader& r, std::optional<std::uint64_t>& out);  // null: none
core::Status read_into(Reader& r, std::array<std::uint8_t, 3>& out);   // a colour

// A colour: an array of exactly three integers 0..255.
core::Result<Color> read_color(Reader& r);
void write_color(Writer& w, const Color& color);

// A list: a JSON array whose elements are read in order by `read_element`; the first failing
// element ends the read.
template <class T, class F>
core::Result<std::vector<T>> read_list(Reader& r, F read_element) {
  if (auto s = r.open_array(core::json::kExpectSequence); !s) return core::fail(s.error());
  std::vector<T> out;
  core::json::Elements elements;
  while (true) {
    auto more = r.next_element(elements);
    if (!more) return core::fail(more.error());
    if (!*more) break;
    auto item = read_element(r);
    if (!item) return core::fail(item.error());
    out.push_back(std::move(*item));
  }
  if (auto c = r.close_array(); !c) return core::fail(c.error());
  return out;
}

core::Result<std::vector<Color>> read_color_list(Reader& r);
void write_color_list(Writer& w, const std::vector<Color>& colors);

// A unit enumeration: a string holding a variant name, or {"Name": null}.
template <class E, std::size_t N>
core::Result<E> read_enum(Reader& r, const std::array<std::string_view, N>& names) {
  auto index = r.read_variant(std::span<const std::string_view>(names));
  if (!index) return core::fail(index.error());
  return static_cast<E>(*index);
}

// Only the string form: any other value fails with "expected value".
template <class E, std::size_t N>
core::Result<E> read_enum_string(Reader& r, const std::array<std::string_view, N>& names) {
  if (r.peek() != '"') return core::fail(r.peeked(core::json::kExpectedValue));
  return read_enum<E>(r, names);
}

// Only the object form {"Name": null}: any other value fails with "expected value" (at the end of
// the text: "EOF while parsing a value").
template <class E, std::size_t N>
core::Result<E> read_enum_object(Reader& r, const std::array<std::string_view, N>& names) {
  if (const int c = r.peek(); c != '{')
    return core::fail(r.peeked(c == -1 ? core::json::kEofValue : core::json::kExpectedValue));
  return read_enum<E>(r, names);
}

template <class E, std::size_t N>
std::optional<E> enum_from_name(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

// Writes a float for a record that must stay readable: a value that is not finite becomes
// `fallback`.
inline double finite_or(double value, double fallback) { return std::isfinite(value) ? value : fallback; }
inline float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace records
