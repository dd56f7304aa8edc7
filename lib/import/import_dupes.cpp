// Invariant: nothing here writes, so a failed check needs no undoing.
#include "import/import_dupes.h"

#include "store/library_settings.h"
#include "store/statement_cache.h"

namespace tarno::import {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::import

namespace tarno::import {
namespace {

std::string_view kind_word(BookKind kind) { return kind == BookKind::comic ? "comic" : "book"; }

// The first column of the first row as a book id, or none.
Result<std::optional<std::int64_t>> first_id(sql::Database& db, sql::Statement& st) {
  auto row = st.step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(st.column_int(0));
}

Result<std::optional<std::int64_t>> isbn_find(sql::Database& db, std::optional<BookKind> kind,
                                              const std::string& isbn) {
  auto st = kind ? prepare_cached(db,
                                  "SELECT i.book_id FROM identifiers i JOIN books b ON b.id = i.book_id\n"
                                  "WHERE i.type = 'isbn' AND i.value = ?1 AND b.trashed_at IS NULL AND b.kind = ?2 "
                                  "LIMIT 1")
                 : prepare_cached(db,
                                  "SELECT i.book_id FROM identifiers i JOIN books b ON b.id = i.book_id\n"
                                  "WHERE i.type = 'isbn' AND i.value = ?1 AND b.trashed_at IS NULL LIMIT 1");
  if (!st) return fail(st.error());
  st->bind(1, isbn);
  if (kind) st->bind(2, kind_word(*kind));
  return first_id(db, *st);
}

Result<std::optional<std::int64_t>> match_key_find(sql::Database& db, std::optional<BookKind> kind,
                                                   const std::string& key) {
  auto st =
      kind ? prepare_cached(db,
                            "SELECT id FROM books WHERE match_key = ?1 AND trashed_at IS NULL AND kind = ?2 "
                            "ORDER BY id LIMIT 1")
           : prepare_cached(db, "SELECT id FROM books WHERE match_key = ?1 AND trashed_at IS NULL ORDER BY id LIMIT 1");
  if (!st) return fail(st.error());
  st->bind(1, key);
  if (kind) st->bind(2, kind_word(*kind));
  return first_id(db, *st);
}

}  // namespace

Result<std::optional<std::int64_t>> book_by_file_sha256(sql::Database& db, std::string_view sha256) {
  if (sha256.empty()) return std::optional<std::int64_t>();
  auto st = prepare_cached(db, "SELECT book_id FROM files WHERE sha256 = ?1 ORDER BY id LIMIT 1");
  if (!st) return fail(st.error());
  st->bind(1, sha256);
  return first_id(db, *st);
}

Result<std::optional<std::int64_t>> import_duplicate_find(sql::Database& db, std::optional<BookKind> kind,
                                                          const std::vector<std::string>& isbns,
                                                          const std::optional<std::string>& match_key) {
  for (const std::string& isbn : isbns) {
    auto found = isbn_find(db, kind, isbn);
    if (!found || *found) return found;
  }
  if (!match_key) return std::optional<std::int64_t>();
  return match_key_find(db, kind, *match_key);
}

Result<std::optional<std::int64_t>> book_duplicate_find(sql::Database& db, const BookMeta& meta) {
  std::vector<std::string> isbns;
  for (const BookIdentifier& id : meta.identifiers)
    if (id.type == "isbn") isbns.push_back(id.value);
  return import_duplicate_find(db, meta.kind, isbns, match_key_for_book(meta));
}

Result<LibraryFileHashes> file_hashes_read(sql::Database& db) {
  auto st = db.prepare("SELECT size, sha256 FROM files");
  if (!st) return fail(sql_error(db, st.error()));
  LibraryFileHashes known;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) return known;
    known.sizes.insert(st->column_int(0));
    known.hashes.insert(st->column_text(1));
  }
}

}  // namespace tarno::import
