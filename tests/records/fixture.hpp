// Reading the golden fixtures of the records tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/file.hpp"

inline std::string records_fixture(const std::string& name) {
  auto text = core::read_file(std::string(QUELMAR_FIXTURES_DIR) + "/records/" + name);
  EXPECT_TRUE(text) << name;
  return text ? *text : std::string();
}

// The error of a failed read, or "<ok>".
template <class T>
std::string error_of(const core::Result<T>& result) {
  return result ? std::string("<ok>") : result.error();
}

// The error text expected for a fault on the single line `text`: `message` at the column that
// ends the last occurrence of `after` (the whole text when `after` is empty); "<ok>" stays as is.
inline std::string fault_after(std::string_view text, std::string_view message, std::string_view after) {
  if (message == "<ok>") return "<ok>";
  const std::size_t end = after.empty() ? text.size() : text.rfind(after) + after.size();
  EXPECT_NE(text.rfind(after), std::string_view::npos) << after;
  return std::string(message) + " at line 1 column " + std::to_string(end);
}
