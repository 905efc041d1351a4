/*
 * Checks how a contact store is turned into JSON text and read back, and how single contacts are
 * copied and compared. Stores built in memory go through the writer, and the text is matched
 * against a fixture or handed to the reader; handwritten texts probe which shapes the reader
 * accepts and the exact message and position it gives for the others. Read results are asserted
 * before they are dereferenced, since a failed read holds an error in place of a store. The tests
 * share no state.
 */
#include "records/contact.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace {

using records::Contact;
using records::ContactStore;

}  // namespace

TEST(ContactRecords, GoldenStoreIsWrittenByteForByteAndReadBack) {
  ContactStore store;
  // The only field set by hand; the rest of the fixture must agree with what a default
  // ContactStore holds.
  store.current.report = "595";
  const std::string text = records_fixture("contact_store.json");
  EXPECT_EQ(records::write_contact_store_json(store), text);
  auto read = records::read_contact_store_map(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(records::contact_equals(read->current, store.current));
  EXPECT_TRUE(read->recent.empty());

  // Recent correspondents sit two levels deeper, in list order.
  store.recent = {Contact{"Lyon", "", "", "F4ABC", "59", "Marc", "JN25", "France", "", "", ""},
                  Contact{"", "", "", "ON4XYZ", "", "Élise", "", "", "", "", ""}};
  const std::string two = records::write_contact_store_json(store);
  // Pins the layout: two spaces per level, so the list key sits at 2, each contact's brace at 4
  // and its fields at 6.
  EXPECT_NE(two.find("  \"recent\": [\n    {\n      \"qth\": \"Lyon\",\n"), std::string::npos) << two;
  read = records::read_contact_store_map(two);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->recent.size(), 2u);
  EXPECT_TRUE(records::contact_equals(read->recent[0], store.recent[0]));
  EXPECT_TRUE(records::contact_equals(read->recent[1], store.recent[1]));
}

TEST(ContactRecords, StoreReadingRulesAndTheirTexts) {
  // result is "<ok>" for a successful read, otherwise the whole error text. Columns count from 1
  // and point at the last character read: a repeated key is reported at its closing quote, as in
  // column 25 for the second `current`, before its value is looked at.
  struct Case {
    std::string text;
    std::string result;
  } cases[] = {
      {"{}", "missing field `current` at line 1 column 2"},
      {"{\"current\": {}}", "<ok>"},
      {"{\"current\": {}, \"recent\": null}", "invalid type: null, expected a sequence at line 1 column 30"},
      {"{\"current\": {}, \"current\": {}}", "duplicate field `current` at line 1 column 25"},
      {"{\"recent\": [], \"recent\": []}", "duplicate field `recent` at line 1 column 23"},
      {"{\"current\": \"x\"}", "invalid type: string \"x\", expected struct Contact at line 1 column 15"},
      {"{\"current\": {}, \"recent\": [1]}", "invalid type: integer `1`, expected struct Contact at line 1 column 28"},
      {"{\"current\": {\"qth\": 5}}", "invalid type: integer `5`, expected a string at line 1 column 21"},
      {"{\"current\": {}, \"recent\": [{}, {\"name\": null}]}",
       "invalid type: null, expected a string at line 1 column 44"},
      {"{\"current\": {\"rst\": \"59\", \"Name\": \"x\"}}", "<ok>"},
      {"[]", "invalid length 0, expected struct ContactStore with 2 elements at line 1 column 2"},
      {"[{}]", "<ok>"},
      {"[{}, [[\"Paris\"]]]", "<ok>"},
      {"[{}, [], 1]", "trailing characters at line 1 column 10"},
      {"true", "invalid type: boolean `true`, expected struct ContactStore at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(records::read_contact_store_map(c.text)), c.result) << c.text;

  // Keys match by exact case: "rst" and "Name" are skipped as unknown, so report stays empty and
  // only "name" is taken.
  auto ignored =
      records::read_contact_store_map("{\"current\": {\"rst\": \"59\", \"Name\": \"x\", \"name\": \"Ana\"}}");
  ASSERT_TRUE(ignored);
  EXPECT_EQ(ignored->current.report, "");
  EXPECT_EQ(ignored->current.name, "Ana");
  // Arrays fill the fields in declaration order: qth is first and other is fourth. A short array
  // leaves the remaining fields empty.
  auto positional = records::read_contact_store_map("[{}, [[\"Paris\", \"\", \"\", \"F4ABC\"]]]");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->recent.at(0).qth, "Paris");
  EXPECT_EQ(positional->recent.at(0).other, "F4ABC");
  EXPECT_EQ(positional->recent.at(0).country, "");
}

// Contacts in a list are siblings, so 150 of them must not add up against a limit on nesting
// depth.
TEST(ContactRecords, LongRecentListsReadWhole) {
  ContactStore store;
  for (int i = 0; i < 150; ++i) {
    Contact c;
    c.other = "F4A" + std::to_string(i);
    store.recent.push_back(c);
  }
  auto read = records::read_contact_store_map(records::write_contact_store_json(store));
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->recent.size(), 150u);
  EXPECT_EQ(read->recent[149].other, "F4A149");
}

TEST(ContactRecords, CopiesAndComparisonCoverAllElevenTexts) {
  Contact c{"Lyon", "F1AAA", "JN25", "F4ABC", "595", "Marc", "JN26", "France", "ISS", "49876", "43"};
  Contact copy = records::clone_contact(c);
  EXPECT_TRUE(records::contact_equals(copy, c));
  // Changing the copy must leave the source alone, which shows that the two share no text.
  copy.name += "x";
  EXPECT_EQ(c.name, "Marc");
  EXPECT_FALSE(records::contact_equals(copy, c));

  // The three memory-only texts are not stored: the record read back differs.
  ContactStore store{c, {}};
  auto read = records::read_contact_store_map(records::write_contact_store_json(store));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->current.sat, "");
  EXPECT_FALSE(records::contact_equals(read->current, c));
  // Blanking just these three makes the comparison succeed, so the other eight texts came through
  // the file unchanged.
  Contact stored = c;
  stored.sat = stored.orbit = stored.elev = "";
  EXPECT_TRUE(records::contact_equals(read->current, stored));

  // Each case changes one field through a member pointer: letter case, a trailing space and an
  // emptied text all count as differences, and so does elev, which is never stored.
  struct Case {
    std::string Contact::* field;
    std::string value;
  } differ[] = {
      {&Contact::other, "f4ABC"},
      {&Contact::name, "Marc "},
      {&Contact::qth, ""},
      {&Contact::elev, "44"},
  };
  for (const auto& d : differ) {
    Contact other = c;
    other.*(d.field) = d.value;
    EXPECT_FALSE(records::contact_equals(other, c)) << d.value;
  }
}
