// Test helpers for the update flow: a minisign signing key made on the spot,
// a tar.gz package built in memory, and a kept download written into a caches
// folder as the download would have left it (restored without a server).
// Header-only; the tests that include it link libsodium and libarchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "app/updates/updater.h"

namespace tarno::app::updates::testing {

inline std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

struct SigningKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string id;
  SigningKey() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    id.resize(8);
    randombytes_buf(id.data(), 8);
  }
  std::string public_text() const {
    return "untrusted comment: test key\n" + b64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), 32)) + "\n";
  }
  std::string raw_sign(std::string_view m) const {
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(m.data()), m.size(), sk);
    return std::string(reinterpret_cast<const char*>(sig), 64);
  }
  // A minisign signature file for `message`.
  std::string sign(std::string_view message, bool prehashed = true, std::string comment = "timestamp:1") const {
    std::string signed_part(message);
    if (prehashed) {
      unsigned char h[64];
      crypto_generichash(h, 64, reinterpret_cast<const unsigned char*>(message.data()), message.size(), nullptr, 0);
      signed_part.assign(reinterpret_cast<const char*>(h), 64);
    }
    std::string sig = raw_sign(signed_part);
    std::string global = raw_sign(sig + comment);
    return "untrusted comment: sig\n" + b64((prehashed ? "ED" : "Ed") + id + sig) + "\ntrusted comment: " + comment +
           "\n" + b64(global) + "\n";
  }
};

inline std::string make_tar_gz(const std::map<std::string, std::string>& files) {
  std::string buffer(1 << 20, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& [name, body] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0755);
    archive_write_header(a, e);
    archive_write_data(a, body.data(), body.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  buffer.resize(used);
  return buffer;
}

// A manifest for `version` whose package `pkg` is signed by `key`.
inline nlohmann::json signed_manifest(const std::string& version, const std::string& pkg, const SigningKey& key,
                                      const std::string& url = "https://updates.example.org/tb/pkg/tarno.tar.gz") {
  return {{"version", version},
          {"notes", "- first"},
          {"pub_date", "2026-01-01T00:00:00Z"},
          {"platforms", {{std::string(kPlatformKey), {{"url", url}, {"signature", b64(key.sign(pkg))}}}}}};
}

// Writes `cache`/"updates" as a finished download keeps it, so that the next
// update_start restores the release as "ready" without asking a server.
inline void keep_download(const std::filesystem::path& cache, const nlohmann::json& manifest, const std::string& pkg) {
  nlohmann::json kept = manifest;
  kept["tarnobooksKeptSize"] = pkg.size();
  std::filesystem::create_directories(cache / "updates");
  ASSERT_TRUE(base::write_file_atomic(cache / "updates" / "package", pkg).has_value());
  ASSERT_TRUE(base::write_file_atomic(cache / "updates" / "manifest.json", kept.dump()).has_value());
}

}  // namespace tarno::app::updates::testing
