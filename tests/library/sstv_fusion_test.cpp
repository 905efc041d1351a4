// The duplicate search over a gallery: which entries are candidates, and the worker's one answer
// over real picture files, unreadable ones left out.
#include "library/sstv_fusion.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "library/fusion_fixture.hpp"
#include "library/gallery_storage.hpp"
#include "library_fixture.hpp"

namespace {

using namespace library_test;
using namespace fusion_test;
using sstv_fusion::SearchAnswer;

// Builds on sidecar() and describes a complete 320 × 256 picture; lines = 0 gives an entry the
// candidate search has to leave out. The id is not checked here, so a test can pass "../b".
records::Entry entry(std::string id, std::string mode = "Martin 1", std::uint64_t lines = 256) {
  records::Entry e = sidecar(std::move(id), std::move(mode));
  e.width = 320;
  e.height = 256;
  e.lines = lines;
  return e;
}

TEST(FusionCandidates, NewestHundredFiftyReceivedPictures) {
  sstv_library::Library lib;
  lib.data_dir = "donnees";
  std::vector<std::string> expected;
  // 170 eligible entries are 20 more than the limit, and expected stops at p149. With 15 imports
  // and 15 entries without lines mixed in before it, p149 is the 180th entry, so a cap applied
  // before this filtering would come out short.
  for (int i = 0; i < 170; ++i) {
    const std::string id = fmt::format("p{:03}", i);
    lib.entries.push_back(entry(id));
    if (expected.size() < 150) expected.push_back(id);
    // Between them, entries that never take a place.
    if (i % 10 == 3) lib.entries.push_back(entry(fmt::format("i{:03}", i), "Import"));
    if (i % 10 == 7) lib.entries.push_back(entry(fmt::format("z{:03}", i), "Martin 1", 0));
  }
  const auto candidates = sstv_fusion::search_candidates(lib);
  // Fatal, because the loop indexes expected, which holds 150 ids.
  ASSERT_EQ(candidates.size(), 150u);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(candidates[i].id, expected[i]);
    EXPECT_EQ(candidates[i].mode, "Martin 1");
    EXPECT_EQ(candidates[i].path, fs::path("donnees") / "history" / (expected[i] + ".png"));
  }
}

TEST(FusionCandidates, EntriesWithoutPathKeepTheirPlace) {
  sstv_library::Library lib;
  lib.data_dir = "donnees";
  lib.entries = {entry("a", "martin 1"), entry("../b"), entry("c", "PD 120"), entry("d", "Import"), entry("e")};
  // The 150 are counted before the paths: an id that names no file inside the gallery is dropped
  // after taking its place.
  const auto candidates = sstv_fusion::search_candidates(lib);
  // "../b" is lost to its id and "d" to its mode. The mode text of the others comes back as
  // stored, lower case included.
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0].id, "a");
  EXPECT_EQ(candidates[0].mode, "martin 1");
  EXPECT_EQ(candidates[1].id, "c");
  EXPECT_EQ(candidates[1].mode, "PD 120");
  EXPECT_EQ(candidates[2].id, "e");

  lib.entries.clear();
  // "../x" uses up the first place and q1 to q149 the other 149, so "late", the 151st entry, stays
  // out.
  for (int i = 0; i < 150; ++i) lib.entries.push_back(entry(i == 0 ? "../x" : fmt::format("q{}", i)));
  lib.entries.push_back(entry("late"));
  const auto capped = sstv_fusion::search_candidates(lib);
  EXPECT_EQ(capped.size(), 149u);
  EXPECT_EQ(capped.back().id, "q149");
}

class FusionSearch : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    lib_.data_dir = dir_ / "donnees";
  }
  void store(const std::string& id, const RgbPicture& picture, const std::string& mode = "Martin 1") {
    ASSERT_TRUE(sstv_library::store_entry(lib_, entry(id, mode), picture));
  }
  // The worker runs on the calling thread, so its answer is already in the channel when it returns
  // and try_recv need not wait. Without an answer the test goes on with an empty one, but the
  // expectation has already failed it.
  SearchAnswer search() {
    auto [tx, rx] = core::make_channel<SearchAnswer>();
    sstv_fusion::search_worker(sstv_fusion::search_candidates(lib_), std::move(tx));
    auto answer = rx.try_recv();
    EXPECT_TRUE(answer) << "one answer";
    EXPECT_FALSE(rx.try_recv()) << "and only one";
    return answer ? std::move(*answer) : SearchAnswer{};
  }
  sstv_library::Library lib_;
};

TEST_F(FusionSearch, FindsTheRepeatedPicturesAndSkipsUnreadableFiles) {
  const RgbPicture source = scene(320, 256, 31);
  store("a-noisy", noisy(source, 25, 32));
  store("b-other", scene(320, 256, 33));
  store("c-moved", moved(source, 1, 0));
  // Same pixels as the source, but the other mode keeps it out of the group.
  store("d-other-mode", source, "Scottie 1");
  store("e-broken", source);
  // Overwritten after store(), so the entry stays in the gallery and is still a candidate; only
  // reading the file rules it out.
  write(lib_.data_dir / "history" / "e-broken.png", "pas une image");
  store("f-gone", source);
  fs::remove(lib_.data_dir / "history" / "f-gone.png");
  store("g-import", source, "Import");
  // Gallery order is newest first: the last stored comes first.
  EXPECT_EQ(search(), (SearchAnswer{{"c-moved", "a-noisy"}}));
}

TEST_F(FusionSearch, AnswersEvenWithNothingToCompare) {
  EXPECT_EQ(search(), SearchAnswer{});
  store("only", scene(320, 256, 34));
  // The only candidate now has an empty file: no picture is left to compare, and the worker still
  // has to answer.
  write(lib_.data_dir / "history" / "only.png", "");
  EXPECT_EQ(search(), SearchAnswer{});
}

}  // namespace
