/*
 * Turns the two fixed-column lines of an element set into OrbitalElements, or into one error text
 * for the first fault met. The entry point hands both texts to read_lines, which wraps each in a
 * Line, checks its frame and then reads the fields column by column. The frame check has to come
 * first, because the field readers index by fixed column and rely on the full length. Each reader
 * returns either a value or a Fault, and two macros pass a Fault straight up to the caller. Only
 * at the top is it formatted as text.
 */
#include "tracking/tle.hpp"

#include <charconv>
#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace tle {

namespace {

using elements::OrbitalElements;

constexpr std::size_t kLineLength = 69;

enum class Where { Line1, Line2, Both };

// Positions count from zero and `end` is exclusive, so a fault in the first character is 0 to 1.
// `what` is only a view; it stays valid because the messages below are string literals.
struct Fault {
  std::string_view what;
  Where where;
  std::size_t start, end;
};

std::string text_of(const Fault& f) {
  const std::string_view where = f.where == Where::Line1   ? "on TLE line 1"
                                 : f.where == Where::Line2 ? "on TLE line 2"
                                                           : "(TLE lines mismatch)";
  return fmt::format("TLE parse error: {} {} between characters {} and {}", f.what, where, f.start, f.end);
}

constexpr std::string_view kChecksum = "Bad line checksum";
constexpr std::string_view kLength = "Bad line length";
constexpr std::string_view kFirst = "Bad first character";
constexpr std::string_view kFloat = "Parsing a float field failed";
constexpr std::string_view kAssumedDecimal =
    "Parsing a float field failed (special TLE float representation with assumed decimal point)";
constexpr std::string_view kInteger = "Parsing an integer field failed";
constexpr std::string_view kAlpha5 = "Parsing an Alpha-5 field failed";
constexpr std::string_view kSpace = "Found a non-space character between fields";
constexpr std::string_view kString = "Parsing a string field failed";
constexpr std::string_view kNorad = "NORAD mismatch between TLE lines";
constexpr std::string_view kClassification = "Unknown classification code";
constexpr std::string_view kYear = "Date generation failed due to an error in the year";
constexpr std::string_view kSeconds = "Date generation failed due to an error in the seconds from midnight";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Strips spaces only, so a tab stays and fails the digit tests. The result still points into the
// caller's characters, which eccentricity() needs to count the leading blanks.
std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A decimal number as written: sign, digits and the number of them after the point.
struct Decimal {
  bool negative = false;
  std::uint64_t digits = 0;
  // The value is digits / 10^scale: ".51782528" gives digits 51782528 and scale 8. Keeping it as
  // integers lets epoch_of() work without floating-point rounding.
  int scale = 0;
};

// A field holding one line of the element text, with the faults of its fields.
class Line {
 public:
  // Keeps a view, not a copy: the text must outlive the Line.
  Line(std::string_view text, Where where) : text_(text), where_(where) {}

  Fault fault(std::string_view what, std::size_t start, std::size_t end) const { return {what, where_, start, end}; }

  // Must pass before any other reader is used, as it establishes the 69 characters they index
  // into.
  std::optional<Fault> check_frame(char first) const {
    if (text_.size() != kLineLength) return fault(kLength, 0, text_.size());
    if (text_[0] != first) return fault(kFirst, 0, 1);
    int sum = 0;
    // The sum leaves out the last column, which holds the check digit. Digits count their value, a
    // minus sign counts one and everything else nothing; a sum of 47 needs a final '7'.
    for (std::size_t i = 0; i + 1 < kLineLength; ++i) {
      if (is_digit(text_[i])) sum += text_[i] - '0';
      if (text_[i] == '-') sum += 1;
    }
    const char check = text_[kLineLength - 1];
    if (!is_digit(check) || check - '0' != sum % 10) return fault(kChecksum, kLineLength - 1, kLineLength);
    return std::nullopt;
  }

  std::optional<Fault> space(std::size_t at) const {
    if (text_[at] != ' ') return fault(kSpace, at, at + 1);
    return std::nullopt;
  }

