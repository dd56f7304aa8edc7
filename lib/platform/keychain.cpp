// The Secret Service keychain (libsecret, synchronous calls; each runs on the
// caller's thread) and the in-memory one.

#include "platform/keychain.h"

#include <libsecret/secret.h>

namespace tarno::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = "org.tarnobooks.Secret";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &value;
}

// The service's own message says why; it never holds the secret.
base::Error unavailable(GError* error) {
  std::string text = error && error->message ? error->message : "the secret service did not answer";
  if (error) g_error_free(error);
  return base::Error{std::string(kKeychainUnavailable), text};
}

class SecretServiceKeychain final : public Keychain {
 public:
  base::Result<std::optional<std::string>> lookup(std::string_view service, std::string_view account) override {
    std::string s(service), a(account);
    GError* error = nullptr;
    gchar* found =
        secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) return tl::unexpected(unavailable(error));
    if (!found) return std::optional<std::string>{};
    std::string secret(found);
    secret_password_free(found);
    return std::optional<std::string>(std::move(secret));
  }

  base::Result<void> store(std::string_view service, std::string_view account, std::string_view secret) override {
    std::string s(service), a(account), value(secret);
    std::string label = "Tarno Books: " + s;
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                             &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (!ok || error) return tl::unexpected(unavailable(error));
    return {};
  }

  base::Result<void> remove(std::string_view service, std::string_view account) override {
    std::string s(service), a(account);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) return tl::unexpected(unavailable(error));
    return {};
  }
};

base::Error memory_unavailable() {
  return base::Error{std::string(kKeychainUnavailable), "no secret service is running"};
}

}  // namespace

std::unique_ptr<Keychain> secret_service_keychain() { return std::make_unique<SecretServiceKeychain>(); }

base::Result<std::optional<std::string>> MemoryKeychain::lookup(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (!available_) return tl::unexpected(memory_unavailable());
  auto it = secrets_.find({std::string(service), std::string(account)});
  if (it == secrets_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}

base::Result<void> MemoryKeychain::store(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (!available_) return tl::unexpected(memory_unavailable());
  secrets_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

base::Result<void> MemoryKeychain::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (!available_) return tl::unexpected(memory_unavailable());
  secrets_.erase({std::string(service), std::string(account)});
  return {};
}

}  // namespace tarno::platform
