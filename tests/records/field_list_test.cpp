// The field list machinery on a small record of its own: the forms new records rely on.
#include <gtest/gtest.h>

#include <cmath>

#include "fixture.hpp"
#include "records/record_json.hpp"

namespace {

using records::KeyClass;
using records::Reader;
using records::Writer;

// The non-zero default of hours makes a missing or replaced value visible: 1.5 has to come from
// Leg{}, not from zero initialisation.
struct Leg {
  std::string name;
  double hours = 1.5;
  bool operator==(const Leg&) const = default;
};

// The members take different field forms, so one table exercises them together. The defaulted
// operator== compares memo as well, so a test has to clear it before comparing with a record that
// was read back.
struct Trip {
  std::string id;
  float speed = 2.5f;
  std::optional<std::uint64_t> hz;
  std::optional<Leg> first;
  std::vector<Leg> legs;
  records::Color color{1, 2, 3};
  std::string memo;  // memory only
  bool operator==(const Trip&) const = default;
};

constexpr std::array<records::FieldRule<Leg>, 2> kLegFields{{
    records::field<&Leg::name>("name", KeyClass::Required),
    records::field<&Leg::hours>("hours", KeyClass::Defaulted),
}};

// The Leg{} passed in supplies the value of a missing key, so {"name":"n"} reads with hours 1.5.
core::Result<Leg> read_leg(Reader& r) { return records::read_struct(r, "Leg", kLegFields, Leg{}); }
void write_leg(const Leg& leg, Writer& w) { records::write_struct(w, leg, kLegFields); }

// This order is both the key order of the written object and the element order of the array form,
// so moving an entry changes what existing arrays mean. memo has no entry and is therefore not
// stored. hz is Optional and first is Defaulted, although both may be null: an array may stop
// before first but not before hz.
constexpr std::array<records::FieldRule<Trip>, 6> kTripFields{{
    records::field<&Trip::id>("id", KeyClass::Required),
    records::field<&Trip::speed>("speed", KeyClass::Defaulted),
    records::field<&Trip::hz>("hz", KeyClass::Optional),
    records::field<&Trip::first, records::read_or_null<read_leg>, records::write_or_null<write_leg, Leg>>(
        "first", KeyClass::Defaulted),
    records::list_field<&Trip::legs, read_leg, write_leg>("legs", KeyClass::Defaulted),
    records::field<&Trip::color>("color", KeyClass::Defaulted),
}};

std::string write_trip(const Trip& t) {
  Writer w;
  records::write_struct(w, t, kTripFields);
  return w.take();
}

core::Result<Trip> read_trip(std::string_view text) {
  return records::read_whole(text, [](Reader& r) { return records::read_struct(r, "Trip", kTripFields, Trip{}); });
}

TEST(FieldList, WritesInListOrderAndReadsBack) {
  Trip t;
  t.id = "a";
  t.hz = 437550000;
  t.first = Leg{"out", 2.0};
  t.legs = {Leg{"x", NAN}, Leg{"y", 3.0}};
  t.memo = "not stored";
  const std::string text = write_trip(t);
  // Not finite: the default record's value; memory-only members are not written.
  EXPECT_EQ(text, R"({"id":"a","speed":2.5,"hz":437550000,"first":{"name":"out","hours":2.0},)"
                  R"("legs":[{"name":"x","hours":1.5},{"name":"y","hours":3.0}],"color":[1,2,3]})");
  auto back = read_trip(text);
  ASSERT_TRUE(back) << back.error();
  // The NaN was written as 1.5, so the expected record takes that value too. Left as NaN it would
  // not even equal itself.
  t.legs[0].hours = 1.5;
  t.memo.clear();
  EXPECT_EQ(*back, t);

  Trip none;
  none.id = "b";
  none.speed = INFINITY;
  EXPECT_EQ(write_trip(none), R"({"id":"b","speed":2.5,"hz":null,"first":null,"legs":[],"color":[1,2,3]})");
}

TEST(FieldList, KeyClassesInBothForms) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"id":"a"})", true},                         // defaulted and optional keys may be missing
      {R"({"speed":1.0})", false},                     // required key missing
      {R"({"id":"a","id":"b"})", false},               // duplicate key
      {R"({"id":"a","extra":[1,{}]})", true},          // unknown keys are skipped
      {R"(["a",1.0,null,null,[],[4,5,6]])", true},     // array form, every element
      {R"(["a",1.0,null])", true},                     // array form: defaulted tail may be missing
      {R"(["a",1.0])", false},                         // … an optional one may not
      {R"({"id":"a","first":{"hours":1.0}})", false},  // nested required key missing
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_trip(c.text).has_value(), c.ok) << c.text << " " << error_of(read_trip(c.text));
  // Mixes both forms: first is an object inside the outer array, and the single leg is an array of
  // its own. first leaves out hours and gets 1.5.
  auto arr = read_trip(R"(["a",1.0,7,{"name":"n"},[["m",4.0]],[4,5,6]])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->hz, 7u);
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(arr->first, (Leg{"n", 1.5}));
  EXPECT_EQ(arr->legs, (std::vector<Leg>{Leg{"m", 4.0}}));
  EXPECT_EQ(arr->color, (records::Color{4, 5, 6}));
}

}  // namespace
