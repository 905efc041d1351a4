// The element service's answers for the download tests: OMM records, arrays of them in compact and
// in the service's own layout, and the targets of the queries.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace element_answers {

// One OMM record, compact; `norad` and `name` are JSON texts.
inline std::string record(std::string_view norad, std::string_view name) {
  return fmt::format(
      R"({{"OBJECT_NAME":{},"OBJECT_ID":"1998-067A","EPOCH":"2024-05-02T11:52:57.123456","MEAN_MOTION":15.50103472,)"
      R"("ECCENTRICITY":0.0004525,"INCLINATION":51.6393,"RA_OF_ASC_NODE":182.4183,"ARG_OF_PERICENTER":52.5,)"
      R"("MEAN_ANOMALY":307.6,"EPHEMERIS_TYPE":0,"CLASSIFICATION_TYPE":"U","NORAD_CAT_ID":{},)"
      R"("ELEMENT_SET_NO":999,"REV_AT_EPOCH":45185,"BSTAR":0.00030538,"MEAN_MOTION_DOT":0.00016717,)"
      R"("MEAN_MOTION_DDOT":0}})",
      name, norad);
}

inline const std::string kIss = record("25544", "\"ISS (ZARYA)\"");
inline const std::string kSakha = record("67290", R"("SAKHACUBE-CHOLBON")");
inline const std::string kAo7 = record("7530", R"("AO-7")");
inline const std::string kSo50 = record("27607", R"("SAUDISAT 1C")");

inline std::string compact(std::initializer_list<std::string_view> items) {
  std::string text = "[";
  for (auto i : items) {
    if (text.size() > 1) text += ",";
    text += i;
  }
  return text + "]";
}

// The service's own layout: one record per line, indented.
inline std::string pretty(std::initializer_list<std::string_view> items) {
  std::string text = "[\n";
  for (auto i : items) {
    if (text.size() > 2) text += ",\n";
    text += "  " + std::string(i);
  }
  return text + "\n]\n";
}

inline const std::string kGroup = "/NORAD/elements/gp.php?GROUP=amateur&FORMAT=JSON";
inline const std::string kIssQuery = "/NORAD/elements/gp.php?CATNR=25544&FORMAT=JSON";
inline const std::string kSakhaQuery = "/NORAD/elements/gp.php?CATNR=67290&FORMAT=JSON";

}  // namespace element_answers
