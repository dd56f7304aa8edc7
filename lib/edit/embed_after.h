// Bookkeeping around writing the library's metadata into book files: the
// stored cover as bytes a writer may embed, the digest of new content, and
// the two recorders that bring a rewritten or copy-protected file's row up
// to date. Each recorder runs one short transaction of its own on the
// writer and changes nothing when the file row is no longer the one read.
//
//   auto cover = cover_bytes_for_embed(root, book.cover.value_or(""));
//   ... write the file with atomic_write_file (library/fsutil.h) ...
//   auto revision = file_hash_update(library, file.id, book.id, file.sha256, file.path, facts);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/hash.h"
#include "store/error.h"
#include "store/library.h"

namespace tarno::edit {

using store::Library;
using store::Result;

inline constexpr std::uint64_t kEmbedCoverMaxBytes = 20'000'000;

struct CoverBytes {
  std::string bytes;
  std::string media_type;  // "image/jpeg", "image/png" or "image/webp", from the content
};

// Facts of a rewritten file.
struct FileWriteFacts {
  std::string sha256;  // of the new content
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;  // of the replaced file
  bool cover_written = false;
};

// The stored cover of `key` when it is a regular file of at most 20,000,000
// bytes whose content is JPEG, PNG or WebP (by signature, whatever its
// extension). Never fails: every problem is "no cover".
[[nodiscard]] std::optional<CoverBytes> cover_bytes_for_embed(const std::filesystem::path& root, std::string_view key);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
using base::sha256_hex;

// Records the new digest, size and time of the file (clearing the changed
// and missing marks; has_cover set when a cover was written, never cleared)
// and stamps the book (modified_at, revision + 1), but only while the row
// still has the expected digest and path. Gives the book's new revision,
// or none when the row no longer matches (nothing stored). Sets
// archive_needs_writing after the commit. Errors: "library.read_only"
// before anything is touched; converted database failures (rolled back).
[[nodiscard]] Result<std::optional<std::int64_t>> file_hash_update(Library& library, std::int64_t file_id,
                                                                   std::int64_t book_id,
                                                                   std::string_view expected_sha256,
                                                                   std::string_view expected_path,
                                                                   const FileWriteFacts& facts);

// Marks the file of that book as copy-protected and stamps the book. None
// when the book has no such file. Errors as file_hash_update.
[[nodiscard]] Result<std::optional<std::int64_t>> file_drm_mark(Library& library, std::int64_t file_id,
                                                                std::int64_t book_id);

}  // namespace tarno::edit
