/*
 * Turns a contact into one line of ADIF text and appends such lines to a file. adif_record passes
 * its values through write_adif_field, which drops blank ones, so optional fields mostly need no
 * test of their own, and it takes the band from a table searched by frequency. append_adif_file is
 * independent of that: it accepts a finished line and, under one process-wide mutex, creates the
 * folders, decides whether the header is due and writes. Its steps must keep their order, since
 * opening the file also creates it.
 */
#include "logging/adif.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "core/file.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"

namespace logbook {

namespace {

struct BandRow {
  std::string_view name;
  std::uint64_t lower;
  std::uint64_t upper;
};

// The ranges do not overlap, so at most one row fits a frequency and the order of the rows does
// not affect the result.
constexpr std::array<BandRow, 16> kBands = {{
    {"160m", 1800000, 2000000},
    {"80m", 3500000, 4000000},
    {"60m", 5250000, 5450000},
    {"40m", 7000000, 7300000},
    {"30m", 10100000, 10150000},
    {"20m", 14000000, 14350000},
    {"17m", 18068000, 18168000},
    {"15m", 21000000, 21450000},
    {"12m", 24890000, 24990000},
    {"10m", 28000000, 29700000},
    {"6m", 50000000, 54000000},
    {"4m", 70000000, 71000000},
    {"2m", 144000000, 148000000},
    {"70cm", 430000000, 440000000},
    {"23cm", 1240000000, 1300000000},
    {"13cm", 2400000000, 2450000000},
}};

// The number in each tag is the byte length of the value behind it: 5 for "3.1.4", 7 for
// "Quelmar". A changed value needs its count changed too.
constexpr std::string_view kHeader = "Quelmar ADIF\n<ADIF_VER:5>3.1.4<PROGRAMID:7>Quelmar<EOH>\n";

// A tuple of references compared from the year down to the nanosecond, so 23:59:59 on one day
// sorts before 00:00:00 on the next. It refers into `t`, which must outlive the key.
auto time_key(const core::DateTime& t) {
  return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second, t.nanosecond);
}

// Held over the existence test, the header and the record: two uploads appending to a new file
// at once would otherwise both see it missing and both write the header.
std::mutex append_mutex;

}  // namespace

void write_adif_field(std::string& record, std::string_view name, std::string_view value) {
  std::string v(core::trim(value));
  if (v.empty()) return;
  // A record is one line of the file: a line break inside a value (a pasted or looked-up address)
  // becomes a blank.
  std::replace_if(v.begin(), v.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  record += '<';
  record += name;
  record += ':';
  // Counted in bytes, not characters: "Orléans" in UTF-8 is written as 8, because "é" takes two
  // bytes.
  record += std::to_string(v.size());
  record += '>';
  record += v;
}

std::string adif_record(const QsoRecord& qso, const core::DateTime& now_utc) {
  // A contact started at 14:05:00 and logged at 14:12:30 gets TIME_OFF 141230; one that starts
  // after the time of logging gets its own start for both times.
  const core::DateTime& off = time_key(qso.time) < time_key(now_utc) ? now_utc : qso.time;
  std::string r;
  write_adif_field(r, "CALL", text_case::to_upper(qso.call));
  write_adif_field(r, "QSO_DATE", core::format_time(qso.time, "%Y%m%d"));
  write_adif_field(r, "TIME_ON", core::format_time(qso.time, "%H%M%S"));
  write_adif_field(r, "TIME_OFF", core::format_time(off, "%H%M%S"));
  write_adif_field(r, "BAND", adif_band(qso.frequency_hz));
  // An unknown frequency would print as "0.000000", which is not blank and would be written. BAND
  // needs no such test, as adif_band gives nothing for 0. Six decimals of a megahertz keep single
  // hertz: 145800001 becomes 145.800001.
  if (qso.frequency_hz != 0)
    write_adif_field(r, "FREQ", fmt::format("{:.6f}", static_cast<double>(qso.frequency_hz) / 1'000'000.0));
  write_adif_field(r, "MODE", text_case::to_upper(qso.mode));
  write_adif_field(r, "RST_SENT", qso.rst_sent);
  write_adif_field(r, "RST_RCVD", qso.rst_rcvd);
  write_adif_field(r, "NAME", qso.name);
  write_adif_field(r, "QTH", qso.qth);
  write_adif_field(r, "GRIDSQUARE", text_case::to_upper(qso.grid));
  write_adif_field(r, "COUNTRY", qso.country);
  write_adif_field(r, "STATION_CALLSIGN", text_case::to_upper(qso.station_callsign));
  write_adif_field(r, "MY_GRIDSQUARE", text_case::to_upper(qso.my_grid));
  // Trimmed first, so that a satellite of blanks gives no satellite mode without a name.
  if (!core::trim(qso.satellite).empty()) {
    write_adif_field(r, "PROP_MODE", "SAT");
    write_adif_field(r, "SAT_NAME", qso.satellite);
  }
  write_adif_field(r, "COMMENT", "Via Quelmar by Morvo");
  r += "<EOR>";
  return r;
}

std::string_view adif_header() { return kHeader; }

std::string_view adif_band(std::uint64_t hz) {
  // 14230000 lies within 14000000 to 14350000 and gives "20m"; 14350001 fits no row, and the empty
  // result makes write_adif_field leave BAND out.
  for (const auto& row : kBands)
    if (row.lower <= hz && hz <= row.upper) return row.name;
  return {};
}

core::Result<std::string> append_adif_file(const std::filesystem::path& path, std::string_view record) {
  const std::lock_guard lock(append_mutex);
  const std::filesystem::path parent = path.parent_path();
  // A bare file name has no parent, so there is no folder to create.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return core::fail(core::errno_text(ec.value()));
  }
  struct stat st{};
  // Asked before the open below, whose O_CREAT would make the file and hide that it was new.
  const bool is_new = ::stat(path.c_str(), &st) != 0;
  // With O_APPEND each write goes to the end of the file as it is at that moment, even if another
  // program has added to it since the open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return core::fail(core::errno_text(errno));
  core::Status written = is_new ? core::write_all(fd, kHeader) : core::Status{};
  if (written) written = core::write_all(fd, std::string(record) + "\n");
  // The close runs even after a failed write, so the descriptor is always released. Its own error
  // counts only when the writes succeeded; otherwise the earlier error is the one reported.
  if (::close(fd) != 0 && written) written = core::fail(core::errno_text(errno));
  if (!written) return core::fail(written.error());
  return fmt::format("ajouté à {}", path.string());
}

}  // namespace logbook
