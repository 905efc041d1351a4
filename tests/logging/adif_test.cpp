// ADIF records: field writer, record bytes, band table, and the append to the file.
#include "logging/adif.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/file.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

// Seconds default to zero, so most cases can be written to the minute. The values are stored as
// given, with no range check.
core::DateTime at(int y, int mo, int d, int h, int mi, int s = 0) {
  core::DateTime t;
  t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
  return t;
}

// Call signs and mode are in lower case on purpose: the expected records hold them in capitals.
// The satellite is set, so the propagation and satellite fields appear unless a test clears it.
logbook::QsoRecord example() {
  logbook::QsoRecord q;
  q.call = "call1";
  q.time = at(2024, 5, 1, 12, 34);
  q.frequency_hz = 145800000;
  q.mode = "sstv";
  q.rst_sent = "595";
  q.rst_rcvd = "595";
  q.station_callsign = "call2";
  q.satellite = "ISS";
  return q;
}

// Binary mode keeps line endings as they are on disk. A file that cannot be opened reads as an
// empty string, the same as an empty file.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Pins field order and byte counts together. The end time 124107 comes from the second argument
// and the start time 123400 from the contact; 145800000 Hz gives both the band 2m and the
// ten-character 145.800000. The record has no line break of its own.
TEST(AdifRecord, ExampleByteForByte) {
  EXPECT_EQ(logbook::adif_record(example(), at(2024, 5, 1, 12, 41, 7)),
            "<CALL:5>CALL1<QSO_DATE:8>20240501<TIME_ON:6>123400<TIME_OFF:6>124107<BAND:2>2m"
            "<FREQ:10>145.800000<MODE:4>SSTV<RST_SENT:3>595<RST_RCVD:3>595<STATION_CALLSIGN:5>CALL2"
            "<PROP_MODE:3>SAT<SAT_NAME:3>ISS<COMMENT:20>Via Quelmar by Morvo<EOR>");
}

// Lengths count UTF-8 bytes after trimming: "Zoé" is three characters but four bytes. Trimming
// also covers Unicode blanks such as the no-break space. Each inner CR or LF becomes one space, so
// the address counts 12 + 2 + 4 = 18, while its final line feed is trimmed away.
TEST(AdifRecord, FieldWriterTrimsAndCountsBytes) {
  const std::pair<const char*, const char*> cases[] = {
      {"Jean Luc", "<NAME:8>Jean Luc"},
      {"  Jean Luc\t", "<NAME:8>Jean Luc"},
      {"Zo\u00E9", "<NAME:4>Zo\u00E9"},
      {"\u00A0x\u3000", "<NAME:1>x"},
      {"", ""},
      {" \t\u00A0 ", ""},
      {"12 rue Haute\r\nLyon\n", "<NAME:18>12 rue Haute  Lyon"},  // the record stays one line
  };
  for (const auto& [value, field] : cases) {
    // Starting from a filled record shows that the writer appends, and that a blank value leaves
    // the record untouched instead of adding a zero-length field.
    std::string r = "<A:1>a";
    logbook::write_adif_field(r, "NAME", value);
    EXPECT_EQ(r, std::string("<A:1>a") + field) << value;
  }
}

