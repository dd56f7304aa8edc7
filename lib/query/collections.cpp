// Collections.
//
// Invariants:
//   1. Adding, removing and deleting are undoable changes: one transaction,
//      before and after snapshots of the books concerned, one undo entry when
//      anything changed; a failure rolls back and records nothing.
//   2. A book joins only a manual collection of its own kind; the kind check
//      covers the whole request before the first row is written.
//   3. A book's revision moves exactly when its membership changed.
#include "query/collections.h"

#include <array>
#include <algorithm>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "store/library_settings.h"
#include "query/query.h"
#include "query/query_rows.h"
#include "query/query_sql.h"
#include "store/statement_cache.h"
#include "store/time_text.h"
#include "store/fsutil.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::query

namespace tarno::query {
namespace {

constexpr std::array<std::string_view, 21> kGlyphNames = {
    "art",   "next",   "star",   "flag",   "gift",   "work",    "heart",   "clock",   "scifi",   "crime",    "music",
    "study", "horror", "poetry", "travel", "nature", "fantasy", "history", "science", "cooking", "biography"};

constexpr std::string_view kGet =
    "SELECT uid, name, kind, book_kind, query, position, created_at, cloth, glyph\n"
    "         FROM collections WHERE id = ?1";
constexpr std::string_view kGetNoBookKind =
    "SELECT uid, name, kind, 'book', query, position, created_at, cloth, glyph\n"
    "         FROM collections WHERE id = ?1";
constexpr std::string_view kBump = "UPDATE books SET revision = revision + 1 WHERE id = ?1";

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(text.size());) {
    UChar32 c;
    U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
    ++count;
  }
  return count;
}

std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  icu::UnicodeString normal = normalizer->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normal.toUTF8String(out);
  return out;
}

template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

Result<CollectionRecord> record_from_row(const sql::Statement& row) {
  CollectionRecord record;
  auto uid = column_string(row, 0);
  auto name = column_string(row, 1);
  auto kind = column_string(row, 2);
  auto book_kind = column_optional_string(row, 3);
  auto query = column_optional_string(row, 4);
  auto position = column_optional_integer(row, 5);
  auto created = column_string(row, 6);
  auto cloth = column_optional_integer(row, 7);
  auto glyph = column_optional_string(row, 8);
  for (const LibraryError* error :
       {uid ? nullptr : &uid.error(), name ? nullptr : &name.error(), kind ? nullptr : &kind.error(),
        book_kind ? nullptr : &book_kind.error(), query ? nullptr : &query.error(),
        position ? nullptr : &position.error(), created ? nullptr : &created.error(), cloth ? nullptr : &cloth.error(),
        glyph ? nullptr : &glyph.error()}) {
    if (error) return fail(*error);
  }
  record.uid = std::move(*uid);
  record.name = std::move(*name);
  record.kind = std::move(*kind);
  record.comic = *book_kind == "comic";
  record.query = std::move(*query);
  record.position = *position;
  record.created_at = std::move(*created);
  record.cloth = *cloth;
  record.glyph = std::move(*glyph);
  return record;
}

Result<std::vector<std::int64_t>> member_ids(sql::Database& db, std::int64_t id, std::string_view text) {
  auto st = db.prepare(text);
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, id);
  return read_ids(db, *st);
}

// Runs `text` with (collection, book) and bumps the book when a row changed.
Result<void> change_membership(sql::Database& db, std::string_view text, std::int64_t collection,
                               const std::vector<std::int64_t>& books) {
  for (std::int64_t book : books) {
    auto st = prepare_cached(db, text);
    if (!st) return fail(st.error());
    st->bind(1, collection).bind(2, book);
    auto changed = run_changes(db, *st);
    if (!changed) return fail(changed.error());
    if (*changed == 0) continue;
    auto bump = prepare_cached(db, kBump);
    if (!bump) return fail(bump.error());
    bump->bind(1, book);
    if (auto done = run_changes(db, *bump); !done) return fail(done.error());
  }
  return {};
}

