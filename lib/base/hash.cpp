#include "base/hash.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <vector>

#include <openssl/evp.h>
#include <sys/random.h>

namespace tarno::base {

std::string hex_encode(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

std::string hex_encode(std::string_view bytes) {
  return hex_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string random_hex(std::size_t n) {
  std::vector<unsigned char> bytes(n, 0);
  for (std::size_t done = 0; done < n;) {
    std::size_t chunk = std::min<std::size_t>(256, n - done);
    if (::getentropy(bytes.data() + done, chunk) != 0) {
      auto ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      unsigned __int128 v = ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
      for (std::size_t i = 0; i < std::min<std::size_t>(n, 16); ++i) {
        bytes[i] = static_cast<unsigned char>(v >> (8 * i));
      }
      break;
    }
    done += chunk;
  }
  return hex_encode(bytes.data(), bytes.size());
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  ::EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, ::EVP_sha256(), nullptr);
  return digest;
}

std::string sha256_hex(std::string_view bytes) { return sha256_prefix_hex(bytes, 32); }

std::string sha256_prefix_hex(std::string_view bytes, std::size_t n) {
  assert(n <= 32);
  const Sha256Digest digest = sha256(bytes);
  return hex_encode(digest.data(), std::min<std::size_t>(n, digest.size()));
}

Sha256::Sha256() : ctx_(::EVP_MD_CTX_new()) { ::EVP_DigestInit_ex(ctx_, ::EVP_sha256(), nullptr); }

Sha256::~Sha256() { ::EVP_MD_CTX_free(ctx_); }

void Sha256::update(std::string_view chunk) { ::EVP_DigestUpdate(ctx_, chunk.data(), chunk.size()); }

std::string Sha256::hex() {
  Sha256Digest out{};
  unsigned int length = 0;
  ::EVP_DigestFinal_ex(ctx_, out.data(), &length);
  return hex_encode(out.data(), length);
}

}  // namespace tarno::base
