// Invariants:
//   1. The whole id list reaches SQLite as one JSON text bound to ?1, so a read
//      costs the same seven statements for one book or ten thousand.
//   2. Rows of the list tables are merged into the records through a map keyed
//      by book id; rows of books without a record (trashed, unknown) are skipped.
//   3. Nothing partial leaves this file: the first failure ends the read.
#include "query/bulk_reads.h"

#include <array>
#include <unordered_map>

#include <fmt/format.h>

#include "store/library_settings.h"
#include "query/query_order.h"
#include "query/query_rows.h"
#include "store/statement_cache.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::query

namespace tarno::query {
namespace {

// The id-list condition: every statement below binds the JSON array to ?1.
#define TB_ID_LIST "IN (SELECT value FROM json_each(?1))"

// The book row, newest schema first; each later form only when the earlier
// one cannot be prepared (older libraries lack rating, kind, original columns).
constexpr std::array<std::string_view, 4> kBookForms = {
    "SELECT id, added_at, title, title_sort, subtitle, publisher,\n"
    "       published, favourite, original_title, original_language, kind, rating\n"
    "       FROM books WHERE trashed_at IS NULL AND id " TB_ID_LIST,
    "SELECT id, added_at, title, title_sort, subtitle, publisher,\n"
    "       published, favourite, original_title, original_language, kind, NULL\n"
    "       FROM books WHERE trashed_at IS NULL AND id " TB_ID_LIST,
    "SELECT id, added_at, title, title_sort, subtitle, publisher,\n"
    "       published, favourite, original_title, original_language, 'book', NULL\n"
    "       FROM books WHERE trashed_at IS NULL AND id " TB_ID_LIST,
    "SELECT id, added_at, title, title_sort, subtitle, publisher,\n"
    "       published, favourite, NULL, NULL, 'book', NULL\n"
    "       FROM books WHERE trashed_at IS NULL AND id " TB_ID_LIST,
};

constexpr std::string_view kPeople =
    "SELECT ba.book_id, a.name, ba.role, a.sort FROM book_authors ba\n"
    "       JOIN authors a ON a.id = ba.author_id\n"
    "       WHERE ba.book_id " TB_ID_LIST " ORDER BY ba.book_id, ba.position, ba.role";
constexpr std::string_view kSeries =
    "SELECT bs.book_id, s.name, bs.idx FROM book_series bs\n"
    "       JOIN series s ON s.id = bs.series_id\n"
    "       WHERE bs.book_id " TB_ID_LIST " ORDER BY bs.book_id, bs.position";
constexpr std::string_view kTags =
    "SELECT bt.book_id, t.name FROM book_tags bt JOIN tags t ON t.id = bt.tag_id\n"
    "       WHERE bt.book_id " TB_ID_LIST " ORDER BY bt.book_id, t.name_key";
constexpr std::string_view kLanguages =
    "SELECT book_id, code FROM book_languages\n"
    "       WHERE book_id " TB_ID_LIST " ORDER BY book_id, position";
constexpr std::string_view kIdentifiers =
    "SELECT book_id, type, value FROM identifiers\n"
    "       WHERE book_id " TB_ID_LIST " ORDER BY book_id, type, value";

constexpr std::string_view kReadingListFull =
    "SELECT status, progress, last_opened_at, finished_at, origin, origin_id, origin_name, read_at, started_at"
    ", book_id FROM reading_state WHERE book_id " TB_ID_LIST;
constexpr std::string_view kReadingListNoStart =
    "SELECT status, progress, last_opened_at, finished_at, origin, origin_id, origin_name, read_at, NULL"
    ", book_id FROM reading_state WHERE book_id " TB_ID_LIST;
constexpr std::string_view kReadingListOldest =
    "SELECT status, progress, last_opened_at, NULL, 'here', NULL, NULL,\n"
    "       CASE WHEN progress IS NOT NULL THEN last_opened_at END, NULL, book_id\n"
    "       FROM reading_state WHERE book_id " TB_ID_LIST;

#undef TB_ID_LIST

using Records = std::unordered_map<std::int64_t, ToolBookRecord>;

Result<CachedStatement> prepare_book_statement(sql::Database& db) {
  if (auto st = prepare_cached(db, kBookForms[0])) return st;
  if (auto st = prepare_cached(db, kBookForms[1])) return st;
  return prepare_cached_or_fallback(db, kBookForms[2], kBookForms[3]);
}

Result<ToolBookRecord> book_from_row(const sql::Statement& row) {
  ToolBookRecord record;
  auto id = column_integer(row, 0);
  if (!id) return fail(id.error());
  record.id = *id;
  auto added = column_string(row, 1);
  if (!added) return fail(added.error());
  record.added_at = std::move(*added);
  auto title = column_string(row, 2);
  if (!title) return fail(title.error());
  BookMeta& meta = record.meta;
  meta.title = std::move(*title);
  std::array<std::optional<std::string>*, 4> texts = {&meta.title_sort, &meta.subtitle, &meta.publisher,
                                                      &meta.published};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto text = column_optional_string(row, static_cast<int>(3 + i));
    if (!text) return fail(text.error());
    *texts[i] = std::move(*text);
  }
  auto favourite = column_integer(row, 7);
  if (!favourite) return fail(favourite.error());
  meta.favourite = *favourite != 0;
  auto original_title = column_optional_string(row, 8);
  if (!original_title) return fail(original_title.error());
  auto original_language = column_optional_string(row, 9);
  if (!original_language) return fail(original_language.error());
  // A language without a title is no original edition.
  if (*original_title) meta.original = BookOriginal{std::move(*original_title), std::move(*original_language)};
  auto kind = column_string(row, 10);
  if (!kind) return fail(kind.error());
  meta.kind = *kind == "comic" ? BookKind::comic : BookKind::book;
  auto rating = column_optional_integer(row, 11);
  if (!rating) return fail(rating.error());
  if (*rating && **rating >= 1 && **rating <= 10) meta.rating = static_cast<int>(**rating);
  return record;
}

Result<Records> read_books(sql::Database& db, const std::string& json) {
  auto st = prepare_book_statement(db);
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(json));
  Records records;
  for (;;) {
    auto more = step_row(db, *st);
    if (!more) return fail(more.error());
    if (!*more) return records;
    auto record = book_from_row(*st);
    if (!record) return fail(record.error());
    const std::int64_t id = record->id;
    records.insert_or_assign(id, std::move(*record));
  }
}

