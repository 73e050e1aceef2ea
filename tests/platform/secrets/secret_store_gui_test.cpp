/*
 * Checks the SecretStore contract, one entry per origin that can be replaced, looked up and
 * cleared, against the desktop Secret Service and against MemorySecretStore.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "platform/secrets/secret_store.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

// Runs against the real Secret Service of the test session (gnome-keyring, started by
// scripts/gui-session.sh).
TEST(DesktopSecretStore, StoresPerOriginAndClears) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    // Without a session bus, a local run is skipped, but a CI run fails.
    if (test::running_in_ci()) FAIL() << "no D-Bus session bus";
    GTEST_SKIP() << "no D-Bus session bus";
  }
  auto store = make_desktop_secret_store();
  // Using the process id in the origin keeps concurrent runs from sharing an entry.
  const std::string origin = "http://127.0.0.1:" + std::to_string(::getpid());
  // This origin shares the first as a prefix, so lookups and clears must match the whole origin.
  const std::string other = origin + "1";

  ASSERT_TRUE(store->store(origin, "tok-1").has_value()) << store->store(origin, "x").error().full_text();
  ASSERT_TRUE(store->store(origin, "tok-2").has_value());
  EXPECT_EQ(store->lookup(origin).value(), std::optional<std::string>("tok-2"));
  EXPECT_EQ(store->lookup(other).value(), std::nullopt);

  // Clearing an origin with no entry succeeds and leaves the other origin's token in place.
  ASSERT_TRUE(store->clear(other).has_value());
  EXPECT_EQ(store->lookup(origin).value(), std::optional<std::string>("tok-2"));
  ASSERT_TRUE(store->clear(origin).has_value());
  EXPECT_EQ(store->lookup(origin).value(), std::nullopt);
}

TEST(MemorySecretStore, KeepsOneEntryForItsOrigin) {
  MemorySecretStore store;
  ASSERT_TRUE(store.store("https://a", "t").has_value());
  EXPECT_EQ(store.lookup("https://a").value(), std::optional<std::string>("t"));
  EXPECT_EQ(store.lookup("https://b").value(), std::nullopt);
  ASSERT_TRUE(store.clear("https://a").has_value());
  EXPECT_EQ(store.lookup("https://a").value(), std::nullopt);
}

}  // namespace
}  // namespace velquist
