// One logged contact and its ADIF 3 record: the field writer, the record line, the band table,
// the file header and the append to the station's ADIF file.
//
//   const std::string line = logbook::adif_record(qso, core::to_utc(core::now()));
//   auto outcome = logbook::append_adif_file(settings.adif_path, line);  // "ajouté à {}" or the error
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/time.hpp"

namespace logbook {

// One contact to log, filled by the QSO dialog and handed by value to the upload thread.
struct QsoRecord {
  std::string call;  // correspondent, trimmed and upper-cased
  std::string name;
  std::string qth;
  std::string grid;  // upper-cased
  std::string country;
  std::string mode = "SSTV";  // upper-cased
  std::string rst_sent;
  std::string rst_rcvd;
  std::string station_callsign;    // upper-cased
  std::string my_grid;             // upper-cased
  std::string satellite;           // empty outside a pass
  std::uint64_t frequency_hz = 0;  // 0 = unknown
  core::DateTime time;             // start of the contact, UTC, seconds 0

  bool operator==(const QsoRecord&) const = default;
};

// Appends "<NAME:len>value" with the trimmed value and its length in bytes; nothing when the
// trimmed value is empty. Line breaks inside the value become blanks.
void write_adif_field(std::string& record, std::string_view name, std::string_view value);

// The record line ending with "<EOR>", without line break. `now_utc` is the time of logging,
// which `TIME_OFF` takes unless the contact lies in the future.
std::string adif_record(const QsoRecord& qso, const core::DateTime& now_utc);

// The two header lines of a new ADIF file, each ended by "\n".
std::string_view adif_header();

// The band name of a frequency in hertz ("20m", "70cm"), empty outside the table. Bounds inclusive.
std::string_view adif_band(std::uint64_t hz);

// Appends the record and "\n" to the file, creating its folder chain, and writing the header first
// when the file did not exist. "ajouté à {}" with the path, or the system's error text.
// One append runs at a time in the process, so two threads never both write a header.
core::Result<std::string> append_adif_file(const std::filesystem::path& path, std::string_view record);

}  // namespace logbook
