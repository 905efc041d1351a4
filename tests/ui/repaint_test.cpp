// Repaint requests: the earliest wins, due ones are cleared, only other threads wake the loop.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ui/gui.hpp"

using namespace ui;

using namespace std::chrono_literals;
using ui::RepaintHandle;
using ui::SteadyClock;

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

// At exit the loop stops being woken: a worker that reports afterwards only records its request, and
// disarming waits for a wake-up under way, so the loop's wake-up call can be shut down safely.
TEST(Repaint, DisarmedHandleWakesNoMoreAndWaitsForAWakeUpUnderWay) {
  std::atomic<int> wakes{0};
  std::atomic<bool> inside{false}, release{false};
  RepaintHandle h([&] {
    inside = true;
    while (!release) std::this_thread::sleep_for(1ms);
    ++wakes;
  });
  std::thread worker([copy = h] { copy.request_repaint(); });
  while (!inside) std::this_thread::sleep_for(1ms);
  std::atomic<bool> disarmed{false};
  std::thread closing([&] {
    h.disarm();
    disarmed = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(disarmed) << "the wake-up under way is not over";
  release = true;
  worker.join();
  closing.join();
  EXPECT_EQ(wakes, 1);

  h.clear_due(SteadyClock::now() + 1h);
  std::thread late([copy = h] { copy.request_repaint(); });
  late.join();
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(h.deadline()) << "the request itself is kept";
}
