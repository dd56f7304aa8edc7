#include "records/book_insert.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "store/fsutil.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"
#include "backup/snapshot.h"
#include "store/time_text.h"
#include "textkey/unicode_text.h"

namespace tarno::records {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::backup;
}  // namespace tarno::records

namespace tarno::records {
namespace {

constexpr double kGap = 1024.0;

std::string trim_nfc(std::string_view text) {
  return textkey::detail::to_utf8(textkey::detail::to_nfc_utf16(textkey::detail::trim_white_space(text)));
}

// The first column of the first row, nothing for no row or NULL.
Result<std::optional<double>> real_value(sql::Database& db, std::string_view query, std::int64_t a,
                                         std::optional<double> b = std::nullopt) {
  auto st = prepare_cached(db, query);
  if (!st) return fail(st.error());
  st->bind(1, a);
  if (b) st->bind(2, *b);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row || st->column_is_null(0)) return std::optional<double>();
  return std::optional<double>(st->column_double(0));
}

constexpr std::string_view kNextPos =
    "SELECT MIN(sort_pos) FROM books WHERE trashed_at IS NULL AND id != ?1 AND sort_pos > ?2";

// The spacing a re-spread window must leave between neighbours, far above
// the used-up gap (1e-6) so that a window lasts for many more books.
constexpr double kMinSpacing = 1.0;
constexpr std::int64_t kFirstWindow = 64;
constexpr std::int64_t kLastWindow = 1 << 16;

// Makes room after position `p` by spreading the books that follow it
// evenly up to a later book (or past the last one), in their order: a
// window of 64 books, doubled while it is too crowded. A used-up gap costs
// a few dozen rows instead of every book in the library, which matters when
// many books land in one gap (a run of titles imported together). Answers
// false when no window up to 65,536 books has room.
Result<bool> window_spread(sql::Database& db, std::int64_t book_id, double p) {
  for (std::int64_t window = kFirstWindow; window <= kLastWindow; window *= 2) {
    auto st = prepare_cached(db,
                             "SELECT id, sort_pos FROM books WHERE trashed_at IS NULL AND id != ?1 AND sort_pos > ?2 "
                             "ORDER BY sort_pos, id LIMIT ?3");
    if (!st) return fail(st.error());
    st->bind(1, book_id).bind(2, p).bind(3, window);
    std::vector<std::pair<std::int64_t, double>> rows;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(sql_error(db, row.error()));
      if (!*row) break;
      rows.emplace_back(st->column_int(0), st->column_double(1));
    }
    const bool last = static_cast<std::int64_t>(rows.size()) < window;
    // The window's end stays put; past the last book there is open room.
    const double end = last ? (rows.empty() ? p : rows.back().second) + kGap : rows.back().second;
    if (!last) rows.pop_back();
    const double step = (end - p) / static_cast<double>(rows.size() + 1);
    if (step < kMinSpacing && !last) continue;
    auto write = prepare_cached(db, "UPDATE books SET sort_pos = ?1 WHERE id = ?2");
    if (!write) return fail(write.error());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      write->reset();
      write->bind(1, p + step * static_cast<double>(i + 1)).bind(2, rows[i].first);
      if (auto r = write->run(); !r) return fail(sql_error(db, r.error()));
    }
    return true;
  }
  return false;
}

Result<double> position_after(sql::Database& db, std::int64_t book_id, std::int64_t pred_id, double p) {
  auto n = real_value(db, kNextPos, book_id, p);
  if (!n) return fail(n.error());
  if (*n && **n - p <= 0.000001) {
    auto spread = window_spread(db, book_id, p);
    if (!spread) return fail(spread.error());
    if (*spread) {
      n = real_value(db, kNextPos, book_id, p);
      if (!n) return fail(n.error());
      return *n ? (p + **n) * 0.5 : p + kGap;
    }
    auto renumber = exec_sql(db,
                             "WITH ranked AS (SELECT id, ROW_NUMBER() OVER (ORDER BY sort_pos IS NULL, sort_pos, "
                             "title_key, id) * 1024.0 AS pos FROM books)\n"
                             "UPDATE books SET sort_pos = (SELECT pos FROM ranked WHERE ranked.id = books.id)");
    if (!renumber) return fail(renumber.error());
    auto again = real_value(db, "SELECT sort_pos FROM books WHERE id = ?1", pred_id);
    if (!again) return fail(again.error());
    p = again->value_or(p);
    n = real_value(db, kNextPos, book_id, p);
    if (!n) return fail(n.error());
  }
  return *n ? (p + **n) * 0.5 : p + kGap;
}

}  // namespace

std::optional<std::string> clean_optional_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string cleaned = trim_nfc(*text);
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

std::vector<std::string> book_set_fields(const BookMeta& meta) {
  std::vector<std::string> fields;
  bool isbn = false, other_ids = false;
  for (const BookIdentifier& id : meta.identifiers) (id.type == "isbn" ? isbn : other_ids) = true;
  const std::pair<const char*, bool> table[] = {
      {"title", !meta.title.empty()},
      {"title_sort", meta.title_sort.has_value()},
      {"subtitle", meta.subtitle.has_value()},
      {"description", meta.description.has_value()},
      {"publisher", meta.publisher.has_value()},
      {"published", meta.published.has_value()},
      {"rating", meta.rating.has_value()},
      {"authors", !meta.people.empty()},
      {"series", !meta.series.empty()},
      {"tags", !meta.tags.empty()},
      {"languages", !meta.languages.empty()},
      {"isbn", isbn},
      {"identifiers", other_ids},
      {"original", meta.original.has_value()},
  };
  for (const auto& [name, filled] : table) {
    if (filled) fields.emplace_back(name);
  }
  return fields;
}

