// Strict JSON text reader with exact error texts and positions, and the exact JSON writer
// (escapes, shortest round-trip floats, compact and two-space pretty forms).
//
// Reading rules (every stored record and the station profile):
//  - whitespace is exactly space, tab, line feed and carriage return (a byte-order mark is no
//    whitespace and gives "expected value");
//  - the first fault ends the read; every error text is the English message followed by
//    " at line {L} column {C}", L counted from 1 and C the number of bytes read on that line
//    when the fault was found. A fault seen by looking at a byte counts that byte as read
//    ("expected value" for a BOM is at line 1 column 1); a fault about a whole value (wrong type,
//    out of range, duplicate key after its key, missing key after the closing brace, too short
//    an array after its closing bracket) stands right after what was read, except that an array
//    or object of the wrong type stands before its bracket;
//  - numbers are classified as a non-negative integer (0..2^64-1), a negative integer
//    (-2^63..-1) or a float (-0, any fraction or exponent, integers beyond those bounds);
//    a float whose magnitude overflows a double is "number out of range";
//  - arrays and objects opened through this reader's open_* functions take one level of a depth
//    budget (128 by default: the 128th open level fails with "recursion limit exceeded");
//    skip_value() has no depth limit and never recurses.
//
// How a record reader uses it (a struct in object or array form):
//
//   core::json::Reader r(text);
//   auto form = r.open_record("struct Entry");            // '{' or '[' or the invalid-type text
//   if (!form) return core::fail(form.error());
//   if (*form == core::json::Form::Object) {
//     core::json::Members m;
//     while (true) {
//       auto key = r.next_key(m);                          // nullopt at '}'
//       if (!key) return fail(key.error()); if (!*key) break;
//       ... duplicate? return fail(r.here(duplicate_field(**key)));
//       if (auto c = r.colon(); !c) return fail(c.error());
//       ... read the value with read_string / read_u32 / ... or r.skip_value()
//     }
//     if (auto c = r.close_object(); !c) ...;              // consumes '}'
//     ... missing required key? fail(r.here(missing_field("id")))
//   } else {
//     core::json::Elements e;
//     auto more = r.next_element(e);                       // false at ']'
//     ...
//     r.close_array();  // ']' , or "trailing characters" / "trailing comma" for extra elements
//   }
//   r.finish();                                            // whole text: "trailing characters"
//
// Strings returned as std::string_view (keys, read_string_view) stay valid until the next call
// on the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace core::json {

// ---------------------------------------------------------------------------------------------
// Messages. These are the bare texts; the reader adds the position suffix.

inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// What a value found in the text is called in error texts (the first part of invalid_type).
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";
std::string found_bool(bool value);                // "boolean `true`"
std::string found_unsigned(std::uint64_t value);   // "integer `70000`"
std::string found_signed(std::int64_t value);      // "integer `-1`"
std::string found_float(double value);             // "floating point `4532.0`" (f64 writer form)
std::string found_string(std::string_view value);  // "string \"a\\\"b\"" (quotes, backslashes, controls escaped)

// What a field expects (the second part). Records name themselves "struct Entry" and so on.
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectMap = "a map";
inline constexpr std::string_view kExpectUnit = "unit";
inline constexpr std::string_view kExpectU8 = "u8";
inline constexpr std::string_view kExpectU16 = "u16";
inline constexpr std::string_view kExpectU32 = "u32";
inline constexpr std::string_view kExpectU64 = "u64";
inline constexpr std::string_view kExpectI32 = "i32";
inline constexpr std::string_view kExpectI64 = "i64";
inline constexpr std::string_view kExpectF32 = "f32";
inline constexpr std::string_view kExpectF64 = "f64";

std::string invalid_type(std::string_view found, std::string_view expected);   // "invalid type: {}, expected {}"
std::string invalid_value(std::string_view found, std::string_view expected);  // "invalid value: {}, expected {}"
std::string invalid_length(std::size_t length, std::string_view expected);     // "invalid length {}, expected {}"
std::string missing_field(std::string_view key);                               // "missing field `{}`"
std::string duplicate_field(std::string_view key);                             // "duplicate field `{}`"
// "unknown variant `{}`, expected {}" with one_of(names).
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "`a`" for one name, "`a` or `b`" for two, "one of `a`, `b`, `c`" for more.
std::string one_of(std::span<const std::string_view> names);
// "struct Entry with 11 elements".
std::string struct_with(std::string_view name, std::size_t fields);

