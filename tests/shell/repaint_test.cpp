// Repaint requests: the earliest wins, due ones are cleared, only other threads wake the loop.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/gui.hpp"

using namespace std::chrono_literals;
using quelmar::RepaintHandle;
using quelmar::SteadyClock;

TEST(Repaint, EarliestRequestWinsAndDueOnesAreCleared) {
  std::atomic<int> wakes{0};
  RepaintHandle h([&] { ++wakes; });
  EXPECT_FALSE(h.deadline());
  const auto before = SteadyClock::now();
  h.request_repaint_after(1s);
  h.request_repaint_after(5s);  // later: ignored
  ASSERT_TRUE(h.deadline());
  EXPECT_GE(*h.deadline(), before + 1s);
  EXPECT_LT(*h.deadline(), before + 2s);
  h.request_repaint_after(100ms);
  EXPECT_LT(*h.deadline(), before + 1s);
  h.clear_due(SteadyClock::now());
  EXPECT_TRUE(h.deadline()) << "pas encore échue";
  h.clear_due(SteadyClock::now() + 200ms);
  EXPECT_FALSE(h.deadline());
  EXPECT_EQ(wakes, 0) << "le fil de l’interface ne se réveille pas lui-même";

  // A copy on a worker thread shares the requests and wakes the loop.
  std::thread worker([copy = h] { copy.request_repaint(); });
  worker.join();
  EXPECT_EQ(wakes, 1);
  ASSERT_TRUE(h.deadline());
  EXPECT_LE(*h.deadline(), SteadyClock::now());
  // An already earlier request makes a later one from a worker a no-op, without a wake-up.
  std::thread later([copy = h] { copy.request_repaint_after(1s); });
  later.join();
  EXPECT_EQ(wakes, 1);
}
