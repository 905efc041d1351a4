// Shared reading and writing of saved records: one ordered field list per record drives both the
// struct reader (object and array forms, key classes, duplicate and missing keys) and the writer;
// colours, lists and unit enumerations.
//
// A new record (tracking, logging, modem, workshop …) is a plain struct and one field list:
//
//   constexpr std::array<FieldRule<Pass>, 4> kPassFields{{
//       field<&Pass::norad>("norad", KeyClass::Required),   // by type: read_into / write_value
//       field<&Pass::name>("name", KeyClass::Defaulted),
//       field<&Pass::link, read_link, write_link>("link", KeyClass::Defaulted),  // nested, enums
//       list_field<&Pass::images, read_image, write_image>("images", KeyClass::Defaulted),
//   }};
//   core::Result<Pass> read_pass(Reader& r) { return read_struct(r, "Pass", kPassFields, Pass{}); }
//   void write_pass(const Pass& p, Writer& w) { write_struct(w, p, kPassFields); }
//
// The list order is the JSON order (and the array form's element order); memory-only members stay
// out of it. A rule can also be written out by hand ({key, class, read, write}) where a field has
// its own form (a float with another fallback, null for a special value). The golden files in
// tests/fixtures/records pin the bytes of the landed records.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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
  void (*write)(Writer&, const R&) = nullptr;  // needed by write_struct
};

// Reads one record at the reader's position, in object or array form, starting from `record`
// (the default record, or the defaults of the defaulted fields). `name` is the record's name as
// error texts give it after "struct ".
template <class R, std::size_t N>
core::Result<R> read_struct(Reader& r, std::string_view name, const std::array<FieldRule<R>, N>& fields, R record) {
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

// Writes a float for a record that must stay readable: a value that is not finite becomes
// `fallback`.
inline double finite_or(double value, double fallback) { return std::isfinite(value) ? value : fallback; }
inline float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// ---- Field lists -------------------------------------------------------------------------------

// Field writers: each writes the value by the field's type.
inline void write_value(Writer& w, const std::string& v) { w.string(v); }
inline void write_value(Writer& w, bool v) { w.boolean(v); }
inline void write_value(Writer& w, std::uint32_t v) { w.unsigned_int(v); }
inline void write_value(Writer& w, std::uint64_t v) { w.unsigned_int(v); }
inline void write_value(Writer& w, const Color& v) { write_color(w, v); }
inline void write_value(Writer& w, const std::vector<Color>& v) { write_color_list(w, v); }
template <class T>
void write_value(Writer& w, const std::optional<T>& v) {  // none: null
  if (v)
    write_value(w, *v);
  else
    w.null();
}

inline core::Status read_into(Reader& r, std::vector<Color>& out) {
  auto list = read_color_list(r);
  if (!list) return core::fail(list.error());
  out = std::move(*list);
  return {};
}

template <class M>
struct member_pointer;
template <class T, class R>
struct member_pointer<T R::*> {
  using record = R;
  using type = T;
};
template <auto Member>
using record_of = typename member_pointer<decltype(Member)>::record;
template <auto Member>
using type_of = typename member_pointer<decltype(Member)>::type;

// Writers are called as f(w, value) or, for the record writers, f(value, w).
template <auto Write, class T>
void write_with(Writer& w, const T& value) {
  if constexpr (std::is_invocable_v<decltype(Write), Writer&, const T&>)
    Write(w, value);
  else
    Write(value, w);
}

// A member read by read_into and written by write_value. A float that is not finite is written as
// the default record's value, so the file stays readable.
template <auto Member>
constexpr FieldRule<record_of<Member>> field(std::string_view key, KeyClass key_class) {
  using R = record_of<Member>;
  using T = type_of<Member>;
  return {key, key_class, [](Reader& r, R& record) { return read_into(r, record.*Member); },
          [](Writer& w, const R& record) {
            if constexpr (std::is_floating_point_v<T>) {
              static const R defaults{};
              if constexpr (std::is_same_v<T, float>)
                w.f32(finite_or(record.*Member, defaults.*Member));
              else
                w.f64(finite_or(record.*Member, defaults.*Member));
            } else {
              write_value(w, record.*Member);
            }
          }};
}

// A member read by `Read` (Reader& → Result<T>) and written by `Write`: nested records, enums.
template <auto Member, auto Read, auto Write>
constexpr FieldRule<record_of<Member>> field(std::string_view key, KeyClass key_class) {
  using R = record_of<Member>;
  return {key, key_class,
          [](Reader& r, R& record) -> core::Status {
            auto value = Read(r);
            if (!value) return core::fail(value.error());
            record.*Member = std::move(*value);
            return {};
          },
          [](Writer& w, const R& record) { write_with<Write>(w, record.*Member); }};
}

// A list member: a JSON array, each element read by `ReadElement` and written by `WriteElement`.
template <auto Member, auto ReadElement, auto WriteElement>
constexpr FieldRule<record_of<Member>> list_field(std::string_view key, KeyClass key_class) {
  using R = record_of<Member>;
  using T = typename type_of<Member>::value_type;
  return {key, key_class,
          [](Reader& r, R& record) -> core::Status {
            auto list = read_list<T>(r, ReadElement);
            if (!list) return core::fail(list.error());
            record.*Member = std::move(*list);
            return {};
          },
          [](Writer& w, const R& record) {
            w.begin_array();
            for (const T& item : record.*Member) write_with<WriteElement>(w, item);
            w.end_array();
          }};
}

// null: none; otherwise the value `Read` gives (Reader& → Result<T>).
template <auto Read>
auto read_or_null(Reader& r)
    -> core::Result<std::optional<typename std::invoke_result_t<decltype(Read), Reader&>::value_type>> {
  using T = typename std::invoke_result_t<decltype(Read), Reader&>::value_type;
  auto null = r.read_null();
  if (!null) return core::fail(null.error());
  if (*null) return std::optional<T>();
  auto value = Read(r);
  if (!value) return core::fail(value.error());
  return std::optional<T>(std::move(*value));
}

// none: null; otherwise the value written by `Write`.
template <auto Write, class T>
void write_or_null(Writer& w, const std::optional<T>& value) {
  if (value)
    write_with<Write>(w, *value);
  else
    w.null();
}

// Writes the record as an object, the fields in list order.
template <class R, std::size_t N>
void write_struct(Writer& w, const R& record, const std::array<FieldRule<R>, N>& fields) {
  w.begin_object();
  for (const FieldRule<R>& f : fields) {
    w.key(f.key);
    f.write(w, record);
  }
  w.end_object();
}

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

}  // namespace records