// ---------------------------------------------------------------------------------------------
// Numbers as the text gives them.

enum class NumberClass { Unsigned, Negative, Float };

struct Number {
  NumberClass kind = NumberClass::Unsigned;
  std::uint64_t u = 0;  // Unsigned
  std::int64_t i = 0;   // Negative
  double f = 0.0;       // Float
  double as_double() const;
  std::string found() const;                   // "integer `{}`" or "floating point `{}`"
  bool operator==(const Number& other) const;  // same class and same value (floats bit for bit)
};

// ---------------------------------------------------------------------------------------------
// Writing forms, appended to a byte buffer. Used by Writer and by writers that build their text
// by hand (the station profile).

// The string in double quotes: \" \\ \b \t \n \f \r, other bytes below 0x20 as \u00xx (lower-case
// hex); everything else, "/", DEL and non-ASCII included, unchanged. Malformed UTF-8 is written
// as U+FFFD, so the text always reads back.
void append_string(std::string& out, std::string_view text);
void append_unsigned(std::string& out, std::uint64_t value);
void append_signed(std::string& out, std::int64_t value);
// Shortest decimal that reads back to the same value at the value's own width. Plain notation
// when the power of ten d of the first digit is in -6..12 (f32) or -5..15 (f64), a whole number
// keeping ".0"; otherwise "1e-7", "2.5e-7", "1e+13". Not finite: "null".
void append_f32(std::string& out, float value);
void append_f64(std::string& out, double value);
std::string f32_text(float value);
std::string f64_text(double value);

// ---------------------------------------------------------------------------------------------
// Reader.

enum class Form { Object, Array };

// What the next value is, by its first byte.
enum class Kind { Null, Bool, Number, String, Array, Object };

// Loop state of an object being read (whether a comma is due before the next member).
struct Members {
  bool first = true;
};
// Loop state of an array being read.
struct Elements {
  bool first = true;
};

class Reader {
 public:
  explicit Reader(std::string_view text, int depth_budget = 128);

  // --- Position and error texts
  std::string_view text() const { return text_; }
  std::size_t offset() const { return pos_; }
  // `message` + " at line L column C" for the bytes [0, index).
  std::string at(std::string_view message, std::size_t index) const;
  // At the current offset (after what has been read).
  std::string here(std::string_view message) const { return at(message, pos_); }
  // Counting the next byte as read (at the end of the text: the end).
  std::string peeked(std::string_view message) const;

  // --- Bytes
  // Skips whitespace and returns the next byte (0..255) without consuming it, -1 at the end.
  int peek();
  // Consumes one byte.
  void bump() { ++pos_; }
  // What the next value is; "EOF while parsing a value" at the end, "expected value" for a byte
  // that starts no value. Skips whitespace, consumes nothing.
  Result<Kind> peek_kind();
  // After the value: nothing but whitespace may follow ("trailing characters").
  Status finish();

  // --- Containers
  // A record: '{' or '[' consumed (one depth level taken); anything else fails with the
  // invalid-type text naming `expected` (e.g. "struct Entry"), or with the value's own syntax
  // fault, or "EOF while parsing a value".
  Result<Form> open_record(std::string_view expected);
  // '[' only; any other value fails with invalid type naming `expected` ("a sequence",
  // "an array of length 3").
  Status open_array(std::string_view expected = kExpectSequence);
  // '{' only; any other value fails naming `expected` ("a map").
  Status open_object(std::string_view expected = kExpectMap);

  // The next member's key, decoded; nothing at '}' (not consumed). Handles the comma between
  // members: "expected `,` or `}`", "trailing comma", "key must be a string",
  // "EOF while parsing an object" / "EOF while parsing a value". The colon is read by colon().
  Result<std::optional<std::string_view>> next_key(Members& state);
  // ':' after a key ("expected `:`", "EOF while parsing an object").
  Status colon();
  // '}' closing the object (gives back the depth level); called once next_key gave nothing.
  // Anything else fails: "trailing comma", "trailing characters", "EOF while parsing an object".
  Status close_object();

