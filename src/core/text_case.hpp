// Full Unicode upper-casing of UTF-8 text, as callsigns, locators and modes are written.
#pragma once

#include <string>
#include <string_view>

namespace text_case {

// Every character upper-cased by its full mapping: the one-to-many special cases first
// (ß → SS, ﬁ → FI, ŉ → ʼN, Greek letters with iota), else the simple mapping of the UTF-8 C locale.
// Malformed bytes are kept as they are.
std::string to_upper(std::string_view text);

}  // namespace text_case