TEST(AdifRecord, OptionalFieldsAndUpperCasing) {
  const auto now = at(2024, 5, 1, 13, 0);
  auto q = example();
  // A zero frequency means unknown, and drops the band and the frequency together.
  q.frequency_hz = 0;
  q.satellite.clear();
  // Trimming comes before counting, and the capitals reach beyond ASCII: é becomes É, still two
  // bytes, so the length is 4.
  q.call = " q1\u00E9 ";
  q.name = "Jean Luc";
  q.grid = "jn18";
  q.my_grid = " in88gs ";
  std::string r = logbook::adif_record(q, now);
  EXPECT_EQ(r.find("<BAND"), std::string::npos);
  EXPECT_EQ(r.find("<FREQ"), std::string::npos);
  EXPECT_EQ(r.find("<PROP_MODE"), std::string::npos);
  EXPECT_EQ(r.find("<SAT_NAME"), std::string::npos);
  EXPECT_TRUE(r.starts_with("<CALL:4>Q1\u00C9<QSO_DATE:8>")) << r;
  EXPECT_NE(r.find("<NAME:8>Jean Luc<GRIDSQUARE:4>JN18<STATION_CALLSIGN:5>CALL2<MY_GRIDSQUARE:6>IN88GS<COMMENT"),
            std::string::npos)
      << r;

  // A satellite made of blanks must count as no satellite, giving the same record as the cleared
  // one, with no propagation mode left behind.
  q.satellite = " \t";
  EXPECT_EQ(logbook::adif_record(q, now), r);

  // With the frequency back, both fields return between the end time and the mode: 14230000 Hz
  // gives 20m and 14.230000, nine characters.
  q.frequency_hz = 14230000;
  r = logbook::adif_record(q, now);
  EXPECT_NE(r.find("<TIME_OFF:6>130000<BAND:3>20m<FREQ:9>14.230000<MODE:4>SSTV<"), std::string::npos) << r;
  EXPECT_EQ(r.find('\n'), std::string::npos);
}

// The comparison has to use the full date, since the field holds only the time of day. 23:59:59 on
// the previous day loses to the contact's 12:34 although its clock reads later, and 00:00:01 on
// the next day wins although its clock reads earlier.
TEST(AdifRecord, TimeOffIsTheLaterOfContactAndNow) {
  const auto q = example();  // 2024-05-01 12:34
  struct Case {
    core::DateTime now;
    const char* off;
  } cases[] = {
      {at(2024, 5, 1, 12, 41, 7), "124107"},
      {at(2024, 5, 1, 12, 34, 0), "123400"},
      {at(2024, 5, 1, 12, 33, 59), "123400"},  // contact in the future
      {at(2024, 4, 30, 23, 59, 59), "123400"},
      {at(2024, 5, 2, 0, 0, 1), "000001"},  // logged the next day: the time of logging
  };
  for (const auto& c : cases) {
    const std::string r = logbook::adif_record(q, c.now);
    EXPECT_NE(r.find(std::string("<TIME_OFF:6>") + c.off), std::string::npos) << c.off << " in " << r;
  }
}

// Both edges belong to the band and one hertz beyond them does not. The outside checks expect an
// empty name, which works because no two rows touch or overlap; a new row next to an existing one
// would break them.
TEST(AdifBand, EveryRowWithInclusiveBounds) {
  const std::tuple<const char*, std::uint64_t, std::uint64_t> rows[] = {
      {"160m", 1800000, 2000000},       {"80m", 3500000, 4000000},      {"60m", 5250000, 5450000},
      {"40m", 7000000, 7300000},        {"30m", 10100000, 10150000},    {"20m", 14000000, 14350000},
      {"17m", 18068000, 18168000},      {"15m", 21000000, 21450000},    {"12m", 24890000, 24990000},
      {"10m", 28000000, 29700000},      {"6m", 50000000, 54000000},     {"4m", 70000000, 71000000},
      {"2m", 144000000, 148000000},     {"70cm", 430000000, 440000000}, {"23cm", 1240000000, 1300000000},
      {"13cm", 2400000000, 2450000000},
  };
  for (const auto& [name, lower, upper] : rows) {
    EXPECT_EQ(logbook::adif_band(lower), name);
    EXPECT_EQ(logbook::adif_band(upper), name);
    EXPECT_EQ(logbook::adif_band((lower + upper) / 2), name);
    EXPECT_EQ(logbook::adif_band(lower - 1), "") << name;
    EXPECT_EQ(logbook::adif_band(upper + 1), "") << name;
  }
  // The extremes fall outside the table and must give an empty name too.
  EXPECT_EQ(logbook::adif_band(0), "");
  EXPECT_EQ(logbook::adif_band(UINT64_MAX), "");
}

