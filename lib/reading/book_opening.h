// Recording that a book was opened for reading: its reading state becomes
// "reading" (a finished book stays finished) with the time of opening, and
// its revision rises, in one write transaction.
//
//   auto revision = book_opening_record(library, 12, before);   // none on a read-only library
#pragma once

#include <cstdint>
#include <optional>

#include "records/book_record.h"
#include "store/error.h"

namespace tarno::store {
class Library;
}  // namespace tarno::store

namespace tarno::reading {

// Writes the opening over `before` (the book's state as the caller read
// it); the book's revision after, or none when the library is read-only.
// Errors: converted SQLite failures (rolled back, nothing changed).
[[nodiscard]] store::Result<std::optional<std::int64_t>> book_opening_record(
    store::Library& library, std::int64_t book_id, const std::optional<records::ReadingState>& before);

}  // namespace tarno::reading
