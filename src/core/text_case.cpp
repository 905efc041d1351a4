/*
 * Maps UTF-8 text to upper and lower case by two different routes. Upper-casing walks the text one
 * code point at a time and tries, in order, an ASCII shortcut, a sorted table of one-to-many
 * mappings and the C library's one-to-one mapping. Lower-casing hands the whole text to ICU,
 * because a final sigma depends on its neighbours and cannot be settled one character at a time.
 * Both rely on a handle opened on first use: the locale is shared by the process, the ICU case map
 * belongs to its thread. Neither reports an error to the caller.
 */
#include "core/text_case.hpp"

#include <locale.h>
#include <unicode/ucasemap.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "core/text.hpp"

namespace text_case {

namespace {

// The unconditional one-to-many upper-case mappings of Unicode's special casing, sorted.
constexpr std::pair<char32_t, const char*> kSpecial[] = {
    {0x00DF, "SS"},
    {0x0149, "\u02BCN"},
    {0x01F0, "J\u030C"},
    {0x0390, "\u0399\u0308\u0301"},
    {0x03B0, "\u03A5\u0308\u0301"},
    {0x0587, "\u0535\u0552"},
    {0x1E96, "H\u0331"},
    {0x1E97, "T\u0308"},
    {0x1E98, "W\u030A"},
    {0x1E99, "Y\u030A"},
    {0x1E9A, "A\u02BE"},
    {0x1F50, "\u03A5\u0313"},
    {0x1F52, "\u03A5\u0313\u0300"},
    {0x1F54, "\u03A5\u0313\u0301"},
    {0x1F56, "\u03A5\u0313\u0342"},
    {0x1F80, "\u1F08\u0399"},
    {0x1F81, "\u1F09\u0399"},
    {0x1F82, "\u1F0A\u0399"},
    {0x1F83, "\u1F0B\u0399"},
    {0x1F84, "\u1F0C\u0399"},
    {0x1F85, "\u1F0D\u0399"},
    {0x1F86, "\u1F0E\u0399"},
    {0x1F87, "\u1F0F\u0399"},
    {0x1F88, "\u1F08\u0399"},
    {0x1F89, "\u1F09\u0399"},
    {0x1F8A, "\u1F0A\u0399"},
    {0x1F8B, "\u1F0B\u0399"},
    {0x1F8C, "\u1F0C\u0399"},
    {0x1F8D, "\u1F0D\u0399"},
    {0x1F8E, "\u1F0E\u0399"},
    {0x1F8F, "\u1F0F\u0399"},
    {0x1F90, "\u1F28\u0399"},
    {0x1F91, "\u1F29\u0399"},
    {0x1F92, "\u1F2A\u0399"},
    {0x1F93, "\u1F2B\u0399"},
    {0x1F94, "\u1F2C\u0399"},
    {0x1F95, "\u1F2D\u0399"},
    {0x1F96, "\u1F2E\u0399"},
    {0x1F97, "\u1F2F\u0399"},
    {0x1F98, "\u1F28\u0399"},
    {0x1F99, "\u1F29\u0399"},
    {0x1F9A, "\u1F2A\u0399"},
    {0x1F9B, "\u1F2B\u0399"},
    {0x1F9C, "\u1F2C\u0399"},
    {0x1F9D, "\u1F2D\u0399"},
    {0x1F9E, "\u1F2E\u0399"},
    {0x1F9F, "\u1F2F\u0399"},
    {0x1FA0, "\u1F68\u0399"},
    {0x1FA1, "\u1F69\u0399"},
    {0x1FA2, "\u1F6A\u0399"},
    {0x1FA3, "\u1F6B\u0399"},
    {0x1FA4, "\u1F6C\u0399"},
    {0x1FA5, "\u1F6D\u0399"},
    {0x1FA6, "\u1F6E\u0399"},
    {0x1FA7, "\u1F6F\u0399"},
    {0x1FA8, "\u1F68\u0399"},
    {0x1FA9, "\u1F69\u0399"},
    {0x1FAA, "\u1F6A\u0399"},
    {0x1FAB, "\u1F6B\u0399"},
    {0x1FAC, "\u1F6C\u0399"},
    {0x1FAD, "\u1F6D\u0399"},
    {0x1FAE, "\u1F6E\u0399"},
    {0x1FAF, "\u1F6F\u0399"},
    {0x1FB2, "\u1FBA\u0399"},
    {0x1FB3, "\u0391\u0399"},
    {0x1FB4, "\u0386\u0399"},
    {0x1FB6, "\u0391\u0342"},
    {0x1FB7, "\u0391\u0342\u0399"},
    {0x1FBC, "\u0391\u0399"},
    {0x1FC2, "\u1FCA\u0399"},
    {0x1FC3, "\u0397\u0399"},
    {0x1FC4, "\u0389\u0399"},
    {0x1FC6, "\u0397\u0342"},
    {0x1FC7, "\u0397\u0342\u0399"},
    {0x1FCC, "\u0397\u0399"},
    {0x1FD2, "\u0399\u0308\u0300"},
    {0x1FD3, "\u0399\u0308\u0301"},
    {0x1FD6, "\u0399\u0342"},
    {0x1FD7, "\u0399\u0308\u0342"},
    {0x1FE2, "\u03A5\u0308\u0300"},
    {0x1FE3, "\u03A5\u0308\u0301"},
    {0x1FE4, "\u03A1\u0313"},
    {0x1FE6, "\u03A5\u0342"},
    {0x1FE7, "\u03A5\u0308\u0342"},
    {0x1FF2, "\u1FFA\u0399"},
    {0x1FF3, "\u03A9\u0399"},
    {0x1FF4, "\u038F\u0399"},
    {0x1FF6, "\u03A9\u0342"},
    {0x1FF7, "\u03A9\u0342\u0399"},
    {0x1FFC, "\u03A9\u0399"},
    {0xFB00, "FF"},
    {0xFB01, "FI"},
    {0xFB02, "FL"},
    {0xFB03, "FFI"},
    {0xFB04, "FFL"},
    {0xFB05, "ST"},
    {0xFB06, "ST"},
    {0xFB13, "\u0544\u0546"},
    {0xFB14, "\u0544\u0535"},
    {0xFB15, "\u0544\u053B"},
    {0xFB16, "\u054E\u0546"},
    {0xFB17, "\u0544\u053D"},
};

// to_upper finds rows by binary search, so a row inserted out of order could be missed silently;
// this check turns that into a compile error.
static_assert(std::is_sorted(std::begin(kSpecial), std::end(kSpecial),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));

// The UTF-8 C locale holds the simple case mappings of the whole repertoire; without it only
// ASCII letters change.
locale_t utf8_locale() {
  // Opened once, on the first call, and kept for the life of the process. The handle is null when
  // the system lacks this locale, which to_upper tests for.
  static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// Lets unique_ptr release the map through ICU's own close function when its thread ends.
struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// The root locale: language-independent mappings.
UCaseMap* root_case_map() {
  // One map per thread, so concurrent calls never share a UCaseMap and need no lock.
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &err));
  }();
  // Null when the map could not be opened; the initialiser runs once, so that thread does not try
  // again.
  return map.get();
}

}  // namespace

