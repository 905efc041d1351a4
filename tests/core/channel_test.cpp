/*
 * Checks the sender and receiver that make_channel returns: order, the bound, timeouts, and how
 * each side learns that the other has left. To end a side on purpose, the tests move it into a
 * variable of an inner block, whose destruction at the closing brace counts as leaving.
 */
#include "core/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

TEST(Channel, UnboundedKeepsOrderAndReportsClosedSides) {
  auto [tx, rx] = core::make_channel<int>();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(i));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(rx.try_recv(), i);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  EXPECT_FALSE(rx.is_disconnected());
  tx.send(7);
  {
    auto gone = std::move(tx);
  }
  // The receiver counts as disconnected although 7 is still queued, so a loop that stops on
  // is_disconnected alone would lose values; recv returning nullopt marks the real end.
  EXPECT_TRUE(rx.is_disconnected());
  // Values sent before the sender left are still delivered.
  EXPECT_EQ(rx.recv(), 7);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, BoundedTrySendDropsWhenFullAndWhenClosed) {
  auto [tx, rx] = core::make_channel<int>(2);
  EXPECT_EQ(tx.try_send(1), core::SendStatus::Sent);
  EXPECT_EQ(tx.try_send(2), core::SendStatus::Sent);
  EXPECT_EQ(tx.try_send(3), core::SendStatus::Full);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(tx.try_send(4), core::SendStatus::Sent);
  EXPECT_EQ(rx.size(), 2u);
  {
    auto gone = std::move(rx);
  }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.try_send(5), core::SendStatus::Closed);
  EXPECT_FALSE(tx.send(6));
}

TEST(Channel, RecvTimeoutTellsTimeOutFromDisconnection) {
  auto [tx, rx] = core::make_channel<int>();
  auto [status, value] = rx.recv_timeout(20ms);
  EXPECT_EQ(status, core::RecvStatus::Timeout);
  // The thread owns the only sender, which goes away with it; after the join the last receive
  // therefore meets a disconnection and not a timeout.
  std::thread producer([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    tx.send(42);
  });
  auto got = rx.recv_timeout(2s);
  EXPECT_EQ(got.first, core::RecvStatus::Value);
  EXPECT_EQ(got.second, 42);
  producer.join();
  EXPECT_EQ(rx.recv_timeout(2s).first, core::RecvStatus::Disconnected);
}

TEST(Channel, BlockingSendWakesWhenReceiverTakesOrLeaves) {
  auto [tx, rx] = core::make_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  std::thread producer([&tx] { EXPECT_TRUE(tx.send(2)); });
  // The pause only makes it likely that the producer already waits on the full queue. A late
  // producer gives the same results, so slow machines don't break the test.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(rx.recv(), 1);
  producer.join();
  EXPECT_EQ(rx.recv(), 2);

  auto [tx2, rx2] = core::make_channel<int>(1);
  ASSERT_TRUE(tx2.send(1));
  std::thread blocked([&tx2] { EXPECT_FALSE(tx2.send(2)); });
  std::this_thread::sleep_for(20ms);
  {
    auto gone = std::move(rx2);
  }
  blocked.join();
}

TEST(Channel, CopiedSendersAllCountBeforeDisconnection) {
  auto [tx, rx] = core::make_channel<std::string>();
  auto copy = tx;
  {
    auto gone = std::move(tx);
  }
  EXPECT_FALSE(rx.is_disconnected());
  copy.send("x");
  {
    auto gone = std::move(copy);
  }
  EXPECT_TRUE(rx.is_disconnected());
  EXPECT_EQ(rx.recv(), "x");
}
