// Migrated cover storing:
//
//   stat (regular, <= 20,000,000) -> read whole -> key = SHA-256
//     -> cache given: signature only, cover_store into the cache
//        no cache:    image_mime_of (signature and bounded decode)
//     -> find_cover_file(root, key)? answer the key
//     -> covers/<shard>/<key>.<ext> written atomically -> answer the key
//
// Linux files carry no "dataless" flag (a cloud placeholder whose content is
// elsewhere); such a file reads as any other here.
#include "edit/calibre_cover_import.h"

#include <sys/stat.h>

#include <array>
#include <fstream>
#include <string_view>

#include "edit/cover_files.h"
#include "store/fsutil.h"
#include "meta/cover_store.h"

namespace tarno::edit {
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMaxMigratedCoverBytes = 20'000'000;

std::string migrated_cover_key(std::string_view bytes) { return base::sha256_hex(bytes); }

std::optional<std::string> migrated_cover_read(const fs::path& source) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxMigratedCoverBytes) return std::nullopt;
  std::ifstream in(source, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxMigratedCoverBytes) return std::nullopt;  // grew while read
  }
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The media type of a JPEG, PNG or WebP signature; empty for anything else.
std::string_view migrated_cover_signature(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (bytes.size() >= 8 && bytes.substr(0, 8) == "\x89PNG\r\n\x1A\n") return "image/png";
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return {};
}

std::string_view migrated_cover_extension(std::string_view media_type) {
  if (media_type == "image/png") return "png";
  if (media_type == "image/webp") return "webp";
  return "jpg";
}

}  // namespace

std::optional<std::string> calibre_cover_import(const fs::path& root, const std::optional<fs::path>& cover_cache,
                                                const fs::path& source) {
  auto bytes = migrated_cover_read(source);
  if (!bytes) return std::nullopt;
  const std::string key = migrated_cover_key(*bytes);
  std::string media_type;
  if (cover_cache) {
    media_type = migrated_cover_signature(*bytes);
    if (media_type.empty()) return std::nullopt;
    meta::ExtractedCover cover{std::vector<std::uint8_t>(bytes->begin(), bytes->end()), media_type};
    if (!meta::cover_store(*cover_cache, key, cover)) return std::nullopt;
  } else {
    auto sniffed = image_mime_of(*bytes);
    if (!sniffed) return std::nullopt;
    media_type = std::move(*sniffed);
  }
  if (find_cover_file(root, key)) return key;
  const fs::path folder = covers_folder(root) / key.substr(0, 2);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::nullopt;
  const fs::path target = folder / (key + "." + std::string(migrated_cover_extension(media_type)));
  if (!atomic_write_file(target, *bytes)) return std::nullopt;
  return key;
}

}  // namespace tarno::edit
