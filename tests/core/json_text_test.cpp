/*
 * Pins down the JSON layer from both ends: the Reader's pull calls with their exact error texts
 * and positions, the parse function that builds whole values, and the Writer with its number and
 * string forms. The Reader moves forward through one text, so each table row gets a fresh one and
 * an error's column tells how far it had read. Several tests feed written text back to the Reader,
 * which ties the two halves together: a change to number or string output must keep those round
 * trips exact.
 */
#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace json = core::json;

namespace {

// Drops the value and keeps only success or the error text, so that readers of different result
// types can share one variable in the field reader test.
template <class T>
core::Status status(const core::Result<T>& r) {
  if (r) return {};
  return core::fail(r.error());
}

// Success becomes the marker "<ok>", so a text that is wrongly accepted shows up as a plain
// mismatch in the table instead of an access to a missing error.
std::string parse_error(std::string_view text) {
  auto v = json::parse(text);
  return v ? std::string("<ok>") : v.error();
}

}  // namespace

TEST(JsonText, SyntaxFaultsGiveTheirTextAndPosition) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\x0C{}", "expected value at line 1 column 1"},  // form feed is no whitespace
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"trUe", "expected ident at line 1 column 3"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"[-]", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e309]", "number out of range at line 1 column 9"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      // Lines count from 1; the column counts bytes read on the fault's line.
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
      {"[\"é\",\n\"é\" x]", "expected `,` or `]` at line 2 column 6"},
      {"[1,\n", "EOF while parsing a value at line 2 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
  // Whitespace of all four kinds around a value is accepted.
  EXPECT_TRUE(json::parse(" \t\r\n{ \"a\" :\t[ 1 , 2 ]\r\n}\n "));
}

TEST(JsonText, DepthBudgetStopsAtTheHundredTwentyEighthLevel) {
  // 127 open levels are the most that parse accepts; the fault of the deeper text falls on the
  // 128th bracket itself, before anything inside it is read.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(json::parse(ok));
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  // Each level {"a": takes 5 bytes, so 127 of them fill 635 and the brace of the 128th object is
  // byte 636. Objects thus draw on the same budget as arrays.
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column " + std::to_string(127 * 5 + 1));
}

TEST(JsonText, SkipsAnyDepthWithoutRecursionAndChecksSyntax) {
  // Far beyond the 127 levels parse allows: skipping has no such limit, and a skip that used one
  // stack frame for each level would risk overflowing the stack here.
  constexpr std::size_t kDepth = 1'000'000;
  {
    std::string text = "{\"unknown\":" + std::string(kDepth, '[') + std::string(kDepth, ']') + ",\"b\":1}";
    json::Reader r(text);
    ASSERT_TRUE(r.open_record("struct X"));
    // The same Members object must go into every next_key call of one record, since it carries the
    // state between members. The order is next_key, colon, then the value read or skipped, then
    // next_key again.
    json::Members m;
    auto key = r.next_key(m);
    ASSERT_TRUE(key && *key && **key == "unknown");
    ASSERT_TRUE(r.colon());
    ASSERT_TRUE(r.skip_value());
    // Finding "b" shows that skip_value stopped right behind the last closing bracket and left the
    // comma for next_key.
    key = r.next_key(m);
    ASSERT_TRUE(key && *key && **key == "b");
  }
  {
    std::string text;
    // Objects and arrays alternate, two million levels in all, so the skipper has to remember the
    // kind of each open level: a mere depth count could not tell whether "]" or "}" must come
    // next.
    for (std::size_t i = 0; i < kDepth; ++i) text += "{\"k\":[";
    text += "null";
    for (std::size_t i = 0; i < kDepth; ++i) text += "]}";
    json::Reader r(text);
    EXPECT_TRUE(r.skip_value());
    EXPECT_TRUE(r.finish());
  }
  {
    std::string text(kDepth, '[');
    json::Reader r(text);
    // The column is kDepth written out, as all the brackets stand on one line; change both
    // together.
    EXPECT_EQ(r.skip_value().error(), "EOF while parsing a list at line 1 column 1000000");
  }
  struct Case {
    std::string text;
    std::string error;  // empty: skipped fine
  } cases[] = {
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":[1,{\"b\":2,}]}", "trailing comma at line 1 column 16"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,2:1}", "key must be a string at line 1 column 8"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[\"\\q\"]", "invalid escape at line 1 column 4"},
      {"[\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":{}", "EOF while parsing an object at line 1 column 7"},
      {"[]", ""},
      {"{}", ""},
      {"[[],{},\"\\u00e9\",-1.5e3,true,false,null]", ""},
      {"[1e400]", ""},  // grammar only: a skipped number is not converted
  };
  for (const auto& c : cases) {
    json::Reader r(c.text);
    auto s = r.skip_value();
    EXPECT_EQ(s ? std::string() : s.error(), c.error) << c.text;
  }
}

