#include "records/write_meta.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "records/layout.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"
#include "records/names.h"
#include "records/person_names.h"
#include "store/time_text.h"

namespace tarno::records {
using namespace ::tarno::book;
using namespace ::tarno::store;
}  // namespace tarno::records

namespace tarno::records {
namespace {

Result<void> run_one(sql::Database& db, sql::Statement& st) {
  if (auto r = st.run(); !r) return fail(sql_error(db, r.error()));
  st.reset();
  return {};
}

std::optional<std::string> clean_optional(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string clean = trim_nfc(*text);
  if (clean.empty()) return std::nullopt;
  return clean;
}

std::optional<Original> clean_original(const std::optional<Original>& original) {
  if (!original || !original->title) return std::nullopt;
  auto title = clean_optional(original->title);
  if (!title) return std::nullopt;
  return Original{title, clean_optional(original->language)};
}

bool same_original(const std::optional<Original>& a, const std::optional<Original>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->title == b->title && a->language == b->language);
}

Result<void> write_people(sql::Database& db, std::int64_t book_id, const BookMeta& meta) {
  auto link = prepare_cached(db,
                             "INSERT OR IGNORE INTO book_authors(book_id, author_id, role, position)"
                             " VALUES (?1, ?2, ?3, ?4)");
  if (!link) return fail(link.error());
  auto sort = prepare_cached(db, "UPDATE authors SET sort = ?2 WHERE id = ?1 AND sort IS NULL");
  if (!sort) return fail(sort.error());
  std::int64_t position = 0;
  for (const Contributor& person : meta.people) {
    if (trim_nfc(person.name).empty()) continue;
    auto author = name_row_id(db, NameTable::authors, person.name);
    if (!author) return fail(author.error());
    if (auto clean_sort = clean_optional(person.sort)) {
      sort->bind(1, *author).bind(2, *clean_sort);
      if (auto r = run_one(db, *sort); !r) return r;
    }
    const std::string_view role = contributor_role_word(contributor_role_parse(person.role));
    link->bind(1, book_id).bind(2, *author).bind(3, role).bind(4, position++);
    if (auto r = run_one(db, *link); !r) return r;
  }
  return {};
}

Result<void> write_series(sql::Database& db, std::int64_t book_id, const BookMeta& meta) {
  auto series = prepare_cached(db,
                               "INSERT OR IGNORE INTO book_series(book_id, series_id, idx, position)"
                               " VALUES (?1, ?2, ?3, ?4)");
  if (!series) return fail(series.error());
  std::int64_t position = 0;
  for (const SeriesRef& ref : meta.series) {
    if (trim_nfc(ref.name).empty()) continue;
    auto id = name_row_id(db, NameTable::series, ref.name);
    if (!id) return fail(id.error());
    std::optional<double> idx;
    if (ref.index && std::isfinite(*ref.index)) idx = ref.index;
    series->bind(1, book_id).bind(2, *id).bind(3, idx).bind(4, position++);
    if (auto r = run_one(db, *series); !r) return r;
  }
  return {};
}

Result<void> write_tags(sql::Database& db, std::int64_t book_id, const BookMeta& meta) {
  auto tags = prepare_cached(db, "INSERT OR IGNORE INTO book_tags(book_id, tag_id) VALUES (?1, ?2)");
  if (!tags) return fail(tags.error());
  for (const std::string& tag : meta.tags) {
    if (trim_nfc(tag).empty()) continue;
    auto id = name_row_id(db, NameTable::tags, tag);
    if (!id) return fail(id.error());
    tags->bind(1, book_id).bind(2, *id);
    if (auto r = run_one(db, *tags); !r) return r;
  }
  return {};
}

Result<void> write_languages(sql::Database& db, std::int64_t book_id, const BookMeta& meta) {
  auto languages =
      prepare_cached(db, "INSERT OR IGNORE INTO book_languages(book_id, code, position) VALUES (?1, ?2, ?3)");
  if (!languages) return fail(languages.error());
  std::int64_t position = 0;
  for (const std::string& code : meta.languages) {
    const std::string clean = trim_nfc(code);
    if (clean.empty()) continue;
    languages->bind(1, book_id).bind(2, clean).bind(3, position++);
    if (auto r = run_one(db, *languages); !r) return r;
  }
  return {};
}

Result<void> write_identifiers(sql::Database& db, std::int64_t book_id, const BookMeta& meta) {
  auto identifiers = prepare_cached(db, "INSERT OR IGNORE INTO identifiers(book_id, type, value) VALUES (?1, ?2, ?3)");
  if (!identifiers) return fail(identifiers.error());
  for (const Identifier& identifier : meta.identifiers) {
    identifiers->bind(1, book_id).bind(2, trim_nfc(identifier.type)).bind(3, trim_nfc(identifier.value));
    if (auto r = run_one(db, *identifiers); !r) return r;
  }
  return {};
}

// Whether the connection's books table has its rating column, asked once per
// connection and kept on it as client data: the question is the same for
// every book written. A failed check is an error, never "no rating column",
// or a rating edit would be dropped without a word.
constexpr const char* kRatingColumnKey = "tarno.books_rating_column";

Result<bool> rating_column_known(sql::Database& db) {
  if (auto* known = static_cast<bool*>(sqlite3_get_clientdata(db.get(), kRatingColumnKey))) return *known;
  auto kind = column_exists(db, "books", "kind");
  if (!kind) return fail(kind.error());
  bool present = *kind;
  if (present) {
    auto rating = column_exists(db, "books", "rating");
    if (!rating) return fail(rating.error());
    present = *rating;
  }
  sqlite3_set_clientdata(db.get(), kRatingColumnKey, new bool(present), [](void* p) { delete static_cast<bool*>(p); });
  return present;
}

}  // namespace