// Adds one row of a list statement to its book's record.
using RowReader = Result<void> (*)(const sql::Statement& row, BookMeta& meta);

Result<void> add_person(const sql::Statement& row, BookMeta& meta) {
  auto name = column_string(row, 1);
  if (!name) return fail(name.error());
  auto role = column_string(row, 2);
  if (!role) return fail(role.error());
  auto sort = column_optional_string(row, 3);
  if (!sort) return fail(sort.error());
  meta.people.push_back(
      BookPerson{std::move(*name), std::string(contributor_role_word(contributor_role_parse(*role))), *sort});
  return {};
}

Result<void> add_series(const sql::Statement& row, BookMeta& meta) {
  auto name = column_string(row, 1);
  if (!name) return fail(name.error());
  auto index = column_optional_number(row, 2);
  if (!index) return fail(index.error());
  meta.series.push_back(BookSeriesRef{std::move(*name), *index});
  return {};
}

Result<void> add_tag(const sql::Statement& row, BookMeta& meta) {
  auto name = column_string(row, 1);
  if (!name) return fail(name.error());
  meta.tags.push_back(std::move(*name));
  return {};
}

Result<void> add_language(const sql::Statement& row, BookMeta& meta) {
  auto code = column_string(row, 1);
  if (!code) return fail(code.error());
  meta.languages.push_back(std::move(*code));
  return {};
}

Result<void> add_identifier(const sql::Statement& row, BookMeta& meta) {
  auto type = column_string(row, 1);
  if (!type) return fail(type.error());
  auto value = column_string(row, 2);
  if (!value) return fail(value.error());
  meta.identifiers.push_back(BookIdentifier{std::move(*type), std::move(*value)});
  return {};
}

Result<void> fill_list(sql::Database& db, const std::string& json, std::string_view text, RowReader reader,
                       Records& records) {
  auto st = prepare_cached(db, text);
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(json));
  for (;;) {
    auto more = step_row(db, *st);
    if (!more) return fail(more.error());
    if (!*more) return {};
    auto id = column_integer(*st, 0);
    if (!id) return fail(id.error());
    auto it = records.find(*id);
    if (it == records.end()) continue;
    if (auto added = reader(*st, it->second.meta); !added) return fail(added.error());
  }
}

Result<CachedStatement> prepare_reading_statement(sql::Database& db) {
  if (auto st = prepare_cached(db, kReadingListFull)) return st;
  return prepare_cached_or_fallback(db, kReadingListNoStart, kReadingListOldest);
}