TEST(JsonText, NumbersAreClassifiedAndNamed) {
  using NC = json::NumberClass;
  // A whole number keeps its integer class only while it fits 64 bits: 18446744073709551615 is
  // 2^64 - 1 and stays Unsigned, one more becomes Float. A point or an exponent makes it Float
  // even when the value is whole. "-0" is Float too, because an integer would lose the sign. The
  // 40-digit row with e269 is about 1.797e39 * 1e269 and must round to the largest double instead
  // of failing as out of range.
  struct Case {
    std::string text;
    NC kind;
    std::string found;
  } cases[] = {
      {"0", NC::Unsigned, "integer `0`"},
      {"18446744073709551615", NC::Unsigned, "integer `18446744073709551615`"},
      {"18446744073709551616", NC::Float, "floating point `1.8446744073709552e+19`"},
      {"-1", NC::Negative, "integer `-1`"},
      {"-9223372036854775808", NC::Negative, "integer `-9223372036854775808`"},
      {"-9223372036854775809", NC::Float, "floating point `-9.223372036854776e+18`"},
      {"-0", NC::Float, "floating point `-0.0`"},
      {"-0.0", NC::Float, "floating point `-0.0`"},
      {"4532.0", NC::Float, "floating point `4532.0`"},
      {"1.5", NC::Float, "floating point `1.5`"},
      {"1e2", NC::Float, "floating point `100.0`"},
      {"25E-1", NC::Float, "floating point `2.5`"},
      {"1e300", NC::Float, "floating point `1e+300`"},
      {"1e-400", NC::Float, "floating point `0.0`"},
      {"-1e-400", NC::Float, "floating point `-0.0`"},
      {"0.1e-5", NC::Float, "floating point `1e-6`"},
      {"1797693134862315708145274237317043567981e269", NC::Float, "floating point `1.7976931348623157e+308`"},
  };
  for (const auto& c : cases) {
    json::Reader r(c.text);
    auto n = r.read_number("f64");
    ASSERT_TRUE(n) << c.text << ": " << n.error();
    EXPECT_EQ(n->kind, c.kind) << c.text;
    EXPECT_EQ(n->found(), c.found) << c.text;
  }
  json::Reader r("-0");
  // Comparing with == would not do here, since -0.0 equals 0.0; only the sign bit shows that the
  // minus was kept.
  EXPECT_TRUE(std::signbit(r.read_number("f64")->f));
}

