// The keychain: secrets (the OPDS server's password, the SMTP password of the
// Kindle sender) kept by the system's secret store, never in a file in the
// clear. On Linux the Secret Service through libsecret; MemoryKeychain stands
// in for tests. Secret values are never logged.
//
//   auto keychain = secret_service_keychain();
//   auto stored = keychain->store("opds", "basic-auth-password", password);
//   if (!stored) ... stored.error().code == "keychain.unavailable"
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace tarno::platform {

// Errors: "keychain.unavailable" (no secret service answers, or it refused).
class Keychain {
 public:
  virtual ~Keychain() = default;
  // The secret of (service, account), or none when there is none.
  [[nodiscard]] virtual base::Result<std::optional<std::string>> lookup(std::string_view service,
                                                                        std::string_view account) = 0;
  [[nodiscard]] virtual base::Result<void> store(std::string_view service, std::string_view account,
                                                 std::string_view secret) = 0;
  // Removing a secret that is not there succeeds.
  [[nodiscard]] virtual base::Result<void> remove(std::string_view service, std::string_view account) = 0;
};

inline constexpr std::string_view kKeychainUnavailable = "keychain.unavailable";

// The Secret Service of the user's session (GNOME Keyring, KWallet).
[[nodiscard]] std::unique_ptr<Keychain> secret_service_keychain();

// A keychain in memory; `available` false makes every call fail as a missing
// secret service does.
class MemoryKeychain final : public Keychain {
 public:
  explicit MemoryKeychain(bool available = true) : available_(available) {}
  base::Result<std::optional<std::string>> lookup(std::string_view service, std::string_view account) override;
  base::Result<void> store(std::string_view service, std::string_view account, std::string_view secret) override;
  base::Result<void> remove(std::string_view service, std::string_view account) override;

 private:
  std::mutex mutex_;
  bool available_;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;
};

}  // namespace tarno::platform