  std::string_view field(std::size_t start, std::size_t end) const { return text_.substr(start, end - start); }

  // Digits with blanks around them; an all-blank field reads `blank` when given.
  std::expected<std::uint64_t, Fault> integer(std::size_t start, std::size_t end,
                                              std::optional<std::uint64_t> blank = std::nullopt) const {
    // Blanks are accepted only at the ends: "1 2" fails on its inner space. The sum has no
    // overflow check, which holds for the fields read here, at most five characters wide.
    const std::string_view s = trim(field(start, end));
    if (s.empty()) {
      if (blank) return *blank;
      return std::unexpected(fault(kInteger, start, end));
    }
    std::uint64_t v = 0;
    for (char c : s) {
      if (!is_digit(c)) return std::unexpected(fault(kInteger, start, end));
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
  }

  // Five digits, or a letter (A-Z without I and O, standing for 10 to 33) and four digits.
  std::expected<std::uint64_t, Fault> norad(std::size_t start, std::size_t end) const {
    const std::string_view s = field(start, end);
    const char c = s[0];
    if (c >= 'A' && c <= 'Z') {
      if (c == 'I' || c == 'O') return std::unexpected(fault(kAlpha5, start, end));
      std::uint64_t high = static_cast<std::uint64_t>(c - 'A') + 10;
      if (c > 'I') --high;
      if (c > 'O') --high;
      std::uint64_t low = 0;
      for (char d : s.substr(1)) {
        if (!is_digit(d)) return std::unexpected(fault(kAlpha5, start, end));
        low = low * 10 + static_cast<std::uint64_t>(d - '0');
      }
      return high * 10000 + low;
    }
    // A leading blank is let through so that a padded number such as "   25" reads as 25. An
    // all-blank field then fails in integer(), with the integer message.
    if (!is_digit(c) && c != ' ') return std::unexpected(fault(kAlpha5, start, end));
    return integer(start, end);
  }

  // [sign] digits [. digits], blanks around.
  std::expected<Decimal, Fault> decimal(std::size_t start, std::size_t end) const {
    std::string_view s = trim(field(start, end));
    Decimal d;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
      d.negative = s[0] == '-';
      s.remove_prefix(1);
    }
    bool any = false, point = false;
    for (char c : s) {
      // A second point falls through to the fault below. The point may come first or last, but at
      // least one digit is required, so "-." is refused.
      if (c == '.' && !point) {
        point = true;
      } else if (is_digit(c)) {
        d.digits = d.digits * 10 + static_cast<std::uint64_t>(c - '0');
        if (point) ++d.scale;
        any = true;
      } else {
        return std::unexpected(fault(kFloat, start, end));
      }
    }
    if (!any) return std::unexpected(fault(kFloat, start, end));
    return d;
  }

  // decimal() serves here only to check the form; the value is converted from the text itself, so
  // it is rounded once.
  std::expected<double, Fault> real(std::size_t start, std::size_t end) const {
    auto d = decimal(start, end);
    if (!d) return std::unexpected(d.error());
    std::string_view s = trim(field(start, end));
    // from_chars takes a minus sign but no plus. Reading s[0] is fine because decimal() has
    // already found a digit.
    if (s[0] == '+') s.remove_prefix(1);
    return to_double(s);
  }

  // The packed form "[sign]DDDDD[+-]E" standing for ±0.DDDDD × 10^±E.
  std::expected<double, Fault> assumed_decimal(std::size_t start, std::size_t end) const {
    // For example "-11606-4" is rewritten as "-0.11606e-4", which is -0.000011606.
    const Fault bad = fault(kAssumedDecimal, start, end);
    std::string_view s = trim(field(start, end));
    std::string text;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
      if (s[0] == '-') text += '-';
      s.remove_prefix(1);
    }
    text += "0.";
    std::size_t i = 0;
    while (i < s.size() && is_digit(s[i])) text += s[i++];
    // Needs at least one digit, then the exponent's sign, then at least one more character. A
    // blank field fails here too.
    if (i == 0 || i + 1 >= s.size() || (s[i] != '-' && s[i] != '+')) return std::unexpected(bad);
    text += 'e';
    text += s[i++];
    for (; i < s.size(); ++i) {
      if (!is_digit(s[i])) return std::unexpected(bad);
      text += s[i];
    }
    double v = 0.0;
    // An exponent beyond a double's range leaves v at 0: that is no reading of the field.
    if (std::from_chars(text.data(), text.data() + text.size(), v).ec != std::errc()) return std::unexpected(bad);
    return v;
  }

