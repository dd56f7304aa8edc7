// Gathering the archive. Invariants:
//   1. One pass per table, rows grouped in hash tables by book id and file id;
//      each list is moved into the book or file that owns it. Rows whose owner
//      does not exist are dropped with the tables.
//   2. Types are strict: text columns must hold text, integer columns
//      integers, number columns integers or reals; NULL only where the field
//      is optional. Anything else stops the gathering ("library.internal").
//   3. Numbers that JSON cannot carry (an infinite sort position, progress,
//      fraction or series index) are treated like NULL, so the archive
//      written from the record always reads back.
#include "upkeep/archive_gather.h"

#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "base/time.h"
#include "records/book_record.h"
#include "store/library_settings.h"
#include "records/provenance.h"
#include "store/statement_cache.h"

namespace tarno::upkeep {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::upkeep

namespace tarno::upkeep {
namespace {

using archive::Export;
using archive::ExportBook;
using archive::ExportFile;

// Reads typed columns of the current row; the first mismatch is kept.
class Row {
 public:
  explicit Row(const sql::Statement& st) : st_(st) {}

  std::string text(int i) {
    if (type(i) != SQLITE_TEXT) return mismatch(i, "text"), std::string();
    return st_.column_text(i);
  }
  std::optional<std::string> optional_text(int i) {
    if (type(i) == SQLITE_NULL) return std::nullopt;
    return text(i);
  }
  std::int64_t integer(int i) {
    if (type(i) != SQLITE_INTEGER) return mismatch(i, "an integer"), 0;
    return st_.column_int(i);
  }
  std::optional<std::int64_t> optional_integer(int i) {
    if (type(i) == SQLITE_NULL) return std::nullopt;
    return integer(i);
  }
  std::optional<double> optional_number(int i) {
    const int t = type(i);
    if (t == SQLITE_NULL) return std::nullopt;
    if (t != SQLITE_INTEGER && t != SQLITE_FLOAT) return mismatch(i, "a number"), std::nullopt;
    const double value = st_.column_double(i);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
  }
  std::optional<bool> optional_flag(int i) {
    auto value = optional_integer(i);
    if (!value) return std::nullopt;
    return *value != 0;
  }
  // Text when the column holds text; none otherwise, never an error.
  std::optional<std::string> lenient_text(int i) {
    if (type(i) != SQLITE_TEXT) return std::nullopt;
    return st_.column_text(i);
  }

  [[nodiscard]] Result<void> check() const {
    if (error_.empty()) return {};
    return fail(LibraryError::internal(error_));
  }

 private:
  int type(int i) const { return sqlite3_column_type(st_.get(), i); }
  void mismatch(int i, std::string_view expected) {
    if (!error_.empty()) return;
    const char* name = sqlite3_column_name(st_.get(), i);
    error_ =
        fmt::format("column {} ({}): expected {}, found type {}", i, name != nullptr ? name : "?", expected, type(i));
  }