namespace {

// One table of a book's links and the writer of its rows.
struct LinkTable {
  std::string_view table;
  Result<void> (*write)(sql::Database&, std::int64_t, const BookMeta&);
};
constexpr LinkTable kLinkTables[] = {
    {"book_authors", write_people},      {"book_series", write_series},      {"book_tags", write_tags},
    {"book_languages", write_languages}, {"identifiers", write_identifiers},
};

// Whether the stored links of kLinkTables[i] already say what `edited` says.
bool links_same(std::size_t i, const BookMeta& stored, const BookMeta& edited) {
  switch (i) {
    case 0:
      return std::equal(stored.people.begin(), stored.people.end(), edited.people.begin(), edited.people.end(),
                        [](const Contributor& a, const Contributor& b) {
                          return a.name == b.name && a.role == b.role && a.sort == b.sort;
                        });
    case 1:
      return std::equal(stored.series.begin(), stored.series.end(), edited.series.begin(), edited.series.end(),
                        [](const SeriesRef& a, const SeriesRef& b) { return a.name == b.name && a.index == b.index; });
    case 2:
      return stored.tags == edited.tags;
    case 3:
      return stored.languages == edited.languages;
    default:
      return std::equal(
          stored.identifiers.begin(), stored.identifiers.end(), edited.identifiers.begin(), edited.identifiers.end(),
          [](const Identifier& a, const Identifier& b) { return a.type == b.type && a.value == b.value; });
  }
}

// Tags have no order, so only the links that come or go are written: each
// link written rebuilds the book's search text. A stored name found in
// `edited` keeps its link (the name leads to the same tag row).
Result<void> tags_update(sql::Database& db, std::int64_t book_id, const BookMeta& stored, const BookMeta& edited) {
  const auto listed = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  auto unlink = prepare_cached(db,
                               "DELETE FROM book_tags WHERE book_id = ?1 AND tag_id IN "
                               "(SELECT id FROM tags WHERE name = ?2)");
  if (!unlink) return fail(unlink.error());
  for (const std::string& name : stored.tags) {
    if (listed(edited.tags, name)) continue;
    unlink->bind(1, book_id).bind(2, name);
    if (auto r = run_one(db, *unlink); !r) return r;
  }
  BookMeta added;
  for (const std::string& name : edited.tags)
    if (!listed(stored.tags, name)) added.tags.push_back(name);
  return write_tags(db, book_id, added);
}

Result<void> links_rewrite(sql::Database& db, std::int64_t book_id, const LinkTable& links, const BookMeta& meta) {
  auto del = prepare_cached(db, fmt::format("DELETE FROM {} WHERE book_id = ?1", links.table));
  if (!del) return fail(del.error());
  del->bind(1, book_id);
  if (auto r = run_one(db, *del); !r) return r;
  return links.write(db, book_id, meta);
}

// Rewrites only the link tables whose lists differ from the stored ones:
// every link row written or deleted also rebuilds the book's search text,
// so rewriting unchanged lists made a bulk edit of one field re-index each
// book many times over. An unchanged list keeps its rows as they are.
Result<void> book_links_update(sql::Database& db, std::int64_t book_id, const BookMeta& stored,
                               const BookMeta& edited) {
  for (std::size_t i = 0; i < std::size(kLinkTables); ++i) {
    if (links_same(i, stored, edited)) continue;
    auto r = kLinkTables[i].write == write_tags ? tags_update(db, book_id, stored, edited)
                                                : links_rewrite(db, book_id, kLinkTables[i], edited);
    if (!r) return r;
  }
  return {};
}

}  // namespace