TEST(JsonText, FieldReadersGiveTypeAndRangeErrors) {
  enum Field { U8, U16, U32, U64, I32, I64, F32, F64, Str, Bool };
  // Runs one typed read on a fresh Reader and returns its error text or "<ok>". Only acceptance is
  // checked here; a few values are compared after the table.
  auto read = [](Field f, std::string_view text) -> std::string {
    json::Reader r(text);
    core::Status s;
    // A Field without a case would leave s at its default, which means success, so its rows would
    // report "<ok>" without reading anything.
    switch (f) {
      case U8: s = status(r.read_u8()); break;
      case U16: s = status(r.read_u16()); break;
      case U32: s = status(r.read_u32()); break;
      case U64: s = status(r.read_u64()); break;
      case I32: s = status(r.read_i32()); break;
      case I64: s = status(r.read_i64()); break;
      case F32: s = status(r.read_f32()); break;
      case F64: s = status(r.read_f64()); break;
      case Str: s = status(r.read_string()); break;
      case Bool: s = status(r.read_bool()); break;
    }
    return s ? std::string("<ok>") : s.error();
  };
  // "invalid value" means an integer outside the field's range, "invalid type" a different kind of
  // token: 70000 is the former for u16, 4532.0 the latter although it is whole. Scalars are read
  // to their end before the refusal, so the column is their last byte. Arrays and objects are
  // refused at the sight of their bracket, which is not consumed, hence column 0. Syntax faults
  // win over type errors: "nan" fails as a broken null.
  struct Case {
    Field field;
    std::string text;
    std::string result;
  } cases[] = {
      {U16, "4532", "<ok>"},
      {U16, "70000", "invalid value: integer `70000`, expected u16 at line 1 column 5"},
      {U16, "65536", "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {U16, "-1", "invalid value: integer `-1`, expected u16 at line 1 column 2"},
      {U16, "4532.0", "invalid type: floating point `4532.0`, expected u16 at line 1 column 6"},
      {U16, "\"4532\"", "invalid type: string \"4532\", expected u16 at line 1 column 6"},
      {U16, "  null", "invalid type: null, expected u16 at line 1 column 6"},
      {U16, "", "EOF while parsing a value at line 1 column 0"},
      {U8, "300", "invalid value: integer `300`, expected u8 at line 1 column 3"},
      {U32, "4294967295", "<ok>"},
      {U32, "4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {U32, "-0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
      {U32, "7.0", "invalid type: floating point `7.0`, expected u32 at line 1 column 3"},
      {U32, "1e2", "invalid type: floating point `100.0`, expected u32 at line 1 column 3"},
      {U64, "-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {U64, "18446744073709551615", "<ok>"},
      {I32, "-2147483648", "<ok>"},
      {I32, "2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {I32, "-2147483649", "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
      {I64, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {I64, "-9223372036854775808", "<ok>"},
      {F32, "5", "<ok>"},
      {F32, "null", "invalid type: null, expected f32 at line 1 column 4"},
      {F64, "[1]", "invalid type: sequence, expected f64 at line 1 column 0"},
      {F64, "{}", "invalid type: map, expected f64 at line 1 column 0"},
      {F64, "true", "invalid type: boolean `true`, expected f64 at line 1 column 4"},
      {F64, "nan", "expected ident at line 1 column 2"},
      {F64, "1e999", "number out of range at line 1 column 5"},
      {Str, "null", "invalid type: null, expected a string at line 1 column 4"},
      {Str, "4532", "invalid type: integer `4532`, expected a string at line 1 column 4"},
      {Str, "-12.5", "invalid type: floating point `-12.5`, expected a string at line 1 column 5"},
      {Str, "[\"a\"]", "invalid type: sequence, expected a string at line 1 column 0"},
      {Str, "nil", "expected ident at line 1 column 2"},
      {Bool, "1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
      {Bool, "false", "<ok>"},
      {Bool, "\"true\"", "invalid type: string \"true\", expected a boolean at line 1 column 6"},
      {Bool, "0", "invalid type: integer `0`, expected a boolean at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.field, c.text), c.result) << c.text;

  // Floats take integers converted straight to their width.
  json::Reader a("16777217");
  // 16777217 is 2^24 + 1, halfway between two floats; rounding goes to the even neighbour,
  // 16777216.
  EXPECT_EQ(*a.read_f32(), 16777216.0f);
  json::Reader b("-7");
  EXPECT_EQ(*b.read_f64(), -7.0);
  json::Reader c("0.3");
  EXPECT_EQ(*c.read_f32(), 0.3f);
}

TEST(JsonText, FoundStringsEscapeQuotesBackslashesAndControls) {
  EXPECT_EQ(json::found_string("a\"b\\c"), "string \"a\\\"b\\\\c\"");
  EXPECT_EQ(json::found_string("t\tn\nr\r0\x01"
                               "\x1b\x7f"),
            "string \"t\\tn\\nr\\r0\\u{1}\\u{1b}\\u{7f}\"");
  // The explicit length keeps the zero byte in the string; without it the text would end at "z".
  EXPECT_EQ(json::found_string(std::string("z\0", 2)), "string \"z\\0\"");
  EXPECT_EQ(json::found_string("é•/"), "string \"é•/\"");
  json::Reader r("\"\\u0041\\t\"");
  EXPECT_EQ(r.read_u8().error(), "invalid type: string \"A\\t\", expected u8 at line 1 column 10");
}

// A variant is either its bare name or an object whose single member has that name and the value
// null. The result is the index in the list passed in, so the order of the names is part of the
// contract with the caller.
TEST(JsonText, VariantsComeAsNamesOrSingleNullMembers) {
  static constexpr std::array<std::string_view, 4> groups{"Cq", "Reply", "Info", "End"};
  static constexpr std::array<std::string_view, 2> two{"Left", "Right"};
  // The name is judged as soon as its closing quote is read: for {"Nope":null} the fault is at
  // column 7, before the colon. A second member is refused at column 10, the end of the null,
  // because the comma is seen but not consumed. Names must match in case, and the wording changes
  // from "or" for two names to "one of" for four.
  struct Case {
    std::string text;
    std::string result;
    bool two_names = false;
  } cases[] = {
      {"\"Reply\"", "1"},
      {"{\"End\":null}", "3"},
      {"{ \"Info\" : null }", "2"},
      {"\"cq\"", "unknown variant `cq`, expected one of `Cq`, `Reply`, `Info`, `End` at line 1 column 4"},
      {"{\"Nope\":null}", "unknown variant `Nope`, expected one of `Cq`, `Reply`, `Info`, `End` at line 1 column 7"},
      {"\"x\"", "unknown variant `x`, expected `Left` or `Right` at line 1 column 3", true},
      {"{\"Cq\":1}", "invalid type: integer `1`, expected unit at line 1 column 7"},
      {"{\"Cq\":\"\"}", "invalid type: string \"\", expected unit at line 1 column 8"},
      {"{\"Cq\":null,\"Info\":null}", "expected value at line 1 column 10"},
      {"{\"Cq\":null", "EOF while parsing an object at line 1 column 10"},
      {"{}", "expected value at line 1 column 2"},
      {"{", "EOF while parsing a value at line 1 column 1"},
      {"{1:null}", "key must be a string at line 1 column 2"},
      {"{\"Cq\" null}", "expected `:` at line 1 column 7"},
      {"null", "expected value at line 1 column 1"},
      {"3", "expected value at line 1 column 1"},
      {"[\"Cq\"]", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    json::Reader r(c.text);
    auto v = c.two_names ? r.read_variant(two) : r.read_variant(groups);
    EXPECT_EQ(v ? std::to_string(*v) : v.error(), c.result) << c.text;
  }
}

TEST(JsonText, StringEscapesBothWays) {
  struct Case {
    std::string text;
    std::string value;
  } reads[] = {
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
      {"\"\\u00e9\\u00C9\"", "éÉ"},
      {"\"\\ud83d\\udce1\"", "\xF0\x9F\x93\xA1"},
      {"\"\\u0000\"", std::string("\0", 1)},
      {"\"raw é • 📡 \x7f\"", "raw é • 📡 \x7f"},
      {"\"c\\u0061llsign\"", "callsign"},
  };
  for (const auto& c : reads) {
    json::Reader r(c.text);
    auto s = r.read_string();
    ASSERT_TRUE(s) << c.text << ": " << s.error();
    EXPECT_EQ(*s, c.value) << c.text;
  }
  struct Write {
    std::string value;
    std::string text;
  } writes[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x1b\x1f", 4), "\"\\u0000\\u0001\\u001b\\u001f\""},
      {"/ \x7f é • °", "\"/ \x7f é • °\""},
  };
  for (const auto& w : writes) {
    std::string out;
    json::append_string(out, w.value);
    EXPECT_EQ(out, w.text);
    json::Reader r(out);
    // Reading the output back guards against a table row whose expected text is itself wrong.
    EXPECT_EQ(*r.read_string(), w.value);
  }
  // Malformed UTF-8 is written as U+FFFD, so the text always reads back.
  const Write malformed[] = {
      {"Micro \xE9", "\"Micro \uFFFD\""},
      {"a\xFF"
       "b",
       "\"a\uFFFDb\""},
      {"\xED\xA0\x80", "\"\uFFFD\uFFFD\uFFFD\""},
      {"cut \xE2\x80", "\"cut \uFFFD\uFFFD\""},
  };
  // Each malformed byte gives its own U+FFFD, so the three bytes of an encoded surrogate become
  // three marks. The original cannot come back, so only the success of the read is checked, not
  // its value.
  for (const auto& w : malformed) {
    std::string out;
    json::append_string(out, w.value);
    EXPECT_EQ(out, w.text);
    json::Reader r(out);
    EXPECT_TRUE(r.read_string()) << out;
  }
}

TEST(JsonText, FloatsUseTheirShortestFormAtTheirOwnWidth) {
  // Digits are the fewest that read back to the same value at that width. Plain notation ends at
  // different places for the two widths: 1e12f is written out and 1e13f is not, while doubles stay
  // plain up to 1e15; at the small end 0.000001f is plain but the double 0.000001 becomes 1e-6.
  // Whole values keep ".0" so that they read back as floats, and values that are not finite become
  // null.
  struct F32 {
    float value;
    std::string text;
  } f32s[] = {
      {0.3f, "0.3"},
      {0.25f, "0.25"},
      {5.0f, "5.0"},
      {10.0f, "10.0"},
      {437.5f, "437.5"},
      {-7.1f, "-7.1"},
      {0.08f, "0.08"},
      {0.52f, "0.52"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {0.000001f, "0.000001"},
      {1e-7f, "1e-7"},
      {2.5e-7f, "2.5e-7"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : f32s) EXPECT_EQ(json::f32_text(c.value), c.text) << c.text;
  // The row with 0.3f widened to double shows why each width needs its own function: going through
  // double would print 0.30000001192092896 where f32_text gives 0.3.
  struct F64 {
    double value;
    std::string text;
  } f64s[] = {
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e300, "1.5e+300"},
      {0.1, "0.1"},
      {30.0, "30.0"},
      {-12.5, "-12.5"},
      {4532.0, "4532.0"},
      {123456.789, "123456.789"},
      {0.3, "0.3"},
      {static_cast<double>(0.3f), "0.30000001192092896"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : f64s) EXPECT_EQ(json::f64_text(c.value), c.text) << c.text;
}

TEST(JsonText, RandomFloatsReadBackExactly) {
  // The fixed seed makes a failure repeatable. Uniform bits, rather than uniform values, spread
  // the samples over all exponents.
  std::mt19937_64 rng(20261221);
  for (int i = 0; i < 200000; ++i) {
    const auto bits = rng();
    const double d = std::bit_cast<double>(bits);
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    // NaN and infinities are left out because they are written as null, which does not read back
    // as a number.
    if (std::isfinite(d)) {
      const std::string text = json::f64_text(d);
      json::Reader r(text);
      auto back = r.read_f64();
      ASSERT_TRUE(back) << text;
      // Comparing bits is stricter than ==, which would let a lost sign of zero pass.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), bits) << text;
    }
    if (std::isfinite(f)) {
      const std::string text = json::f32_text(f);
      json::Reader r(text);
      auto back = r.read_f32();
      ASSERT_TRUE(back) << text;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(f)) << text;
      // Never longer than needed: nine significant digits at most.
      ASSERT_LE(text.size(), 16u) << text;
    }
  }
}

TEST(JsonText, WriterGivesCompactAndTwoSpacePrettyForms) {
  // The same calls drive both styles, so the two expected texts can differ in layout only. In an
  // object each value must follow its own key call, in an array values follow one another
  // directly; commas, colons and indentation come from the Writer.
  auto build = [](json::Writer& w) {
    w.begin_object();
    w.key("title");
    w.string("x");
    w.key("lines");
    w.unsigned_int(256);
    w.key("offset");
    w.signed_int(-5);
    w.key("pass");
    w.null();
    w.key("list");
    w.begin_array();
    w.begin_array();
    w.unsigned_int(1);
    w.unsigned_int(2);
    w.end_array();
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.end_array();
    w.key("nested");
    w.begin_object();
    w.key("ok");
    w.boolean(true);
    w.key("f");
    w.f32(0.25f);
    w.key("d");
    // NaN has no JSON form and comes out as null, so the document stays valid.
    w.f64(std::nan(""));
    w.end_object();
    w.end_object();
  };
  json::Writer compact;
  build(compact);
  EXPECT_EQ(compact.text(),
            "{\"title\":\"x\",\"lines\":256,\"offset\":-5,\"pass\":null,\"list\":[[1,2],{},[]],"
            "\"nested\":{\"ok\":true,\"f\":0.25,\"d\":null}}");
  // Pretty puts each member and element on its own line, two spaces deeper for each level, but
  // empty containers stay closed on one line at any depth.
  json::Writer pretty(json::Style::Pretty);
  build(pretty);
  EXPECT_EQ(pretty.text(),
            "{\n"
            "  \"title\": \"x\",\n"
            "  \"lines\": 256,\n"
            "  \"offset\": -5,\n"
            "  \"pass\": null,\n"
            "  \"list\": [\n"
            "    [\n"
            "      1,\n"
            "      2\n"
            "    ],\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"nested\": {\n"
            "    \"ok\": true,\n"
            "    \"f\": 0.25,\n"
            "    \"d\": null\n"
            "  }\n"
            "}");
  json::Writer empty(json::Style::Pretty);
  // The top level follows the same rule: an empty object gets no line break.
  empty.begin_object();
  empty.end_object();
  EXPECT_EQ(empty.text(), "{}");
}

TEST(JsonText, ValuesRoundTripThroughBothForms) {
  const std::string text = "{\"a\":[1,-2,-0,4532.0,1e400e0]}";  // malformed on purpose: one bad number
  EXPECT_FALSE(json::parse(text));
  const std::string good =
      "{\"a\":[1,-2,-0,4532.0,18446744073709551616,1e-7,0.1],\"b\":{\"\":null,\"k\":\"\\u00e9\\t\"},"
      "\"a\":true,\"c\":[[],{}]}";
  // The text holds the key "a" twice and an empty key. Both must survive in their order, so the
  // parsed object keeps a sequence of members and not a map with unique keys.
  auto v = json::parse(good);
  ASSERT_TRUE(v) << v.error();
  for (auto style : {json::Style::Compact, json::Style::Pretty}) {
    json::Writer w(style);
    json::write_value(w, *v);
    auto back = json::parse(w.text());
    ASSERT_TRUE(back) << back.error();
    // Equality holds although the text changes, because -0 and 18446744073709551616 were already
    // floats after the first parse. They are merely written in float form, as -0.0 and
    // 1.8446744073709552e+19.
    EXPECT_EQ(*back, *v);
  }
  json::Writer w;
  json::write_value(w, *v);
  EXPECT_EQ(w.text(),
            "{\"a\":[1,-2,-0.0,4532.0,1.8446744073709552e+19,1e-7,0.1],\"b\":{\"\":null,\"k\":\"é\\t\"},"
            "\"a\":true,\"c\":[[],{}]}");
}

TEST(JsonText, RecordEntryNamesWhatItFound) {
  // A record may open with a brace or a bracket, and the returned form tells the caller which;
  // only the opening is read, so " {" succeeds without its end. For anything else the whole scalar
  // is read first, both to name it and to let a syntax fault such as "nulL" win over the type
  // error.
  struct Case {
    std::string text;
    std::string result;
  } cases[] = {
      {" {", "object"},
      {"[", "array"},
      {"null", "invalid type: null, expected struct Entry at line 1 column 4"},
      {"\"x\"", "invalid type: string \"x\", expected struct Entry at line 1 column 3"},
      {"12", "invalid type: integer `12`, expected struct Entry at line 1 column 2"},
      {"false", "invalid type: boolean `false`, expected struct Entry at line 1 column 5"},
      {"nulL", "expected ident at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    json::Reader r(c.text);
    // The text passed in is used word for word after "expected" in the error.
    auto f = r.open_record("struct Entry");
    EXPECT_EQ(f ? (*f == json::Form::Object ? "object" : "array") : f.error(), c.result) << c.text;
  }
}
