// Checks of minisign signatures with libsodium: the public key and signature
// files in minisign's base64 layout, Ed25519 over the message ("Ed") or over
// its BLAKE2b-512 digest ("ED"), and the global signature over the trusted
// comment. Used for the update packages.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarno::app::updates {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the message's BLAKE2b-512 digest was signed
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// A public key: the whole key file, or only its base64 line.
// Errors: "minisign.bad_key".
[[nodiscard]] base::Result<MinisignKey> minisign_key_parse(std::string_view text);

// A signature file's text (four lines). Errors: "minisign.bad_signature"
// (malformed), "minisign.unsupported" (an algorithm other than Ed/ED).
[[nodiscard]] base::Result<MinisignSignature> minisign_signature_parse(std::string_view text);

// Verifies `message` against the signature with `key`. Errors:
// "minisign.wrong_key" (signed with another key), "minisign.invalid"
// (the signature or the trusted comment does not verify).
[[nodiscard]] base::Result<void> minisign_verify(std::string_view message, const MinisignSignature& sig,
                                                 const MinisignKey& key);

// Standard base64 (with padding) to bytes; nullopt-like failure as "minisign.base64".
[[nodiscard]] base::Result<std::string> base64_decode(std::string_view text);

}  // namespace tarno::app::updates