  // Seven digits after an implied "0.", each in its place: blanks before the first are zeros.
  std::expected<double, Fault> eccentricity(std::size_t start, std::size_t end) const {
    const std::string_view whole = field(start, end);
    const std::string_view s = trim(whole);
    if (s.empty()) return std::unexpected(fault(kAssumedDecimal, start, end));
    std::string text = "0.";
    // The pointer difference is the number of blanks trimmed from the front: "  12345" becomes
    // "0.0012345". Without these zeros the digits would move up in place value.
    text.append(static_cast<std::size_t>(s.data() - whole.data()), '0');
    for (char c : s) {
      if (!is_digit(c)) return std::unexpected(fault(kAssumedDecimal, start, end));
      text += c;
    }
    return to_double(text);
  }

  // A blank field is no fault and gives an empty optional. Where char is signed, bytes above 0x7f
  // are negative and caught by the first comparison; otherwise the second catches them.
  std::expected<std::optional<std::string>, Fault> string(std::size_t start, std::size_t end) const {
    const std::string_view s = trim(field(start, end));
    for (char c : s)
      if (c < 0x20 || c > 0x7e) return std::unexpected(fault(kString, start, end));
    if (s.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::string(s));
  }

 private:
  // The conversion's error code is not looked at: callers pass only text whose characters they
  // have checked, without an exponent and too short to leave a double's range.
  static double to_double(std::string_view s) {
    double v = 0.0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
  }

  std::string_view text_;
  Where where_;
};

// Expands to several statements and declares `var` in the surrounding scope, so it can't be the
// body of an unbraced `if`, and each name can be used once per scope.
#define TRY(var, expr)                                   \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = *var##_r
#define TRY_SPACE(line, at) \
  if (auto f = (line).space(at)) return std::unexpected(*f)

std::expected<core::TimePoint, Fault> epoch_of(const Line& l) {
  TRY(yy, l.integer(18, 20));
  TRY(day, l.integer(20, 23));
  TRY(fraction, l.decimal(23, 32));
  // Two-digit years turn over at 57: 57 is 1957 and 56 is 2056.
  const int year = static_cast<int>(yy < 57 ? 2000 + yy : 1900 + yy);
  const int days_in_year = core::is_leap_year(year) ? 366 : 365;
  if (day < 1 || day > static_cast<std::uint64_t>(days_in_year)) return std::unexpected(l.fault(kYear, 18, 23));
  // The fraction of the day in nanoseconds, rounded to the nearest.
  constexpr std::int64_t day_ns = 86'400'000'000'000;
  // 128 bits are needed: nine digits times the nanoseconds of a day is far beyond 64 bits.
  __int128 scale = 1;
  for (int i = 0; i < fraction.scale; ++i) scale *= 10;
  // Doubling both sides and adding `scale` rounds half up in integers. ".51782528" gives
  // 44,740,104,192,000 ns, or 44740.104192 s.
  const __int128 ns = (static_cast<__int128>(fraction.digits) * day_ns * 2 + scale) / (scale * 2);
  if (fraction.negative && fraction.digits != 0) return std::unexpected(l.fault(kSeconds, 23, 32));
  // The field may hold digits before the point, so a value of 1 or more is refused here instead of
  // running into the next day.
  if (ns >= day_ns) return std::unexpected(l.fault(kSeconds, 23, 32));
  // Day 1 is 1 January itself, hence the minus one.
  const std::int64_t days = core::days_from_civil(year, 1, 1) + static_cast<std::int64_t>(day) - 1;
  return core::TimePoint(std::chrono::nanoseconds(days * day_ns + static_cast<std::int64_t>(ns)));
}

