// The operating system the program runs on, for the texts that name it.
#pragma once

#include <string_view>

namespace core {

#ifdef _WIN32
inline constexpr std::string_view kSystemName = "Windows";
#else
inline constexpr std::string_view kSystemName = "Linux";
#endif

}  // namespace core
