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