  const sql::Statement& st_;
  std::string error_;
};

// Runs `text` and hands each row to `on_row`, which answers whether the row
// could be read; a failing step or row stops with the error.
template <class OnRow>
Result<void> each_row(sql::Database& db, const std::string& text, OnRow&& on_row) {
  auto st = prepare_cached(db, text);
  if (!st) return fail(st.error());
  for (;;) {
    auto more = st->step();
    if (!more) return fail(library_error_from_sql(db.get(), more.error()));
    if (!*more) return {};
    Row row(*st);
    on_row(row);
    if (auto ok = row.check(); !ok) return ok;
  }
}

Result<bool> probe(sql::Database& db, std::string_view table, std::string_view column) {
  return column_exists(db, table, column);
}

template <class T>
using ById = std::unordered_map<std::int64_t, T>;

template <class T>
T take(ById<T>& table, std::int64_t id) {
  auto it = table.find(id);
  if (it == table.end()) return T{};
  return std::move(it->second);
}

struct ProvenanceRow {
  std::string field;
  ProvenanceSource source = ProvenanceSource::user;
  std::optional<std::string> source_id;
  std::optional<std::string> at;
};

struct FileRow {
  std::int64_t id = 0;
  ExportFile file;
};

// The transient lookup tables of one gathering.
struct Lookups {
  ById<archive::BookMeta> meta_lists;  // contributors, series, tags, languages, identifiers
  ById<archive::ExportReading> reading;
  ById<std::vector<ProvenanceRow>> provenance;
  ById<archive::ExportPosition> positions;
  ById<std::vector<archive::Bookmark>> bookmarks;
  ById<std::vector<FileRow>> files;
};

archive::ContributorRole role_of(std::string_view word) {
  auto role = archive::contributor_role_word(word);
  return role ? *role : archive::ContributorRole::author;
}

Result<void> gather_meta_lists(sql::Database& db, Lookups& l) {
  auto people = each_row(db,
                         "SELECT ba.book_id, a.name, ba.role, a.sort FROM book_authors ba JOIN authors a ON a.id = "
                         "ba.author_id\n             ORDER BY ba.book_id, ba.position, ba.role",
                         [&](Row& r) {
                           l.meta_lists[r.integer(0)].authors.push_back(
                               {r.text(1), role_of(r.optional_text(2).value_or("author")), r.optional_text(3)});
                         });
  if (!people) return people;
  auto series = each_row(db,
                         "SELECT bs.book_id, s.name, bs.idx FROM book_series bs JOIN series s ON s.id = "
                         "bs.series_id\n             ORDER BY bs.book_id, bs.position",
                         [&](Row& r) {
                           l.meta_lists[r.integer(0)].series.push_back({r.text(1), r.optional_number(2)});
                         });
  if (!series) return series;
  auto tags = each_row(db,
                       "SELECT bt.book_id, t.name FROM book_tags bt JOIN tags t ON t.id = bt.tag_id\n             "
                       "ORDER BY bt.book_id, t.name_key",
                       [&](Row& r) { l.meta_lists[r.integer(0)].tags.push_back(r.text(1)); });
  if (!tags) return tags;
  auto languages = each_row(db, "SELECT book_id, code FROM book_languages ORDER BY book_id, position",
                            [&](Row& r) { l.meta_lists[r.integer(0)].languages.push_back(r.text(1)); });
  if (!languages) return languages;
  return each_row(db, "SELECT book_id, type, value FROM identifiers ORDER BY book_id, type, value", [&](Row& r) {
    l.meta_lists[r.integer(0)].identifiers.push_back({r.text(1), r.text(2)});
  });
}

archive::ReadingStatus status_of(std::string_view word) {
  auto status = archive::reading_status_from_word(word);
  return status ? *status : archive::ReadingStatus::unread;
}

Result<void> gather_reading(sql::Database& db, Lookups& l) {
  auto origin = probe(db, "reading_state", "origin");
  if (!origin) return fail(origin.error());
  auto started = probe(db, "reading_state", "started_at");
  if (!started) return fail(started.error());
  std::string text;
  if (!*origin) {
    text =
        "SELECT book_id, status, progress, last_opened_at, NULL, NULL, NULL, NULL, NULL, NULL\n"
        "                 FROM reading_state";
  } else {
    text = fmt::format(
        "SELECT book_id, status, progress, last_opened_at, finished_at,\n"
        "                    NULLIF(origin, 'here'), origin_id, origin_name, read_at, {} FROM reading_state",
        *started ? "started_at" : "NULL");
  }
  return each_row(db, text, [&](Row& r) {
    archive::ExportReading reading;
    const std::int64_t book = r.integer(0);
    reading.status = status_of(r.text(1));
    reading.progress = r.optional_number(2);
    reading.last_opened_at = r.optional_text(3);
    reading.finished_at = r.optional_text(4);
    reading.origin = r.optional_text(5);
    reading.origin_id = r.optional_text(6);
    reading.origin_name = r.optional_text(7);
    reading.read_at = r.optional_text(8);
    reading.started_at = r.optional_text(9);
    l.reading[book] = std::move(reading);
  });
}

Result<void> gather_provenance(sql::Database& db, Lookups& l) {
  auto source_id = probe(db, "provenance", "source_id");
  if (!source_id) return fail(source_id.error());
  const std::string text = *source_id
                               ? "SELECT book_id, field, source, source_id, at FROM provenance ORDER BY book_id, field"
                               : "SELECT book_id, field, source, NULL, NULL FROM provenance ORDER BY book_id, field";
  return each_row(db, text, [&](Row& r) {
    l.provenance[r.integer(0)].push_back(
        {r.text(1), provenance_source_parse(r.text(2)), r.optional_text(3), r.optional_text(4)});
  });
}

Result<void> gather_files(sql::Database& db, Lookups& l) {
  auto positions = each_row(db, "SELECT file_id, locator, fraction FROM file_positions", [&](Row& r) {
    l.positions[r.integer(0)] = archive::ExportPosition{r.text(1), r.optional_number(2)};
  });
  if (!positions) return positions;
  auto has_bookmarks = table_exists(db, "bookmarks");
  if (!has_bookmarks) return fail(has_bookmarks.error());
  if (*has_bookmarks) {
    auto marks = each_row(
        db, "SELECT file_id, locator, fraction, excerpt, created_at FROM bookmarks ORDER BY file_id, fraction, id",
        [&](Row& r) {
          l.bookmarks[r.integer(0)].push_back({r.text(1), r.optional_number(2).value_or(0.0), r.text(3), r.text(4)});
        });
    if (!marks) return marks;
  }
  auto reflow = probe(db, "files", "pdf_reflowable");
  if (!reflow) return fail(reflow.error());
  const std::string text =
      fmt::format("SELECT book_id, id, sha256, format, size, path, {} FROM files ORDER BY book_id, id",
                  *reflow ? "pdf_reflowable" : "NULL");
  return each_row(db, text, [&](Row& r) {
    FileRow row;
    const std::int64_t book = r.integer(0);
    row.id = r.integer(1);
    row.file.sha256 = r.text(2);
    row.file.format = r.text(3);
    row.file.size = r.integer(4);
    row.file.path = r.text(5);
    row.file.pdf_reflowable = r.optional_flag(6);
    l.files[book].push_back(std::move(row));
  });
}

void attach_provenance(ExportBook& book, std::vector<ProvenanceRow> rows) {
  for (ProvenanceRow& row : rows) {
    book.provenance[row.field] = std::string(provenance_source_word(row.source));
    if (row.source == ProvenanceSource::addon && row.source_id && row.at) {
      book.provenance_addon[row.field] = archive::ExportAddon{*row.source_id, *row.at};
    }
    if (row.source == ProvenanceSource::user && row.at) book.provenance_at[row.field] = *row.at;
  }
}

void attach_files(ExportBook& book, std::int64_t book_id, Lookups& l) {
  for (FileRow& row : take(l.files, book_id)) {
    if (auto it = l.positions.find(row.id); it != l.positions.end()) row.file.position = std::move(it->second);
    row.file.bookmarks = take(l.bookmarks, row.id);
    book.files.push_back(std::move(row.file));
  }
}

Result<std::string> books_statement(sql::Database& db) {
  auto cover = probe(db, "books", "cover");
  if (!cover) return fail(cover.error());
  auto original = probe(db, "books", "original_title");
  if (!original) return fail(original.error());
  auto sort_pos = probe(db, "books", "sort_pos");
  if (!sort_pos) return fail(sort_pos.error());
  auto kind = probe(db, "books", "kind");
  if (!kind) return fail(kind.error());
  auto rating = books_rating_column_exists(db);
  if (!rating) return fail(rating.error());
  return fmt::format(
      "SELECT id, uid, title, title_sort, subtitle, description, publisher, published,\n"
      "                    favourite, added_at, modified_at, trashed_at, {}, {}, {}, {}, {}\n"
      "             FROM books ORDER BY id",
      *cover ? "cover, cover_fit" : "NULL, NULL", *original ? "original_title, original_language" : "NULL, NULL",
      *sort_pos ? "sort_pos" : "NULL", *kind ? "kind, comic_rtl, comic_pages" : "'book', NULL, NULL",
      *rating ? "rating" : "NULL");
}

Result<void> gather_books(sql::Database& db, Lookups& l, Export& out) {
  auto text = books_statement(db);
  if (!text) return fail(text.error());
  return each_row(db, *text, [&](Row& r) {
    ExportBook book;
    const std::int64_t id = r.integer(0);
    book.uid = r.text(1);
    book.meta = take(l.meta_lists, id);
    book.meta.title = r.text(2);
    book.meta.title_sort = r.optional_text(3);
    book.meta.subtitle = r.optional_text(4);
    book.meta.description = r.optional_text(5);
    book.meta.publisher = r.optional_text(6);
    book.meta.published = r.optional_text(7);
    book.meta.favourite = r.integer(8) != 0;
    book.added_at = r.text(9);
    book.modified_at = r.text(10);
    book.trashed_at = r.optional_text(11);
    book.cover = r.optional_text(12);
    book.cover_fit = r.optional_text(13);
    if (auto title = r.optional_text(14)) book.meta.original = archive::Original{*title, r.lenient_text(15)};
    book.sort_pos = r.optional_number(16);
    book.meta.kind = r.optional_text(17) == "comic" ? archive::BookKind::comic : archive::BookKind::book;
    book.comic_rtl = r.optional_flag(18);
    book.comic_pages = r.optional_integer(19);
    if (auto rating = r.optional_integer(20); rating && *rating >= 1 && *rating <= 10) {
      book.meta.rating = static_cast<std::uint8_t>(*rating);
    }
    if (auto it = l.reading.find(id); it != l.reading.end()) book.reading = std::move(it->second);
    attach_provenance(book, take(l.provenance, id));
    attach_files(book, id, l);
    out.books.push_back(std::move(book));
  });
}

Result<void> gather_collections(sql::Database& db, Export& out) {
  auto cloth = probe(db, "collections", "cloth");
  if (!cloth) return fail(cloth.error());
  auto book_kind = probe(db, "collections", "book_kind");
  if (!book_kind) return fail(book_kind.error());
  const std::string text = fmt::format("SELECT id, uid, name, kind, {}, query, {} FROM collections ORDER BY id",
                                       *book_kind ? "book_kind" : "'book'", *cloth ? "cloth, glyph" : "NULL, NULL");
  std::vector<std::pair<std::int64_t, archive::ExportCollection>> rows;
  auto read = each_row(db, text, [&](Row& r) {
    archive::ExportCollection c;
    const std::int64_t id = r.integer(0);
    c.uid = r.text(1);
    c.name = r.text(2);
    c.kind = r.text(3);
    c.book_kind = r.optional_text(4) == "comic" ? archive::BookKind::comic : archive::BookKind::book;
    c.query = r.optional_text(5);
    c.cloth = r.optional_integer(6);
    c.glyph = r.optional_text(7);
    rows.emplace_back(id, std::move(c));
  });
  if (!read) return read;
  for (auto& [id, collection] : rows) {
    auto st = prepare_cached(db,
                             "SELECT b.uid FROM collection_books cb JOIN books b ON b.id = cb.book_id\n"
                             "                 WHERE cb.collection_id = ?1 ORDER BY b.id");
    if (!st) return fail(st.error());
    st->bind(1, id);
    for (;;) {
      auto more = st->step();
      if (!more) return fail(library_error_from_sql(db.get(), more.error()));
      if (!*more) break;
      Row row(*st);
      collection.books.push_back(row.text(0));
      if (auto ok = row.check(); !ok) return ok;
    }
    out.collections.push_back(std::move(collection));
  }
  return {};
}

Result<void> gather_other_names(sql::Database& db, Export& out) {
  auto exists = table_exists(db, "author_names");
  if (!exists) return fail(exists.error());
  if (!*exists) return {};
  return each_row(db,
                  "SELECT a.name, n.name, n.language FROM author_names n JOIN authors a ON a.id = n.author_id\n"
                  "         ORDER BY a.name_key, a.id, n.name_key",
                  [&](Row& r) {
                    std::string author = r.text(0);
                    if (out.authors.empty() || out.authors.back().name != author) {
                      out.authors.push_back({std::move(author), {}});
                    }
                    out.authors.back().also.push_back({r.text(1), r.optional_text(2)});
                  });
}

}  // namespace

Result<bool> books_rating_column_exists(sql::Database& db) {
  auto kind = column_exists(db, "books", "kind");
  if (!kind || !*kind) return kind;
  return column_exists(db, "books", "rating");
}

Result<Export> metadata_archive_gather(Library& library) {
  sql::Database& db = library.writer();
  Lookups lookups;
  Export out;
  if (auto r = gather_meta_lists(db, lookups); !r) return fail(r.error());
  if (auto r = gather_reading(db, lookups); !r) return fail(r.error());
  if (auto r = gather_provenance(db, lookups); !r) return fail(r.error());
  if (auto r = gather_files(db, lookups); !r) return fail(r.error());
  if (auto r = gather_books(db, lookups, out); !r) return fail(r.error());
  if (auto r = gather_collections(db, out); !r) return fail(r.error());
  auto uid = read_library_uid(db);
  if (!uid) return fail(uid.error());
  out.library_uid = std::move(*uid);
  out.exported_at = base::format_utc(base::now());
  out.app_version = library.app_version;
  if (auto r = gather_other_names(db, out); !r) return fail(r.error());
  return out;
}

}  // namespace tarno::upkeep
