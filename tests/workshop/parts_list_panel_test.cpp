// The list of files received in parts, in headless frames: the total rule, the squares of a row and
// their colours, the state texts, the first four files, and hiding one until another of its parts
// arrives through the poll.
#include "workshop/parts_list.hpp"

#include <gtest/gtest.h>

#include "rx_fakes.hpp"
#include "ui/frame_harness.hpp"

namespace {

using drm_workshop::DrmWorkshop;
using drm_workshop::PartSizes;
namespace fs = std::filesystem;

TEST(PartsList, TotalSquaresAndState) {
  struct Case {
    const char* what;
    PartSizes parts;
    bool joined;
    std::optional<unsigned> total;
    unsigned squares;
    std::string state;
  };
  const Case cases[] = {
      {"three equal parts", {{1, 100}, {2, 100}, {3, 100}}, false, {}, 4, "3 partie(s), total pas encore connu"},
      {"short fifth part", {{1, 100}, {2, 100}, {5, 40}}, false, 5, 5, "3 / 5 parties"},
      {"part 1 missing", {{2, 100}, {3, 40}}, false, {}, 4, "2 partie(s), total pas encore connu"},
      {"lowest shorter part", {{1, 100}, {4, 60}, {6, 10}}, false, 4, 4, "3 / 4 parties"},
      {"only part 1", {{1, 100}}, false, {}, 2, "1 partie(s), total pas encore connu"},
      {"joined", {{1, 100}, {2, 50}}, true, 2, 2, "✔ recollé"},
      {"nothing there", {}, false, {}, 1, "0 partie(s), total pas encore connu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto total = drm_workshop::parts_total(c.parts);
    EXPECT_EQ(total, c.total);
    EXPECT_EQ(drm_workshop::part_squares(c.parts, total), c.squares);
    EXPECT_EQ(drm_workshop::parts_state_text(c.parts, total, c.joined), c.state);
  }
}

// 75 parts: squares 1 to 60, the count unlimited; a part numbered at the top of its type.
TEST(PartsList, SquaresAreCapped) {
  PartSizes parts;
  for (unsigned n = 1; n <= 74; ++n) parts[n] = 100;
  parts[75] = 20;
  EXPECT_EQ(drm_workshop::part_squares(parts, drm_workshop::parts_total(parts)), 60u);
  EXPECT_EQ(drm_workshop::parts_state_text(parts, drm_workshop::parts_total(parts), false), "75 / 75 parties");
  parts.erase(75);
  EXPECT_EQ(drm_workshop::part_squares(parts, std::nullopt), 60u);
  EXPECT_EQ(drm_workshop::part_squares({{4294967295u, 1}}, std::nullopt), 60u);
}

struct List {
  frames::Harness gui;
  workshop_test::TempFolder dir;
  DrmWorkshop w = DrmWorkshop::new_drm(dir.path);
  void frame() {
    gui.window_frame([&] { drm_workshop::show_parts_list(w); });
  }
  bool shows(std::string_view label) { return ui::probe::find(label).has_value(); }
  // A part through the poll's received-object handling.
  void receive(std::string name, std::size_t bytes) {
    drm_workshop::DrmRxMessage m;
    m.object.name = std::move(name);
    m.object.bytes.assign(bytes, 7);
    m.status.label = "F4XXX";
    gui.window_frame([&] { drm_workshop::take_rx_message(w, gui.context(), std::move(m)); });
  }
};

TEST(PartsList, NothingWithoutParts) {
  List l;
  l.frame();
  EXPECT_FALSE(l.shows("Fichiers en plusieurs parties"));
  EXPECT_FALSE(l.shows(drm_workshop::kHidePart));
}

// Squares 1 to 5 of a row with parts 1, 2 and 5: 3 and 4 grey with light numbers.
TEST(PartsList, RowSquares) {
  List l;
  l.w.received_parts["photo.jpg"] = {{1, 100}, {2, 100}, {5, 40}};
  l.frame();
  l.frame();
  EXPECT_TRUE(l.shows("Fichiers en plusieurs parties"));
  EXPECT_TRUE(l.shows("photo.jpg"));
  EXPECT_TRUE(l.shows("3 / 5 parties"));
  const auto green = frames::Harness::colour_bounds(drm_workshop::kPartReceivedFill);
  const auto grey = frames::Harness::colour_bounds(drm_workshop::kPartMissingFill);
  ASSERT_TRUE(green.any && grey.any);
  EXPECT_GT(grey.x0, green.x0);  // 1 and 2 first
  EXPECT_LT(grey.x1, green.x1);  // 5 last
  EXPECT_TRUE(frames::Harness::drew_colour(drm_workshop::kPartMissingNumber));

  l.w.parts_done.insert("photo.jpg");
  l.frame();
  l.frame();
  EXPECT_TRUE(l.shows("✔ recollé"));
  EXPECT_FALSE(l.shows("3 / 5 parties"));
}

// Six files: the first four by name; hiding one brings in the fifth.
TEST(PartsList, FirstFourFiles) {
  List l;
  for (const char* base : {"f.bin", "b.bin", "e.bin", "a.bin", "d.bin", "c.bin"}) l.w.received_parts[base] = {{1, 10}};
  l.w.parts_done.insert("b.bin");
  l.frame();
  l.frame();
  for (const char* base : {"a.bin", "b.bin", "c.bin", "d.bin"}) EXPECT_TRUE(l.shows(base)) << base;
  EXPECT_FALSE(l.shows("e.bin"));
  EXPECT_EQ(ui::probe::count(drm_workshop::kHidePart), 4u);
  ASSERT_TRUE(l.gui.click_label(drm_workshop::kHidePart, [&] { l.frame(); }, {}, 1));  // b.bin's
  EXPECT_FALSE(l.w.received_parts.contains("b.bin"));
  EXPECT_FALSE(l.w.parts_done.contains("b.bin"));
  l.frame();
  EXPECT_FALSE(l.shows("b.bin"));
  EXPECT_TRUE(l.shows("e.bin"));
  EXPECT_FALSE(l.shows("f.bin"));
}

// A hidden file comes back with the next of its parts only; its part files stay on disk.
TEST(PartsList, HiddenFileComesBack) {
  List l;
  l.receive("big.zip.001", 1000);
  l.receive("big.zip.002", 1000);
  ASSERT_EQ(l.w.received_parts["big.zip"].size(), 2u);
  l.frame();
  ASSERT_TRUE(l.gui.click_label(drm_workshop::kHidePart, [&] { l.frame(); }));
  EXPECT_TRUE(l.w.received_parts.empty());
  EXPECT_TRUE(fs::exists(l.w.folders.received.folder / "parties" / "F4XXX_big.zip.001"));

  l.receive("big.zip.003", 1000);
  EXPECT_EQ(l.w.received_parts["big.zip"], (PartSizes{{3, 1000}}));
  l.frame();
  l.frame();
  EXPECT_TRUE(l.shows("big.zip"));
  EXPECT_TRUE(l.shows("1 partie(s), total pas encore connu"));
}

}  // namespace
