// SHA-256 digests (whole text, streamed, or a file) and lower-case hex: the
// one place that talks to OpenSSL's digests, plus random tokens in hex.
//   std::string key = sha256_hex(bytes);   // 64 hex digits
//   Sha256 sha; sha.update(chunk); std::string hex = sha.hex();
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace tarno::base {

using Sha256Digest = std::array<unsigned char, 32>;

// Bytes as lower-case hex, two digits each.
[[nodiscard]] std::string hex_encode(std::string_view bytes);
[[nodiscard]] std::string hex_encode(const unsigned char* bytes, std::size_t size);

// `n` random bytes as 2n lower-case hex digits (clock fallback if the
// system's entropy source fails).
[[nodiscard]] std::string random_hex(std::size_t n);

[[nodiscard]] Sha256Digest sha256(std::string_view bytes);
// The digest as 64 lower-case hex digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);
// The first `n` bytes of the digest (REQUIRES: n <= 32) as 2n hex digits.
[[nodiscard]] std::string sha256_prefix_hex(std::string_view bytes, std::size_t n);

// A streamed digest: feed chunks, then read the hex once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view chunk);
  void update(const char* data, std::size_t size) { update(std::string_view(data, size)); }
  // The digest of everything fed; REQUIRES: called once.
  [[nodiscard]] std::string hex();

 private:
  ::evp_md_ctx_st* ctx_;
};

}  // namespace tarno::base
