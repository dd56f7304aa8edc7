// Duplicate checks on import, all read-only: the same content (a stored
// file's SHA-256), the same work (a live book's ISBN, then its match key),
// and the sets of every stored file size and hash that the intake consults
// to skip hashing files whose size no library file has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/book_meta.h"
#include "store/error.h"
#include "import/import_control.h"
#include "sql/sql.h"

namespace tarno::import {

using book::BookKind;
using book::BookMeta;
using store::Result;

// The book of the oldest file row with this content (trashed books and
// missing files included); none for an empty text.
[[nodiscard]] Result<std::optional<std::int64_t>> book_by_file_sha256(sql::Database& db, std::string_view sha256);
// A live book (of `kind` when given) carrying one of the ISBNs, tried in
// order; otherwise the oldest live book with the match key.
[[nodiscard]] Result<std::optional<std::int64_t>> import_duplicate_find(sql::Database& db, std::optional<BookKind> kind,
                                                                        const std::vector<std::string>& isbns,
                                                                        const std::optional<std::string>& match_key);
// import_duplicate_find with the identifiers of type exactly "isbn", the
// book's match key and its kind.
[[nodiscard]] Result<std::optional<std::int64_t>> book_duplicate_find(sql::Database& db, const BookMeta& meta);
// Every stored file's size and SHA-256.
[[nodiscard]] Result<LibraryFileHashes> file_hashes_read(sql::Database& db);

}  // namespace tarno::import
