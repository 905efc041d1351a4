// A recorded pass tied to a gallery entry: in memory and in its sidecar.
#include "library/entry_pass_link.hpp"

#include <gtest/gtest.h>

#include "library/gallery_storage.hpp"
#include "library_fixture.hpp"

namespace {

using namespace library_test;

// Starts from a library with two stored entries and checks links both in lib_.entries and in the
// sidecar read back from the history folder, since one can be right while the other is not.
// link_entry_to_pass answers in two layers: the outer result tells whether the write worked, the
// inner bool whether the id was found.
class EntryPassLink : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    lib_.data_dir = dir_ / "donnees";
    ASSERT_TRUE(sstv_library::store_entry(lib_, sidecar("a-1"), pattern(4, 3)));
    ASSERT_TRUE(sstv_library::store_entry(lib_, sidecar("a-2"), pattern(4, 3)));
  }
  records::PassLink link{"ISS (ZARYA)", 25544, 47812, 12.4, 38.6, "20250307-184205_ISS-ZARYA_el63"};
  sstv_library::Library lib_;
};

TEST_F(EntryPassLink, EntryAndSidecarCarryTheLink) {
  auto linked = sstv_library::link_entry_to_pass(lib_, "a-1", link);
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_TRUE(*linked);
  // The newest entry stands first: a-2, stored last, is at index 0 and a-1 at index 1.
  const auto& entry = lib_.entries[1];
  ASSERT_EQ(entry.id, "a-1");
  EXPECT_EQ(entry.pass, link);
  EXPECT_EQ(records::read_entry_map(read(lib_.data_dir / "history" / "a-1.json"))->pass, link);
  EXPECT_FALSE(lib_.entries[0].pass);

  // A later link replaces the earlier one.
  records::PassLink other = link;
  other.orbit = 47813;
  ASSERT_TRUE(sstv_library::link_entry_to_pass(lib_, "a-1", other));
  EXPECT_EQ(records::read_entry_map(read(lib_.data_dir / "history" / "a-1.json"))->pass, other);
}

TEST_F(EntryPassLink, UnknownIdIsASuccessThatWritesNothing) {
  const auto before = lib_.entries;
  auto linked = sstv_library::link_entry_to_pass(lib_, "absent", link);
  ASSERT_TRUE(linked);
  EXPECT_FALSE(*linked);
  EXPECT_EQ(lib_.entries, before);
  EXPECT_FALSE(fs::exists(lib_.data_dir / "history" / "absent.json"));
}

TEST_F(EntryPassLink, FailedRewriteReportedAndTheLinkKeptInMemory) {
  fs::create_directories(lib_.data_dir / "history" / "a-2.json.new");  // the safe write's new file cannot be made
  auto linked = sstv_library::link_entry_to_pass(lib_, "a-2", link);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), core::errno_text(EISDIR));
  EXPECT_EQ(lib_.entries[0].pass, link);
  // The entry in memory keeps the link although the write failed. The write goes to a separate
  // file first, so the old sidecar stays whole and readable, without the link.
  EXPECT_FALSE(records::read_entry_map(read(lib_.data_dir / "history" / "a-2.json"))->pass);
}

}  // namespace
