#include "platform/keychain.h"

#include <gtest/gtest.h>

namespace tarno::platform {
namespace {

TEST(MemoryKeychain, StoresLooksUpAndRemoves) {
  MemoryKeychain keychain;
  EXPECT_EQ(*keychain.lookup("opds", "basic-auth-password"), std::nullopt);
  ASSERT_TRUE(keychain.store("opds", "basic-auth-password", "s3cret"));
  EXPECT_EQ(*keychain.lookup("opds", "basic-auth-password"), "s3cret");
  EXPECT_EQ(*keychain.lookup("kindle", "basic-auth-password"), std::nullopt);
  ASSERT_TRUE(keychain.remove("opds", "basic-auth-password"));
  ASSERT_TRUE(keychain.remove("opds", "basic-auth-password"));
  EXPECT_EQ(*keychain.lookup("opds", "basic-auth-password"), std::nullopt);
}

TEST(MemoryKeychain, WithoutASecretServiceEveryCallFails) {
  MemoryKeychain keychain(false);
  EXPECT_EQ(keychain.lookup("opds", "x").error().code, kKeychainUnavailable);
  EXPECT_EQ(keychain.store("opds", "x", "y").error().code, kKeychainUnavailable);
  EXPECT_EQ(keychain.remove("opds", "x").error().code, kKeychainUnavailable);
}

// With no session bus the real keychain reports the unavailable failure
// instead of falling back to anything else.
TEST(SecretServiceKeychain, NoSessionBusIsUnavailable) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus && *bus) GTEST_SKIP() << "a session bus is present";
  auto keychain = secret_service_keychain();
  auto found = keychain->lookup("tarnobooks-test", "nothing");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().code, kKeychainUnavailable);
}

}  // namespace
}  // namespace tarno::platform
