/*
 * Checks that stored secrets can be read back, replaced and removed, first in memory alone and
 * then through whatever secret_store::open() picks. The two tests that call open() set the process
 * environment first: one names a bus socket that leads nowhere, the other a private keyring's bus.
 * In the keyring test an outside tool reads the entries as well, so a mistake shared by the
 * store's own write and read cannot cancel out.
 */
#include "platform/secret_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "profile/keyring_session.hpp"

namespace {

TEST(MemoryStore, StoresReplacesAndRemoves) {
  secret_store::MemoryStore store;
  EXPECT_FALSE(store.persistent());
  EXPECT_EQ(store.lookup("telegram_token").value(), std::nullopt);
  ASSERT_TRUE(store.store("telegram_token", "123:abc"));
  ASSERT_TRUE(store.store("callbook.qrz_password", "pw"));
  ASSERT_TRUE(store.store("telegram_token", "456:def"));
  EXPECT_EQ(store.lookup("telegram_token").value(), "456:def");
  // Three writes but two keys: the second telegram_token replaced the first.
  EXPECT_EQ(store.size(), 2u);
  ASSERT_TRUE(store.remove("telegram_token"));
  ASSERT_TRUE(store.remove("telegram_token"));  // already gone: still a success
  EXPECT_EQ(store.lookup("telegram_token").value(), std::nullopt);
  EXPECT_EQ(store.lookup("callbook.qrz_password").value(), "pw");
}

TEST(SecretStoreOpen, FallsBackToMemoryWhenNoServiceAnswers) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quelmar-bus", 1);
  ::unsetenv("DISPLAY");
  secret_store::Opened opened = secret_store::open();
  ASSERT_NE(opened.store, nullptr);
  EXPECT_FALSE(opened.store->persistent());
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(opened.notice.rfind(secret_store::kMemoryOnlyNotice, 0), 0u) << opened.notice;
  EXPECT_EQ(opened.notice.find("(Trousseau"), std::string::npos) << opened.notice;
  EXPECT_EQ(opened.notice.back(), ')') << opened.notice;
  ASSERT_TRUE(opened.store->store("discord_webhook", "https://example.invalid/hook"));
  EXPECT_EQ(opened.store->lookup("discord_webhook").value(), "https://example.invalid/hook");
}

TEST(SecretServiceStore, KeepsEntriesInGnomeKeyring) {
  if (!test_support::KeyringSession::tools_present()) GTEST_SKIP() << "gnome-keyring or dbus tools missing";
  test_support::KeyringSession session;
  ASSERT_TRUE(session.start()) << session.error();

  // Must follow start(), which points this process's environment at the private bus.
  secret_store::Opened opened = secret_store::open();
  ASSERT_TRUE(opened.notice.empty()) << opened.notice;
  ASSERT_TRUE(opened.store->persistent());
  secret_store::SecretStore& store = *opened.store;

  EXPECT_EQ(store.lookup("logbooks.qrz_key").value(), std::nullopt);
  ASSERT_TRUE(store.store("logbooks.qrz_key", "clé-é\"\\ 42"));
  auto found = session.secret_tool_lookup("logbooks.qrz_key");
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, "clé-é\"\\ 42");

  // A fresh client reads what the first one stored.
  secret_store::SecretServiceStore other;
  EXPECT_EQ(other.lookup("logbooks.qrz_key").value(), "clé-é\"\\ 42");

  ASSERT_TRUE(store.store("logbooks.qrz_key", "second"));
  EXPECT_EQ(session.secret_tool_lookup("logbooks.qrz_key").out, "second");
  ASSERT_TRUE(store.remove("logbooks.qrz_key"));
  found = session.secret_tool_lookup("logbooks.qrz_key");
  // Status and output together tell a missing entry from one that holds an empty text.
  EXPECT_NE(found.status, 0);
  EXPECT_EQ(found.out, "");
}

}  // namespace