std::string to_upper(std::string_view text) {
  std::string out;
  // Only a starting size, as the result can be longer: U+0149 takes two bytes, its mapping U+02BC
  // plus N takes three.
  out.reserve(text.size());
  const locale_t loc = utf8_locale();
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto cp = core::next_code_point(text, pos);
    if (!cp) {
      // pos has moved one byte past start, so exactly that malformed byte is copied and decoding
      // resumes at the next one.
      out.append(text.substr(start, pos - start));
      continue;
    }
    const char32_t c = *cp;
    if (c < 0x80) {
      out.push_back(c >= U'a' && c <= U'z' ? static_cast<char>(c - 32) : static_cast<char>(c));
      continue;
    }
    // Finds the first row whose key is not below c, which is a match only if the keys are equal.
    // For é (U+00E9) the search stops at U+0149, so é goes on to the simple mapping.
    const auto* it = std::lower_bound(std::begin(kSpecial), std::end(kSpecial), c,
                                      [](const auto& row, char32_t v) { return row.first < v; });
    if (it != std::end(kSpecial) && it->first == c) {
      out += it->second;
      continue;
    }
    // towupper_l returns its argument when there is no capital, so digits and ideographs pass
    // through. Without the locale the code point is copied, though the table above has still been
    // applied.
    const wint_t upper = loc ? ::towupper_l(static_cast<wint_t>(c), loc) : static_cast<wint_t>(c);
    core::append_utf8(out, static_cast<char32_t>(upper));
  }
  return out;
}

std::string to_lower(std::string_view text) {
  UCaseMap* map = root_case_map();
  if (!map || text.empty()) return std::string(text);
  // Lower-casing grows a text by at most a factor of three (one byte to three); one retry covers
  // any other case the library reports.
  std::string out(text.size() * 3 + 4, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU functions do nothing when handed a code that already holds a failure, so each attempt
    // starts with a cleared one.
    UErrorCode err = U_ZERO_ERROR;
    // On overflow ICU still returns the full length needed, which sizes the second attempt. The
    // explicit source length lets the text contain NUL bytes.
    const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                           static_cast<int32_t>(text.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(err)) return std::string(text);
    // Drops the unused tail of the buffer; n counts bytes without a terminator.
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

}  // namespace text_case