Result<void> book_links_replace(sql::Database& db, std::int64_t book_id, const BookMeta& meta) {
  for (const LinkTable& links : kLinkTables) {
    auto del = prepare_cached(db, fmt::format("DELETE FROM {} WHERE book_id = ?1", links.table));
    if (!del) return fail(del.error());
    del->bind(1, book_id);
    if (auto r = run_one(db, *del); !r) return r;
  }
  for (const LinkTable& links : kLinkTables) {
    if (auto r = links.write(db, book_id, meta); !r) return r;
  }
  return {};
}

Result<void> book_original_write(sql::Database& db, std::int64_t book_id, const BookMeta& meta) {
  const std::optional<Original> original = clean_original(meta.original);
  auto st = prepare_cached(db, "UPDATE books SET original_title = ?2, original_language = ?3 WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, book_id);
  if (original) {
    st->bind(2, original->title).bind(3, original->language);
  } else {
    st->bind_null(2).bind_null(3);
  }
  return run_one(db, *st);
}

Result<void> bump_book_revision(sql::Database& db, std::int64_t book_id) {
  auto st = prepare_cached(db, "UPDATE books SET revision = revision + 1 WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, book_id);
  return run_one(db, *st);
}

namespace {

// The books columns write_book_meta sets, cleaned.
struct BookRow {
  std::string title;
  std::optional<std::string> title_sort, subtitle, description, publisher, published;
  bool favourite = false;
  std::optional<std::string> match_key;
  std::optional<int> rating;
  bool with_rating = false;
};

Result<void> book_row_write(sql::Database& db, std::int64_t book_id, const BookRow& row) {
  auto st = prepare_cached(
      db, row.with_rating ? "UPDATE books SET title = ?2, title_sort = ?3, subtitle = ?4, description = ?5, "
                            "publisher = ?6, published = ?7, favourite = ?8, modified_at = ?9, match_key = ?10, "
                            "revision = revision + 1, rating = ?11 WHERE id = ?1"
                          : "UPDATE books SET title = ?2, title_sort = ?3, subtitle = ?4, description = ?5, "
                            "publisher = ?6, published = ?7, favourite = ?8, modified_at = ?9, match_key = ?10, "
                            "revision = revision + 1 WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, book_id).bind(2, row.title).bind(3, row.title_sort);
  st->bind(4, row.subtitle).bind(5, row.description);
  st->bind(6, row.publisher).bind(7, row.published);
  st->bind(8, static_cast<std::int64_t>(row.favourite)).bind(9, now_timestamp());
  st->bind(10, row.match_key);
  if (row.with_rating) st->bind(11, row.rating);
  return run_one(db, *st);
}

// Sets `value` in `column` unless the row already holds it.
template <class T>
Result<void> column_set_if_other(sql::Database& db, std::string_view sql, std::int64_t book_id,
                                 const std::optional<T>& value) {
  auto st = prepare_cached(db, sql);
  if (!st) return fail(st.error());
  st->bind(1, book_id).bind(2, value);
  return run_one(db, *st);
}

// The same row as book_row_write, but each column is named only when its
// value changes, since every books index over a named column is rewritten
// (seven of them for these columns) even when the value stays. `stored` is
// what the row holds (read in this transaction); the match key and the
// rating, which it does not show exactly, are compared by SQL.
Result<void> book_row_update(sql::Database& db, std::int64_t book_id, const BookMeta& stored, const BookRow& row) {
  std::string sql = "UPDATE books SET modified_at = ?2, revision = revision + 1";
  int next = 3;
  const auto name = [&](bool differs, std::string_view column) {
    if (differs) sql += fmt::format(", {} = ?{}", column, next++);
    return differs;
  };
  const bool title = name(row.title != stored.title, "title");
  const bool title_sort = name(row.title_sort != stored.title_sort, "title_sort");
  const bool subtitle = name(row.subtitle != stored.subtitle, "subtitle");
  const bool description = name(row.description != stored.description, "description");
  const bool publisher = name(row.publisher != stored.publisher, "publisher");
  const bool published = name(row.published != stored.published, "published");
  const bool favourite = name(row.favourite != stored.favourite, "favourite");
  sql += " WHERE id = ?1";
  auto st = prepare_cached(db, sql);
  if (!st) return fail(st.error());
  st->bind(1, book_id).bind(2, now_timestamp());
  int at = 3;
  if (title) st->bind(at++, row.title);
  for (const auto& [used, value] : {std::pair{title_sort, &row.title_sort}, std::pair{subtitle, &row.subtitle},
                                    std::pair{description, &row.description}, std::pair{publisher, &row.publisher},
                                    std::pair{published, &row.published}}) {
    if (used) st->bind(at++, *value);
  }
  if (favourite) st->bind(at++, static_cast<std::int64_t>(row.favourite));
  if (auto r = run_one(db, *st); !r) return r;
  if (auto r = column_set_if_other(db, "UPDATE books SET match_key = ?2 WHERE id = ?1 AND match_key IS NOT ?2", book_id,
                                   row.match_key);
      !r)
    return r;
  if (!row.with_rating) return {};
  return column_set_if_other(db, "UPDATE books SET rating = ?2 WHERE id = ?1 AND rating IS NOT ?2", book_id,
                             row.rating);
}

}  // namespace

Result<void> write_book_meta(sql::Database& db, std::int64_t book_id, const BookMeta& stored, const BookMeta& edited,
                             bool keep_in_order, const std::optional<FallbackNames>& fallbacks, LinkWrite links) {
  const std::string title = trim_nfc(edited.title);
  if (title.empty()) return fail(LibraryError::invalid("empty title"));
  // Zero means "no rating", stored as NULL.
  const int rating = edited.rating.value_or(0);
  if (rating < 0 || rating > 10) return fail(LibraryError::invalid("rating out of range"));
  auto rating_column = rating_column_known(db);
  if (!rating_column) return fail(rating_column.error());
  const bool with_rating = *rating_column;
  if (rating != 0 && !with_rating) return fail(LibraryError::internal("the library has no rating column"));
  const BookRow row{title,
                    clean_optional(edited.title_sort),
                    clean_optional(edited.subtitle),
                    clean_optional(edited.description),
                    clean_optional(edited.publisher),
                    clean_optional(edited.published),
                    edited.favourite,
                    match_key_for_book(edited),
                    rating != 0 ? std::optional<int>(rating) : std::nullopt,
                    with_rating};
  auto written =
      links == LinkWrite::changed ? book_row_update(db, book_id, stored, row) : book_row_write(db, book_id, row);
  if (!written) return written;
  if (auto r = links == LinkWrite::changed ? book_links_update(db, book_id, stored, edited)
                                           : book_links_replace(db, book_id, edited);
      !r)
    return r;
  if (!same_original(clean_original(stored.original), clean_original(edited.original))) {
    if (auto r = book_original_write(db, book_id, edited); !r) return r;
  }
  if (!keep_in_order) return {};
  const auto before = book_file_stem(book_place_source(stored), fallbacks);
  const auto after = book_file_stem(book_place_source(edited), fallbacks);
  if (before == after) return {};
  return enqueue_book_renames(db, book_id);
}

}  // namespace tarno::records
