#include "query/list_rows.h"

#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "records/names.h"
#include "records/person_names.h"
#include "query/query_order.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::query

namespace tarno::query {

namespace {

// {kind columns} and {rating column} depend on the schema.
constexpr std::string_view kRowsSql =
    "SELECT b.id, b.uid, b.revision, b.title, b.favourite, b.added_at, b.last_read_at, b.trashed_at,\n"
    "  r.status, r.progress,\n"
    "  (SELECT json_group_array(a.name ORDER BY ba.position) FROM book_authors ba\n"
    "     JOIN authors a ON a.id = ba.author_id WHERE ba.book_id = b.id AND ba.role = 'author'),\n"
    "  (SELECT json_array(s.id, s.name, bs.idx) FROM book_series bs JOIN series s ON s.id = bs.series_id\n"
    "     WHERE bs.book_id = b.id ORDER BY bs.position LIMIT 1),\n"
    "  (SELECT json_group_array(DISTINCT format ORDER BY format) FROM files WHERE book_id = b.id),\n"
    "  coalesce(b.cover, (SELECT sha256 FROM files WHERE book_id = b.id ORDER BY derived_from IS NOT NULL, id\n"
    "     LIMIT 1)),\n"
    "  (SELECT json_group_array(DISTINCT format ORDER BY format) FROM files WHERE book_id = b.id AND missing = 0),\n"
    "  (SELECT coalesce(sum(size), 0) FROM files WHERE book_id = b.id),\n"
    "  (b.cover IS NULL OR b.cover_fit IS 'crop' OR NOT EXISTS (SELECT 1 FROM provenance p\n"
    "     WHERE p.book_id = b.id AND p.field = 'cover')),\n"
    "  (SELECT json_group_array(code ORDER BY position) FROM book_languages WHERE book_id = b.id),\n"
    "  {}, {},\n"
    "  (SELECT path FROM files WHERE book_id = b.id ORDER BY derived_from IS NOT NULL, missing, id LIMIT 1)\n"
    "FROM books b LEFT JOIN reading_state r ON r.book_id = b.id\n"
    "WHERE b.id IN (SELECT value FROM json_each(?1))";

struct DecodeFailure {
  std::string message;
};

int column_type(const sql::Statement& st, int i) { return sqlite3_column_type(st.get(), i); }

std::string require_text(const sql::Statement& st, int i) {
  if (column_type(st, i) != SQLITE_TEXT) {
    throw DecodeFailure{fmt::format("column {}: expected text", i)};
  }
  return st.column_text(i);
}

std::int64_t require_int(const sql::Statement& st, int i) {
  if (column_type(st, i) != SQLITE_INTEGER) throw DecodeFailure{fmt::format("column {}: expected an integer", i)};
  return st.column_int(i);
}

std::optional<double> optional_number(const sql::Statement& st, int i) {
  const int type = column_type(st, i);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
    throw DecodeFailure{fmt::format("column {}: expected a number", i)};
  }
  return st.column_double(i);
}

std::optional<std::int64_t> optional_int(const sql::Statement& st, int i) {
  if (column_type(st, i) == SQLITE_NULL) return std::nullopt;
  return require_int(st, i);
}

nlohmann::json parse_json(const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(e.what());
  }
}

