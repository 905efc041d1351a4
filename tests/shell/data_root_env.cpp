// The application object builds the picture library in the data folder at start-up: in these
// tests a temporary folder stands in for the user's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "support/process.hpp"

namespace {

class TemporaryDataRoot : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-shell-data");
    // Nested, so that what lives beside the data folder ("Meteo") stays in the temporary folder.
    ::setenv("QUELMAR_DATA_DIR", (dir_ / "SSTV").c_str(), 0);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
};

[[maybe_unused]] ::testing::Environment* const kDataRoot = ::testing::AddGlobalTestEnvironment(new TemporaryDataRoot);

}  // namespace
