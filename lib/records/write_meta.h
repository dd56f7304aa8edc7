// The one writer of a book's whole metadata: the scalar columns of its row
// (raising its revision, setting modified_at and the match key), its people,
// series, tags, languages and identifiers, its original edition, and the
// rename queueing when its place in a kept-in-order library changes. Runs
// inside the caller's transaction; records neither provenance nor undo data.
#pragma once

#include <cstdint>
#include <optional>

#include "records/book_record.h"
#include "store/error.h"
#include "store/library.h"
#include "sql/sql.h"

namespace tarno::records {

using book::BookMeta;
using store::FallbackNames;
using store::Result;

// Which link tables write_book_meta rewrites: all of them, or only those
// whose list in `edited` differs from the one in `stored`. Only a caller
// whose `stored` was read from this transaction right before may ask for
// the changed ones: a list left out keeps the rows it has, and the books row
// is written only in the columns whose values change (the same row results).
enum class LinkWrite : std::uint8_t { all, changed };

// "library.invalid": "empty title" (after trimming), "rating out of range"
// (above 10; 0 is taken as none). REQUIRES: the book row exists.
[[nodiscard]] Result<void> write_book_meta(sql::Database& db, std::int64_t book_id, const BookMeta& stored,
                                           const BookMeta& edited, bool keep_in_order,
                                           const std::optional<FallbackNames>& fallbacks,
                                           LinkWrite links = LinkWrite::all);

// Deletes the book's link rows and inserts them again from `meta`; name rows
// are found or created by key and never deleted.
[[nodiscard]] Result<void> book_links_replace(sql::Database& db, std::int64_t book_id, const BookMeta& meta);

// Writes the cleaned original edition, both columns NULL when absent.
[[nodiscard]] Result<void> book_original_write(sql::Database& db, std::int64_t book_id, const BookMeta& meta);

// Raises the revision by one and changes nothing else.
[[nodiscard]] Result<void> bump_book_revision(sql::Database& db, std::int64_t book_id);

}  // namespace tarno::records