// The folder is made anew for each test and removed with its contents, so no log file carries over
// to the next test.
class AdifFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_support::make_temp_dir("quelmar-adif"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(AdifFile, HeaderOnlyOnANewFile) {
  const fs::path path = dir_ / "log.adi";
  // The record is passed without a line end; the append adds it. On success the result carries a
  // message naming the path.
  auto r = logbook::append_adif_file(path, "<CALL:2>Q1<EOR>");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "ajouté à " + path.string());
  ASSERT_TRUE(logbook::append_adif_file(path, "<CALL:2>Q2<EOR>").has_value());
  EXPECT_EQ(slurp(path),
            "Quelmar ADIF\n<ADIF_VER:5>3.1.4<PROGRAMID:7>Quelmar<EOH>\n<CALL:2>Q1<EOR>\n<CALL:2>Q2<EOR>\n");
  EXPECT_EQ(logbook::adif_header(), "Quelmar ADIF\n<ADIF_VER:5>3.1.4<PROGRAMID:7>Quelmar<EOH>\n");

  // An existing file, even empty, gets no header, and what it holds stays.
  const fs::path empty = dir_ / "empty.adi";
  std::ofstream(empty).close();
  ASSERT_TRUE(logbook::append_adif_file(empty, "<EOR>").has_value());
  EXPECT_EQ(slurp(empty), "<EOR>\n");
  const fs::path old = dir_ / "old.adi";
  // The temporary stream closes at the end of this statement, so its text is on disk before the
  // append. The append then inserts nothing in between: the record lands directly behind the
  // unfinished last line.
  std::ofstream(old) << "earlier\r\nline without end";
  ASSERT_TRUE(logbook::append_adif_file(old, "<EOR>").has_value());
  EXPECT_EQ(slurp(old), "earlier\r\nline without end<EOR>\n");
}

TEST_F(AdifFile, MissingFolderChainIsCreated) {
  // None of the three folders exists yet. The file counts as new, so it gets the header as well.
  const fs::path path = dir_ / "a" / "b" / "c" / "log.adi";
  ASSERT_TRUE(logbook::append_adif_file(path, "<EOR>").has_value());
  EXPECT_EQ(slurp(path), std::string(logbook::adif_header()) + "<EOR>\n");
}

TEST_F(AdifFile, FailuresAreTheSystemsText) {
  std::ofstream(dir_ / "file") << "x";
  // A folder in the way of the file, and a file in the way of a folder.
  EXPECT_EQ(logbook::append_adif_file(dir_, "<EOR>").error(), core::errno_text(EISDIR));
  EXPECT_EQ(logbook::append_adif_file(dir_ / "file" / "log.adi", "<EOR>").error(), core::errno_text(ENOTDIR));
  // The failed append must leave the file that stood in the way as it was.
  EXPECT_EQ(slurp(dir_ / "file"), "x");
  // Root is not held back by permission bits, so the refusal can be tested only as an ordinary
  // user.
  if (::geteuid() != 0) {
    const fs::path locked = dir_ / "locked";
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0500);
    // Mode 0500 lets the folder be read and entered but not written, so creating the log inside it
    // fails with EACCES.
    EXPECT_EQ(logbook::append_adif_file(locked / "log.adi", "<EOR>").error(), core::errno_text(EACCES));
    ::chmod(locked.c_str(), 0700);
  }
}

// The race lies in who creates the file and writes the header. Each round uses a new path, so it
// is run five times rather than once.
TEST_F(AdifFile, ConcurrentAppendsToANewFileWriteOneHeader) {
  constexpr int kThreads = 8, kRecords = 25;
  for (int round = 0; round < 5; ++round) {
    const fs::path path = dir_ / ("log" + std::to_string(round) + ".adi");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&path] {
        // A failed assertion inside the lambda ends only that thread's loop; the comparison of the
        // whole file still runs afterwards.
        for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(logbook::append_adif_file(path, "<EOR>").has_value());
      });
    // The threads hold the path by reference, so they must end before it goes out of scope, and
    // before the file is read.
    for (auto& t : threads) t.join();
    std::string expected(logbook::adif_header());
    for (int i = 0; i < kThreads * kRecords; ++i) expected += "<EOR>\n";
    // The records are identical, so their order does not matter. Equality still proves one header,
    // at the start, followed by 8 × 25 = 200 whole lines with none lost or interleaved.
    EXPECT_EQ(slurp(path), expected);
  }
}

}  // namespace