Result<void> books_match_kind(sql::Database& db, const std::vector<std::int64_t>& books, bool comic) {
  for (std::int64_t book : books) {
    auto st = prepare_cached(db, "SELECT kind FROM books WHERE id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, book);
    auto row = step_row(db, *st);
    if (!row) return fail(row.error());
    const bool is_comic = *row && st->column_text(0) == "comic";
    if (is_comic != comic) return fail(LibraryError::invalid("cannot add books and comics to the same collection"));
  }
  return {};
}

}  // namespace

nlohmann::json collection_record_to_json(const CollectionRecord& record) {
  return nlohmann::json{{"uid", record.uid},
                        {"name", record.name},
                        {"kind", record.kind},
                        {"comic", record.comic},
                        {"query", or_null(record.query)},
                        {"position", or_null(record.position)},
                        {"created_at", record.created_at},
                        {"cloth", or_null(record.cloth)},
                        {"glyph", or_null(record.glyph)}};
}

Result<std::string> validate_collection_name(std::string_view name) {
  std::string clean = nfc(trim_white_space(name));
  if (clean.empty()) return fail(LibraryError::invalid("empty collection name"));
  if (scalar_count(clean) > kCollectionNameMaxChars) return fail(LibraryError::invalid("collection name too long"));
  return clean;
}

Result<std::optional<CollectionRecord>> collection_get(sql::Database& db, std::int64_t id) {
  auto st = prepare_cached_or_fallback(db, kGet, kGetNoBookKind);
  if (!st) return fail(st.error());
  st->bind(1, id);
  auto row = step_row(db, *st);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<CollectionRecord>();
  auto record = record_from_row(*st);
  if (!record) return fail(record.error());
  return std::optional<CollectionRecord>(std::move(*record));
}

Result<CollectionRecord> manual_collection_get(sql::Database& db, std::int64_t id) {
  auto record = collection_get(db, id);
  if (!record) return fail(record.error());
  if (!*record) return fail(LibraryError::invalid("no such collection"));
  if ((*record)->kind != "manual") return fail(LibraryError::invalid("smart collection"));
  return std::move(**record);
}

Result<std::optional<std::vector<std::int64_t>>> collection_members_read(Library& library, std::int64_t id) {
  sql::Database& db = library.writer();
  auto exists = prepare_cached(db, "SELECT EXISTS(SELECT 1 FROM collections WHERE id = ?1)");
  if (!exists) return fail(exists.error());
  exists->bind(1, id);
  auto found = read_count(db, *exists);
  if (!found) return fail(found.error());
  if (*found == 0) return std::optional<std::vector<std::int64_t>>();
  auto st =
      prepare_cached(db, "SELECT book_id FROM collection_books WHERE collection_id = ?1 ORDER BY position, book_id");
  if (!st) return fail(st.error());
  st->bind(1, id);
  auto ids = read_ids(db, *st);
  if (!ids) return fail(ids.error());
  return std::optional<std::vector<std::int64_t>>(std::move(*ids));
}

Result<std::int64_t> collection_create(Library& library, std::string_view name, bool comic) {
  auto clean = validate_collection_name(name);
  if (!clean) return fail(clean.error());
  if (auto writable = library.require_writable(); !writable) return fail(writable.error());
  sql::Database& db = library.writer();
  auto has_kind = column_exists(db, "collections", "book_kind");
  if (!has_kind) return fail(has_kind.error());
  const std::string uid = random_hex(16);
  const std::string created = now_timestamp();
  auto st = prepare_cached(db, *has_kind ? "INSERT INTO collections(uid, name, kind, book_kind, created_at)\n"
                                           "                     VALUES (?1, ?2, 'manual', ?3, ?4)"
                                         : "INSERT INTO collections(uid, name, kind, created_at)\n"
                                           "                     VALUES (?1, ?2, 'manual', ?3)");
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(uid)).bind(2, std::string_view(*clean));
  if (*has_kind) {
    st->bind(3, comic ? "comic" : "book").bind(4, std::string_view(created));
  } else {
    st->bind(3, std::string_view(created));
  }
  if (auto done = run_changes(db, *st); !done) return fail(done.error());
  library.archive_needs_writing = true;
  return db.last_insert_rowid();
}

