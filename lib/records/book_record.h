// A book as stored: its metadata (BookMeta with the people, series, tags,
// languages, identifiers and original edition), files, reading state and
// provenance, the readers that fill them from a library database (also one
// made by an older schema, through fallback statements that select constants
// in place of missing columns), and the JSON form of BookMeta.
//
//   auto meta = read_book_meta(db, 42);         // metadata only
//   auto record = read_book(db, 42);            // everything about the book
//   nlohmann::json j = book_meta_to_json(*meta); // stored form
//
// The readers never write and open no transaction: a caller that needs a
// consistent view of several books reads them inside its own transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/book_meta.h"
#include "store/error.h"
#include "store/statement_cache.h"
#include "sql/sql.h"

namespace tarno::records {

using book::BookIdentifier;
using book::BookMeta;
using book::BookOriginal;
using book::BookPerson;
using book::BookSeriesRef;
using store::CachedStatement;
using store::Result;

// The shared metadata record lives in book_meta.h; these are its parts under
// the names the editing code uses.
using Contributor = BookPerson;
using SeriesRef = BookSeriesRef;
using Identifier = BookIdentifier;
using Original = BookOriginal;

using book::contributor_role_parse;
using book::contributor_role_word;
using book::contributor_role_word_valid;
using book::ContributorRole;

using book::ReadingStatus;
// Read like the enumerators they stand for (reading_status::unread).
// NOLINTBEGIN(readability-identifier-naming)
namespace reading_status {
inline constexpr ReadingStatus unread{0};
inline constexpr ReadingStatus reading{1};
inline constexpr ReadingStatus finished{2};
inline constexpr ReadingStatus set_aside{3};
}  // namespace reading_status
// NOLINTEND(readability-identifier-naming)
[[nodiscard]] std::string_view reading_status_text(ReadingStatus status);

enum class ReadingOriginKind : std::uint8_t { here, device, service };
// The stored word of an origin: "here", "device" or "service".
[[nodiscard]] std::string_view reading_origin_word(ReadingOriginKind kind);
struct ReadingOrigin {
  ReadingOriginKind kind = ReadingOriginKind::here;
  std::string id;    // device or service only
  std::string name;  // device or service only
  bool operator==(const ReadingOrigin&) const = default;
};

struct ReadingState {
  ReadingStatus status = reading_status::unread;
  std::optional<double> progress;  // 0..1
  ReadingOrigin origin;
  std::optional<std::string> last_opened_at;
  std::optional<std::string> read_at;
  std::optional<std::string> started_at;
  std::optional<std::string> finished_at;
  bool operator==(const ReadingState&) const = default;
};

enum class ProvenanceSource : std::uint8_t { file, filename, calibre, export_, user, addon };
[[nodiscard]] std::string_view provenance_source_word(ProvenanceSource source);

struct ProvenanceEntry {
  std::string field;
  ProvenanceSource source = ProvenanceSource::user;
  std::optional<std::string> source_id;  // addon only
  std::optional<std::string> at;         // addon; user where recorded
  bool operator==(const ProvenanceEntry&) const = default;
};

// One row of `files` with every column the book details show.
struct BookFileRecord {
  std::int64_t id = 0;
  std::string uid;
  std::int64_t book_id = 0;
  std::string format;
  std::string path;  // library-relative, '/'-separated
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::string sha256;
  bool missing = false;
  std::optional<std::string> origin_path;
  std::optional<std::int64_t> derived_from;
  bool drm = false;
  bool has_cover = false;
  std::optional<bool> pdf_reflowable;
  bool operator==(const BookFileRecord&) const = default;
};

struct BookRecord {
  std::int64_t id = 0;
  std::string uid;
  BookMeta meta;
  std::string added_at;
  std::string modified_at;
  std::optional<std::string> trashed_at;
  std::int64_t revision = 0;
  std::optional<std::string> cover;
  bool cover_crop = false;
  std::optional<bool> comic_rtl;
  std::optional<std::int64_t> comic_pages;
  std::vector<BookFileRecord> files;  // ascending id
  std::optional<ReadingState> reading;
  std::vector<ProvenanceEntry> provenance;  // ascending field
};

// Field by field, list element by list element.
[[nodiscard]] bool book_meta_equal(const BookMeta& a, const BookMeta& b);

// JSON form: snake_case keys in field order; optional members only when present.
[[nodiscard]] nlohmann::json book_meta_to_json(const BookMeta& meta);
// Requires "title"; a bad role or kind word, a rating outside 0..255, a wrong
// type or a key given twice is "library.invalid" naming the problem.
[[nodiscard]] Result<BookMeta> book_meta_from_json(const nlohmann::json& value);
// Parses the text first, so that a key given twice is caught.
[[nodiscard]] Result<BookMeta> book_meta_from_json_text(std::string_view text);

// Prepares `statement`; when the schema lacks a column it names ("no such
// column", "has no column named"), prepares `fallback` instead.
[[nodiscard]] Result<CachedStatement> prepare_cached_or_fallback(sql::Database& db, std::string_view statement,
                                                                 std::string_view fallback);
// "SELECT <file columns> FROM files " + tail, with the narrower column lists
// of older schemas. REQUIRES: `tail` is fixed SQL text; values are bound.
[[nodiscard]] Result<CachedStatement> prepare_file_select(sql::Database& db, std::string_view tail);
[[nodiscard]] Result<BookFileRecord> file_record_from_row(sql::Database& db, const sql::Statement& row);
// Columns: status, progress, last_opened_at, finished_at, origin, origin_id,
// origin_name, read_at, started_at.
[[nodiscard]] ReadingState reading_state_from_row(const sql::Statement& row);

// "library.book_not_found" when no book has the id.
[[nodiscard]] Result<BookMeta> read_book_meta(sql::Database& db, std::int64_t book_id);
[[nodiscard]] Result<BookRecord> read_book(sql::Database& db, std::int64_t book_id);

// The metadata of many books, one statement per table; equal, book for book,
// to read_book_meta. Ids without a book are left out; repeats are harmless.
[[nodiscard]] Result<std::unordered_map<std::int64_t, BookMeta>> read_book_metas(sql::Database& db,
                                                                                 const std::vector<std::int64_t>& ids);

// Absent when the book has no reading_state row.
[[nodiscard]] Result<std::optional<ReadingState>> read_reading_state(sql::Database& db, std::int64_t book_id);
// The reading states of many books in one statement; books without a row
// are left out.
[[nodiscard]] Result<std::unordered_map<std::int64_t, ReadingState>> read_reading_states(
    sql::Database& db, const std::vector<std::int64_t>& ids);
// The one writer of a book's reading state. Deletes the row for none;
// otherwise upserts it with the state's origin (here, or the device or
// service with its id and name), updated_at now, progress clamped to 0..1
// (NULL when not finite). With `exact` started_at is stored as given;
// otherwise a missing one is derived from the stored row. A library whose
// table predates started_at leaves that column alone.
[[nodiscard]] Result<void> write_reading_state(sql::Database& db, std::int64_t book_id,
                                               const std::optional<ReadingState>& state, bool exact);

}  // namespace tarno::records