std::vector<std::string> text_list(const sql::Statement& st, int i) {
  if (column_type(st, i) == SQLITE_NULL) return {};
  const nlohmann::json list = parse_json(st.column_text(i));
  if (!list.is_array()) throw std::runtime_error("expected a JSON array of texts");
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& item : list) {
    if (!item.is_string()) throw std::runtime_error("expected a JSON array of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<BookListSeries> series_of(const sql::Statement& st, int i) {
  if (column_type(st, i) == SQLITE_NULL) return std::nullopt;
  const nlohmann::json v = parse_json(st.column_text(i));
  if (!v.is_array() || v.size() != 3 || !v[0].is_number_integer() || !v[1].is_string() ||
      !(v[2].is_number() || v[2].is_null())) {
    throw std::runtime_error("expected a series as [id, name, index]");
  }
  BookListSeries series{v[0].get<std::int64_t>(), v[1].get<std::string>(), std::nullopt};
  if (v[2].is_number()) series.index = v[2].get<double>();
  return series;
}

ReadingStatus status_of(const sql::Statement& st, int i) {
  if (column_type(st, i) != SQLITE_TEXT) return ReadingStatus::unread;
  const std::string word = st.column_text(i);
  if (word == "reading") return ReadingStatus::reading;
  if (word == "finished") return ReadingStatus::finished;
  if (word == "set_aside") return ReadingStatus::set_aside;
  return ReadingStatus::unread;
}

BookListRow decode_row(const sql::Statement& st) {
  BookListRow row;
  row.id = require_int(st, 0);
  row.uid = require_text(st, 1);
  row.revision = require_int(st, 2);
  row.title = require_text(st, 3);
  row.favourite = require_int(st, 4) != 0;
  row.added_at = require_text(st, 5);
  row.last_read_at = st.column_optional_text(6);
  row.trashed_at = st.column_optional_text(7);
  row.status = status_of(st, 8);
  row.progress = optional_number(st, 9);
  for (const std::string& name : text_list(st, 10)) row.authors.push_back(natural_person_name(name));
  row.series = series_of(st, 11);
  row.formats = text_list(st, 12);
  row.cover = st.column_optional_text(13);
  row.present_formats = text_list(st, 14);
  row.size = require_int(st, 15);
  row.cover_crop = require_int(st, 16) != 0;
  row.languages = text_list(st, 17);
  row.kind = column_type(st, 18) == SQLITE_TEXT && st.column_text(18) == "comic" ? BookKind::comic : BookKind::book;
  if (auto rtl = optional_int(st, 19)) row.comic_rtl = *rtl != 0;
  row.comic_pages = optional_int(st, 20);
  if (auto rating = optional_int(st, 21); rating && *rating >= 1 && *rating <= 10) {
    row.rating = static_cast<std::uint8_t>(*rating);
  }
  row.rel_path = st.column_optional_text(22);
  return row;
}

}  // namespace

Result<std::vector<BookListRow>> book_rows_fill(QueryContext& context, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return std::vector<BookListRow>{};
  const bool kind = context.has(SchemaFeature::books_kind);
  const bool rating = context.has(SchemaFeature::books_rating);
  const std::string sql =
      fmt::format(fmt::runtime(kRowsSql), kind ? "b.kind, b.comic_rtl, b.comic_pages" : "'book', NULL, NULL",
                  rating ? "b.rating" : "NULL");
  auto st = prepare_query(context.connection, sql);
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(ids_json(ids)));
  std::unordered_map<std::int64_t, BookListRow> rows;
  rows.reserve(ids.size());
  for (;;) {
    auto step = st->step();
    if (!step) return fail(library_error_from_sql(context.connection.get(), step.error()));
    if (!*step) break;
    try {
      BookListRow row = decode_row(*st);
      const std::int64_t id = row.id;
      rows.insert_or_assign(id, std::move(row));
    } catch (const DecodeFailure& failure) {
      return fail(LibraryError::internal(failure.message));
    } catch (const std::exception& e) {
      return fail(LibraryError::corrupt(e.what()));
    }
  }
  std::vector<BookListRow> out;
  out.reserve(rows.size());
  for (const std::int64_t id : ids) {
    if (auto node = rows.extract(id)) out.push_back(std::move(node.mapped()));
  }
  return out;
}

Result<std::vector<BookListRow>> book_rows_page(QueryContext& context, const BookQuery& query, std::int64_t offset,
                                                std::uint64_t limit) {
  auto ids = book_ids_page(context, query, offset, limit);
  if (!ids) return fail(ids.error());
  return book_rows_fill(context, *ids);
}

}  // namespace tarno::query
