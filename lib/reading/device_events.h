// The library's log of exchanges with e-readers and reading services (table
// `device_events`): one row per sync and per send, read only by the reading
// statistics; and the stored chapter digests of a book file with the text
// fingerprint their readers compare.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sql/sql.h"
#include "store/error.h"

namespace tarno::store {
class Library;
}  // namespace tarno::store

namespace tarno::reading {

using store::Result;

// Kind "sync" or "send" exactly. Errors: "library.read_only";
// "library.invalid" ("invalid device event kind", "invalid event
// timestamp"); converted SQLite failures. REQUIRES: the state's lock held.
[[nodiscard]] Result<void> record_device_event(store::Library& library, std::string_view kind,
                                               std::string_view device_key, std::string_view device_name,
                                               std::uint32_t books_count);

struct ChapterDigestRow {
  std::string chapter_key, model, prompt_version, text_sha256, digest, created_at, updated_at;
  bool operator==(const ChapterDigestRow&) const = default;
};
// Ordered by chapter key; empty on a library without the table.
[[nodiscard]] Result<std::vector<ChapterDigestRow>> chapter_digests_read(sql::Database& db, std::int64_t file_id);
// SHA-256 of the UTF-8 bytes, 64 lower-case hex digits.
[[nodiscard]] std::string text_sha256_hex(std::string_view text);

}  // namespace tarno::reading
