#include "reading/device_events.h"

#include <array>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "query/query_rows.h"
#include "query/query_sql.h"
#include "reading/stats.h"
#include "store/library.h"
#include "store/time_text.h"

namespace tarno::reading {

Result<void> record_device_event(store::Library& library, std::string_view kind, std::string_view device_key,
                                 std::string_view device_name, std::uint32_t books_count) {
  const std::string at = store::now_timestamp();
  if (auto w = library.require_writable(); !w) return tl::unexpected(w.error());
  if (kind != "sync" && kind != "send")
    return tl::unexpected(store::LibraryError::invalid("invalid device event kind"));
  if (!stats_day_key(at)) return tl::unexpected(store::LibraryError::invalid("invalid event timestamp"));
  sql::Database& db = library.writer();
  auto st = query::prepare_query(
      db, "INSERT INTO device_events(at, kind, device_key, device_name, books_count) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, at).bind(2, kind).bind(3, store::clean_display_text(device_key));
  st->bind(4, store::clean_display_text(device_name)).bind(5, static_cast<std::int64_t>(books_count));
  auto ran = query::run_changes(db, *st);
  if (!ran) return tl::unexpected(ran.error());
  return {};
}

Result<std::vector<ChapterDigestRow>> chapter_digests_read(sql::Database& db, std::int64_t file_id) {
  std::vector<ChapterDigestRow> out;
  auto table =
      query::prepare_query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'chapter_digests' LIMIT 1");
  if (!table) return tl::unexpected(table.error());
  auto exists = query::step_row(db, *table);
  table->reset();
  if (!exists) return tl::unexpected(exists.error());
  if (!*exists) return out;
  auto st =
      query::prepare_query(db,
                           "SELECT chapter_key, model, prompt_version, text_sha256, digest, created_at, updated_at "
                           "FROM chapter_digests WHERE file_id = ?1 ORDER BY chapter_key");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, file_id);
  for (;;) {
    auto more = query::step_row(db, *st);
    if (!more) return tl::unexpected(more.error());
    if (!*more) return out;
    ChapterDigestRow row;
    std::string* fields[] = {&row.chapter_key, &row.model,      &row.prompt_version, &row.text_sha256,
                             &row.digest,      &row.created_at, &row.updated_at};
    for (int i = 0; i < 7; ++i) {
      auto text = query::column_string(*st, i);
      if (!text) return tl::unexpected(text.error());
      *fields[i] = std::move(*text);
    }
    out.push_back(std::move(row));
  }
}

std::string text_sha256_hex(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace tarno::reading