// Failures, in the order they are checked: library.read_only; "no such
// collection"; "smart collection"; "too many books" (over 100,000 ids);
// library.book_not_found (ids given, none names a book); "cannot add books
// and comics to the same collection".
Result<UndoableOutcome> collection_books_add(Library& library, UndoHistory& history, std::int64_t id,
                                             const std::vector<std::int64_t>& books) {
  if (auto writable = library.require_writable(); !writable) return fail(writable.error());
  auto collection = manual_collection_get(library.writer(), id);
  if (!collection) return fail(collection.error());
  const bool comic = collection->comic;
  return undoable_change(
      library, history, UndoAction::collection_add, books,
      [&](sql::Database& db, const std::vector<std::int64_t>& kept) -> Result<std::vector<UndoStep>> {
        if (auto same = books_match_kind(db, kept, comic); !same) return fail(same.error());
        auto done = change_membership(
            db, "INSERT OR IGNORE INTO collection_books(collection_id, book_id) VALUES (?1, ?2)", id, kept);
        if (!done) return fail(done.error());
        return std::vector<UndoStep>{};
      });
}

Result<UndoableOutcome> collection_books_remove(Library& library, UndoHistory& history, std::int64_t id,
                                                const std::vector<std::int64_t>& books) {
  if (auto writable = library.require_writable(); !writable) return fail(writable.error());
  auto collection = manual_collection_get(library.writer(), id);
  if (!collection) return fail(collection.error());
  return undoable_change(
      library, history, UndoAction::collection_remove, books,
      [&](sql::Database& db, const std::vector<std::int64_t>& kept) -> Result<std::vector<UndoStep>> {
        auto done =
            change_membership(db, "DELETE FROM collection_books WHERE collection_id = ?1 AND book_id = ?2", id, kept);
        if (!done) return fail(done.error());
        return std::vector<UndoStep>{};
      });
}

Result<UndoableOutcome> collection_delete(Library& library, UndoHistory& history, std::int64_t id) {
  if (auto writable = library.require_writable(); !writable) return fail(writable.error());
  sql::Database& writer = library.writer();
  auto collection = collection_get(writer, id);
  if (!collection) return fail(collection.error());
  if (!*collection) return fail(LibraryError::invalid("no such collection"));
  auto members = member_ids(writer, id, "SELECT book_id FROM collection_books WHERE collection_id = ?1");
  if (!members) return fail(members.error());
  const CollectionRecord before = std::move(**collection);
  auto outcome = undoable_change(
      library, history, UndoAction::collection_delete, *members,
      [&](sql::Database& db, const std::vector<std::int64_t>& kept) -> Result<std::vector<UndoStep>> {
        for (std::int64_t book : kept) {
          auto bump = prepare_cached(db, kBump);
          if (!bump) return fail(bump.error());
          bump->bind(1, book);
          if (auto done = run_changes(db, *bump); !done) return fail(done.error());
        }
        auto st = prepare_cached(db, "DELETE FROM collections WHERE id = ?1");
        if (!st) return fail(st.error());
        st->bind(1, id);
        if (auto done = run_changes(db, *st); !done) return fail(done.error());
        return std::vector<UndoStep>{undo_step::CollectionChanged{id, collection_record_to_json(before), std::nullopt}};
      });
  return outcome;
}

CollectionMark collection_mark_normalize(std::optional<std::int64_t> cloth, const std::optional<std::string>& glyph) {
  CollectionMark mark;
  if (cloth && *cloth >= 1 && *cloth <= 8) mark.cloth = static_cast<std::uint8_t>(*cloth);
  if (glyph && std::find(kGlyphNames.begin(), kGlyphNames.end(), *glyph) != kGlyphNames.end()) mark.glyph = *glyph;
  return mark;
}

}  // namespace tarno::query
