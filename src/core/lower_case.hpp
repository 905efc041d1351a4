// Full Unicode lower-casing of UTF-8 text, the same for every language (no Turkish dotless i).
#pragma once

#include <string>
#include <string_view>

namespace core {

// Every character mapped by Unicode's full lower-case mapping, one-to-many cases included
// ("İ" gives "i̇", final sigma is contextual). Malformed bytes are kept as they are.
std::string to_lower_unicode(std::string_view text);

}  // namespace core
