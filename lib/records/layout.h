// A book's place in the library layout when the library keeps its files in
// order: a folder per author ("Comics" for comics), a series sub-folder, and
// a file stem of series number and title. Also the keep-in-order setting and
// the queueing of a book's files in the rename journal. Every component
// that comes from metadata passes sanitize_file_name, the naming fallbacks
// included, so no metadata can place a file outside its folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/book_record.h"
#include "store/error.h"
#include "store/library.h"
#include "sql/sql.h"

namespace tarno::records {

using book::BookKind;
using book::BookMeta;
using store::FallbackNames;
using store::Library;
using store::Result;

struct BookPlace {
  std::vector<std::string> folders;  // one or two, outermost first
  std::string stem;
  bool operator==(const BookPlace&) const = default;
};

struct BookPlaceSource {
  std::string title;
  std::optional<std::string> author;  // first person whose role is author
  std::optional<SeriesRef> series;    // first series
  BookKind kind = BookKind::book;
};

[[nodiscard]] BookPlaceSource book_place_source(const BookMeta& meta);

// None when the book has no usable title or (a book) no author, and the
// library has no fallback names.
[[nodiscard]] std::optional<BookPlace> book_file_stem(const BookPlaceSource& source,
                                                      const std::optional<FallbackNames>& fallbacks);

// The series number as written in a stem ("3", "2.5"); none when not finite.
[[nodiscard]] std::optional<std::string> series_number_text(double index);

// True unless the setting is exactly "0".
[[nodiscard]] Result<bool> read_keep_in_order(Library& library);

// Queues every present file of the book; a file already queued is made due.
[[nodiscard]] Result<void> enqueue_book_renames(sql::Database& db, std::int64_t book_id);

}  // namespace tarno::records
