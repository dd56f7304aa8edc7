#include "records/name_books.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"

namespace tarno::records {
using namespace ::tarno::book;
using namespace ::tarno::store;
}  // namespace tarno::records

namespace tarno::records {
namespace {

struct MapStatements {
  std::string_view filtered;
  std::string_view plain;
};

// Authors, tags, series: rows ordered by id, then book id, so that repeats
// arrive next to each other.
constexpr MapStatements kAuthorStatements{
    "SELECT ba.author_id, ba.book_id FROM book_authors ba JOIN books b ON b.id = ba.book_id\n"
    "WHERE b.kind = ?1 ORDER BY ba.author_id, ba.book_id",
    "SELECT author_id, book_id FROM book_authors ORDER BY author_id, book_id"};
constexpr MapStatements kTagStatements{
    "SELECT bt.tag_id, bt.book_id FROM book_tags bt JOIN books b ON b.id = bt.book_id\n"
    "WHERE b.kind = ?1 ORDER BY bt.tag_id, bt.book_id",
    "SELECT tag_id, book_id FROM book_tags ORDER BY tag_id, book_id"};
constexpr MapStatements kSeriesStatements{
    "SELECT bs.series_id, bs.book_id FROM book_series bs JOIN books b ON b.id = bs.book_id\n"
    "WHERE b.kind = ?1 ORDER BY bs.series_id, bs.book_id",
    "SELECT series_id, book_id FROM book_series ORDER BY series_id, book_id"};

base::Error column_error(std::string code, std::string message) {
  return base::Error{std::move(code), std::move(message)};
}

base::Result<void> column_present(const sql::Statement& row, int index) {
  if (index < sqlite3_column_count(row.get())) return {};
  return tl::unexpected(column_error("sql.column_index", fmt::format("invalid column index {}", index)));
}

base::Result<std::int64_t> integer_column(const sql::Statement& row, int index) {
  if (auto present = column_present(row, index); !present) return tl::unexpected(present.error());
  const int type = sqlite3_column_type(row.get(), index);
  if (type != SQLITE_INTEGER) {
    return tl::unexpected(
        column_error("sql.column_type", fmt::format("column {}: expected an integer, found type {}", index, type)));
  }
  return row.column_int(index);
}

base::Result<std::string> checked_text(const sql::Statement& row, int index) {
  std::string text = row.column_text(index);
  if (!base::valid_utf8(text)) {
    return tl::unexpected(column_error("sql.utf8", fmt::format("column {}: text is not valid UTF-8", index)));
  }
  return text;
}

base::Result<std::string> text_column(const sql::Statement& row, int index) {
  if (auto present = column_present(row, index); !present) return tl::unexpected(present.error());
  const int type = sqlite3_column_type(row.get(), index);
  if (type != SQLITE_TEXT) {
    return tl::unexpected(
        column_error("sql.column_type", fmt::format("column {}: expected text, found type {}", index, type)));
  }
  return checked_text(row, index);
}

std::string_view kind_word(BookKind kind) { return kind == BookKind::comic ? "comic" : "book"; }

}  // namespace

Result<IdBookMap> id_book_map_read(sql::Database& db, bool by_kind, std::string_view kind, std::string_view filtered,
                                   std::string_view plain) {
  auto st = prepare_cached(db, by_kind ? filtered : plain);
  if (!st) return fail(st.error());
  if (by_kind) st->bind(1, kind);
  IdBookMap map;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) return map;
    std::vector<std::int64_t>& books = map[st->column_int(0)];
    const std::int64_t book = st->column_int(1);
    if (books.empty() || books.back() != book) books.push_back(book);
  }
}

Result<NameBookMaps> name_book_maps_read(sql::Database& db, LazySchemaFeatures& features, BookKind kind) {
  const bool has_kind = features.has(SchemaFeature::books_kind);
  if (kind == BookKind::comic && !has_kind) return NameBookMaps{};
  NameBookMaps maps;
  const std::string_view word = kind_word(kind);
  const std::pair<IdBookMap*, const MapStatements*> parts[] = {
      {&maps.authors, &kAuthorStatements}, {&maps.tags, &kTagStatements}, {&maps.series, &kSeriesStatements}};
  for (const auto& [map, statements] : parts) {
    auto read = id_book_map_read(db, has_kind, word, statements->filtered, statements->plain);
    if (!read) return fail(read.error());
    *map = std::move(*read);
  }
  return maps;
}

base::Result<TidyBook> tidy_book_row_read(const sql::Statement& row) {
  auto id = integer_column(row, 0);
  if (!id) return tl::unexpected(id.error());
  auto title = text_column(row, 1);
  if (!title) return tl::unexpected(title.error());
  TidyBook book;
  book.id = *id;
  book.title = std::move(*title);
  if (auto present = column_present(row, 2); !present) return tl::unexpected(present.error());
  if (!row.column_is_null(2)) {
    auto key = text_column(row, 2);
    if (!key) return tl::unexpected(key.error());
    book.match_key = std::move(*key);
  }
  return book;
}

base::Result<BookValue> book_value_row_read(const sql::Statement& row) {
  auto id = integer_column(row, 0);
  if (!id) return tl::unexpected(id.error());
  if (auto present = column_present(row, 1); !present) return tl::unexpected(present.error());
  BookValue out;
  out.book_id = *id;
  switch (sqlite3_column_type(row.get(), 1)) {
    case SQLITE_INTEGER:
      out.value = row.column_int(1);
      break;
    case SQLITE_FLOAT:
      out.value = row.column_double(1);
      break;
    case SQLITE_TEXT: {
      auto text = checked_text(row, 1);
      if (!text) return tl::unexpected(text.error());
      out.value = std::move(*text);
      break;
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(row.get(), 1));
      const int size = sqlite3_column_bytes(row.get(), 1);
      out.value = SqlBytes{data ? std::string(data, static_cast<std::size_t>(size)) : std::string()};
      break;
    }
    default:
      out.value = std::monostate{};
  }
  return out;
}

}  // namespace tarno::records
