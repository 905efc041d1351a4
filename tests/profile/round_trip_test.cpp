// Random profiles through the text and the value tree: every field, any finite float bit pattern,
// any text (controls, quotes, backslashes, multi-byte characters) must come back unchanged.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "profile/fields.hpp"
#include "profile/station_json.hpp"
#include "profile/station_value.hpp"
#include "profile/station_write.hpp"

namespace {

using station::Station;

// Fills records with random values through one overload of fill() per member type. The record
// overload calls fill() again for each member, so nested records and lists are reached by
// recursion. A member of a type without an overload does not compile.
class Randomiser {
 public:
  explicit Randomiser(std::uint32_t seed) : rng_(seed) {}

  void fill(std::string& s) {
    // Pieces that strain a JSON writer: quotes, backslashes, controls, structural characters, and
    // texts of two to four bytes per character. Whole pieces are joined, so the result stays valid
    // UTF-8.
    static const char* pieces[] = {"a",    "Z", " ", "\"", "\\",     "/",          "\n", "\t", "\x01", "\x1f",
                                   "\x7f", "é", "•", "’",  "\u00a0", "\U0001F600", "{",  "]",  ":",    ","};
    s.clear();
    const int n = pick(0, 12);
    for (int i = 0; i < n; ++i) s += pieces[pick(0, std::size(pieces) - 1)];
  }
  void fill(bool& b) { b = pick(0, 1) == 1; }
  template <class T>
    requires std::is_integral_v<T>
  void fill(T& n) {
    std::uniform_int_distribution<long long> small(0, 3);
    // Cases 0 and 1 force the limits of T in about half of the draws. The rest are 32-bit draws,
    // so a 64-bit field gets its widest values from the limits.
    switch (small(rng_)) {
      case 0: n = std::numeric_limits<T>::min(); break;
      case 1: n = std::numeric_limits<T>::max(); break;
      default: n = static_cast<T>(rng_());
    }
  }
  void fill(float& f) {
    // Drawing the bits, not a range, reaches subnormals, negative zero and extreme exponents; NaN
    // and infinities are drawn again.
    do f = std::bit_cast<float>(static_cast<std::uint32_t>(rng_()));
    while (!std::isfinite(f));
  }
  void fill(double& d) {
    do d = std::bit_cast<double>((static_cast<std::uint64_t>(rng_()) << 32) | rng_());
    while (!std::isfinite(d));
  }
  void fill(std::optional<std::uint8_t>& v) {
    if (pick(0, 1))
      v.reset();
    else
      v = static_cast<std::uint8_t>(pick(0, 255));
  }
  void fill(std::array<std::int64_t, 2>& a) {
    fill(a[0]);
    fill(a[1]);
  }
  void fill(std::map<std::string, double>& m) {
    m.clear();
    for (int i = pick(0, 3); i > 0; --i) {
      std::string k;
      double v;
      fill(k);
      fill(v);
      // A repeated key overwrites, so the map can end up with fewer entries than were drawn.
      m[k] = v;
    }
  }
  void fill(std::vector<station::ArmedSatellite>& list) {
    list.resize(pick(0, 3));
    for (auto& s : list) fill(s);
  }
  void fill(std::vector<station::LogTarget>& list) {
    list.resize(pick(0, 4));
    // The bound is written out: a LogTarget numbered above 12 would not be drawn.
    for (auto& t : list) t = static_cast<station::LogTarget>(pick(0, 12));
  }
  template <class R>
    requires requires { station::detail::Fields<R>::name; }
  void fill(R& record) {
    station::detail::for_each_field<R>(record, [&](std::string_view, auto& member) { fill(member); });
  }

 private:
  // Both ends are included, hence the size minus one when indexing pieces.
  int pick(std::size_t lo, std::size_t hi) {
    return static_cast<int>(std::uniform_int_distribution<std::size_t>(lo, hi)(rng_));
  }
  std::mt19937 rng_;
};

// What the text form is expected to return: station_json leaves these ten fields blank. The list
// must match the credentials the writer blanks.
Station without_credentials(Station s) {
  for (std::string* c : {&s.discord_webhook, &s.telegram_token, &s.callbook.qrz_password, &s.callbook.hamqth_password,
                         &s.logbooks.eqsl_password, &s.logbooks.clublog_password, &s.logbooks.clublog_api,
                         &s.logbooks.wavelog_key, &s.logbooks.qrz_key, &s.logbooks.lotw_password})
    c->clear();
  return s;
}

TEST(ProfileRoundTrip, RandomProfilesComeBackUnchanged) {
  // A fixed seed, so a failing profile turns up again on the next run.
  Randomiser random(20261221);
  for (int i = 0; i < 300; ++i) {
    Station s;
    random.fill(s);
    const std::string text = station::station_json(s);
    auto from_text = station::read_station_json(text);
    ASSERT_TRUE(from_text) << from_text.error() << "\n" << text;
    ASSERT_EQ(*from_text, without_credentials(s)) << text;
    // Writing again can show what == misses, such as a zero that lost its sign while being read.
    ASSERT_EQ(station::station_json(*from_text), text);
    auto from_tree = station::station_from_value(station::station_to_value(s));
    ASSERT_TRUE(from_tree) << from_tree.error();
    // The value tree keeps the credentials, so here the comparison is with s itself.
    ASSERT_EQ(*from_tree, s) << text;
  }
}

}  // namespace
