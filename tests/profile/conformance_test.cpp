// Sub-record rules shared by the text and the value-tree readers: a positional LogSettings with its
// endpoints, surplus elements of each record's array form, and repeated keys inside each record.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "profile/station_json.hpp"
#include "profile/station_value.hpp"

namespace {

using station::Station;

struct Row {
  std::string json;
  std::function<bool(const Station&)> check;  // success expected when set
  std::string text_error;                     // else these exact errors
  std::string tree_error;
};

TEST(ProfileConformance, SubRecordsInBothReaders) {
  const Row rows[] = {
      // A positional LogSettings: a present endpoint fills what it lacks from the Udp default.
      {R"({"logbooks":[["Qrz"],"p",{},["pc"]]})",
       [](const Station& s) {
         return s.logbooks.selected == std::vector<station::LogTarget>{station::LogTarget::Qrz} &&
                s.logbooks.adif_path == "p" && s.logbooks.hrd == station::Udp{} &&
                s.logbooks.n1mm == station::Udp{"pc", 2333} && s.logbooks.wintest.port == 9871 &&
                s.logbooks.lotw_tqsl == "tqsl";
       },
       "", ""},
      // Surplus elements: never parsed in text, the whole length in a tree.
      {R"({"drm_tx":[1,16,true,1,false,2,60,false,true,false,"",false,"",0,false,2,@]})", nullptr,
       "trailing characters at line 1 column 74", ""},
      {R"({"drm_tx":[1,16,true,1,false,2,60,false,true,false,"",false,"",0,false,2,9]})", nullptr,
       "trailing characters at line 1 column 74", "invalid length 17, expected fewer elements in array"},
      {R"({"callbook":[true,"u","p","h","hp" , ]})", nullptr, "trailing comma at line 1 column 38", ""},
      {R"({"callbook":[true,"u","p","h","hp","x"]})", nullptr, "trailing characters at line 1 column 36",
       "invalid length 6, expected fewer elements in array"},
      {R"({"arm_satellites":[[1,"a",2,true,5]]})", nullptr, "trailing characters at line 1 column 34",
       "invalid length 5, expected fewer elements in array"},
      {R"({"logbooks":[[],"","","","","","","","","","","","","","","","","","","","","","x"]})", nullptr,
       "invalid type: string \"\", expected struct Udp at line 1 column 21",
       "invalid type: string \"\", expected struct Udp"},
      // A key repeated inside a record fails in text; a tree cannot hold it twice.
      {R"({"callbook":{"auto":true,"auto":true}})", nullptr, "duplicate field `auto` at line 1 column 31", ""},
      {R"({"logbooks":{"n1mm":{"port":1,"port":1}}})", nullptr, "duplicate field `port` at line 1 column 36", ""},
      {R"({"arm_satellites":[{"name":"a","name":"a"}]})", nullptr, "duplicate field `name` at line 1 column 37", ""},
      {R"({"logbooks":{"selected":[],"selected":[]}})", nullptr, "duplicate field `selected` at line 1 column 37", ""},
      // The wrong kind for each record names that record.
      {R"({"callbook":"x"})", nullptr, "invalid type: string \"x\", expected struct Credentials at line 1 column 15",
       "invalid type: string \"x\", expected struct Credentials"},
      {R"({"arm_satellites":[true]})", nullptr,
       "invalid type: boolean `true`, expected struct ArmedSatellite at line 1 column 23",
       "invalid type: boolean `true`, expected struct ArmedSatellite"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    auto text = station::read_station_json(row.json);
    if (row.check) {
      ASSERT_TRUE(text) << text.error();
      EXPECT_TRUE(row.check(*text));
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error(), row.text_error);
    }
    // Rows whose text is not well-formed JSON, or repeats a key, have no tree.
    if (!row.check && row.tree_error.empty()) continue;
    auto tree = station::station_from_value(station::Value::parse(row.json));
    if (row.check) {
      ASSERT_TRUE(tree) << tree.error();
      EXPECT_TRUE(row.check(*tree));
    } else {
      ASSERT_FALSE(tree);
      EXPECT_EQ(tree.error(), row.tree_error);
    }
  }
}

}  // namespace