  // Whether an element follows (positioned at it); false at ']' (not consumed). Handles the comma:
  // "expected `,` or `]`", "trailing comma", "EOF while parsing a list" / "EOF while parsing a value".
  Result<bool> next_element(Elements& state);
  // ']' closing the array (gives back the depth level). Called with elements left (a record's
  // array form that has all its fields) it fails with "trailing characters", or "trailing comma"
  // for a comma directly before ']'; at the end "EOF while parsing a list".
  Status close_array();

  // --- Values. Each skips whitespace first; at the end: "EOF while parsing a value".
  Result<std::string> read_string(std::string_view expected = kExpectString);
  Result<std::string_view> read_string_view(std::string_view expected = kExpectString);
  Result<bool> read_bool();
  // Integers: a non-negative/negative integer within [min, max]; out of range: the invalid-value
  // text ("integer `70000`", expected); a float literal (4532.0, -0): the invalid-type text.
  Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
  Result<std::int64_t> read_signed(std::int64_t min, std::int64_t max, std::string_view expected);
  Result<std::uint8_t> read_u8();
  Result<std::uint16_t> read_u16();
  Result<std::uint32_t> read_u32();
  Result<std::uint64_t> read_u64();
  Result<std::int32_t> read_i32();
  Result<std::int64_t> read_i64();
  // Floats accept any number; an integer is converted straight to the width, a float literal is
  // read as a double (then rounded for f32). null is of the wrong type.
  Result<float> read_f32();
  Result<double> read_f64();
  // Any number, classified; other values fail naming `expected`.
  Result<Number> read_number(std::string_view expected);
  // For optional values: if the next value starts with 'n', reads the word null and gives true
  // (a misspelt null: "expected ident"); otherwise consumes nothing and gives false.
  Result<bool> read_null();
  // A unit variant: a string holding one of `names`, or an object whose only member is a name
  // with the value null. Gives the index into `names`. Faults: "unknown variant `{}`, expected {}";
  // a non-null member value: invalid type expecting "unit"; a second member, an empty object or
  // any other value: "expected value"; a non-string key: "key must be a string".
  Result<std::size_t> read_variant(std::span<const std::string_view> names);
  // Skips one well-formed value of any depth, in linear time, without recursion.
  Status skip_value();
  // Reads the next value just far enough to name it and returns the invalid-type text naming it
  // and `expected`, or the value's own syntax fault, or "EOF while parsing a value".
  std::string invalid_type_here(std::string_view expected);

 private:
  Result<Number> scan_number();              // at '-' or a digit
  Status scan_ident(std::string_view rest);  // after its first byte
  // At the opening quote; decodes into a view of the text or of scratch_.
  Result<std::string_view> scan_string();
  Status skip_string();  // at the opening quote
  Status take_depth();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  int depth_budget_;
  std::string scratch_;
};

// ---------------------------------------------------------------------------------------------
// Writer: builds compact text ({"a":1,"b":[]}) or the pretty form (two spaces per level,
// "key": value, one member or element per line, empty containers as {} and [], no final line
// break). Calls must nest properly: in an object every value is preceded by key().

enum class Style { Compact, Pretty };

class Writer {
 public:
  explicit Writer(Style style = Style::Compact) : style_(style) {}
  Style style() const { return style_; }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);
  void string(std::string_view text);
  void boolean(bool value);
  void null();
  void unsigned_int(std::uint64_t value);
  void signed_int(std::int64_t value);
  void f32(float value);   // null when not finite
  void f64(double value);  // null when not finite

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline(std::size_t level);

  struct Level {
    bool array;
    std::size_t count;
  };
  Style style_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// ---------------------------------------------------------------------------------------------
// A generic value tree in text order (object members kept in order, repeated keys kept).
// For round-trip checks and tools; records read their own types directly.

struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  Number number;
  std::string string;
  std::vector<Value> items;       // array elements, or object member values
  std::vector<std::string> keys;  // object member keys: keys[i] names items[i]
  bool operator==(const Value& other) const;
};

// One value at the reader's position (nesting within the depth budget).
Result<Value> read_value(Reader& reader);
// A whole text holding one value.
Result<Value> parse(std::string_view text);
void write_value(Writer& writer, const Value& value);

}  // namespace core::json
