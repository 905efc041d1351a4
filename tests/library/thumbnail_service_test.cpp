// The thumbnail workers: every job answered once, with the picture or the loader's text, whichever
// worker made it.
#include "library/thumbnail_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "image/image_export.hpp"
#include "image/image_load.hpp"
#include "image/thumbnail.hpp"
#include "library_fixture.hpp"

namespace {

using namespace library_test;
using sstv_library::ThumbnailWorkers;

using ThumbnailService = TempDir;

// Three files stand for the outcomes: a readable picture, one that fails to decode and one that
// does not exist. The error texts come from calling the loader directly, so the workers must pass
// its wording on unchanged.
TEST_F(ThumbnailService, EveryJobIsAnsweredOnceWithItsPictureOrItsError) {
  const auto good = pattern(320, 240);
  ASSERT_TRUE(image::save_image_by_extension(dir_ / "good.png", 320, 240, good.rgb));
  write(dir_ / "damaged.png", "\x89PNG\r\n\x1a\n not really");
  const std::string damaged_text = image::load_image_rgb(dir_ / "damaged.png").error();
  const std::string missing_text = image::load_image_rgb(dir_ / "missing.png").error();

  ThumbnailWorkers workers(3);
  // The empty string marks success, so the loader's error texts must not be empty.
  std::map<std::string, std::string> expected;  // key → "" for a thumbnail, else the error text
  for (int i = 0; i < 12; ++i) {
    const std::string key = "job-" + std::to_string(i);
    const char* file = i % 3 == 0 ? "good.png" : i % 3 == 1 ? "damaged.png" : "missing.png";
    // The generation repeats the number in the key, which lets a result be checked against its own
    // job whatever order the results arrive in.
    workers.request({.key = key, .path = dir_ / file, .generation = static_cast<std::uint64_t>(i)});
    expected[key] = i % 3 == 0 ? "" : i % 3 == 1 ? damaged_text : missing_text;
  }
  std::map<std::string, int> answered;
  // The deadline turns a lost result into a failed size check below rather than an endless wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (answered.size() < expected.size() && std::chrono::steady_clock::now() < end) {
    auto done = workers.try_take();
    if (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    SCOPED_TRACE(done->key);
    // Counting by key keeps a repeated result visible, where a set would hide it.
    ++answered[done->key];
    EXPECT_EQ(done->generation, std::stoull(done->key.substr(4)));
    if (expected.at(done->key).empty()) {
      ASSERT_TRUE(done->picture) << done->picture.error();
      EXPECT_EQ(*done->picture, image::thumbnail_picture(good));
      EXPECT_EQ(done->picture->width, 160u);
      EXPECT_EQ(done->picture->height, 124u);
    } else {
      ASSERT_FALSE(done->picture);
      EXPECT_EQ(done->picture.error(), expected.at(done->key));
    }
  }
  EXPECT_EQ(answered.size(), expected.size());
  for (const auto& [key, times] : answered) EXPECT_EQ(times, 1) << key;
  // The loop stops at the twelfth distinct key, so a surplus result already waiting would show up
  // here.
  EXPECT_FALSE(workers.try_take());
}

}  // namespace
