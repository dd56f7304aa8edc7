// The content-addressed cover cache: each cover stored once under its key
// ("covers/<shard>/<key>.<ext>") next to a JPEG thumbnail of at most 300 x 450
// ("thumbs/<shard>/<key>.jpg"); every file is written by flush-and-rename
// through a ".partial-" file, so a reader sees a whole file or none.
//   auto stored = cover_store(root, sha256_hex, cover);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "meta/image_decode.h"
#include "meta/meta.h"

namespace tarno::meta {

struct StoredCover {
  std::filesystem::path cover_path;
  std::filesystem::path thumb_path;
  std::uint32_t width = 0;  // of the full image
  std::uint32_t height = 0;
};

struct FoundCover {
  std::filesystem::path path;
  std::string media_type;
};

// Stores the cover and its thumbnail unless both are already there and whole.
// Io: the key is not 64 hexadecimal digits, or a file cannot be written;
// Undecodable / TooLarge: the image is refused by image_decode_bounded.
[[nodiscard]] tl::expected<StoredCover, CoverError> cover_store(const std::filesystem::path& root, std::string_view key,
                                                                const ExtractedCover& cover);

// Writes the cover file and the thumbnail made from `image` (the same picture,
// already decoded) in every case. Io as above.
[[nodiscard]] tl::expected<StoredCover, CoverError> cover_image_save(const std::filesystem::path& root,
                                                                     std::string_view key, const ExtractedCover& cover,
                                                                     const DecodedImage& image);

// The stored cover of `key` (".jpg", ".png", ".gif", ".webp" in that order).
[[nodiscard]] std::optional<FoundCover> cover_file_find(const std::filesystem::path& root, std::string_view key);

// Where the key's thumbnail is, whether or not it exists.
[[nodiscard]] std::filesystem::path thumbnail_path(const std::filesystem::path& root, std::string_view key);

// Replaces `path` with `bytes` through a flushed ".partial-<pid>-<n>" file in
// the same folder. Io on any failure; the temporary file is then removed.
[[nodiscard]] tl::expected<void, CoverError> cover_file_write(const std::filesystem::path& path,
                                                              std::string_view bytes);

// The thumbnail picture of `image`: at most 300 x 450, laid over white,
// encoded as JPEG quality 80. Nothing when encoding fails.
[[nodiscard]] std::optional<std::string> cover_thumbnail_jpeg(const DecodedImage& image);

// Area-averaging reduction to `width` x `height` (REQUIRES: not larger).
[[nodiscard]] DecodedImage image_reduce(const DecodedImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace tarno::meta