Result<void> book_sort_pos_place(sql::Database& db, std::int64_t book_id) {
  auto version = pragma_int(db, "user_version");
  if (!version) return fail(version.error());
  if (*version <= 20) return {};
  auto key = prepare_cached(db, "SELECT title_key FROM books WHERE id = ?1");
  if (!key) return fail(key.error());
  key->bind(1, book_id);
  auto row = key->step();
  if (!row) return fail(sql_error(db, row.error()));
  std::optional<double> position;
  if (*row && !key->column_is_null(0)) {
    const std::string title_key(static_cast<const char*>(sqlite3_column_blob(key->get(), 0)),
                                static_cast<std::size_t>(sqlite3_column_bytes(key->get(), 0)));
    auto pred = prepare_cached(db,
                               "SELECT id, sort_pos FROM books WHERE trashed_at IS NULL AND (title_key, id) < (?2, ?1) "
                               "AND sort_pos IS NOT NULL ORDER BY title_key DESC, id DESC LIMIT 1");
    if (!pred) return fail(pred.error());
    pred->bind(1, book_id).bind_blob(2, title_key);
    auto found = pred->step();
    if (!found) return fail(sql_error(db, found.error()));
    if (*found) {
      auto pos = position_after(db, book_id, pred->column_int(0), pred->column_double(1));
      if (!pos) return fail(pos.error());
      position = *pos;
    }
  }
  if (!position) {
    auto m = real_value(
        db, "SELECT MIN(sort_pos) FROM books WHERE trashed_at IS NULL AND id != ?1 AND sort_pos IS NOT NULL", book_id);
    if (!m) return fail(m.error());
    position = *m ? **m - kGap : kGap;
  }
  auto write = prepare_cached(db, "UPDATE books SET sort_pos = ?1 WHERE id = ?2");
  if (!write) return fail(write.error());
  write->bind(1, *position).bind(2, book_id);
  if (auto r = write->run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

Result<std::int64_t> book_insert(sql::Database& db, const BookMeta& meta, std::string_view default_source,
                                 const std::vector<FieldSource>& field_sources, const NewBookExtras& extras) {
  const std::string title = trim_nfc(meta.title);
  if (title.empty()) return fail(LibraryError::invalid("empty title"));
  const std::string now = now_timestamp();
  const std::string uid = extras.uid.value_or(random_hex(16));
  const bool has_rating = meta.rating && *meta.rating != 0;
  if (has_rating && (*meta.rating > 10 || *meta.rating < 0)) return fail(LibraryError::invalid("rating out of range"));

  auto version = pragma_int(db, "user_version");
  if (!version) return fail(version.error());
  int columns = 12;
  if (*version >= 22) {
    auto kind = column_exists(db, "books", "kind");
    if (!kind) return fail(kind.error());
    auto rating = column_exists(db, "books", "rating");
    if (!rating) return fail(rating.error());
    columns = *kind && *rating ? 16 : 15;
  }
  std::string sql =
      columns == 12   ? "INSERT INTO books(uid, title, title_sort, subtitle, description, publisher, published, "
                        "favourite, added_at, modified_at, trashed_at, match_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                        "?8, ?9, ?10, ?11, ?12)"
      : columns == 15 ? "INSERT INTO books(uid, title, title_sort, subtitle, description, publisher, published, "
                        "favourite, added_at, modified_at, trashed_at, match_key, kind, comic_rtl, comic_pages) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)"
                      : "INSERT INTO books(uid, title, title_sort, subtitle, description, publisher, published, "
                        "rating, favourite, added_at, modified_at, trashed_at, match_key, kind, comic_rtl, "
                        "comic_pages) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";
  auto st = prepare_cached(db, sql);
  if (!st) return fail(st.error());
  int i = 0;
  st->bind(++i, uid);
  st->bind(++i, title);
  for (const auto* text : {&meta.title_sort, &meta.subtitle, &meta.description, &meta.publisher, &meta.published}) {
    st->bind(++i, clean_optional_text(*text));
  }
  if (columns == 16) {
    st->bind(++i, has_rating ? std::optional<std::int64_t>(*meta.rating) : std::nullopt);
  }
  st->bind(++i, meta.favourite ? 1 : 0);
  st->bind(++i, extras.added_at.value_or(now));
  st->bind(++i, extras.modified_at.value_or(now));
  st->bind(++i, extras.trashed_at);
  st->bind(++i, match_key_for_book(meta));
  if (columns >= 15) {
    st->bind(++i, meta.kind == BookKind::comic ? "comic" : "book");
    st->bind(++i, extras.comic_rtl ? std::optional<std::int64_t>(*extras.comic_rtl ? 1 : 0) : std::nullopt);
    st->bind(++i, extras.comic_pages && *extras.comic_pages >= 0 ? extras.comic_pages : std::nullopt);
  }
  if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  const std::int64_t id = db.last_insert_rowid();
  if (auto r = book_sort_pos_place(db, id); !r) return fail(r.error());
  if (auto r = book_names_write(db, id, meta); !r) return fail(r.error());
  if (auto r = book_original_set(db, id, meta); !r) return fail(r.error());
  for (const std::string& field : book_set_fields(meta)) {
    std::string_view source = default_source;
    for (const FieldSource& fs : field_sources) {
      if (fs.field == field) {
        source = fs.source;
        break;
      }
    }
    if (auto r = record_provenance(db, id, field, source); !r) return fail(r.error());
  }
  return id;
}

}  // namespace tarno::records