Result<void> fill_reading(sql::Database& db, const std::string& json, Records& records) {
  auto st = prepare_reading_statement(db);
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(json));
  std::vector<std::pair<std::int64_t, ReadingState>> states;
  for (;;) {
    auto more = step_row(db, *st);
    if (!more) return fail(more.error());
    if (!*more) break;
    auto id = column_integer(*st, 9);
    if (!id) return fail(id.error());
    if (auto status = column_string(*st, 0); !status) return fail(status.error());
    states.emplace_back(*id, reading_state_from_row(*st));
  }
  for (auto& [id, state] : states) {
    auto it = records.find(id);
    if (it != records.end()) it->second.reading = std::move(state);
  }
  return {};
}

// One element per occurrence, in input order; the last occurrence takes the
// record itself, earlier ones a copy.
std::vector<ToolBookRecord> in_input_order(const std::vector<std::int64_t>& ids, Records& records) {
  std::unordered_map<std::int64_t, std::size_t> left;
  for (std::int64_t id : ids) ++left[id];
  std::vector<ToolBookRecord> out;
  out.reserve(ids.size());
  for (std::int64_t id : ids) {
    auto it = records.find(id);
    if (it == records.end()) continue;
    if (--left[id] == 0) {
      out.push_back(std::move(it->second));
      records.erase(it);
    } else {
      out.push_back(it->second);
    }
  }
  return out;
}

}  // namespace

Result<std::vector<ToolBookRecord>> books_lists_bulk_read(sql::Database& db, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return std::vector<ToolBookRecord>();
  const std::string json = ids_json(ids);
  auto records = read_books(db, json);
  if (!records) return fail(records.error());
  struct List {
    std::string_view text;
    RowReader reader;
  };
  constexpr List kLists[] = {{kPeople, add_person},
                             {kSeries, add_series},
                             {kTags, add_tag},
                             {kLanguages, add_language},
                             {kIdentifiers, add_identifier}};
  for (const List& list : kLists) {
    if (auto r = fill_list(db, json, list.text, list.reader, *records); !r) return fail(r.error());
  }
  if (auto r = fill_reading(db, json, *records); !r) return fail(r.error());
  return in_input_order(ids, *records);
}

Result<std::vector<TextCount>> value_counts_read(QueryContext& context, const WhereClause& where,
                                                 std::string_view sql) {
  sql::Database& db = context.connection;
  auto st = prepare_cached(db, index_hints_strip(context, std::string(sql)));
  if (!st) return fail(st.error());
  if (auto bound = bind_values(*st, where.values); !bound) return fail(bound.error());
  std::vector<TextCount> out;
  for (;;) {
    auto more = step_row(db, *st);
    if (!more) return fail(more.error());
    if (!*more) return out;
    auto pair = text_count_row_read(*st);
    if (!pair) return fail(pair.error());
    out.push_back(std::move(*pair));
  }
}

Result<std::vector<std::int64_t>> query_ids_limited(QueryContext& context, const BookQuery& query,
                                                    const WhereClause& where, std::uint64_t limit) {
  sql::Database& db = context.connection;
  const std::string text = fmt::format("SELECT b.id FROM books b{} ORDER BY {} LIMIT {}", where.sql,
                                       book_query_order_by(context, query), limit);
  auto st = prepare_cached(db, index_hints_strip(context, text));
  if (!st) return fail(st.error());
  if (auto bound = bind_values(*st, where.values); !bound) return fail(bound.error());
  std::vector<std::int64_t> out;
  for (;;) {
    auto more = step_row(db, *st);
    if (!more) return fail(more.error());
    if (!*more) return out;
    auto id = column_integer(*st, 0);
    if (!id) return fail(id.error());
    out.push_back(*id);
  }
}

Result<std::vector<NamedContributor>> contributors_read(sql::Database& db, sql::Statement& statement) {
  std::vector<NamedContributor> out;
  for (;;) {
    auto more = step_row(db, statement);
    if (!more) return fail(more.error());
    if (!*more) return out;
    auto name = column_string(statement, 0);
    if (!name) return fail(name.error());
    auto role = column_string(statement, 1);
    if (!role) return fail(role.error());
    out.emplace_back(std::move(*name), contributor_role_parse(*role));
  }
}

Result<std::optional<std::uint8_t>> shared_rating_read(const sql::Statement& row) {
  auto rating = column_optional_integer(row, 15);
  if (!rating) return fail(rating.error());
  if (!*rating || **rating < 1 || **rating > 10) return std::optional<std::uint8_t>();
  return std::optional<std::uint8_t>(static_cast<std::uint8_t>(**rating));
}

Result<TextCount> text_count_row_read(const sql::Statement& row) {
  auto text = column_string(row, 0);
  if (!text) return fail(text.error());
  auto count = column_integer(row, 1);
  if (!count) return fail(count.error());
  return TextCount{std::move(*text), *count};
}

}  // namespace tarno::query
