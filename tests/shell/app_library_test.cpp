// The application object builds the picture library in the data folder at start-up.
#include <gtest/gtest.h>

#include <filesystem>

#include "app_harness.hpp"
#include "shell/data_dir.hpp"
#include "shell/station_app.hpp"

namespace {

TEST(AppLibrary, BuiltFromTheDataFolderAtStartUp) {
  frames::AppHarness a;
  a.start_app(std::nullopt);
  const auto& app = a.app_;
  const std::filesystem::path& data = data_dir::data_root();
  EXPECT_EQ(app->library.data_dir, data);
  EXPECT_EQ(app->library.templates.size(), 9u);
  EXPECT_TRUE(std::filesystem::exists(data / "template" / "cq.json"));
  EXPECT_TRUE(std::filesystem::is_directory(data / "history"));
  EXPECT_EQ(app->qso.current_contact.report, "595");
  a.frames(2);
}

}  // namespace