std::expected<OrbitalElements, Fault> read_lines(std::string_view text1, std::string_view text2) {
  OrbitalElements e;
  const Line l1(text1, Where::Line1);
  if (auto f = l1.check_frame('1')) return std::unexpected(*f);
  TRY_SPACE(l1, 1);
  TRY(norad1, l1.norad(2, 7));
  e.norad_id = norad1;
  switch (text1[7]) {
    case 'U': e.classification = elements::Classification::Unclassified; break;
    case 'C': e.classification = elements::Classification::Classified; break;
    case 'S': e.classification = elements::Classification::Secret; break;
    default: return std::unexpected(l1.fault(kClassification, 7, 8));
  }
  TRY_SPACE(l1, 8);
  TRY(designator, l1.string(9, 17));
  e.object_id = designator;
  TRY_SPACE(l1, 17);
  TRY(epoch, epoch_of(l1));
  e.epoch = epoch;
  TRY_SPACE(l1, 32);
  TRY(ndot, l1.real(33, 43));
  e.mean_motion_dot = ndot;
  TRY_SPACE(l1, 43);
  TRY(nddot, l1.assumed_decimal(44, 52));
  e.mean_motion_ddot = nddot;
  TRY_SPACE(l1, 52);
  TRY(bstar, l1.assumed_decimal(53, 61));
  e.bstar = bstar;
  TRY_SPACE(l1, 61);
  // A blank here reads as 0, as it does for the element set number and the revolution count.
  TRY(ephemeris, l1.integer(62, 63, 0));
  e.ephemeris_type = ephemeris;
  TRY_SPACE(l1, 63);
  TRY(element_set, l1.integer(64, 68, 0));
  e.element_set_no = element_set;

  const Line l2(text2, Where::Line2);
  if (auto f = l2.check_frame('2')) return std::unexpected(*f);
  TRY_SPACE(l2, 1);
  TRY(norad2, l2.norad(2, 7));
  TRY_SPACE(l2, 7);
  TRY(inclination, l2.real(8, 16));
  e.inclination = inclination;
  TRY_SPACE(l2, 16);
  TRY(node, l2.real(17, 25));
  e.ra_of_asc_node = node;
  TRY_SPACE(l2, 25);
  TRY(ecc, l2.eccentricity(26, 33));
  e.eccentricity = ecc;
  TRY_SPACE(l2, 33);
  TRY(argp, l2.real(34, 42));
  e.arg_of_pericenter = argp;
  TRY_SPACE(l2, 42);
  TRY(anomaly, l2.real(43, 51));
  e.mean_anomaly = anomaly;
  TRY_SPACE(l2, 51);
  TRY(motion, l2.real(52, 63));
  e.mean_motion = motion;
  // No separator is checked before this field: it starts in the column right after the mean
  // motion, and the digits may run together.
  TRY(revolutions, l2.integer(63, 68, 0));
  e.rev_at_epoch = revolutions;

  // Compares the decoded numbers, not the characters, so "00025" and "   25" agree. Coming last,
  // it is reported only when both lines are otherwise readable.
  if (norad2 != norad1) return std::unexpected(Fault{kNorad, Where::Both, 2, 7});
  return e;
}

#undef TRY
#undef TRY_SPACE

}  // namespace

// The name is copied as given, neither trimmed nor checked; without one, object_name keeps its
// default.
core::Result<OrbitalElements> read(std::optional<std::string_view> name, std::string_view line1,
                                   std::string_view line2) {
  auto e = read_lines(line1, line2);
  if (!e) return core::fail(text_of(e.error()));
  if (name) e->object_name = std::string(*name);
  return std::move(*e);
}

}  // namespace tle
