#include "app/updates/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace tarno::app::updates {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

base::Result<std::string> base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (!sodium_ready() ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return base::fail("minisign.base64", "not valid base64 text");
  out.resize(len);
  return out;
}

base::Result<MinisignKey> minisign_key_parse(std::string_view text) {
  auto lines = lines_of(text);
  std::string_view line = lines.empty() ? std::string_view() : lines.back();
  if (lines.size() > 2 || (lines.size() == 2 && lines[0].substr(0, kUntrusted.size()) != kUntrusted))
    return base::fail("minisign.bad_key", "a public key is one base64 line, optionally after an untrusted comment");
  auto bytes = base64_decode(line);
  if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed")
    return base::fail("minisign.bad_key",
                      fmt::format("expected a 42-byte Ed25519 key record, found {} bytes", bytes ? bytes->size() : 0));
  MinisignKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.public_key.data(), bytes->data() + 10, 32);
  return key;
}

base::Result<MinisignSignature> minisign_signature_parse(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted)
    return base::fail("minisign.bad_signature",
                      fmt::format("expected 4 lines with the two comments, found {} lines", lines.size()));
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return base::fail("minisign.bad_signature", "the signature lines do not hold 74 and 64 bytes");
  MinisignSignature out;
  std::string_view alg = std::string_view(*sig).substr(0, 2);
  if (alg == "ED")
    out.prehashed = true;
  else if (alg != "Ed")
    return base::fail("minisign.unsupported", fmt::format("unsupported algorithm {:?}", alg));
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

base::Result<void> minisign_verify(std::string_view message, const MinisignSignature& sig, const MinisignKey& key) {
  if (!sodium_ready()) return base::fail("minisign.invalid", "libsodium could not start");
  if (sig.key_id != key.key_id) return base::fail("minisign.wrong_key", "signed with a different key");
  const auto* msg = reinterpret_cast<const unsigned char*>(message.data());
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const unsigned char* signed_bytes = msg;
  std::size_t signed_len = message.size();
  if (sig.prehashed) {
    crypto_generichash(digest.data(), digest.size(), msg, message.size(), nullptr, 0);
    signed_bytes = digest.data();
    signed_len = digest.size();
  }
  if (crypto_sign_verify_detached(sig.signature.data(), signed_bytes, signed_len, key.public_key.data()) != 0)
    return base::fail("minisign.invalid", "the signature does not verify");
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.public_key.data()) != 0)
    return base::fail("minisign.invalid", "the trusted comment does not verify");
  return {};
}

}  // namespace tarno::app::updates
