/*
 * Builds a one-line text of a Choice by appending to the caller's string, with flags as true or
 * false and the two free texts quoted. The free texts go through write_text, which decodes them
 * one code point at a time and escapes quotes, backslashes and whatever printable rejects.
 */
#include "profile/choice_text.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace records {

namespace {

// Characters that are not printable: controls, format characters, line and paragraph separators,
// spaces other than U+0020, private use and noncharacters.
bool printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == 0xA0 || c == 0xAD || c == 0x061C || c == 0x06DD || c == 0x070F || c == 0x1680 || c == 0x180E ||
      c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF || c == 0x110BD || c == 0x110CD || c == 0xE0001)
    return false;
  const struct {
    char32_t lo, hi;
  } ranges[] = {{0x0600, 0x0605},   {0x2000, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},   {0xD800, 0xDFFF},
                {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFFF0, 0xFFFB},   {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
                {0x1D173, 0x1D17A}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF}};
  for (const auto& r : ranges)
    if (c >= r.lo && c <= r.hi) return false;
  // The mask drops the plane and the lowest bit: 0x1FFFF & 0xFFFE gives 0xFFFE and is rejected,
  // while 0x1FFFD gives 0xFFFC and passes.
  if ((c & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF of every plane
  return true;
}

void write_text(const std::string& text, std::string& out) {
  // Quotes inside the text are escaped below, so a bare quote always ends it and its content
  // cannot run into the next field.
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // Moves pos past what was read, and the loop ends only because of that. start keeps the
    // beginning, so a valid character can be copied with its original bytes.
    const std::optional<char32_t> cp = core::next_code_point(text, pos);
    // Bytes that do not decode are shown as U+FFFD, which printable accepts, so they reach the
    // append_utf8 branch.
    const char32_t c = cp.value_or(0xFFFD);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (!printable(c))
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else if (cp)
          out.append(text, start, pos - start);
        else
          core::append_utf8(out, c);
    }
  }
  out += '"';
}

}  // namespace

void write_choice_debug(const station::Choice& c, std::string& out) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  out += fmt::format("Choice {{ mode: {}, qam: {}, wide: {}, protection: {}, long_interleave: {}, rs: {}, ", c.mode,
                     c.qam, b(c.wide), c.protection, b(c.long_interleave), c.rs);
  out += fmt::format("quality: {}, repeat: {}, rs_v2: {}, wf_start: {}, wf_start_text: ", c.quality, b(c.repeat),
                     b(c.rs_v2), b(c.wf_start));
  write_text(c.wf_start_text, out);
  out += fmt::format(", wf_end: {}, wf_end_text: ", b(c.wf_end));
  write_text(c.wf_end_text, out);
  out += fmt::format(", clip: {}, turbo: {}, rate: {} }}", c.clip, b(c.turbo), c.rate);
}

}  // namespace records
