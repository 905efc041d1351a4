// Full Unicode case mapping of UTF-8 text: upper case as callsigns, locators, modes and Morse texts
// are written, lower case for matching words whatever their case.
#pragma once

#include <string>
#include <string_view>

namespace text_case {

// Every character upper-cased by its full mapping: the one-to-many special cases first
// (ß → SS, ﬁ → FI, ŉ → ʼN, Greek letters with iota), else the simple mapping of the UTF-8 C locale.
// Malformed bytes are kept as they are.
std::string to_upper(std::string_view text);

// Every character mapped by Unicode's full lower-case mapping, the same for every language (no
// Turkish dotless i), one-to-many cases included ("İ" gives "i̇", final sigma is contextual).
// Malformed bytes are kept as they are.
std::string to_lower(std::string_view text);

}  // namespace text_case
